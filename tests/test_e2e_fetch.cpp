// Pasted links listed through the real yt-dlp against a local server.
#include "engine/engine.h"
#include "engine/engine_locator.h"
#include "logic/failure_reason.h"
#include "support/backports_yt_dlp.h"
#include "support/engine_helper.h"
#include "support/local_server.h"
#include "support/modal_catcher.h"
#include "window/video_table_model.h"
#include "window/youtube_downloader.h"

#include <QDir>
#include <QLabel>
#include <QMainWindow>
#include <QPushButton>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>

// Pastes links into a real YouTubeDownloader, clicks "Fetch Videos" and checks what the table, the
// status label and the message boxes show. Each test function runs once per global row; init()
// builds a fresh window object in URL mode for it and cleanup() destroys it, while the server and
// main window are shared. The yt-dlp in use is decided by two replaceable callbacks, listing_call
// and engine_factory, which must be set before fetch() clicks the button. Results arrive through
// the event loop, so the helpers poll rather than wait on a return value.
class TestE2eFetch : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        SKIP_END_TO_END_ON_WINDOWS();
        QVERIFY2(server_.start(), qPrintable(server_.error()));
    }

    // Global rows multiply with a test's own rows: failures() has three, so it runs six times.
    void initTestCase_data()
    {
        // Debian's yt-dlp and the newer one from its backports suite, each through the warm engine.
        QTest::addColumn<bool>("newer_engine");
        QTest::newRow("Debian's yt-dlp") << false;
        QTest::newRow("newer yt-dlp") << true;
    }

    void init()
    {
        app_.emplace(&window_);
        app_->input_mode.set(QStringLiteral("url"));
        app_->toggle_input_mode();
        QFETCH_GLOBAL(bool, newer_engine);
        // The Debian row keeps the callbacks the window object was built with.
        if (!newer_engine)
            return;
        REQUIRE_BACKPORTS_YT_DLP();
        // Replaced together with engine_factory, so that listing and downloading use the same
        // yt-dlp.
        app_->listing_call = [](const QString& url, const SignIn& sign_in) {
            return list_link(url, backports_yt_dlp(), engine_helper_script(), sign_in);
        };
        app_->engine_factory = [] {
            return make_media_engine(EngineForm::Automatic, backports_yt_dlp(), engine_helper_script());
        };
    }

    void cleanup() { app_.reset(); }

    void feed_is_a_collection_that_then_downloads()
    {
        ModalCatcher catcher;
        fetch(server_.url(QStringLiteral("/feed.xml?n=3&v=youtube.com")));
        QVERIFY(catcher.boxes.isEmpty());
        QCOMPARE(app_->progress_label->text(), QStringLiteral("Found 3 video(s) ready to download"));
        QCOMPARE(rows(),
                 (QStringList{QStringLiteral("1|Video 1|Pending"), QStringLiteral("2|Video 2|Pending"),
                              QStringLiteral("3|Video 3|Pending")}));
        // Rows count from 0 here, so url(1) belongs to "Video 2" and carries n=2.
        QCOMPARE(app_->video_list->url(1), server_.url(QStringLiteral("/clip.mp4?v=youtube.com&n=2")));

        QTemporaryDir folder;
        app_->save_path.set(folder.path());
        app_->start_download();
        // A message box of any kind ends the wait; the row check after it tells success from
        // failure.
        QTRY_VERIFY_WITH_TIMEOUT(!catcher.boxes.isEmpty(), 60000);
        QCOMPARE(rows(),
                 (QStringList{QStringLiteral("1|Video 1|Completed"), QStringLiteral("2|Video 2|Completed"),
                              QStringLiteral("3|Video 3|Completed")}));
        QVERIFY(!QDir(folder.path()).isEmpty());
    }

    void page_is_a_single_video()
    {
        ModalCatcher catcher;
        const QString link = server_.url(QStringLiteral("/page.html?v=youtube.com&title=Harbour%20walk"));
        // The blanks and the line break imitate a careless paste; the stored URL below must equal
        // the bare link.
        fetch(QStringLiteral("  ") + link + QStringLiteral("\n"));
        QVERIFY(catcher.boxes.isEmpty());
        QCOMPARE(app_->progress_label->text(), QStringLiteral("Found 1 video(s) ready to download"));
        QCOMPARE(app_->tree->model()->rowCount(), 1);
        QCOMPARE(app_->video_list->num(0), QStringLiteral("1"));
        QVERIFY(app_->video_list->title(0).startsWith(QStringLiteral("Harbour walk")));
        QCOMPARE(app_->video_list->url(0), link);
    }

    void failures_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("without_engine");
        // Empty lets the listing run; other text comes back as its failure. In the last row "None:
        // " and the "(caused by ...)" part must be gone from the message.
        QTest::addColumn<QString>("listing_failure");
        QTest::addColumn<QString>("message");
        // This message stands alone, without the "Failed to fetch videos: " prefix of the other
        // rows.
        QTest::newRow("404") << QStringLiteral("/missing?v=youtube.com") << false << QString()
                             << QStringLiteral("Could not fetch video information");
        // The program's own sentence, as it is.
        QTest::newRow("no yt-dlp anywhere")
            << QStringLiteral("/feed.xml?v=youtube.com") << true << QString()
            << QStringLiteral("Failed to fetch videos: ") + missing_yt_dlp_description();
        // yt-dlp's failure reads as the batch's rows do: the sentence, then its cleaned words.
        QTest::newRow("yt-dlp's failure")
            << QStringLiteral("/feed.xml?v=youtube.com") << false
            << QStringLiteral("[generic] None: Unable to download webpage: timed out (caused by "
                              "TimeoutError('timed out'))")
            << QStringLiteral("Failed to fetch videos: ") + family_sentence(FailureFamily::TimedOut) +
                   QStringLiteral(" yt-dlp said: [generic] Unable to download webpage: timed out");
    }

    void failures()
    {
        QFETCH(QString, path);
        QFETCH(bool, without_engine);
        QFETCH(QString, listing_failure);
        QFETCH(QString, message);
        // Searched for in an empty program folder and on an empty PATH, whatever lies beside this test.
        QTemporaryDir program_dir;
        if (without_engine) {
            // Takes the folder path by value and also replaces a callback set by init().
            // program_dir lives until the test ends, so the folder still exists while it is
            // searched.
            app_->listing_call = [folder = program_dir.path()](const QString& url, const SignIn&) {
                return list_link(url, find_yt_dlp(folder, QString()), engine_helper_script());
            };
        }
        if (!listing_failure.isEmpty())
            app_->listing_call = [listing_failure](const QString&, const SignIn&) {
                return Listing(Failure(listing_failure));
            };
        ModalCatcher catcher;
        fetch(server_.url(path));
        // A failed comparison returns from the test, so at(0) is not reached with an empty list.
        QCOMPARE(catcher.boxes.size(), 1);
        QCOMPARE(catcher.boxes.at(0).title, QStringLiteral("Error"));
        QCOMPARE(catcher.boxes.at(0).text, message);
        // The listing leaves the emptied table and its status line as they stand.
        QCOMPARE(app_->tree->model()->rowCount(), 0);
        QCOMPARE(app_->progress_label->text(), QStringLiteral("Fetching video information..."));
    }

