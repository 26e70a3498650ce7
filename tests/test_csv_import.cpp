/*
 * Runs import_csv() on small CSV files and checks both the VideoList it fills and the Result it
 * returns, which holds either the number of accepted items or an error text. Inline rows go
 * through import_bytes(), which writes them to a temporary folder, while fixtures are read from
 * the test data folder. items_of() and failure_of() turn list and result into plain values that
 * QCOMPARE can show on a mismatch. Items accepted before a decoding fault stay in the list, so the
 * list is compared even where an error is expected.
 */
#include "logic/csv_import.h"
#include "logic/video_list.h"

#include <QDir>
#include <QFile>
#include <QScopeGuard>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>

#ifdef Q_OS_WIN
#include <windows.h>
#endif

// One listed item as {num, title, url}.
using Items = QList<QStringList>;

using namespace Qt::StringLiterals;

namespace {

Items items_of(const VideoList& list)
{
    Items items;
    for (qsizetype i = 0; i < list.size(); ++i) {
        const VideoItem item = list.at(i);
        items.append({item.num, item.title, item.url.value_or(QStringLiteral("<none>"))});
    }
    return items;
}

// The macro has to be a string literal, as it is joined with "/csv/" at compile time.
QString fixture(const char* name)
{
    return QStringLiteral(PELLIVANT_TEST_DATA "/csv/") + QLatin1StringView(name);
}

// The failure's text, or an empty one when the import succeeded.
QString failure_of(const Result<qsizetype>& accepted)
{
    return accepted ? QString() : accepted.error();
}

// The length of both links counts: the row "invalid UTF-8 in the middle" expects a byte offset
// that moves when either gets longer or shorter. The fixture rows compare against them too, so the
// fixture files must hold the same links.
const QString link_a = QStringLiteral("https://www.youtube.com/watch?v=aaaaaaaaaaa");
const QString link_b = QStringLiteral("https://youtu.be/bbbbbbbbbbb");

} // namespace

// The tests share one temporary folder, which lives as long as the test object. Files in it
// outlast a single row, so a test writes or creates what it needs itself and uses a file name that
// the others do not.
class TestCsvImport : public QObject {
    Q_OBJECT

private slots:
    // Qt Test calls this ahead of each test function and data row, so a folder that could not be
    // created is reported here and not as a puzzling import error.
    void init() { QVERIFY(dir_.isValid()); }
    void inline_files_data();
    void inline_files();
    void fixtures_data();
    void fixtures();
    void appends_to_a_filled_list();
    void unopenable_paths_data();
    void unopenable_paths();
    void unreadable_file();
    void invalid_utf8_past_the_first_buffer();

private:
    Result<qsizetype> import_bytes(const QByteArray& bytes, VideoList& list);
    QTemporaryDir dir_;
};

// Writes the bytes unchanged, without text mode, so line ends and invalid UTF-8 reach the import
// as the row spells them. The same file is used again for the next row; Truncate removes what a
// longer earlier input left behind.
Result<qsizetype> TestCsvImport::import_bytes(const QByteArray& bytes, VideoList& list)
{
    const QString path = dir_.filePath(QStringLiteral("input.csv"));
    QFile file(path);
    // qFatal() stands here because QVERIFY returns without a value, which does not compile in a
    // function that returns a Result.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
        qFatal("cannot write the test file");
    // Closing flushes QFile's buffer; without it the import could read a file that is still empty
    // or cut short.
    file.close();
    return import_csv(path, list);
}

