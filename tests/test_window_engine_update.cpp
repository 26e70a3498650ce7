// The window's offer to get the current yt-dlp: when it shows, and what pressing it does, against a
// local release page that serves a real yt-dlp and the local stand-in for the video service.
#include "engine/engine.h"
#include "engine/update/engine_update.h"
#include "logic/failure_reason.h"
#include "support/backports_yt_dlp.h"
#include "support/environment_override.h"
#include "support/local_server.h"
#include "support/modal_catcher.h"
#include "support/release_server.h"
#include "support/test_files.h"
#include "window/video_table_model.h"
#include "window/youtube_downloader.h"

#include <QAccessible>
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFrame>
#include <QLabel>
#include <QMainWindow>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <optional>

namespace {

QByteArray read_file(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QString accessible_name(QWidget* widget)
{
    // A widget without an accessible interface gives an empty name, so the comparison fails with a
    // readable message instead of a crash.
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(widget);
    return accessible ? accessible->text(QAccessible::Name) : QString();
}

// Builds a release file as yt-dlp publishes it, a "#!/usr/bin/env python3" line followed by a zip of
// the yt_dlp package and a __main__, from an unpacked yt-dlp.
const char build_release[] = R"(import os, sys, zipfile
source, out = sys.argv[1], sys.argv[2]
with open(out, 'wb') as release:
    release.write(b'#!/usr/bin/env python3\n')
    with zipfile.ZipFile(release, 'w', zipfile.ZIP_DEFLATED) as archive:
        for root, folders, files in os.walk(os.path.join(source, 'yt_dlp')):
            folders[:] = sorted(folder for folder in folders if folder != '__pycache__')
            for name in sorted(files):
                if name.endswith('.py'):
                    path = os.path.join(root, name)
                    archive.write(path, os.path.relpath(path, source))
        archive.writestr('__main__.py', "import yt_dlp\n\nif __name__ == '__main__':\n    yt_dlp.main()\n")
)";

// Where the offer comes from: the check once the window is open, a batch or a listing.
enum class Through { Start, Batch, Listing };

} // namespace

// QTest keeps the values of a data column in QVariants, so the enum has to be a known metatype
// before addColumn and QFETCH can use it. The macro must stand outside any namespace.
Q_DECLARE_METATYPE(Through)

