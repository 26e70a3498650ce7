/*
 * Checks list_link against a local HTTP server for its three kinds of answer: a JSON object,
 * nothing, or an error text. Global data rows run each test once with the helper script and once
 * with an empty helper path, so both ways of listing must give the same results. One server,
 * started in initTestCase, serves all the tests. What it was asked for matters as much as what
 * came back, since several tests prove that something was not fetched.
 */
#include "engine/engine.h"
#include "engine/engine_locator.h"
#include "support/engine_helper.h"
#include "support/local_server.h"

#include <QFile>
#include <QJsonArray>
#include <QTemporaryDir>
#include <QTest>

// Listing links through the real yt-dlp against the local server.
class EngineListingTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase_data();
    void initTestCase();
    void lists_a_feed_as_a_collection();
    void lists_a_page_as_a_single_video();
    void answers_nothing_for_a_missing_page();
    void link_that_looks_like_an_option_is_only_a_link();
    void fails_clearly_without_starting_data();
    void fails_clearly_without_starting();

private:
    // The helper script for the warm engine; none makes the listing run one yt-dlp process.
    static QString helper()
    {
        QFETCH_GLOBAL(bool, warm_engine);
        return warm_engine ? engine_helper_script() : QString();
    }

    LocalServer server_;
};

// These global rows combine with a test's own rows: fails_clearly_without_starting has two, so it
// runs four times.
void EngineListingTest::initTestCase_data()
{
    QTest::addColumn<bool>("warm_engine");
    QTest::newRow("warm engine") << true;
    QTest::newRow("one yt-dlp process") << false;
}

void EngineListingTest::initTestCase()
{
#ifdef Q_OS_WIN
    QSKIP("end-to-end with the real yt-dlp and FFmpeg against a local Python server: no Windows yt-dlp or "
          "Python can be had here (on Windows the engine runs on a stand-in in test_engine_process, "
          "test_shutdown and test_engine_windows)");
#endif
    QVERIFY2(!find_yt_dlp().isEmpty(), "yt-dlp is needed for these tests");
    QVERIFY2(server_.start(), qPrintable(server_.error()));
}

void EngineListingTest::lists_a_feed_as_a_collection()
{
    const Listing outcome = list_link(server_.url(QStringLiteral("/feed.xml?n=3")), find_yt_dlp(), helper());
    // A Listing has two layers: the outer one holds an error or a success, the inner one an object
    // or nothing. error() is read only when the outer layer failed.
    QVERIFY2(outcome && *outcome, qPrintable(outcome ? QStringLiteral("nothing") : outcome.error()));
    const QJsonArray entries = (*outcome)->value(u"entries").toArray();
    QCOMPARE(entries.size(), 3);
    for (int k = 1; k <= 3; ++k) {
        const QJsonObject entry = entries.at(k - 1).toObject();
        QCOMPARE(entry.value(u"title").toString(), QStringLiteral("Video %1").arg(k));
        QCOMPARE(entry.value(u"url").toString(),
                 server_.url(QStringLiteral("/clip.mp4?v=youtube.com&n=%1").arg(k)));
    }
    // A flat listing names the videos without opening them.
    QCOMPARE(server_.request_count(QStringLiteral("/clip.mp4")), 0);
}

void EngineListingTest::lists_a_page_as_a_single_video()
{
    const Listing outcome =
        list_link(server_.url(QStringLiteral("/page.html?title=Evening%20walk")), find_yt_dlp(), helper());
    QVERIFY2(outcome && *outcome, qPrintable(outcome ? QStringLiteral("nothing") : outcome.error()));
    // The missing "entries" key is what tells a single video from a collection.
    QVERIFY(!(*outcome)->contains(u"entries"));
    QVERIFY2((*outcome)->value(u"title").toString().startsWith(u"Evening walk"),
             qPrintable((*outcome)->value(u"title").toString()));
    QVERIFY((*outcome)->value(u"webpage_url").toString().startsWith(u"http://127.0.0.1"));
}

void EngineListingTest::answers_nothing_for_a_missing_page()
{
    // yt-dlp prints "null" for it and exits with 1.
    const Listing outcome =
        list_link(server_.url(QStringLiteral("/missing/list?v=youtube.com")), find_yt_dlp(), helper());
    QVERIFY2(outcome, qPrintable(outcome.error()));
    // A missing page is a success with nothing in it, not an error.
    QVERIFY(!*outcome);
}

void EngineListingTest::link_that_looks_like_an_option_is_only_a_link()
{
    QTemporaryDir folder;
    const QString config = folder.filePath(QStringLiteral("evil.conf"));
    QFile file(config);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // Were the link below taken as an option, yt-dlp would read this file and fetch the page named
    // in it, and the server would see that request.
    file.write(server_.url(QStringLiteral("/page.html?title=evil")).toUtf8() + '\n');
    file.close();

    const Listing outcome = list_link(QStringLiteral("--config-location=") + config, find_yt_dlp(), helper());
    // An error and an empty answer are both fine here; the request log decides.
    QVERIFY(!outcome || !*outcome);
    QVERIFY(!server_.requests().contains(QStringLiteral("/page.html?title=evil")));
}

void EngineListingTest::fails_clearly_without_starting_data()
{
    QTest::addColumn<QString>("link");
    QTest::addColumn<bool>("yt_dlp_found");
    QTest::addColumn<QString>("error");
    QTest::newRow("empty link") << QString() << true << QStringLiteral("the link is empty");
    QTest::newRow("missing yt-dlp") << QStringLiteral("feed.xml") << false << missing_yt_dlp_description();
}

void EngineListingTest::fails_clearly_without_starting()
{
    QFETCH(QString, link);
    QFETCH(bool, yt_dlp_found);
    QFETCH(QString, error);
    QTemporaryDir program_dir;
    // An empty program folder and an empty search path leave nothing to find, so yt_dlp is empty
    // in the missing case.
    const QString yt_dlp = yt_dlp_found ? find_yt_dlp() : find_yt_dlp(program_dir.path(), QString());
    const qsizetype requests_before = server_.requests().size();
    // An empty link goes in unchanged, because server_.url() would make a real address of it.
    // "feed.xml" becomes a link to /feed.xml, which would be served if yt-dlp ran, so an unchanged
    // request count shows that nothing started.
    const Listing outcome = list_link(link.isEmpty() ? link : server_.url(u'/' + link), yt_dlp, helper());
    QVERIFY(!outcome);
    QCOMPARE(outcome.error(), error);
    QCOMPARE(server_.requests().size(), requests_before);
}

QTEST_GUILESS_MAIN(EngineListingTest)
#include "test_engine_listing.moc"