// "expected" lists {num, title, url} for the accepted records, and "error" is empty where the
// import succeeds. A record that is not accepted is left out without an error, so many rows pair
// an empty list with an empty error.
void TestCsvImport::inline_files_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<Items>("expected");
    QTest::addColumn<QString>("error");

    const QString a = link_a;
    const QString b = link_b;
    // The title of an item whose title columns are absent, empty or beyond the end of its record.
    const QString unknown = QStringLiteral("Unknown");

    // Which column gives the link
    QTest::newRow("link columns in order")
        << QByteArray("link,URL,url,videoUrl\n"
                      "https://youtu.be/l,https://youtu.be/U,https://youtu.be/u,https://youtu.be/v\n"
                      "https://youtu.be/l,https://youtu.be/U,https://youtu.be/u,\n"
                      "https://youtu.be/l,https://youtu.be/U,,\n"
                      "https://youtu.be/l,,,\n"
                      ",,,\n")
        << Items{{u"1"_s, unknown, u"https://youtu.be/v"_s},
                 {u"2"_s, unknown, u"https://youtu.be/u"_s},
                 {u"3"_s, unknown, u"https://youtu.be/U"_s},
                 {u"4"_s, unknown, u"https://youtu.be/l"_s}}
        << QString();
    // The link is chosen before it is judged: videoUrl is not empty, so it wins over url, and the
    // record is then dropped. There is no second try with the youtu.be link beside it.
    QTest::newRow("first link taken even when it is not the service")
        << QByteArray("videoUrl,url\nhttps://example.com/v,https://youtu.be/x\n") << Items{} << QString();
    QTest::newRow("URL recognised") << QByteArray("URL\n" + a.toUtf8()) << Items{{u"1"_s, unknown, a}}
                                    << QString();
    // Header names match by exact case: "URL" and "url" count, "Url" does not, and the file then
    // has no link column at all.
    QTest::newRow("Url not recognised") << QByteArray("Url\n" + a.toUtf8()) << Items{} << QString();
    QTest::newRow("blank before URL not trimmed")
        << QByteArray(" URL\n" + a.toUtf8()) << Items{} << QString();
    QTest::newRow("quoted header name")
        << QByteArray("\"url\"\n" + a.toUtf8()) << Items{{u"1"_s, unknown, a}} << QString();

    // Which column gives the title and the number
    QTest::newRow("title columns in order")
        << QByteArray("name,Title,title,url\nN,T,t," + a.toUtf8() + "\nN,T,," + a.toUtf8() + "\nN,,," +
                      a.toUtf8() + "\n,,," + a.toUtf8() + "\n")
        << Items{{u"1"_s, u"t"_s, a}, {u"2"_s, u"T"_s, a}, {u"3"_s, u"N"_s, a}, {u"4"_s, unknown, a}}
        << QString();
    QTest::newRow("TITLE not recognised")
        << QByteArray("TITLE,url\nX," + a.toUtf8()) << Items{{u"1"_s, unknown, a}} << QString();
    // The four records empty one more column each time, so the number comes from #, then num, then
    // position. With all three empty the last record gets 4, one more than the three items
    // accepted before it.
    QTest::newRow("num columns in order")
        << QByteArray("position,num,#,url\np,n,h," + a.toUtf8() + "\np,n,," + a.toUtf8() + "\np,,," +
                      a.toUtf8() + "\n,,," + a.toUtf8() + "\n")
        << Items{{u"h"_s, unknown, a}, {u"n"_s, unknown, a}, {u"p"_s, unknown, a}, {u"4"_s, unknown, a}}
        << QString();
    // Record B has no link and uses up no number, so the third record becomes item 2.
    QTest::newRow("numbering counts accepted items")
        << QByteArray("url,title\n" + a.toUtf8() + ",A\n,B\n" + b.toUtf8() + ",\n")
        << Items{{u"1"_s, u"A"_s, a}, {u"2"_s, unknown, b}} << QString();
    QTest::newRow("# kept as text, gaps and repeats too")
        << QByteArray("#,title,url\n7,A," + a.toUtf8() + "\n7,B," + a.toUtf8() + "\n02,C," + a.toUtf8() +
                      "\n")
        << Items{{u"7"_s, u"A"_s, a}, {u"7"_s, u"B"_s, a}, {u"02"_s, u"C"_s, a}} << QString();
    // The first record brings its own 2. The example.com record is dropped, so one item has been
    // accepted when the last record needs a number, and 1 + 1 gives 2 again.
    QTest::newRow("empty # numbered by count, even when that repeats")
        << QByteArray("#,url\n2," + a.toUtf8() + "\n,https://example.com\n," + b.toUtf8() + "\n")
        << Items{{u"2"_s, unknown, a}, {u"2"_s, unknown, b}} << QString();
    // The spaces around the link neither stop it from being accepted nor get removed from the
    // stored value.
    QTest::newRow("values kept untrimmed") << QByteArray("#,title,url\n 3 , A ,  " + a.toUtf8() + " \n")
                                           << Items{{u" 3 "_s, u" A "_s, u"  "_s + a + u" "_s}} << QString();

    // Short, long and repeated columns
    QTest::newRow("short record lacks the columns")
        << QByteArray("title,#,url\nA\nB,9\nC,," + a.toUtf8() + "\n") << Items{{u"1"_s, u"C"_s, a}}
        << QString();
    QTest::newRow("fields past the header ignored")
        << QByteArray("url\n" + a.toUtf8() + ",extra,more\n") << Items{{u"1"_s, unknown, a}} << QString();
    // A later column of the same name replaces the earlier one, for links and titles alike: fields
    // 3 and 4 are used here, not 1 and 2.
    QTest::newRow("rightmost of a repeated name counts")
        << QByteArray("url,title,url,title\nhttps://youtu.be/left,L," + b.toUtf8() + ",R\n")
        << Items{{u"1"_s, u"R"_s, b}} << QString();
    // "url" means the third field, but the record has two. The link in the first field is not used
    // instead, so the record has no link and is dropped.
    QTest::newRow("rightmost counts even when the record is too short for it")
        << QByteArray("url,title,url\n" + a.toUtf8() + ",A\n") << Items{} << QString();
    // The same rule for a title: field 3 is absent, so the item is "Unknown" although field 1
    // holds "A". A lacking title does not drop the record.
    QTest::newRow("short record lacks a repeated title")
        << QByteArray("title,url,title\nA," + a.toUtf8() + "\n") << Items{{u"1"_s, unknown, a}} << QString();

    // Which links count
    QTest::newRow("domain only in the query accepted")
        << QByteArray("url\nhttps://example.com/r?to=youtube.com\n")
        << Items{{u"1"_s, unknown, u"https://example.com/r?to=youtube.com"_s}} << QString();
    // The domain is matched by case, although host names in links ignore it.
    QTest::newRow("domain in capitals rejected")
        << QByteArray("url\nhttps://WWW.YOUTUBE.COM/watch?v=x\nhttps://YOUTU.BE/x\n") << Items{} << QString();

    // The format as the import sees it
    QTest::newRow("BOM before videoUrl") << QByteArray("\xEF\xBB\xBFvideoUrl,title\n" + a.toUtf8() + ",A\n")
                                         << Items{{u"1"_s, u"A"_s, a}} << QString();
    // The header is read as one column named "title;url", so no column gives a link. The import
    // still succeeds, with 0 items.
    QTest::newRow("semicolons separate nothing")
        << QByteArray("title;url\nA;" + a.toUtf8() + "\n") << Items{} << QString();
    // The quote swallows the second record, so one item comes out instead of two. Its title also
    // shows that CR LF inside a quoted field becomes a single line feed.
    QTest::newRow("unclosed quote in a title takes the rest")
        << QByteArray("url,title\n" + a.toUtf8() + ",\"Open\r\n" + b.toUtf8() + ",B\r\n")
        << Items{{u"1"_s, u"Open\n"_s + b + u",B\n"_s, a}} << QString();
    // The empty line is taken as the header and is not skipped, so "url" below it is ordinary
    // data.
    QTest::newRow("empty first line: no columns")
        << QByteArray("\nurl\n" + a.toUtf8() + "\n") << Items{} << QString();
    QTest::newRow("header only") << QByteArray("#,title,url\n") << Items{} << QString();
    QTest::newRow("empty file") << QByteArray() << Items{} << QString();

    // Undecodable bytes
    QTest::newRow("invalid UTF-8 at the start") << QByteArray("\xC0url\n" + a.toUtf8() + "\n") << Items{}
                                                << QStringLiteral("invalid UTF-8 at byte 0 (overlong form)");
    // The offset counts bytes from the start of the file: 10 for the header line, 43 + 3 for the
    // first record, 28 for the second link and 2 for ",B" make 86, where ED stands. Item A was
    // complete and stays; the record with the fault and the one after it are not added.
    QTest::newRow("invalid UTF-8 in the middle")
        << QByteArray("url,title\n" + a.toUtf8() + ",A\n" + b.toUtf8() + ",B\xED\xB0\x80\n" + a.toUtf8() +
                      ",C\n")
        << Items{{u"1"_s, u"A"_s, a}} << QStringLiteral("invalid UTF-8 at byte 86 (surrogate)");
}

