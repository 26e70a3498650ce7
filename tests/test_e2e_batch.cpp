// Batches through the real yt-dlp and FFmpeg against a local server, on both forms of the engine.
#include "engine/download_watch.h"
#include "engine/engine.h"
#include "logic/failure_reason.h"
#include "support/backports_yt_dlp.h"
#include "support/console_capture.h"
#include "support/engine_helper.h"
#include "support/engine_processes.h"
#include "support/local_server.h"
#include "support/modal_catcher.h"
#include "support/window_recorder.h"
#include "window/video_table_model.h"
#include "window/youtube_downloader.h"

#include <QDir>
#include <QElapsedTimer>
#include <QLabel>
#include <QMainWindow>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Sorted by name, so results compare directly with a fixed list. Hidden files and folders are left
// out; the tests that look for leftovers list the folder themselves with wider filters.
QStringList files_in(const QString& folder)
{
    return QDir(folder).entryList(QDir::Files | QDir::NoDotAndDotDot, QDir::Name);
}

// Builds the list as the window expects it, numbering the items from 1 in the order given. Row n
// of the table is therefore item n + 1.
VideoListPtr list_of(const QList<std::pair<QString, QString>>& title_and_link)
{
    auto videos = std::make_shared<VideoList>();
    int number = 0;
    for (const auto& [title, link] : title_and_link)
        videos->append(VideoItem{QString::number(++number), title, link});
    return videos;
}

} // namespace

