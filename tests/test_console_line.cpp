// Every console line is one harmless line, whatever a title, a link or the engine put into it.
#include "logic/console.h"

#include <QTest>

class ConsoleLineTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void makes_text_safe_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("shown");
        const auto u = [](const char* utf8) { return QString::fromUtf8(utf8); };
        QTest::newRow("ordinary title stays")
            << u("Café – 東京 🎵 (live) | 100%") << u("Café – 東京 🎵 (live) | 100%");
        QTest::newRow("colour codes go whole") << u("\x1b[1;31mRed\x1b[0m title") << u("Red title");
        QTest::newRow("terminal retitle goes whole") << u("a\x1b]0;owned\x07"
                                                          "b")
                                                     << u("ab");
        QTest::newRow("retitle ended by ST") << u("a\x1b]2;owned\x1b\\b") << u("ab");
        QTest::newRow("clear screen and cursor home") << u("\x1b[2J\x1b[Hx") << u("x");
        QTest::newRow("8-bit CSI and OSC") << u("a\u009b31mb\u009d0;t\u009cc") << u("abc");
        QTest::newRow("unterminated OSC keeps the rest") << u("a\x1b]0;rest") << u("a0;rest");
        QTest::newRow("bell, backspace, delete") << u("a\x07\x08\x7f") << u("a␇␈␡");
        QTest::newRow("line breaks cannot fake a line")
            << u("t\nError downloading x: fake\r\n") << u("t␊Error downloading x: fake␍␊");
        QTest::newRow("tab, NUL, C1 next-line") << u("a\tb") + QChar(0) + u("\u0085c") << u("a␉b␀\uFFFDc");
        QTest::newRow("Unicode line and paragraph separators") << u("a\u2028b\u2029c") << u("a␤b␤c");
        // A right-to-left override would show "harmless\u202Egpj.exe" as "harmlessexe.jpg".
        QTest::newRow("bidirectional controls go")
            << u("harmless\u202Egpj.exe \u202A\u202B\u202C\u202D\u2066\u2067\u2068\u2069ok")
            << u("harmlessgpj.exe ok");
        QTest::newRow("right-to-left text and its marks stay") << u("שלום \u200F(1)") << u("שלום \u200F(1)");
    }

    void makes_text_safe()
    {
        QFETCH(QString, text);
        QFETCH(QString, shown);
        const QString safe = console_safe_text(text);
        QCOMPARE(safe, shown);
        for (const char byte : safe.toUtf8())
            QVERIFY(uchar(byte) >= 0x20 && uchar(byte) != 0x7F);
    }

    void every_line_goes_through_it()
    {
        QStringList lines;
        set_console_sink([&](const QString& line) { lines.append(line); });
        console_line(QStringLiteral("Error downloading \x1b]0;x\x07T\nitle: bad\rthing"));
        set_console_sink({});
        QCOMPARE(lines, QStringList{QString::fromUtf8("Error downloading T␊itle: bad␍thing")});
    }
};

QTEST_GUILESS_MAIN(ConsoleLineTest)
#include "test_console_line.moc"