void TestCsvImport::inline_files()
{
    QFETCH(QByteArray, input);
    QFETCH(Items, expected);
    QFETCH(QString, error);
    VideoList list;
    const Result<qsizetype> accepted = import_bytes(input, list);
    QCOMPARE(failure_of(accepted), error);
    QCOMPARE(items_of(list), expected);
    // The count exists only on success, so it is read behind this check. On a failure the items
    // that were kept are checked by the list alone.
    if (accepted)
        QCOMPARE(*accepted, expected.size());
}

void TestCsvImport::fixtures_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<Items>("expected");

    QTest::newRow("spreadsheet export")
        << fixture("spreadsheet_export.csv")
        << Items{{u"1"_s, u"Café ambience, 3 hours"_s, link_a},
                 {u"2"_s, u"The \"best\" of 2023"_s, u"https://www.youtube.com/watch?v=bbbbbbbbbbb"_s},
                 {u"4"_s, u"Unknown"_s, u"https://youtu.be/ccccccccccc"_s},
                 {u"4"_s, u"Multi\nline title"_s, u"https://www.youtube.com/watch?v=ddddddddddd&list=PL1"_s}};
    QTest::newRow("BOM and CR LF")
        << fixture("bom_crlf.csv")
        << Items{{u"1"_s, u"Intro"_s, u"https://www.youtube.com/watch?v=dQw4w9WgXcQ"_s},
                 {u"2"_s, u"Gangnam Style, live"_s, u"https://youtu.be/9bZkp7q5f0w"_s}};
    QTest::newRow("CR only") << fixture("cr_only.csv")
                             << Items{{u"1"_s, u"Old Mac export"_s, u"https://youtu.be/aaaaaaaaaaa"_s},
                                      {u"2"_s, u"Line\nbreak"_s, link_b}};
    QTest::newRow("non-ASCII titles") << fixture("unicode_titles.csv")
                                      << Items{{u"1"_s, u"日本語の動画"_s, u"https://youtu.be/aaaaaaaaaaa"_s},
                                               {u"2"_s, u"café 🎵"_s, link_b}};
    // A file with another separator is no error: fixtures() demands an empty failure text here as
    // well, together with an empty list.
    QTest::newRow("semicolons") << fixture("semicolon.csv") << Items{};
    QTest::newRow("tabs") << fixture("tab.csv") << Items{};
}