class TestWindowEngineUpdate : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        SKIP_END_TO_END_ON_WINDOWS();
        REQUIRE_BACKPORTS_YT_DLP();
        QVERIFY2(media_server_.start(), qPrintable(media_server_.error()));
        QVERIFY(work_.isValid());

        // The interpreter itself, not a wrapper on PATH: from here on PATH holds only what the batch
        // needs besides yt-dlp, so that no yt-dlp of this machine is found.
        QProcess where;
        where.start(QStringLiteral("python3"),
                    {QStringLiteral("-c"), QStringLiteral("import sys; print(sys.executable)")});
        QVERIFY(where.waitForFinished(30000));
        const QString python = QString::fromLocal8Bit(where.readAllStandardOutput()).trimmed();
        QVERIFY(QFileInfo(python).isExecutable());
        const QDir tools(work_.filePath(QStringLiteral("tools")));
        QVERIFY(QDir().mkpath(tools.path()));
        // The name of the link matters: the release begins with "#!/usr/bin/env python3", and env
        // looks for exactly that name on the PATH that is set below.
        QVERIFY(QFile::link(python, tools.filePath(QStringLiteral("python3"))));
        for (const char* program : {"ffmpeg", "ffprobe"}) {
            // Looked up while PATH is still the machine's own. After PATH is replaced further
            // down, only the links made here can be found.
            const QString found = QStandardPaths::findExecutable(QString::fromLatin1(program));
            QVERIFY2(!found.isEmpty(), program);
            QVERIFY(QFile::link(found, tools.filePath(QString::fromLatin1(program))));
        }

        // The backports yt-dlp as a release: served whole, and one byte every 0.1 s.
        const QString release = work_.filePath(QStringLiteral("release"));
        QProcess builder;
        // What the builder prints goes straight to the test's own output, so a Python error can be
        // read there when the exit code below is not 0.
        builder.setProcessChannelMode(QProcess::ForwardedChannels);
        builder.start(
            python, {QStringLiteral("-c"), QString::fromLatin1(build_release),
                     QFileInfo(backports_yt_dlp()).path() + QStringLiteral("/usr/lib/python3/dist-packages"),
                     release});
        QVERIFY(builder.waitForFinished(120000));
        QCOMPARE(builder.exitCode(), 0);
        const QByteArray content = read_file(release);
        // A zip archive begins with "PK". Finding it right after the first line shows that the
        // archive was added behind that line and did not overwrite it.
        QVERIFY(content.startsWith("#!/usr/bin/env python3\nPK"));
        const QByteArray sums =
            QCryptographicHash::hash(content, QCryptographicHash::Sha256).toHex() + "  yt-dlp\n";
        release_server_.serve(QStringLiteral("/current/yt-dlp"), content);
        release_server_.serve(QStringLiteral("/current/SHA2-256SUMS"), sums);
        // The same bytes and the same sum as the current release: nothing is wrong with this one
        // but its pace, so only Cancel gives the update a reason to stop.
        release_server_.serve(QStringLiteral("/slow/yt-dlp"), content, ReleaseServer::Mode::trickle);
        release_server_.serve(QStringLiteral("/slow/SHA2-256SUMS"), sums);
        QVERIFY2(release_server_.start(), qPrintable(release_server_.error()));

        // Comes last, because the steps above still need the machine's PATH to find python3,
        // ffmpeg and ffprobe.
        environment_.set("PATH", QFile::encodeName(tools.path()));
        for (const char* proxy :
             {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY", "no_proxy"})
            environment_.unset(proxy);
    }

    void init()
    {
        QVERIFY(home_.emplace().isValid());
        QVERIFY(folder_.emplace().isValid());
        // HOME has to point to the new folder before the window's program object is made below, so
        // that nothing is looked up in the user's real home. bin_dir() lies under the same folder.
        environment_.set("HOME", QFile::encodeName(home_->path()));
        app_.emplace(&window_);
        app_->save_path.set(folder_->path());
        window_.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window_));
    }

    void cleanup()
    {
        // The program object goes first, while the save folder and the home it works with still
        // exist.
        app_.reset();
        folder_.reset();
        home_.reset();
    }

    void cleanupTestCase() { environment_.restore(); }

    // Without yt-dlp a batch fails and the line offers it; pressed, the button gets the release with
    // the window's bar showing how far it came, and the next batch of the same window runs it.
    void gets_yt_dlp_and_the_next_batch_runs_it()
    {
        ModalCatcher catcher;
        QVERIFY(!app_->update_line->isVisible());
        app_->_update_video_list(one_video());
        run_batch(catcher);
        QCOMPARE(app_->table_model()->status(0), QStringLiteral("Failed"));
        QTRY_VERIFY(app_->update_line->isVisible());
        // The expected text comes from the same function that words the offer, so this checks that
        // the line shows the offer for a missing yt-dlp and does not pin the wording itself.
        QCOMPARE(app_->update_line->label()->text(),
                 engine_update_offer(missing_yt_dlp_description(), {}, {}, QDate::currentDate()));
        QVERIFY(app_->update_line->button()->isVisible() && app_->update_line->button()->isEnabled());
        QVERIFY(!app_->update_line->bar()->isVisible() && !app_->update_line->cancel_button()->isVisible());
        QCOMPARE(app_->update_line->button()->text(), QStringLiteral("Get the current yt-dlp"));
        QCOMPARE(accessible_name(app_->update_line->button()), QStringLiteral("Get the current yt-dlp"));
        QCOMPARE(accessible_name(app_->update_line->label()), app_->update_line->label()->text());

        QList<int> shares;
        // Connected before the click, so that the first change of the bar is recorded too.
        QObject::connect(app_->update_line->bar(), &QProgressBar::valueChanged, app_->update_line->bar(),
                         [&shares](int value) { shares.append(value); });
        // The click starts the update, so the options that lead it to the local release page have
        // to be set before it.
        app_->update_line->set_options(options(QStringLiteral("current")));
        QTest::mouseClick(app_->update_line->button(), Qt::LeftButton);
        // Checked right after the click with no waiting: the line has to change over at once, or
        // the user could press the button a second time.
        QVERIFY(app_->update_line->bar()->isVisible() && app_->update_line->cancel_button()->isVisible());
        QVERIFY(!app_->update_line->button()->isVisible());
        QCOMPARE(accessible_name(app_->update_line->bar()), QStringLiteral("yt-dlp download progress"));
        QCOMPARE(accessible_name(app_->update_line->cancel_button()),
                 QStringLiteral("Cancel getting yt-dlp"));
        // No batch or listing starts on a yt-dlp that is being replaced.
        QVERIFY(!app_->download_btn->isEnabled());
        QVERIFY(!app_->fetch_btn->isEnabled());

        // On success the line disappears, whereas after Cancel it stays and shows its button
        // again, as the next test checks. Being hidden is therefore the sign that the update is
        // done.
        QTRY_VERIFY_WITH_TIMEOUT(!app_->update_line->isVisible(), 180000);
        // The release's download showed its share at least once.
        QVERIFY(!shares.isEmpty());
        // all_of is true for an empty list, which is why the list is checked for being empty
        // first.
        QVERIFY2(
            std::all_of(shares.cbegin(), shares.cend(), [](int share) { return share >= 0 && share <= 100; }),
            qPrintable(QStringLiteral("the bar showed %1").arg(shares.size())));
        QVERIFY(app_->download_btn->isEnabled());
        QVERIFY(app_->fetch_btn->isEnabled());
        const QString installed = bin_dir().filePath(QStringLiteral("yt-dlp"));
        QCOMPARE(read_file(installed), read_file(work_.filePath(QStringLiteral("release"))));
        // PATH holds only python3, ffmpeg and ffprobe, so yt-dlp can be found here only through
        // the home folder.
        QCOMPARE(find_yt_dlp(), installed);

        // The same window, without a restart.
        catcher.boxes.clear();
        // The list still holds the row that failed before. It is not filled again, so the same row
        // has to go from "Failed" to "Completed".
        run_batch(catcher);
        QCOMPARE(app_->table_model()->status(0), QStringLiteral("Completed"));
        QCOMPARE(QDir(folder_->path()).entryList(QDir::Files), QStringList{QStringLiteral("Fresh.mp4")});
        QVERIFY(!app_->update_line->isVisible());
    }

    // Cancel while the release comes slowly: the update ends soon, leaves no file, and says so.
    void cancel_leaves_nothing()
    {
        // The home is new and has no yt-dlp, so this check alone brings up the offer and no batch
        // has to fail first.
        app_->warm_up_engine();
        QTRY_VERIFY(app_->update_line->isVisible());
        // At one byte every 0.1 s, even 100,000 bytes would take 10,000 s, so the download cannot
        // finish before Cancel is pressed.
        app_->update_line->set_options(options(QStringLiteral("slow")));
        QTest::mouseClick(app_->update_line->button(), Qt::LeftButton);
        // The release is under way once its temporary file is there, and the line tells how far it came.
        QTRY_VERIFY_WITH_TIMEOUT(!leftovers().isEmpty(), 30000);
        QTRY_VERIFY_WITH_TIMEOUT(app_->update_line->label()->text().contains(
                                     release_url(QStringLiteral("slow")) + QStringLiteral("yt-dlp")),
                                 10000);
        QVERIFY(app_->update_line->bar()->isVisible());
        QVERIFY(!app_->download_btn->isEnabled());

        QElapsedTimer stopping;
        stopping.start();
        QTest::mouseClick(app_->update_line->cancel_button(), Qt::LeftButton);
        // The wait is longer than the limit checked next, so an update that takes, say, 15 s to
        // stop fails with its measured time and not with a bare timeout.
        QTRY_VERIFY_WITH_TIMEOUT(app_->update_line->button()->isVisible(), 30000);
        QVERIFY2(stopping.elapsed() < 10000, qPrintable(QString::number(stopping.elapsed())));
        QVERIFY2(app_->update_line->label()->text().startsWith(QStringLiteral("Stopped by Cancel")),
                 qPrintable(app_->update_line->label()->text()));
        QVERIFY(app_->update_line->isVisible());
        QVERIFY(!app_->update_line->bar()->isVisible() && !app_->update_line->cancel_button()->isVisible());
        QCOMPARE(leftovers(), QStringList());
        // Neither the temporary file nor a half-written yt-dlp may remain: the next batch would
        // take a partial file under the final name for an installed program.
        QVERIFY(!QFileInfo::exists(bin_dir().filePath(QStringLiteral("yt-dlp"))));
        QCOMPARE(find_yt_dlp(), QString());
        QVERIFY(app_->download_btn->isEnabled());
        QVERIFY(app_->fetch_btn->isEnabled());
    }

    // When the line shows by itself; it never starts the update.
    void offered_where_a_current_yt_dlp_may_help_data()
    {
        QTest::addColumn<Through>("through");
        QTest::addColumn<QString>("installed"); // the version of the yt-dlp there; empty: none
        QTest::addColumn<QString>("failure");
        // An empty offer means that the line must stay hidden; any other text has to be shown word
        // for word.
        QTest::addColumn<QString>("offer");
        const QString old_offer =
            QStringLiteral("This yt-dlp is version 2023.03.04, and YouTube usually needs a current one.");
        const QString missing =
            engine_update_offer(missing_yt_dlp_description(), {}, {}, QDate::currentDate());
        // Counted back from today so that the row never grows old: on 15 January 2030 it gives
        // "2030.01.05". With a fixed date this version would one day count as old and the row
        // would fail.
        const QString recent = QDate::currentDate().addDays(-10).toString(QStringLiteral("yyyy.MM.dd"));
        const QString format_missing = QStringLiteral(
            "[youtube] x0: Requested format is not available. Use --list-formats for a list of "
            "available formats");
        const QString private_video = QStringLiteral("[youtube] x0: Private video. Sign in if you've been "
                                                     "granted access to this video");
        const QString page_changed = QStringLiteral("[youtube:tab] x0: Unable to extract yt initial data");

        QTest::newRow("start, no yt-dlp") << Through::Start << QString() << QString() << missing;
        QTest::newRow("start, a yt-dlp there")
            << Through::Start << QStringLiteral("2023.03.04") << QString() << QString();
        QTest::newRow("batch, old yt-dlp misses the format")
            << Through::Batch << QStringLiteral("2023.03.04") << format_missing << old_offer;
        QTest::newRow("batch, current yt-dlp misses the format")
            << Through::Batch << recent << format_missing << QString();
        QTest::newRow("batch, private video")
            << Through::Batch << QStringLiteral("2023.03.04") << private_video << QString();
        QTest::newRow("listing, old yt-dlp cannot read the page")
            << Through::Listing << QStringLiteral("2023.03.04") << page_changed << old_offer;
        QTest::newRow("listing, private video")
            << Through::Listing << QStringLiteral("2023.03.04") << private_video << QString();
    }

    void offered_where_a_current_yt_dlp_may_help()
    {
        QFETCH(Through, through);
        QFETCH(QString, installed);
        QFETCH(QString, failure);
        QFETCH(QString, offer);
        const QString program = bin_dir().filePath(QStringLiteral("yt-dlp"));
        if (!installed.isEmpty())
            QVERIFY(write_file(program, "#!/bin/sh\necho " + installed.toUtf8() + "\n", true));
        ModalCatcher catcher;
        switch (through) {
        case Through::Start:
            app_->warm_up_engine();
            // The check runs on a worker of its own, which the window's thread hears from.
            app_->wait_for_workers();
            QCoreApplication::processEvents();
            break;
        case Through::Batch: {
            // The engines of this batch fail without touching the network. program and failure are
            // captured by value because app_ keeps the factory until cleanup, after this function
            // has returned.
            app_->engine_factory = [program, failure] {
                return std::make_unique<FailingEngine>(program, failure);
            };
            auto videos = std::make_shared<VideoList>();
            // Two rows, x0 and x1, fail with the same words, so a batch with more than one failure
            // is covered as well.
            for (int i = 0; i < 2; ++i)
                videos->append(VideoItem{QString::number(i + 1), QStringLiteral("Video"),
                                         QStringLiteral("https://youtu.be/x%1").arg(i)});
            app_->_update_video_list(videos);
            run_batch(catcher);
            break;
        }
        case Through::Listing:
            // Stands in for the real listing, so the address entered below is never fetched. The
            // failure is captured by value, as app_ keeps this call beyond the function.
            app_->listing_call = [failure](const QString&, const SignIn&) -> Listing {
                return Failure(failure);
            };
            app_->input_mode.set(QStringLiteral("url"));
            app_->toggle_input_mode();
            app_->url_input.set(QStringLiteral("https://www.youtube.com/@channel"));
            app_->fetch_from_url();
            QTRY_VERIFY_WITH_TIMEOUT(!catcher.boxes.isEmpty(), 30000);
            // The box shows that the failure was reported, and the enabled button that the listing
            // is over. Only then is it settled whether the line shows.
            QTRY_VERIFY(app_->fetch_btn->isEnabled());
            break;
        }
        // One comparison covers both directions: an offer that is missing and one that shows where
        // it should not.
        QCOMPARE(app_->update_line->isVisible(), !offer.isEmpty());
        if (!offer.isEmpty())
            QCOMPARE(app_->update_line->label()->text(), offer);
        // Showing the offer must not start anything; the update waits for the button to be
        // pressed.
        QVERIFY(!app_->update_line->running());
    }

