/*
 * Feeds fixed byte strings to the functions that read yt-dlp's output and compares what they
 * return, without starting any process. Qt Test runs each checking function once per row of the
 * function with the same name plus _data. A row reaches the check through QFETCH, which looks
 * columns up by name and type, so a renamed column must be renamed in both places.
 */
#include "engine/engine_errors.h"
#include "engine/listing_call.h"
#include "engine/per_call_engine.h"

#include <QTest>

namespace {
// Flattens the nested result of interpret_listing into one comparable value: a record, a valid
// answer without a record, or an error.
enum class ListingKind { Info, Nothing, Failure };
}
// Stands at global scope because the macro specializes a Qt template, which cannot be done from
// inside the unnamed namespace.
Q_DECLARE_METATYPE(ListingKind)

// What the program reads out of the engine's output: error descriptions, progress lines, listings.
class EngineTextTest : public QObject {
    Q_OBJECT

private slots:
    void describes_errors_data();
    void describes_errors();
    void finds_progress_lines_data();
    void finds_progress_lines();
    void interprets_listing_answers_data();
    void interprets_listing_answers();
};

void EngineTextTest::describes_errors_data()
{
    QTest::addColumn<QByteArray>("standard_error");
    QTest::addColumn<QString>("description");
    // Only the line marked ERROR: counts, and the cut falls at the semicolon, so the cause in
    // parentheses stays.
    QTest::newRow("advice after a semicolon")
        << QByteArray(
               "[generic] Extracting URL: http://x\n"
               "ERROR: [generic] None: Unable to download webpage: HTTP Error 404: Not Found (caused by "
               "<HTTPError 404: 'Not Found'>); please report this issue on  "
               "https://github.com/yt-dlp/yt-dlp/issues?q= , filling out the appropriate issue template. "
               "Confirm you are on the latest version using  yt-dlp -U\n")
        << QStringLiteral("[generic] None: Unable to download webpage: HTTP Error 404: Not Found (caused by "
                          "<HTTPError 404: 'Not Found'>)");
    // The full stop before the advice goes with it.
    QTest::newRow("advice as a sentence") << QByteArray("ERROR: Something broke. Please report this issue on "
                                                        "https://github.com/yt-dlp/yt-dlp/issues\n")
                                          << QStringLiteral("Something broke");
    // The colour codes sit on both sides of the marker, so they have to be removed for the marker
    // and the text to be recognized.
    QTest::newRow("colours") << QByteArray("\x1b[0;31mERROR:\x1b[0m [generic] None: no video\n")
                             << QStringLiteral("[generic] None: no video");
    // Messages are joined with "; ", and the carriage returns must not end up in the text.
    QTest::newRow("two errors, noise between, Windows line ends")
        << QByteArray("ERROR: first\r\nTraceback (most recent call last):\r\nERROR: second\r\n")
        << QStringLiteral("first; second");
    // An error line exists, but nothing is left of it once the advice is cut, so the description
    // is empty.
    QTest::newRow("nothing but advice")
        << QByteArray("ERROR: please report this issue on x. Confirm you are on "
                      "the latest version using yt-dlp -U\n")
        << QString();
    QTest::newRow("no error line") << QByteArray("Traceback (most recent call last):\nKeyError: 'x'\n")
                                   << QString();
}

void EngineTextTest::describes_errors()
{
    QFETCH(QByteArray, standard_error);
    QFETCH(QString, description);
    // Each row checks both steps together: picking the messages out of the raw bytes, then turning
    // them into one text.
    QCOMPARE(engine_error_text(error_messages_in(standard_error)), description);
}