void TestCsvImport::fixtures()
{
    QFETCH(QString, path);
    QFETCH(Items, expected);
    VideoList list;
    const Result<qsizetype> accepted = import_csv(path, list);
    QCOMPARE(failure_of(accepted), QString());
    QCOMPARE(items_of(list), expected);
}

// Checks that the import adds behind what is there. The returned count is 2, for the new items
// alone, while the list grows from 1 to 3 and its first item keeps its place.
void TestCsvImport::appends_to_a_filled_list()
{
    VideoList list;
    list.append(VideoItem{QStringLiteral("x"), QStringLiteral("Earlier"), link_a});
    const Result<qsizetype> accepted = import_csv(fixture("bom_crlf.csv"), list);
    QCOMPARE(failure_of(accepted), QString());
    QCOMPARE(*accepted, 2);
    QCOMPARE(list.size(), 3);
    QCOMPARE(list.title(0), QStringLiteral("Earlier"));
    // Numbering counts this import's items, not the list's.
    QCOMPARE(list.num(1), QStringLiteral("1"));
}

void TestCsvImport::unopenable_paths_data()
{
    QTest::addColumn<QString>("relative_path");
    QTest::addColumn<QString>("error_part");

    QTest::newRow("missing file") << QStringLiteral("missing.csv") << QStringLiteral("does not exist");
    QTest::newRow("folder") << QStringLiteral("folder.csv") << QStringLiteral("is a folder");
}

