// Turning the engine's listing answers into listed videos, and the checks on a pasted link.
#include "logic/link_listing.h"
#include "support/modal_catcher.h"
#include "window/youtube_downloader.h"

#include <QFile>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QPushButton>
#include <QTest>

namespace {

// Loads one recorded answer. A missing or malformed fixture ends the whole program through qFatal,
// as it says nothing about the code under test.
QJsonObject recorded(const QString& name)
{
    // The macro has to expand to a string literal, because it is joined with "/listing/" at
    // compile time.
    QFile file(QStringLiteral(PELLIVANT_TEST_DATA "/listing/") + name);
    if (!file.open(QIODevice::ReadOnly))
        qFatal("missing fixture %s", qPrintable(name));
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &error);
    if (error.error != QJsonParseError::NoError)
        qFatal("bad fixture %s: %s", qPrintable(name), qPrintable(error.errorString()));
    // If the top level were an array instead of an object, this would return an empty object
    // without complaint.
    return document.object();
}

// "num|title|url" per item; an absent url is written as "-".
QStringList rows_of(const VideoList& list)
{
    QStringList rows;
    for (qsizetype i = 0; i < list.size(); ++i) {
        const VideoItem item = list.at(i);
        rows.append(item.num + u'|' + item.title + u'|' + item.url.value_or(QStringLiteral("-")));
        // A status other than "Pending" adds a row of its own, so the comparison with the expected
        // rows fails without a status column in each of them.
        if (item.status != u"Pending")
            rows.append(QStringLiteral("not pending"));
    }
    return rows;
}

} // namespace