void EngineTextTest::finds_progress_lines_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<bool>("is_report");
    QTest::newRow("report")
        << QByteArray(R"([pellivant-progress]{"status": "downloading", "_percent_str": " 6.7%"})") << true;
    // A null field does not disqualify a report.
    QTest::newRow("report with null texts")
        << QByteArray(R"([pellivant-progress]{"status": "finished", "_eta_str": null})") << true;
    QTest::newRow("engine's own line") << QByteArray("[download]  6.7% of 45.08KiB") << false;
    QTest::newRow("object without the mark") << QByteArray(R"({"status": "downloading"})") << false;
    // Valid JSON after the mark is not enough; it has to be an object.
    QTest::newRow("not an object") << QByteArray("[pellivant-progress][1, 2]") << false;
    // The raw string ends at the first parenthesis followed by a quote, so the line's last
    // characters are "down with no closing quote or brace.
    QTest::newRow("cut short") << QByteArray(R"([pellivant-progress]{"status": "down)") << false;
}

void EngineTextTest::finds_progress_lines()
{
    QFETCH(QByteArray, line);
    QFETCH(bool, is_report);
    const std::optional<QJsonObject> report = progress_report_in(line);
    QCOMPARE(report.has_value(), is_report);
    if (report)
        QVERIFY(report->value(u"status").isString());
}

void EngineTextTest::interprets_listing_answers_data()
{
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<bool>("succeeded");
    QTest::addColumn<ListingKind>("kind");
    QTest::addColumn<QString>("error");
    const auto info = ListingKind::Info, nothing = ListingKind::Nothing, failure = ListingKind::Failure;
    const QString not_record = QStringLiteral("yt-dlp's answer is not an information record");
    QTest::newRow("record") << QByteArray(R"({"_type": "playlist", "entries": []})") << true << info
                            << QString();
    // A usable answer outweighs the failed run: no error is reported.
    QTest::newRow("record despite a failed run")
        << QByteArray("{\"title\": \"x\"}\n") << false << info << QString();
    // A JSON null counts as an answer too, so the run's failure is not passed on.
    QTest::newRow("null after a failed run") << QByteArray("null\n") << false << nothing << QString();
    // Only with no answer at all does the run's own error come through.
    QTest::newRow("no answer after a failed run")
        << QByteArray() << false << failure << QStringLiteral("run failed");
    // Blank output is treated like empty output, but a good run has no error to pass on, so the
    // message is a different one.
    QTest::newRow("no answer after a good run")
        << QByteArray(" \n") << true << failure << QStringLiteral("yt-dlp gave no answer");
    QTest::newRow("array") << QByteArray("[{}]") << true << failure << not_record;
    QTest::newRow("number") << QByteArray("42") << true << failure << not_record;
    // The run failed here as well, yet the malformed answer decides the message, not "run failed".
    QTest::newRow("broken") << QByteArray(R"({"title": )") << false << failure << not_record;
    QTest::newRow("two values") << QByteArray("{} {}") << true << failure << not_record;
    // Put between brackets, this text becomes [1], [2]: two arrays instead of one holding a single
    // value.
    QTest::newRow("closes the wrapping array") << QByteArray("1], [2") << true << failure << not_record;
}

void EngineTextTest::interprets_listing_answers()
{
    QFETCH(QByteArray, answer);
    QFETCH(bool, succeeded);
    QFETCH(ListingKind, kind);
    QFETCH(QString, error);
    const Listing outcome =
        interpret_listing(answer, succeeded, succeeded ? QString() : QStringLiteral("run failed"));
    // The outer test asks whether there is a result, the inner one whether that result holds a
    // record. For null the outer is true and the inner false, which gives Nothing.
    QCOMPARE(outcome ? (*outcome ? ListingKind::Info : ListingKind::Nothing) : ListingKind::Failure, kind);
    QCOMPARE(outcome ? QString() : outcome.error(), error);
    // QCOMPARE returns from the function on a mismatch, so at this point both levels are known to
    // hold a value and can be dereferenced.
    if (kind == ListingKind::Info)
        QVERIFY(!(*outcome)->isEmpty());
}

QTEST_GUILESS_MAIN(EngineTextTest)
#include "test_engine_text.moc"