// The folder is made in both rows, as mkpath() also succeeds when it exists already. Its name ends
// in .csv, so the import has to look at what the path is and not at how it is called.
void TestCsvImport::unopenable_paths()
{
    QFETCH(QString, relative_path);
    QFETCH(QString, error_part);
    QVERIFY(QDir(dir_.path()).mkpath(QStringLiteral("folder.csv")));
    VideoList list;
    const Result<qsizetype> accepted = import_csv(dir_.filePath(relative_path), list);
    QVERIFY(!accepted);
    QVERIFY2(accepted.error().contains(error_part), qPrintable(accepted.error()));
    // The message must name the file as well as the reason, so that a user can tell which path was
    // meant.
    QVERIFY2(accepted.error().contains(relative_path), qPrintable(accepted.error()));
    QVERIFY(list.empty());
}

// Makes a file that exists and has valid content but cannot be opened, so that the error can come
// from nothing but the opening. The content is written first, since the lock or the permissions
// would stand in the way later.
void TestCsvImport::unreadable_file()
{
    const QString path = dir_.filePath(QStringLiteral("locked.csv"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("url\n" + link_a.toUtf8() + "\n");
    file.close();
#ifdef Q_OS_WIN
    // Permissions without reading do nothing on Windows; a file another program holds open without
    // sharing it cannot be read there.
    const std::wstring native = QDir::toNativeSeparators(path).toStdWString();
    // The share mode of 0 makes other attempts to open the file fail while this handle is open.
    const HANDLE holder =
        CreateFileW(native.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    QVERIFY(holder != INVALID_HANDLE_VALUE);
    // Released by a guard because the checks below may return early, and Windows would not let the
    // temporary folder delete a file that is still held.
    const auto release = qScopeGuard([holder] { CloseHandle(holder); });
#else
    QVERIFY(file.setPermissions(QFileDevice::Permissions()));
#endif
    // Tries the lock out first: where the file opens all the same, as it does for root, the import
    // would succeed too and the test would prove nothing.
    if (file.open(QIODevice::ReadOnly))
        QSKIP("permissions do not bind this user (root?)");
    VideoList list;
    const Result<qsizetype> accepted = import_csv(path, list);
    QVERIFY(!accepted);
    QVERIFY2(accepted.error().startsWith(QStringLiteral("cannot open")), qPrintable(accepted.error()));
    QVERIFY(list.empty());
}

void TestCsvImport::invalid_utf8_past_the_first_buffer()
{
    // Far more rows than one read takes, so the fault is found in a later block.
    QByteArray bytes("#,title,videoUrl\n");
    // Rows average about 68 bytes, which makes the file larger than 1.3 million bytes. The
    // two-byte é in each row also lets a block end fall inside a character.
    constexpr int good_rows = 20000;
    for (int i = 1; i <= good_rows; ++i)
        bytes += QByteArray::number(i) + ",Caf\xC3\xA9 number " + QByteArray::number(i) + "," +
                 link_a.toUtf8() + "\n";
    // The bad sequence begins after the 6 bytes of "99999,". F0 announces four bytes but a comma
    // follows the third, and the error names the first byte, F0, not the comma.
    const qsizetype fault_at = bytes.size() + 6;
    bytes += "99999,\xF0\x9F\x98," + link_a.toUtf8() + "\n1,after," + link_a.toUtf8() + "\n";

    VideoList list;
    const Result<qsizetype> accepted = import_bytes(bytes, list);
    QCOMPARE(failure_of(accepted),
             QStringLiteral("invalid UTF-8 at byte %1 (truncated sequence)").arg(fault_at));
    // All rows before the fault are kept, although they were read in earlier blocks, and the row
    // "after" is not. The last title is checked too, so that characters decoded far into the file
    // are seen to be intact.
    QCOMPARE(list.size(), good_rows);
    QCOMPARE(list.title(good_rows - 1), QStringLiteral("Café number %1").arg(good_rows));
}

// The class is declared in a .cpp file, so its moc output is included below it; without that the
// build lacks the meta-object through which Qt Test finds the slots.
QTEST_GUILESS_MAIN(TestCsvImport)
#include "test_csv_import.moc"