private:
    // An engine that fails every download with the same words, as yt-dlp at program would.
    class FailingEngine : public MediaEngine {
    public:
        FailingEngine(const QString& program, QString failure)
            : MediaEngine(program), failure_(std::move(failure))
        {}
        Result<void> download(const std::optional<QString>&, const DownloadRequest&) override
        {
            return Failure(failure_);
        }

    private:
        QString failure_;
    };

    QString release_url(const QString& folder) const
    {
        return QStringLiteral("http://127.0.0.1:%1/%2/").arg(release_server_.port()).arg(folder);
    }

    QDir bin_dir() const { return QDir(home_->filePath(QStringLiteral(".local/bin"))); }

    QStringList leftovers() const
    {
        // The names begin with a dot, so without QDir::Hidden the list would always be empty and
        // the check after Cancel would prove nothing. A folder that does not exist yet gives an
        // empty list too.
        return bin_dir().entryList({QStringLiteral(".yt-dlp-update-*")},
                                   QDir::Files | QDir::Hidden | QDir::System);
    }

    EngineUpdateOptions options(const QString& folder) const
    {
        EngineUpdateOptions options;
        options.release_url = release_url(folder);
        options.bin_dir = bin_dir().path();
        // The local page serves yt-dlp and its checksums and nothing else, so the update is told
        // to leave the JavaScript runtime out.
        options.js_runtime = false;
        options.download_grace = std::chrono::seconds(30);
        return options;
    }

    VideoListPtr one_video() const
    {
        auto videos = std::make_shared<VideoList>();
        videos->append(VideoItem{QStringLiteral("1"), QStringLiteral("Fresh"),
                                 media_server_.url(QStringLiteral("/page.html?v=youtube.com&title=Fresh"))});
        return videos;
    }

    void run_batch(ModalCatcher& catcher)
    {
        // Counts the boxes instead of asking whether there is one, so that a box left from an
        // earlier batch does not end the wait: with one box already caught, it goes on until there
        // are two.
        const qsizetype before = catcher.boxes.size();
        app_->start_download();
        QTRY_VERIFY_WITH_TIMEOUT(catcher.boxes.size() > before, 180000);
    }

    LocalServer media_server_;
    ReleaseServer release_server_;
    QTemporaryDir work_;
    EnvironmentOverride environment_;
    std::optional<QTemporaryDir> home_;
    std::optional<QTemporaryDir> folder_;
    QMainWindow window_;
    // Declared last and therefore destroyed first, before window_, whose address it was given in
    // init, and before the folders.
    std::optional<YouTubeDownloader> app_;
};

// The test shows real widgets, so it needs the main function that creates a full application
// object.
QTEST_MAIN(TestWindowEngineUpdate)
#include "test_window_engine_update.moc"