private:
    void fetch(const QString& link)
    {
        app_->url_input.set(link);
        app_->fetch_btn->click();
        // The button must still be disabled when click() returns, which shows that the listing did
        // not finish inside the click.
        QVERIFY(!app_->fetch_btn->isEnabled());
        QCOMPARE(app_->fetch_btn->text(), QStringLiteral("Fetching..."));
        QTRY_VERIFY_WITH_TIMEOUT(app_->fetch_btn->isEnabled(), 60000);
        QCOMPARE(app_->fetch_btn->text(), QStringLiteral("Fetch Videos"));
    }

    // One string per row, joined as number|title|status, such as "1|Video 1|Pending".
    QStringList rows() const
    {
        QStringList rows;
        const QAbstractItemModel* model = app_->tree->model();
        for (int row = 0; row < model->rowCount(); ++row)
            rows.append(model->index(row, 0).data().toString() + u'|' +
                        model->index(row, 1).data().toString() + u'|' +
                        model->index(row, 2).data().toString());
        return rows;
    }

    LocalServer server_;
    QMainWindow window_;
    // Declared after window_, whose address it is given, so it is destroyed first.
    std::optional<YouTubeDownloader> app_;
};

QTEST_MAIN(TestE2eFetch)
#include "test_e2e_fetch.moc"
