// A failure on the service's own links reminds the user of a current yt-dlp once theirs is old.
#include "logic/engine_advice.h"

#include <QTest>

// Each row gives a link, a yt-dlp version and whether advice is expected. The test slot runs once
// per row against the same failure text, so the link and the version alone decide the outcome.
class EngineAdviceTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void advises_only_when_it_helps_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("version");
        QTest::addColumn<bool>("advised");
        const QString watch = QStringLiteral("https://www.youtube.com/watch?v=abc");
        QTest::newRow("old yt-dlp, service link") << watch << QStringLiteral("2023.03.04") << true;
        QTest::newRow("old nightly, short link")
            << QStringLiteral("https://youtu.be/abc") << QStringLiteral("2025.04.30.120000") << true;
        QTest::newRow("old yt-dlp, music subdomain")
            << QStringLiteral("https://music.youtube.com/watch?v=a") << QStringLiteral("2023.03.04") << true;
        // The two rows sit on either side of the limit: from 2026.09.16 to the fixed day
        // 2026-12-15 is exactly 90 days and brings no advice, while one day more does.
        QTest::newRow("exactly 90 days old") << watch << QStringLiteral("2026.09.16") << false;
        QTest::newRow("91 days old") << watch << QStringLiteral("2026.09.15") << true;
        QTest::newRow("current yt-dlp") << watch << QStringLiteral("2026.12.01") << false;
        QTest::newRow("unreadable version") << watch << QString() << false;
        // The service's name has to be in the host. Here it stands in the query of a local
        // address, so a plain text search of the link would advise wrongly.
        QTest::newRow("domain only in the query")
            << QStringLiteral("http://127.0.0.1:8000/clip.mp4?v=youtube.com") << QStringLiteral("2023.03.04")
            << false;
        QTest::newRow("look-alike host")
            << QStringLiteral("https://notyoutube.com/watch?v=a") << QStringLiteral("2023.03.04") << false;
    }

    void advises_only_when_it_helps()
    {
        QFETCH(QString, url);
        QFETCH(QString, version);
        QFETCH(bool, advised);
        const QString description = QStringLiteral("[youtube] abc: Sign in to confirm you are not a bot");
        // Today is passed in as a fixed date, so the ages in the rows do not change with the day
        // the test runs.
        const QString text = with_engine_advice(description, url, version, QDate(2026, 12, 15));
        QVERIFY(text.startsWith(description));
        // The advice may only be added after the description. Any difference from the original
        // text therefore means that advice was given.
        QCOMPARE(text != description, advised);
        if (advised)
            QVERIFY2(text.contains(version) && text.contains(u"A current yt-dlp"), qPrintable(text));
    }
};

QTEST_GUILESS_MAIN(EngineAdviceTest)
#include "test_engine_advice.moc"
