// Which file holds which video, without yt-dlp: names, page addresses and the files of a folder.
#include "engine/engine.h"
#include "engine/engine_arguments.h"
#include "logic/download_options.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

namespace {

// QVERIFY returns only from this helper when the file can't be opened: the test is marked failed,
// but its next statement still runs. The bytes reach the disk when `file` closes on leaving the
// function.
void write_file(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

// A file that can't be opened reads as empty, so a comparison means something only when the
// expected bytes are not empty.
QByteArray read_file(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

class SavedFilesTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void visible_names_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("visible");
        const auto u = [](const char* utf8) { return QString::fromUtf8(utf8); };
        QTest::newRow("ordinary") << u("Intro (live) – 東京.mp4") << u("Intro (live) – 東京.mp4");
        QTest::newRow("leading dot") << u(".hidden.mp4") << u("hidden.mp4");
        QTest::newRow("leading dots") << u("...and more.mp3") << u("and more.mp3");
        // Three dots and the extension ".mp4": once the dots are stripped nothing is left before
        // the extension, so "_" stands in for the name.
        QTest::newRow("dots only") << u("....mp4") << u("_.mp4");
        QTest::newRow("dots inside stay") << u("a.b...c.mp4") << u("a.b...c.mp4");
        // With the override left in, the text after it is shown backwards, and the file would look
        // like "harmless4pm.exe.jpg".
        QTest::newRow("right-to-left override") << u("harmless\u202Egpj.exe.mp4") << u("harmlessgpj.exe.mp4");
        QTest::newRow("every bidirectional control")
            << u("\u202Aa\u202Bb\u202Cc\u202Dd\u2066e\u2067f\u2068g\u2069.mp4") << u("abcdefg.mp4");
        // Taking out the control uncovers a leading dot, which must go as well. Stripping dots
        // first and controls second would give ".x.mp4", a hidden file.
        QTest::newRow("control before a dot") << u("\u202E.x.mp4") << u("x.mp4");
        QTest::newRow("bidirectional marks") << u("\u061Ca\u200Eb\u200Fc.mp4") << u("abc.mp4");
        QTest::newRow("mark before a dot") << u("\u200F.x.mp4") << u("x.mp4");
        // yt-dlp's name for the title ". Intro", and for dots and blanks in turn.
        QTest::newRow("blank after a leading dot") << u(". Intro.mp4") << u("Intro.mp4");
        // Dots and blanks are stripped in any order until neither leads, and the no-break space
        // U+00A0 counts as a blank.
        QTest::newRow("dots and blanks") << u(". .\u00A0. x.mp4") << u("x.mp4");
        QTest::newRow("blanks only") << u("   .mp4") << u("_.mp4");
        // Only the start of the name is trimmed: the blank just before the extension stays.
        QTest::newRow("blanks inside stay") << u("a . b .mp4") << u("a . b .mp4");
        // Only the direction controls are removed; letters that run right to left by themselves
        // are kept.
        QTest::newRow("right-to-left text stays") << u("שלום.mp4") << u("שלום.mp4");
    }

    void visible_names()
    {
        QFETCH(QString, name);
        QFETCH(QString, visible);
        QCOMPARE(visible_file_name(name), visible);
    }

    void page_addresses_data()
    {
        QTest::addColumn<QString>("link");
        QTest::addColumn<QString>("page");
        // The one form that links to a single video are brought to: https, the www host and
        // nothing but the id in the query.
        const QString watch = QStringLiteral("https://www.youtube.com/watch?v=dQw4w9WgXcQ");
        QTest::newRow("watch") << watch << watch;
        QTest::newRow("video in a playlist")
            << QStringLiteral("https://www.youtube.com/watch?v=dQw4w9WgXcQ&list=PL0123456789&index=3")
            << watch;
        QTest::newRow("short link") << QStringLiteral("https://youtu.be/dQw4w9WgXcQ?t=42") << watch;
        QTest::newRow("mobile") << QStringLiteral("http://m.youtube.com/watch?v=dQw4w9WgXcQ") << watch;
        QTest::newRow("shorts") << QStringLiteral("https://youtube.com/shorts/dQw4w9WgXcQ") << watch;
        // There is no video id to reduce this link to, so it comes back unchanged, list included.
        QTest::newRow("playlist alone is itself")
            << QStringLiteral("https://www.youtube.com/playlist?list=PL0123456789")
            << QStringLiteral("https://www.youtube.com/playlist?list=PL0123456789");
        // A video id has eleven characters and "short" has five, so the link is not rewritten.
        QTest::newRow("not an id") << QStringLiteral("https://youtu.be/short")
                                   << QStringLiteral("https://youtu.be/short");
        // The host decides, not the text of the whole link: here "youtube.com" is merely the value
        // of v.
        QTest::newRow("another site with youtube.com in its query")
            << QStringLiteral("http://127.0.0.1:8000/page.html?v=youtube.com")
            << QStringLiteral("http://127.0.0.1:8000/page.html?v=youtube.com");
        // A bare "ends with youtube.com" test would accept this host; the match has to begin at a
        // dot or at the start of the host.
        QTest::newRow("a look-alike host") << QStringLiteral("https://notyoutube.com/watch?v=dQw4w9WgXcQ")
                                           << QStringLiteral("https://notyoutube.com/watch?v=dQw4w9WgXcQ");
    }

    void page_addresses()
    {
        QFETCH(QString, link);
        QFETCH(QString, page);
        QCOMPARE(page_address_of_link(link), page);
    }

    // The folder name depends on the page address alone: the same address gives the same name
    // again, and addresses that differ in their last character give different ones. The leading
    // dot keeps the folder hidden.
    void partial_folders_are_per_video()
    {
        const QString a = partial_folder_name(QStringLiteral("https://www.youtube.com/watch?v=aaaaaaaaaaa"));
        QVERIFY(a.startsWith(u'.'));
        QCOMPARE(a, partial_folder_name(QStringLiteral("https://www.youtube.com/watch?v=aaaaaaaaaaa")));
        QVERIFY(a != partial_folder_name(QStringLiteral("https://www.youtube.com/watch?v=aaaaaaaaaab")));
    }

    void one_row_is_one_video()
    {
        // yt-dlp's own parser takes the option in both forms (they run the same command line).
        const QStringList arguments =
            download_arguments(QStringLiteral("https://www.youtube.com/watch?v=dQw4w9WgXcQ&list=PL1"),
                               make_download_request(QStringLiteral("best"), QStringLiteral("/x"), {}));
        QVERIFY(arguments.contains(QStringLiteral("--no-playlist")));
        // Whatever follows "--" is taken as a link and not as an option, so the switch must stand
        // before it. A missing "--" fails here too, since indexOf then gives -1.
        QVERIFY(arguments.indexOf(QStringLiteral("--no-playlist")) < arguments.indexOf(QStringLiteral("--")));
    }

    // Pages are recorded on three of the files and then looked up, so a match comes from the
    // record and not from the file's name.
    void files_are_known_by_their_recorded_page()
    {
        QTemporaryDir folder;
        const QDir dir(folder.path());
        const QString page = QStringLiteral("https://www.youtube.com/watch?v=dQw4w9WgXcQ");
        write_file(dir.filePath(QStringLiteral("By hand.mp4")), "x");
        write_file(dir.filePath(QStringLiteral("Other.mp4")), "x");
        write_file(dir.filePath(QStringLiteral("Song.mp3")), "x");
        write_file(dir.filePath(QStringLiteral("Video.mp4")), "x");
        // The first recording also shows whether the file system can hold the record at all. If
        // not, the test is skipped; after this point a recording that fails is a real failure.
        if (const Result<void> recorded = record_page(dir.filePath(QStringLiteral("Video.mp4")), page);
            !recorded)
            QSKIP(qPrintable(QStringLiteral("this file system keeps no extended attributes: ") +
                             recorded.error()));
        QVERIFY(record_page(dir.filePath(QStringLiteral("Other.mp4")), QStringLiteral("https://x/other")));
        // Song.mp3 gets the same page as Video.mp4, so only the flag passed to file_holding can
        // tell the two apart.
        QVERIFY(record_page(dir.filePath(QStringLiteral("Song.mp3")), page));
        // A symbolic link to the file is passed over: it may point anywhere.
        QVERIFY(
            QFile::link(dir.filePath(QStringLiteral("Video.mp4")), dir.filePath(QStringLiteral("Link.mp4"))));

        QCOMPARE(recorded_page(dir.filePath(QStringLiteral("Video.mp4"))), std::optional<QString>(page));
        QCOMPARE(recorded_page(dir.filePath(QStringLiteral("By hand.mp4"))), std::nullopt);
        // With false the MP3 is passed over although it holds the page; with true, below, it is
        // the one wanted.
        QCOMPARE(file_holding(files_by_page(folder.path()), {page}, false, QStringLiteral("mp3")),
                 std::optional<QString>(dir.filePath(QStringLiteral("Video.mp4"))));
        QCOMPARE(file_holding(files_by_page(folder.path()), {page}, true, QStringLiteral("mp3")),
                 std::optional<QString>(dir.filePath(QStringLiteral("Song.mp3"))));
        QCOMPARE(file_holding(files_by_page(folder.path()), {QStringLiteral("https://x/none")}, false,
                              QStringLiteral("mp3")),
                 std::nullopt);
    }

    // The wanted name is "Intro.mp4", the hidden name without its dot. A file holds that name and
    // a link holds "Intro (2).mp4", so the move must end at "Intro (3).mp4".
    void moving_never_replaces()
    {
        QTemporaryDir folder;
        const QDir dir(folder.path());
        QVERIFY(dir.mkdir(QStringLiteral(".work")));
        write_file(dir.filePath(QStringLiteral("Intro.mp4")), "first");
        // A dangling symbolic link takes a name too: writing through it would land elsewhere.
        QVERIFY(
            QFile::link(dir.filePath(QStringLiteral("gone")), dir.filePath(QStringLiteral("Intro (2).mp4"))));
        write_file(dir.filePath(QStringLiteral(".work/.Intro.mp4")), "new");
        const Result<QString> moved =
            move_to_free_name(dir.filePath(QStringLiteral(".work/.Intro.mp4")), folder.path());
        QVERIFY2(moved.has_value(), qPrintable(moved.error()));
        QCOMPARE(*moved, dir.filePath(QStringLiteral("Intro (3).mp4")));
        QCOMPARE(read_file(dir.filePath(QStringLiteral("Intro.mp4"))), QByteArray("first"));
        QCOMPARE(read_file(*moved), QByteArray("new"));
        // Had the move written through the dangling link, its target "gone" would now exist.
        QVERIFY(!QFileInfo::exists(dir.filePath(QStringLiteral("gone"))));
    }
};

// Names, attributes and moves need no window, so a plain QCoreApplication is enough.
QTEST_GUILESS_MAIN(SavedFilesTest)
#include "test_saved_files.moc"