class TestLinkListing : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Each row pairs a fixture's file name with the lines that rows_of should produce from it.
    void conversion_data()
    {
        QTest::addColumn<QString>("answer");
        QTest::addColumn<QStringList>("rows");
        const auto row = [](const char* text) { return QString::fromUtf8(text); };

        // The null entry is dropped but still uses up its number, so the rows go from 2 to 4.
        QTest::newRow("five entries, the third null")
            << QStringLiteral("five_with_null.json")
            << QStringList{row("1|A|https://www.youtube.com/watch?v=a"),
                           row("2|B|https://www.youtube.com/watch?v=b"),
                           row("4|D|https://www.youtube.com/watch?v=d"),
                           row("5|E|https://www.youtube.com/watch?v=e")};
        // The rows fix an order of choice: a non-empty url first, then a non-empty page address,
        // then a watch link built from the id. The id goes in as it stands, even with & and #, and
        // a number becomes text. An item for which no link can be found keeps its row.
        QTest::newRow("link fallbacks")
            << QStringLiteral("link_fallbacks.json")
            << QStringList{row("1|url wins|u1"),
                           row("2|empty url|w2"),
                           row("3|empty page|https://www.youtube.com/watch?v=i3"),
                           row("4|id unescaped|https://www.youtube.com/watch?v=a&b c#d"),
                           row("5|numeric id|https://www.youtube.com/watch?v=12345"),
                           row("6|nothing|-"),
                           row("7|no link at all|-"),
                           row("8|fragment kept|https://youtu.be/x#t=10")};
        // A missing or null title gets the placeholder, while an empty title is taken as given.
        // Markup in a title stays plain text.
        QTest::newRow("titles missing, null and empty")
            << QStringLiteral("titles.json")
            << QStringList{row("1|Unknown Title|a"), row("2|Unknown Title|b"), row("3||c"),
                           row("4|<b>x</b>|d")};
        // A collection with nothing in it is a success with no rows, unlike a null entries value,
        // which is a failure.
        QTest::newRow("empty collection") << QStringLiteral("empty_collection.json") << QStringList{};
        // The inner collection becomes one ordinary row that carries its own address.
        QTest::newRow("a collection's collections are not expanded")
            << QStringLiteral("channel_tabs.json")
            << QStringList{row("1|Videos|https://www.youtube.com/@c/videos")};
        QTest::newRow("single video with page address")
            << QStringLiteral("single_with_page.json")
            << QStringList{row("1|Clip|https://www.youtube.com/watch?v=v")};
        // Without a page address the link falls back to the one that conversion() passes in as
        // pasted.
        QTest::newRow("single video without page address")
            << QStringLiteral("single_without_page.json")
            << QStringList{row("1|Clip|https://youtu.be/pasted")};
        // An empty page address counts as a missing one.
        QTest::newRow("single video, empty page address, no title")
            << QStringLiteral("single_empty_page_no_title.json")
            << QStringList{row("1|Unknown Title|https://youtu.be/pasted")};
    }

    void conversion()
    {
        QFETCH(QString, answer);
        QFETCH(QStringList, rows);
        // The second argument is the pasted link; the expected rows for single videos repeat it
        // word for word.
        const auto result = videos_from_listing(recorded(answer), QStringLiteral("https://youtu.be/pasted"));
        // QFAIL leaves the slot, so the result is dereferenced below only when it holds a value.
        if (!result)
            QFAIL(qPrintable(result.error()));
        // The first star opens the result, the second the shared list inside it.
        QCOMPARE(rows_of(**result), rows);
    }

    // Each of these has to fail the whole listing. A null entry is skipped, as the conversion rows
    // show, but an entry of another wrong type is not.
    void conversion_failures_data()
    {
        QTest::addColumn<QString>("answer");
        QTest::newRow("entries null") << QStringLiteral("entries_null.json");
        QTest::newRow("entries not a list") << QStringLiteral("entries_not_list.json");
        QTest::newRow("entry not a record") << QStringLiteral("entry_not_record.json");
    }

    void conversion_failures()
    {
        QFETCH(QString, answer);
        const auto result = videos_from_listing(recorded(answer), QStringLiteral("https://youtu.be/p"));
        QVERIFY(!result);
        // Callers show this text to the user, so a failure without words would not do.
        QVERIFY(!result.error().isEmpty());
    }

    void link_checks_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("message");
        QTest::newRow("empty") << QString() << QStringLiteral("Please enter a YouTube URL");
        // Tab, no-break space (U+00A0) and ideographic space (U+3000) count as blank too, so this
        // input gets the same message as an empty one.
        QTest::newRow("blanks") << QStringLiteral(" \t \u00A0\u3000 ")
                                << QStringLiteral("Please enter a YouTube URL");
        QTest::newRow("other site") << QStringLiteral("https://vimeo.com/123")
                                    << QStringLiteral("Please enter a valid YouTube URL");
        // The domain is matched with its case, so capitals are turned down.
        QTest::newRow("domain in capitals") << QStringLiteral("https://www.YOUTUBE.COM/watch?v=x")
                                            << QStringLiteral("Please enter a valid YouTube URL");
        // A pattern whose dot stood for any character would accept "youtubexcom".
        QTest::newRow("dot is only a dot") << QStringLiteral("https://youtubexcom/watch?v=x")
                                           << QStringLiteral("Please enter a valid YouTube URL");
    }

    void link_checks()
    {
        QFETCH(QString, typed);
        QFETCH(QString, message);
        QMainWindow window;
        YouTubeDownloader app(&window);
        app.input_mode.set(QStringLiteral("url"));
        // One listed video and a telling label text are put in place first, so that a refusal
        // which cleared either of them would be noticed.
        app._update_video_list(
            videos_from_listing(recorded(QStringLiteral("single_with_page.json")), QStringLiteral("x"))
                .value());
        app.progress_label->setText(QStringLiteral("Found 1 video(s) ready to download"));
        app.url_input.set(typed);
        // Has to exist before fetch_from_url runs, since the message raised there is read back
        // from it.
        ModalCatcher catcher;
        app.fetch_from_url();
        // Comparing the whole list also proves that exactly one message appeared.
        QCOMPARE(catcher.summaries(), QStringList{QStringLiteral("Error: ") + message});
        // Nothing else changes.
        QCOMPARE(app.video_list->size(), 1);
        QCOMPARE(app.progress_label->text(), QStringLiteral("Found 1 video(s) ready to download"));
        // An enabled button shows that the refusal came before any fetch was started.
        QVERIFY(app.fetch_btn->isEnabled());
        QCOMPARE(app.url_entry->text(), typed);
    }

    // The domain may stand anywhere in the link, here only in the query. Surrounding blanks do not
    // stop the fetch, and the entry keeps them as typed.
    void link_check_accepts_domain_in_query_and_trims()
    {
        QMainWindow window;
        YouTubeDownloader app(&window);
        // Nobody listens on port 9: the engine answers nothing.
        app.url_input.set(QStringLiteral("  \u00A0http://127.0.0.1:9/clip.mp4?v=youtube.com\t"));
        ModalCatcher catcher;
        app.fetch_from_url();
        // fetch_from_url returns while the fetch is still under way, so these checks see the state
        // in between. No events are processed before them that could end it.
        QVERIFY(!app.fetch_btn->isEnabled());
        QCOMPARE(app.fetch_btn->text(), QStringLiteral("Fetching..."));
        QCOMPARE(app.progress_label->text(), QStringLiteral("Fetching video information..."));
        QCOMPARE(app.url_entry->text(),
                 QStringLiteral("  \u00A0http://127.0.0.1:9/clip.mp4?v=youtube.com\t"));
        // Whatever the engine answers for a port nobody listens on, the button comes back.
        QTRY_VERIFY_WITH_TIMEOUT(app.fetch_btn->isEnabled(), 30000);
        QCOMPARE(app.fetch_btn->text(), QStringLiteral("Fetch Videos"));
#ifdef Q_OS_WIN
        // No Windows yt-dlp can be had here: the fetch ends with that reason instead.
        QCOMPARE(catcher.summaries().size(), 1);
        // Only the start is compared, so the rest of the message is free to change.
        QVERIFY2(catcher.summaries().first().startsWith(
                     QStringLiteral("Error: Failed to fetch videos: yt-dlp was not found")),
                 qPrintable(catcher.summaries().first()));
#else
        QCOMPARE(catcher.summaries(),
                 QStringList{QStringLiteral("Error: Could not fetch video information")});
#endif
        // A failed fetch restores the button but leaves the progress text as it was.
        QCOMPARE(app.progress_label->text(), QStringLiteral("Fetching video information..."));
    }
};

// Widgets need a full QApplication, which this macro creates.
QTEST_MAIN(TestLinkListing)
#include "test_link_listing.moc"
