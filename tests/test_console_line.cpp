// Every console line is one harmless line, whatever a title, a link or the engine put into it.
#include "logic/console.h"

#include <QTest>

#ifdef Q_OS_WIN
#include <QCoreApplication>
#include <QDir>
#include <QProcess>
#include <QScopeGuard>
#include <windows.h>
#endif

// Feeds texts to console_safe_text() and console_line() and compares what comes out. The first
// tests look at the cleaned text and at the sink; the Windows tests start a separate program and
// read its output back from a pipe or from a console's screen. Those steps swap this process's own
// console and standard handles, so they have to be undone before another test runs.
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
        // The literal is split after \x07 because a hex escape takes as many hex digits as follow:
        // "\x07b" would be one character, 0x7B, and the sequence would lose its end.
        QTest::newRow("terminal retitle goes whole") << u("a\x1b]0;owned\x07"
                                                          "b")
                                                     << u("ab");
        QTest::newRow("retitle ended by ST") << u("a\x1b]2;owned\x1b\\b") << u("ab");
        QTest::newRow("clear screen and cursor home") << u("\x1b[2J\x1b[Hx") << u("x");
        QTest::newRow("8-bit CSI and OSC") << u("a\u009b31mb\u009d0;t\u009cc") << u("abc");
        // Without an end mark just the two characters ESC and ] go, and "0;rest" stays. A title
        // with a stray ESC ] therefore does not lose its remaining text.
        QTest::newRow("unterminated OSC keeps the rest") << u("a\x1b]0;rest") << u("a0;rest");
        QTest::newRow("bell, backspace, delete") << u("a\x07\x08\x7f") << u("a␇␈␡");
        QTest::newRow("line breaks cannot fake a line")
            << u("t\nError downloading x: fake\r\n") << u("t␊Error downloading x: fake␍␊");
        // The NUL is added as a QChar because fromUtf8() on a plain char pointer stops at the
        // first zero byte. Tab and NUL turn into visible pictures, U+0085 into U+FFFD.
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
        // The cast matters where char is signed: the picture for the bell is E2 90 87 in UTF-8,
        // and E2 would compare as a negative number and fail the range check.
        for (const char byte : safe.toUtf8())
            QVERIFY(uchar(byte) >= 0x20 && uchar(byte) != 0x7F);
    }

    void every_line_goes_through_it()
    {
        QStringList lines;
        set_console_sink([&](const QString& line) { lines.append(line); });
        console_line(QStringLiteral("Error downloading \x1b]0;x\x07T\nitle: bad\rthing"));
        // The sink holds a reference to the local list, so it is removed before the function can
        // return. It comes ahead of QCOMPARE, which returns at once on a mismatch.
        set_console_sink({});
        QCOMPARE(lines, QStringList{QString::fromUtf8("Error downloading T␊itle: bad␍thing")});
    }

    void windows_lines_go_where_the_program_was_started_data()
    {
        QTest::addColumn<QString>("started");
#ifndef Q_OS_WIN
        // Skipping in the data function skips the test itself. Its body is empty outside Windows
        // and would otherwise be reported as passed.
        QSKIP("a Windows program of the GUI subsystem starts without a console; elsewhere there is no such "
              "thing");
#endif
        QTest::newRow("output redirected to a pipe") << QStringLiteral("pipe");
        QTest::newRow("from a console") << QStringLiteral("console");
        QTest::newRow("with no console at all") << QStringLiteral("detached");
    }

    void windows_lines_go_where_the_program_was_started()
    {
#ifdef Q_OS_WIN
        // console_probe.exe prints what a failed icon prints, through console_line().
        QFETCH(QString, started);
        const QString probe = QDir::toNativeSeparators(QCoreApplication::applicationDirPath() +
                                                       QStringLiteral("/console_probe.exe"));
        const QString expected =
            console_safe_text(QStringLiteral("Could not set window icon: Zo\u00EB \u6771\u4EAC \x1b[31mred"));
        if (started == u"pipe") {
            QProcess process;
            process.start(probe, {});
            QVERIFY(process.waitForFinished(10000));
            QCOMPARE(process.exitCode(), 0);
            // Lines end as Windows programs end them in text written to a file or a pipe.
            QCOMPARE(QString::fromUtf8(process.readAllStandardOutput()), expected + QStringLiteral("\r\n"));
            return;
        }
        // Started as Explorer or a Command Prompt starts a program: no handles of ours passed on.
        const HANDLE saved[3] = {GetStdHandle(STD_INPUT_HANDLE), GetStdHandle(STD_OUTPUT_HANDLE),
                                 GetStdHandle(STD_ERROR_HANDLE)};
        // A guard, because a failing QVERIFY or QCOMPARE below leaves the function early.
        // FreeConsole() comes first since a process can be attached to one console at a time, and
        // the handles go back last since taking a console can replace them.
        const auto restore = qScopeGuard([&saved] {
            FreeConsole();
            // Back to the console this test was started from, if there was one.
            AttachConsole(ATTACH_PARENT_PROCESS);
            SetStdHandle(STD_INPUT_HANDLE, saved[0]);
            SetStdHandle(STD_OUTPUT_HANDLE, saved[1]);
            SetStdHandle(STD_ERROR_HANDLE, saved[2]);
        });
        HANDLE screen = INVALID_HANDLE_VALUE;
        FreeConsole();
        if (started == u"console") {
            // A console of this test's own, which the probe, as its child, attaches to.
            QVERIFY(AllocConsole());
            screen = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                 nullptr, OPEN_EXISTING, 0, nullptr);
            QVERIFY(screen != INVALID_HANDLE_VALUE);
        }
        // Quoted so that a space in the path does not end the program name, and kept in a wstring
        // because CreateProcessW may write into the command line it is given.
        std::wstring command = L"\"" + probe.toStdWString() + L"\"";
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION info{};
        QVERIFY(CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE,
                               started == u"detached" ? DETACHED_PROCESS : 0, nullptr, nullptr, &startup,
                               &info));
        CloseHandle(info.hThread);
        const DWORD waited = WaitForSingleObject(info.hProcess, 10000);
        // Starts as a failure, so an exit code that could not be read does not pass for 0.
        DWORD exit_code = 1;
        GetExitCodeProcess(info.hProcess, &exit_code);
        CloseHandle(info.hProcess);
        QCOMPARE(waited, DWORD(WAIT_OBJECT_0));
        QCOMPARE(exit_code, DWORD(0));
        // For "detached" there is no screen to read, and the exit code is the whole check.
        if (screen != INVALID_HANDLE_VALUE) {
            // Reads 256 character cells from the top left corner, across row ends. Cells after the
            // text are blanks, which trimmed() removes.
            wchar_t text[256] = {};
            DWORD read = 0;
            const bool was_read = ReadConsoleOutputCharacterW(screen, text, 256, COORD{0, 0}, &read);
            CloseHandle(screen);
            if (!was_read && GetLastError() == ERROR_INVALID_HANDLE)
                QSKIP("this console cannot be read back (Wine's without a display); run under Xvfb");
            QVERIFY(was_read);
            QCOMPARE(QString::fromWCharArray(text, int(read)).trimmed(), expected);
        }
#endif
    }
};

QTEST_GUILESS_MAIN(ConsoleLineTest)
#include "test_console_line.moc"