// Each test runs once for every row of initTestCase_data, with a fresh folder and downloader from
// init(). The server and the main window live through the whole run, so request counts add up
// between tests and are compared by difference or through a marker unique to the test. Most tests
// set a video list, start a batch, wait for its closing message box and then check the row
// history, the console and the folder.
class TestE2eBatch : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The server starts once for the whole run. A failure here ends the run before any batch is
    // tried.
    void initTestCase()
    {
        SKIP_END_TO_END_ON_WINDOWS();
        QVERIFY2(server_.start(), qPrintable(server_.error()));
    }

    // Runs before every test function and every data row of it. The folder comes first because the
    // downloader is then pointed at it.
    void init()
    {
        QVERIFY(folder_.emplace().isValid());
        app_.emplace(&window_);
        QFETCH_GLOBAL(int, form);
        QFETCH_GLOBAL(bool, newer_engine);
        if (newer_engine)
            REQUIRE_BACKPORTS_YT_DLP();
        const QString yt_dlp = newer_engine ? backports_yt_dlp() : find_yt_dlp();
        // The factory is called after init() has returned, so it captures the form and the path by
        // value. A test can still put its own factory in place before it starts a batch.
        app_->engine_factory = [form, yt_dlp] {
            return make_media_engine(EngineForm(form), yt_dlp, engine_helper_script());
        };
        app_->save_path.set(folder_->path());
    }

    // The downloader goes before the folder, because destroying the QTemporaryDir deletes the
    // directory it saves into. The time limits are put back here, not in the test that shortens
    // them, because cleanup() also runs after a failed check.
    void cleanup()
    {
        app_.reset();
        folder_.reset();
        DownloadWatch::set_time_limits(DownloadWatch::stall_limit, DownloadWatch::stall_at_stop_limit);
    }

    void initTestCase_data()
    {
        // Both engine forms, on Debian's yt-dlp and on the newer one from its backports suite.
        QTest::addColumn<int>("form");
        // The form travels as an int and is cast back to EngineForm where it is fetched. Three
        // forms times two versions of yt-dlp give the six rows.
        QTest::addColumn<bool>("newer_engine");
        QTest::newRow("long-lived engine") << int(EngineForm::LongLived) << false;
        QTest::newRow("one process for a run") << int(EngineForm::OneProcess) << false;
        QTest::newRow("one process per video") << int(EngineForm::PerCall) << false;
        QTest::newRow("long-lived engine, newer yt-dlp") << int(EngineForm::LongLived) << true;
        QTest::newRow("one process for a run, newer yt-dlp") << int(EngineForm::OneProcess) << true;
        QTest::newRow("one process per video, newer yt-dlp") << int(EngineForm::PerCall) << true;
    }

    void long_titles_fit_a_file_name_data()
    {
        QTest::addColumn<QString>("title");
        // Eight characters repeated 13 times make 104, cut to 100. At three bytes each in UTF-8
        // that is 300 bytes, more than a file name of 255 bytes can hold.
        QTest::newRow("100 CJK characters") << QString::fromUtf8("日本語の長い題名").repeated(13).left(100);
        // Each emoji takes four bytes in UTF-8, so this title is 400 bytes long. It is two UTF-16
        // units per emoji, and cutting it with left() would count those units.
        QTest::newRow("100 emoji") << QString::fromUtf8("🎬").repeated(100);
        // 13 characters repeated 24 times make 312, cut to 300, which is too long even at one byte
        // per character.
        QTest::newRow("300 Latin characters") << QStringLiteral("A long title ").repeated(24).left(300);
        QTest::newRow("characters made wide for a file name")
            << QStringLiteral("a:b|c?").repeated(17).left(100);
    }

    // The list calls the video "Long" while the page carries the long title, so the file name
    // checked below can only have come from the page.
    void long_titles_fit_a_file_name()
    {
        QFETCH(QString, title);
        ConsoleCapture console;
        ModalCatcher catcher;
        WindowRecorder recorder(*app_);
        app_->_update_video_list(list_of({{QStringLiteral("Long"), page(title)}}));
        run_batch(catcher);
        QVERIFY2(console.lines().isEmpty(), qPrintable(console.lines().join(u'\n')));
        // The last status is the outcome. The earlier entry in the history is the one set when the
        // download began.
        QCOMPARE(recorder.row_history.value(0).last(), QStringLiteral("Completed"));
        // Nothing is left over but the finished file, which begins as the title does.
        const QStringList files =
            QDir(folder_->path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
        // Checked before the calls to first(), which need a list that is not empty.
        QCOMPARE(files.size(), 1);
        QVERIFY2(files.first().endsWith(QStringLiteral(".mp4")), qPrintable(files.first()));
        // yt-dlp writes these characters in their full-width forms in file names.
        const QString start = title.left(10)
                                  .replace(u':', QChar(0xFF1A))
                                  .replace(u'|', QChar(0xFF5C))
                                  .replace(u'?', QChar(0xFF1F));
        QVERIFY2(files.first().startsWith(start), qPrintable(files.first()));
        // The limit counts bytes of UTF-8, not characters, and includes the ".mp4" ending.
        QVERIFY(files.first().toUtf8().size() <= 255);
        qInfo("%s", qPrintable(QStringLiteral("saved as \"%1\" (%2 bytes)")
                                   .arg(files.first())
                                   .arg(files.first().toUtf8().size())));
    }

    // yt-dlp keeps a title of dots as it is ("...mp4" would hide the file, or lose its name once the dots
    // are left out) and never trims blanks: such titles are named by the video's id, here the base name
    // of the video's address on the local server. Whatever begins a name after its dots and bidirectional
    // controls go is neither a blank nor a dot.
    void titles_with_nothing_to_show_give_names_of_their_own()
    {
        // The first six titles have nothing to show and must fall back to the id. The last two
        // keep their visible text. The loop below that builds the expected names relies on this
        // order.
        const QList<std::pair<QString, QString>> title_and_id{
            {QStringLiteral("."), QStringLiteral("one-dot")},
            {QStringLiteral(".."), QStringLiteral("two-dots")},
            {QStringLiteral("..."), QStringLiteral("three-dots")},
            {QStringLiteral("   "), QStringLiteral("blanks")},
            {QString::fromUtf8("\u202E\u2066\u200F\u061C\u200E"), QStringLiteral("bidi-controls")},
            {QString::fromUtf8(". \u200E.\u2067 "), QStringLiteral("dots-blanks-controls")},
            {QStringLiteral(". Intro"), QStringLiteral("dot-and-title")},
            {QString::fromUtf8("\u200FShalom\u200E"), QStringLiteral("marked-title")},
        };
        ModalCatcher catcher;
        WindowRecorder recorder(*app_);
        QList<std::pair<QString, QString>> videos;
        for (const auto& [title, id] : title_and_id)
            videos.append({id, page(title, QStringLiteral("&video=%2Fv%2F") + id + QStringLiteral(".mp4"))});
        app_->_update_video_list(list_of(videos));
        run_batch(catcher);
        for (int row = 0; row < videos.size(); ++row)
            QCOMPARE(recorder.row_history.value(row).last(), QStringLiteral("Completed"));
        // ". Intro" loses its dot and the blank after it, and "Shalom" loses the direction marks
        // around it.
        QStringList names{QStringLiteral("Intro.mp4"), QStringLiteral("Shalom.mp4")};
        for (int row = 0; row < 6; ++row)
            names.append(title_and_id.at(row).second + QStringLiteral(".mp4"));
        // Both lists are sorted in the same way, so the order in which the directory is listed
        // does not matter.
        names.sort();
        // Nothing hidden, and no work folder left over.
        QStringList entries =
            QDir(folder_->path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
        entries.sort();
        QCOMPARE(entries, names);
    }

    // The first and third rows share a link, so three completed rows need only two downloads. The
    // second row has another link under the same title and must get a name of its own, "Same
    // (2).mp4", without replacing the first file.
    void same_title_gives_distinct_files_and_a_second_run_downloads_nothing()
    {
        ModalCatcher catcher;
        WindowRecorder recorder(*app_);
        // Earlier tests and rows fetched the same clip from the shared server, so only the
        // difference from this count says anything.
        const int clips_before = server_.request_count(QStringLiteral("/clip.mp4"));
        const QString first = page(QStringLiteral("Same"), QStringLiteral("&n=1"));
        app_->_update_video_list(
            list_of({{QStringLiteral("One"), first},
                     {QStringLiteral("Two"), page(QStringLiteral("Same"), QStringLiteral("&n=2"))},
                     {QStringLiteral("One again"), first}}));
        run_batch(catcher);
        for (int row = 0; row < 3; ++row)
            QCOMPARE(recorder.row_history.value(row).value(1), QStringLiteral("Completed"));
        const QStringList names{QStringLiteral("Same (2).mp4"), QStringLiteral("Same.mp4")};
        QCOMPARE(files_in(folder_->path()), names);
        const int clips = server_.request_count(QStringLiteral("/clip.mp4"));
        QCOMPARE(clips - clips_before, 2);

        // The same list again: the same names, each found already there.
        catcher.boxes.clear();
        // run_batch waits until a message box has been caught, so the box of the first run had to
        // be cleared above. Otherwise the wait would end at once, before the second run had done
        // its work.
        run_batch(catcher);
        QCOMPARE(files_in(folder_->path()), names);
        QCOMPARE(server_.request_count(QStringLiteral("/clip.mp4")), clips);
    }

    // The look-ahead runs where extracting a video takes a while, as on the service: these pages
    // answer after a delay, and their videos download slowly.
    void stop_during_the_second_of_five_fetches_nothing_more()
    {
        ModalCatcher catcher;
        // Each page carries the marker with its own number at the end, so requests for the third
        // page can be told from those for the others.
        const QString marker = unique_marker();
        // The second video takes about four seconds, which leaves room to see the look-ahead and
        // press Stop while it is still downloading.
        app_->_update_video_list(list_of(
            {{QStringLiteral("First"), slow_page(QStringLiteral("First"), marker + QStringLiteral("-1"), 1)},
             {QStringLiteral("Second"),
              slow_page(QStringLiteral("Second"), marker + QStringLiteral("-2"), 4)},
             {QStringLiteral("Third"), slow_page(QStringLiteral("Third"), marker + QStringLiteral("-3"), 1)},
             {QStringLiteral("Fourth"),
              slow_page(QStringLiteral("Fourth"), marker + QStringLiteral("-4"), 1)},
             {QStringLiteral("Fifth"),
              slow_page(QStringLiteral("Fifth"), marker + QStringLiteral("-5"), 1)}}));
        app_->start_download();
        // First the status line has to name the second video, then the progress text has to show.
        // Stop is thus pressed once data is coming in, not during the first video.
        QTRY_VERIFY_WITH_TIMEOUT(app_->progress_label->text().startsWith(QStringLiteral("Downloading 2/5")),
                                 30000);
        QTRY_VERIFY_WITH_TIMEOUT(app_->current_label->text().startsWith(QStringLiteral("Progress: ")), 20000);
        QFETCH_GLOBAL(int, form);
        // Both engines that look ahead find the third video's information while the second downloads.
        const bool looks_ahead = EngineForm(form) != EngineForm::PerCall;
        if (looks_ahead) {
            QTRY_COMPARE_WITH_TIMEOUT(server_.requests().filter(marker + QStringLiteral("-3")).size(),
                                      qsizetype(1), 20000);
        }
        app_->stop_btn->click();
        QTRY_VERIFY_WITH_TIMEOUT(!catcher.boxes.isEmpty(), 60000);
        // Stop lets the second video finish but starts nothing new. The look-ahead's single
        // request for the third page is the most the server may have seen; the form that starts a
        // process per video must not have asked at all.
        QCOMPARE(server_.requests().filter(marker + QStringLiteral("-3")).size(),
                 qsizetype(looks_ahead ? 1 : 0));
        // Nothing else: no partial file, no work folder.
        QCOMPARE(QDir(folder_->path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 (QStringList{QStringLiteral("First.mp4"), QStringLiteral("Second.mp4")}));
    }

    // Two requests are expected for the flaky page: the look-ahead gets the 503, and the second
    // try, when the video's turn comes, succeeds. The first video takes about two seconds, so
    // there is time for the look-ahead during it.
    void a_failed_look_ahead_is_tried_again_on_its_turn()
    {
        QFETCH_GLOBAL(int, form);
        if (EngineForm(form) != EngineForm::LongLived)
            QSKIP("only the long-lived engine tries a page again that failed while it looked ahead; "
                  "elsewhere each page is asked for once, so the flaky page fails its only try");
        ModalCatcher catcher;
        WindowRecorder recorder(*app_);
        // The second page answers 503 the first time it is asked for.
        const QString marker = unique_marker();
        app_->_update_video_list(list_of(
            {{QStringLiteral("Slow"), slow_page(QStringLiteral("Slow"), marker + QStringLiteral("-1"), 2)},
             {QStringLiteral("Flaky"),
              slow_page(QStringLiteral("Flaky"), marker + QStringLiteral("-2&flaky=1"), 1)}}));
        run_batch(catcher);
        QCOMPARE(recorder.row_history.value(1).last(), QStringLiteral("Completed"));
        QCOMPARE(server_.requests().filter(marker + QStringLiteral("-2")).size(), 2);
        QCOMPARE(files_in(folder_->path()),
                 (QStringList{QStringLiteral("Flaky.mp4"), QStringLiteral("Slow.mp4")}));
    }

    // The first video keeps the quality it started with, and the second takes the new one although
    // its page may already have been looked up. A result of the look-ahead must therefore not tie
    // the next video to the old quality.
    void quality_changed_after_the_next_video_was_looked_up()
    {
        ModalCatcher catcher;
        const QString marker = unique_marker();
        app_->_update_video_list(list_of(
            {{QStringLiteral("Video"), slow_page(QStringLiteral("Video"), marker + QStringLiteral("-1"), 3)},
             {QStringLiteral("Song"), slow_page(QStringLiteral("Song"), marker + QStringLiteral("-2"), 1)}}));
        app_->start_download();
        QTRY_VERIFY_WITH_TIMEOUT(app_->current_label->text().startsWith(QStringLiteral("Progress: ")), 20000);
        QFETCH_GLOBAL(int, form);
        // Waiting for the request makes sure that the quality changes after the look-ahead has
        // begun. The first video runs for about three seconds, so it should still be downloading
        // at the click.
        if (EngineForm(form) == EngineForm::LongLived)
            QTRY_COMPARE_WITH_TIMEOUT(server_.requests().filter(marker + QStringLiteral("-2")).size(),
                                      qsizetype(1), 20000);
        window_.findChild<QRadioButton*>(QStringLiteral("quality_audio"))->click();
        QTRY_VERIFY_WITH_TIMEOUT(!catcher.boxes.isEmpty(), 60000);
        QCOMPARE(files_in(folder_->path()),
                 (QStringList{QStringLiteral("Song.mp3"), QStringLiteral("Video.mp4")}));
    }

    // A missing video in the middle must fail alone: the rows after it still run, and the batch
    // ends with the same summary as one without failures.
    void four_links_one_missing()
    {
        ConsoleCapture console;
        ModalCatcher catcher;
        WindowRecorder recorder(*app_);
        app_->_update_video_list(
            list_of({{QStringLiteral("First"), page(QStringLiteral("First"))},
                     {QStringLiteral("Second"), page(QStringLiteral("Second"))},
                     {QStringLiteral("Gone"), server_.url(QStringLiteral("/missing.mp4?v=youtube.com"))},
                     {QStringLiteral("Fourth"), page(QStringLiteral("Fourth"))}}));
        run_batch(catcher);

        for (int row = 0; row < 4; ++row) {
            const QString outcome = row == 2 ? QStringLiteral("Failed") : QStringLiteral("Completed");
            QCOMPARE(recorder.row_history.value(row),
                     (QStringList{QStringLiteral("Downloading..."), outcome}));
        }
        // The bar shows the share of videos already dealt with when a row starts. The failed third
        // row counts as well, so the fourth starts at 3 of 4, or 75.
        QCOMPARE(recorder.bar_at_start, (QList<int>{0, 25, 50, 75}));
        QCOMPARE(recorder.status_line_at_start, (QStringList{QStringLiteral("Downloading 1/4: First..."),
                                                             QStringLiteral("Downloading 2/4: Second..."),
                                                             QStringLiteral("Downloading 3/4: Gone..."),
                                                             QStringLiteral("Downloading 4/4: Fourth...")}));
        QCOMPARE(console.lines().size(), 1);
        QVERIFY2(console.lines().at(0).startsWith(QStringLiteral("Error downloading Gone: ")),
                 qPrintable(console.lines().at(0)));
        QVERIFY2(console.lines().at(0).contains(QStringLiteral("404")), qPrintable(console.lines().at(0)));
        QVERIFY(!console.lines().at(0).contains(QStringLiteral("report this issue")));

        QCOMPARE(catcher.summaries(), QStringList{QStringLiteral("Complete: All downloads finished!")});
        // The window returns to its idle state: the bar is full, the line for the current video is
        // empty, Download can be pressed again and Stop cannot.
        QCOMPARE(app_->progress_bar->value(), 100);
        QCOMPARE(app_->progress_label->text(), QStringLiteral("Download Complete!"));
        QVERIFY(app_->current_label->text().isEmpty());
        QVERIFY(app_->download_btn->isEnabled());
        QVERIFY(!app_->stop_btn->isEnabled());
        QCOMPARE(files_in(folder_->path()),
                 (QStringList{QStringLiteral("First.mp4"), QStringLiteral("Fourth.mp4"),
                              QStringLiteral("Second.mp4")}));
    }

    void audio_only_gives_a_320_kbps_mp3()
    {
        ModalCatcher catcher;
        app_->quality_var.set(QStringLiteral("audio"));
        app_->_update_video_list(list_of({{QStringLiteral("Song"), page(QStringLiteral("Song"))}}));
        run_batch(catcher);
        QCOMPARE(files_in(folder_->path()), QStringList{QStringLiteral("Song.mp3")});
        QProcess probe;
        // ffprobe prints one line per stream with only the values, so the output "mp3,320000"
        // shows the codec, a rate of 320000 bits per second, and that the file holds no other
        // stream.
        probe.start(QStringLiteral("ffprobe"),
                    {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-show_entries"),
                     QStringLiteral("stream=codec_name,bit_rate"), QStringLiteral("-of"),
                     QStringLiteral("csv=p=0"), folder_->filePath(QStringLiteral("Song.mp3"))});
        // False when ffprobe cannot be started or takes longer than 30 seconds, so the output
        // below is read only after it has ended.
        QVERIFY(probe.waitForFinished(30000));
        QCOMPARE(QString::fromUtf8(probe.readAllStandardOutput()).trimmed(), QStringLiteral("mp3,320000"));
    }

    void stop_during_the_first_of_five_and_quality_changed_on_the_way()
    {
        ModalCatcher catcher;
        WindowRecorder recorder(*app_);
        // The first link goes straight to the media file with no page around it, so the saved file
        // is named "clip.mp4" after the address and not "Slow" after the list.
        app_->_update_video_list(list_of(
            {{QStringLiteral("Slow"), server_.url(QStringLiteral("/slow/clip.mp4?seconds=3&v=youtube.com"))},
             {QStringLiteral("Two"), page(QStringLiteral("Two"))},
             {QStringLiteral("Three"), page(QStringLiteral("Three"))},
             {QStringLiteral("Four"), page(QStringLiteral("Four"))},
             {QStringLiteral("Five"), page(QStringLiteral("Five"))}}));
        app_->start_download();
        QTRY_VERIFY_WITH_TIMEOUT(app_->current_label->text().startsWith(QStringLiteral("Progress: ")), 20000);
        app_->stop_btn->click();
        // Checked without waiting: the label has to change within the click itself, while the
        // download is still running.
        QCOMPARE(app_->progress_label->text(), QStringLiteral("Stopping..."));
        QTRY_VERIFY_WITH_TIMEOUT(!catcher.boxes.isEmpty(), 30000);
        QCOMPARE(recorder.row_history.value(0),
                 (QStringList{QStringLiteral("Downloading..."), QStringLiteral("Completed")}));
        // Rows that were never started must have no history at all, not even "Downloading...".
        for (int row = 1; row < 5; ++row)
            QVERIFY(!recorder.row_history.contains(row));
        // A stopped batch ends like a complete one, with a full bar and the usual summary,
        // although four of the five videos were not fetched.
        QCOMPARE(app_->progress_bar->value(), 100);
        QCOMPARE(app_->progress_label->text(), QStringLiteral("Download Complete!"));
        QCOMPARE(catcher.summaries(), QStringList{QStringLiteral("Complete: All downloads finished!")});
        QCOMPARE(files_in(folder_->path()), QStringList{QStringLiteral("clip.mp4")});

        // Same list again, the quality switched to audio while the first video downloads.
        QVERIFY(QFile::remove(folder_->filePath(QStringLiteral("clip.mp4"))));
        // The file was removed so that the video has to be downloaded again and does not count as
        // already there. The old message box is cleared because the wait below looks for a new
        // one.
        catcher.boxes.clear();
        app_->start_download();
        QTRY_VERIFY_WITH_TIMEOUT(app_->current_label->text().startsWith(QStringLiteral("Progress: ")), 20000);
        window_.findChild<QRadioButton*>(QStringLiteral("quality_audio"))->click();
        QTRY_VERIFY_WITH_TIMEOUT(!catcher.boxes.isEmpty(), 60000);
        const QStringList files = files_in(folder_->path());
        // The video that was under way at the click stays a video. The four after it must come out
        // as MP3.
        QVERIFY2(files.contains(QStringLiteral("clip.mp4")) && !files.contains(QStringLiteral("clip.mp3")),
                 qPrintable(files.join(u',')));
        for (const char* title : {"Two", "Three", "Four", "Five"})
            QVERIFY2(files.contains(QString::fromLatin1(title) + QStringLiteral(".mp3")),
                     qPrintable(files.join(u',')));
    }

    // The server stops sending in the middle of the first file and keeps the connection open, which
    // would hold yt-dlp for its socket timeout and ten retries: the video fails once no data has come
    // for the stall limit (short here), and the batch goes on.
    void stalled_download_fails_and_the_batch_goes_on()
    {
        // These limits are static and apply to the whole process, so they reach the engine without
        // going through the downloader. cleanup() restores them even if a check below fails.
        DownloadWatch::set_time_limits(std::chrono::seconds(2), std::chrono::seconds(2));
        ConsoleCapture console;
        ModalCatcher catcher;
        WindowRecorder recorder(*app_);
        app_->_update_video_list(list_of({{QStringLiteral("Stalls"), stalling_link()},
                                          {QStringLiteral("After"), page(QStringLiteral("After"))}}));
        run_batch(catcher);
        QCOMPARE(recorder.row_history.value(0),
                 (QStringList{QStringLiteral("Downloading..."), QStringLiteral("Failed")}));
        QCOMPARE(recorder.row_history.value(1),
                 (QStringList{QStringLiteral("Downloading..."), QStringLiteral("Completed")}));
        // The "2 seconds" in the text comes from the limit set at the start of this test, so the
        // two have to change together.
        const QString reason = QStringLiteral(
            "The site stopped sending the video partway through the download: try again later. "
            "Details: the download stalled: no data came for 2 seconds");
        QCOMPARE(console.lines(), QStringList{QStringLiteral("Error downloading Stalls: ") + reason});
        // The tooltip on the title cell carries the bare reason, while the console puts the title
        // of the video in front of it.
        QCOMPARE(app_->table_model()->index(0, VideoTableModel::TitleColumn).data(Qt::ToolTipRole).toString(),
                 reason);
        QCOMPARE(files_in(folder_->path()), QStringList{QStringLiteral("After.mp4")});
    }

    // Stop while no data comes ends the stalled download within a few seconds, under the usual limits,
    // and leaves no engine process; a flowing one is left to finish (see the stop cases above).
    void stop_during_a_stall_ends_the_batch_within_seconds()
    {
        // Helpers of earlier cases go, so that every engine process seen is this batch's own.
        end_engines();
        // Opened again straight after being ended, because the batch below needs engines. The wait
        // that follows lets the old processes disappear before any are counted.
        reopen_engines();
        QTRY_VERIFY_WITH_TIMEOUT(own_engines().isEmpty(), 5000);
        ConsoleCapture console;
        ModalCatcher catcher;
        WindowRecorder recorder(*app_);
        app_->_update_video_list(list_of({{QStringLiteral("Stalls"), stalling_link()},
                                          {QStringLiteral("Never"), page(QStringLiteral("Never"))}}));
        app_->start_download();
        QTRY_VERIFY_WITH_TIMEOUT(app_->current_label->text().startsWith(QStringLiteral("Progress: ")), 20000);
        // Taken while the download is running, since the check at the end needs the ids of
        // processes that should be gone by then.
        const QList<qint64> engines = own_engines();
        // Without a process found here, the checks for an empty process list at the end would pass
        // without showing anything.
        QVERIFY(!engines.isEmpty());
        app_->stop_btn->click();
        QElapsedTimer stopping;
        stopping.start();
        // Five seconds is the whole allowance from the click to the closing message box.
        QTRY_VERIFY_WITH_TIMEOUT(!catcher.boxes.isEmpty(), 5000);
        qInfo("the batch ended %lld ms after Stop", stopping.elapsed());
        QCOMPARE(catcher.summaries(), QStringList{QStringLiteral("Complete: All downloads finished!")});
        // The stalled video is given up and marked as failed, and the row after it must not have
        // been started at all.
        QCOMPARE(recorder.row_history.value(0),
                 (QStringList{QStringLiteral("Downloading..."), QStringLiteral("Failed")}));
        QVERIFY(!recorder.row_history.contains(1));
        QCOMPARE(console.lines(),
                 QStringList{QStringLiteral(
                     "Error downloading Stalls: the download was stopped while no data came")});
        // Killed processes may take a moment to leave the process table.
        QTRY_VERIFY_WITH_TIMEOUT(engine_group_members({engines.cbegin(), engines.cend()}).isEmpty(), 1000);
        // The line above looks for members of the engines' process groups, which also covers
        // programs they started. This one looks for engines of this test program.
        QVERIFY(own_engines().isEmpty());
    }

    void hostile_links_and_folders()
    {
        // A cell that begins with "-" is a link, never an option; folders with $VARIABLES, ~ and
        // template fields receive the files as named.
        ConsoleCapture console;
        ModalCatcher catcher;
        // If yt-dlp took the first link as an option, "touch" would create this file. Its absence
        // shows that the command did not run.
        const QString marker = folder_->filePath(QStringLiteral("MARKER"));
        // The folder does not exist yet, so the batch has to create it under exactly this name. An
        // expanded variable or template field would put the files somewhere else.
        const QString odd_folder = folder_->filePath(QStringLiteral("$HOME ${HOME} %(title)s ~"));
        app_->save_path.set(odd_folder);
        app_->_update_video_list(
            list_of({{QStringLiteral("exec"), QStringLiteral("--exec=touch %1 youtube.com").arg(marker)},
                     {QStringLiteral("version"), QStringLiteral("--version youtube.com")},
                     {QStringLiteral("Kept"), page(QStringLiteral("Kept"))}}));
        run_batch(catcher);
        QVERIFY(!QFileInfo::exists(marker));
        // One line for each of the two links that look like options. They fail like other bad
        // links and do not keep the third video from being saved.
        QCOMPARE(console.lines().size(), 2);
        QCOMPARE(files_in(odd_folder), QStringList{QStringLiteral("Kept.mp4")});
        // Nothing else may appear beside the odd folder, such as a second folder with part of the
        // name filled in.
        QCOMPARE(QDir(folder_->path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
                 QStringList{QStringLiteral("$HOME ${HOME} %(title)s ~")});
    }

    void hostile_titles_and_links_give_one_clean_line_each()
    {
        // yt-dlp echoes a bad link back in its error, so the link's control characters reach the line too.
        ConsoleCapture console;
        ModalCatcher catcher;
        // The addresses do not exist on the server, so every row fails and prints a line that
        // holds both the title and the link.
        const QString missing = server_.url(QStringLiteral("/missing"));
        const QList<std::pair<QString, QString>> videos{
            {QStringLiteral("\x1b]0;retitled\x07\x1b[2JCleared"),
             missing + QStringLiteral("/a\x1b[31m.mp4?v=youtube.com")},
            {QStringLiteral("Bell\x07\x08\x7f"), missing + QStringLiteral("/b\x07.mp4?v=youtube.com")},
            {QStringLiteral("Two\nError downloading fake: line"),
             missing + QStringLiteral("/c\n.mp4?v=youtube.com\r")},
            {QString::fromUtf8("Sep\u2028ara\u2029ted\u0085"),
             missing + QStringLiteral("/d.mp4?v=youtube.com")},
        };
        app_->_update_video_list(list_of(videos));
        run_batch(catcher);
        // A line break that got through from a title or a link would raise the number of lines
        // above the number of videos.
        QCOMPARE(console.lines().size(), videos.size());
        for (const QString& line : console.lines()) {
            QVERIFY2(line.startsWith(QStringLiteral("Error downloading ")), qPrintable(line));
            for (const QChar c : line) {
                const char16_t code = c.unicode();
                // Rules out the control characters below 0x20, 0x7F, the range 0x80 to 0x9F, and
                // the line and paragraph separators. The U+0085 in the last title falls in that
                // range.
                QVERIFY2(code >= 0x20 && code != 0x7F && !(code >= 0x80 && code <= 0x9F) && code != 0x2028 &&
                             code != 0x2029,
                         qPrintable(line));
            }
        }
        // The two escape sequences have to go as a whole. Dropping just the escape characters
        // would leave "]0;retitled" and "[2J" in front of the title.
        QVERIFY(console.lines().at(0).startsWith(QStringLiteral("Error downloading Cleared: ")));
        // The line feed is shown as a visible symbol, so the made-up error stays inside the line
        // of the video it belongs to.
        QVERIFY(console.lines().at(2).startsWith(
            QString::fromUtf8("Error downloading Two␊Error downloading fake: line: ")));
    }

    // Each failure reads as its sentence and then yt-dlp's words, the same in the row's tooltip and
    // on the console line, with no Python noise and no advice that does not fit.
    void failures_read_plainly()
    {
        QFETCH_GLOBAL(int, form);
        QFETCH_GLOBAL(bool, newer_engine);
        QTemporaryDir launcher_dir;
        QVERIFY(launcher_dir.isValid());
        // Wraps the same yt-dlp that init() chose for this row, so the test still covers both
        // versions. The wrapper only shortens the wait for the page that does not answer in time.
        const QString launcher = short_timeout_launcher(newer_engine ? backports_yt_dlp() : find_yt_dlp(),
                                                        launcher_dir.filePath(QStringLiteral("yt-dlp")));
        QVERIFY(!launcher.isEmpty());
        // Replaces the factory from init() before the batch starts. Captured by value, because it
        // is called from the downloader later on.
        app_->engine_factory = [form, launcher] {
            return make_media_engine(EngineForm(form), launcher, engine_helper_script());
        };

        ConsoleCapture console;
        ModalCatcher catcher;
        // The order here is the order of the rows. The list below takes its titles from these
        // entries by index, and the final loop matches row, console line and family in the same
        // way.
        const QList<std::pair<QString, FailureFamily>> expected{
            {QStringLiteral("Missing page"), FailureFamily::NotFound},
            {QStringLiteral("Silent page"), FailureFamily::TimedOut},
            {QStringLiteral("Nobody there"), FailureFamily::ConnectionRefused},
            {QStringLiteral("Refused stream"), FailureFamily::StreamForbidden},
            {QStringLiteral("Cut-off stream"), FailureFamily::CutShort},
        };
        app_->_update_video_list(list_of({
            {expected[0].first, server_.url(QStringLiteral("/missing.html?v=youtube.com"))},
            // The page answers only after 30 seconds; the launcher gives up after 2.
            {expected[1].first, page(QStringLiteral("Silent"), QStringLiteral("&delay_ms=30000"))},
            // Nothing listens on port 1 of this machine.
            {expected[2].first, QStringLiteral("http://127.0.0.1:1/page.html?v=youtube.com")},
            {expected[3].first, page(QStringLiteral("Refused"), QStringLiteral("&video=%2Fforbidden.mp4"))},
            {expected[4].first, page(QStringLiteral("Cut off"), QStringLiteral("&video=%2Fcut.mp4"))},
        }));
        run_batch(catcher);

        QCOMPARE(console.lines().size(), expected.size());
        // Matches Python's exception names and the wrapping around them, such as "URLError" or
        // "(caused by". The word boundaries keep it to words that begin with a capital and end in
        // Error or Exception.
        static const QRegularExpression python_noise(QStringLiteral(
            "\\(caused by|\\b[A-Z][A-Za-z]*(Error|Exception)\\b|urlopen|None:|ERROR:|report this issue"));
        for (int row = 0; row < expected.size(); ++row) {
            const auto& [title, family] = expected[row];
            QCOMPARE(app_->table_model()->status(row), QStringLiteral("Failed"));
            const QString tooltip = app_->table_model()
                                        ->index(row, VideoTableModel::TitleColumn)
                                        .data(Qt::ToolTipRole)
                                        .toString();
            qInfo("%s", qPrintable(tooltip));
            // The tooltip is the full text of the failure, and the console line must be exactly
            // that text after the title.
            QCOMPARE(console.lines().at(row),
                     QStringLiteral("Error downloading ") + title + QStringLiteral(": ") + tooltip);
            // The family's sentence has to come first, which shows that the failure was sorted
            // into the expected family. yt-dlp's own words follow it.
            QVERIFY2(tooltip.startsWith(family_sentence(family) + QStringLiteral(" yt-dlp said: ")),
                     qPrintable(tooltip));
            QVERIFY2(!python_noise.match(tooltip).hasMatch(), qPrintable(tooltip));
            QVERIFY2(!tooltip.contains(QStringLiteral("A current yt-dlp")), qPrintable(tooltip));
        }
    }

    // A video can have no link at all. Its row still goes through "Downloading..." to "Failed"
    // with a line on the console, and the next row runs as usual.
    void item_without_a_link_fails_cleanly()
    {
        ConsoleCapture console;
        ModalCatcher catcher;
        WindowRecorder recorder(*app_);
        // Built by hand because list_of takes a plain string for each link and so cannot leave one
        // out.
        auto videos = std::make_shared<VideoList>();
        videos->append(VideoItem{QStringLiteral("1"), QStringLiteral("No address"), std::nullopt});
        videos->append(
            VideoItem{QStringLiteral("2"), QStringLiteral("After"), page(QStringLiteral("After"))});
        app_->_update_video_list(videos);
        run_batch(catcher);
        QCOMPARE(recorder.row_history.value(0),
                 (QStringList{QStringLiteral("Downloading..."), QStringLiteral("Failed")}));
        QCOMPARE(recorder.row_history.value(1),
                 (QStringList{QStringLiteral("Downloading..."), QStringLiteral("Completed")}));
        QCOMPARE(console.lines().size(), 1);
        QVERIFY(console.lines().at(0).startsWith(QStringLiteral("Error downloading No address: ")));
    }

private:
    // Gives the address of a page with the given title. The title is percent-encoded, so an "&", a
    // blank or a control character in it stays part of the title. more_query is added as it is: it
    // has to begin with "&" and be encoded already.
    QString page(const QString& title, const QString& more_query = {}) const
    {
        return server_.url(QStringLiteral("/page.html?v=youtube.com&title=") +
                           QString::fromLatin1(QUrl::toPercentEncoding(title)) + more_query);
    }

    // A page that answers after 300 ms and whose video takes about the given seconds to download.
    QString slow_page(const QString& title, const QString& marker, int seconds) const
    {
        // The address of the video is encoded as a whole, so its own "&seconds=" stays with it and
        // is not read as a parameter of the page. The marker stands outside it, which makes it
        // count requests for the page. Both values go in with one arg() call, which does not take
        // a percent sign inside a value for a place to fill.
        return page(
            title,
            QStringLiteral("&delay_ms=300&%1&video=%2")
                .arg(marker, QString::fromLatin1(QUrl::toPercentEncoding(
                                 QStringLiteral("/slow/clip.mp4?v=youtube.com&seconds=%1").arg(seconds)))));
    }

    // A clip of which the server sends the first half and then nothing, the connection held open.
    QString stalling_link() const
    {
        return server_.url(QStringLiteral("/stall/clip.mp4?v=youtube.com&") + unique_marker());
    }

    // A launcher at path that runs real_yt_dlp with a socket timeout of two seconds, in both engine
    // forms (see support/short_timeout_yt_dlp.py); empty when it cannot be written.
    static QString short_timeout_launcher(const QString& real_yt_dlp, const QString& path)
    {
        QFile source(QStringLiteral(PELLIVANT_TEST_SUPPORT "/short_timeout_yt_dlp.py"));
        QFile launcher(path);
        // The checks run from left to right, so the launcher is not created when there is no
        // yt-dlp to run or the template cannot be read.
        if (real_yt_dlp.isEmpty() || !source.open(QIODevice::ReadOnly) ||
            !launcher.open(QIODevice::WriteOnly))
            return {};
        QByteArray text = source.readAll();
        // The path is made absolute so that the launcher finds yt-dlp whatever the working
        // directory of the process that runs it.
        text.replace("@REAL@", QFileInfo(real_yt_dlp).absoluteFilePath().toUtf8()).replace("@SECONDS@", "2");
        // A short write would leave a broken script, so it counts as a failure too.
        if (launcher.write(text) != text.size())
            return {};
        // Closing writes out what is still buffered, so the script is complete on disk before
        // anything can run it.
        launcher.close();
        // A newly written file cannot normally be executed. The existing permissions are kept and
        // the right to execute is added for the owner.
        launcher.setPermissions(launcher.permissions() | QFileDevice::ExeOwner | QFileDevice::ExeUser);
        return path;
    }

    // A query parameter that no other request of the run carries, for counting requests.
    static QString unique_marker()
    {
        // Counts on through all tests and rows of the run, giving "case=1", "case=2" and so on.
        // "case=1" is also found inside "case=12", so tests that filter requests add a further
        // ending such as "-3".
        static int made = 0;
        return QStringLiteral("case=%1").arg(++made);
    }

    // Starts a batch and returns once its closing message box has been caught. catcher.boxes has
    // to be empty before the call, or the wait ends at once.
    void run_batch(ModalCatcher& catcher)
    {
        app_->start_download();
        // start_download() returns while the batch is still running, and the buttons have to be
        // switched by then.
        QVERIFY(!app_->download_btn->isEnabled());
        QVERIFY(app_->stop_btn->isEnabled());
        // The wait keeps the event loop running, which lets the batch go on and the window update.
        // Two minutes is the most a whole batch may take.
        QTRY_VERIFY_WITH_TIMEOUT(!catcher.boxes.isEmpty(), 120000);
    }

    // Members are destroyed in reverse order, so the downloader goes first and the window it
    // points to is still there. The server outlasts them all.
    LocalServer server_;
    QMainWindow window_;
    // Both are optional so that init() can build them anew for each test and cleanup() can choose
    // the order in which they go.
    std::optional<QTemporaryDir> folder_;
    std::optional<YouTubeDownloader> app_;
};

// Needs a full QApplication, as the tests drive real widgets such as the buttons, labels and the
// progress bar.
QTEST_MAIN(TestE2eBatch)
#include "test_e2e_batch.moc"
