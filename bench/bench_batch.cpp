// A batch of 20 short local downloads through the program (offscreen, driven through the controller),
// on the long-lived engine and on one yt-dlp process for the run, against yt-dlp's own batch
// (`yt-dlp -a`) with the same request and the same yt-dlp, side by side in one run on Debian's yt-dlp
// and on the newer one from backports; the same with every video page
// answering after 500 ms and every clip taking about 500 ms, where the program finds the next video
// while the current one downloads; then the UI thread's longest stall during a fast download with many
// progress reports and while a 10,000-row table is scrolled during a batch, and peak memory.
#include "bench_support.h"
#include "engine/engine.h"
#include "logic/download_options.h"
#include "support/engine_helper.h"
#include "support/modal_catcher.h"
#include "window/video_table_model.h"
#include "window/youtube_downloader.h"

#include <QDir>
#include <QJsonObject>
#include <QMainWindow>
#include <QScrollBar>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>
#include <atomic>
#include <functional>

namespace {

constexpr int video_count = 20;

// Counts the progress reports that reach the program on their way to it.
class CountingEngine : public MediaEngine {
public:
    CountingEngine(std::unique_ptr<MediaEngine> inner, std::atomic<int>& reports)
        : inner_(std::move(inner)), reports_(reports)
    {}
    Result<void> download(const std::optional<QString>& url, const DownloadRequest& request) override
    {
        DownloadRequest counted = request;
        counted.progress_hook = [this, hook = request.progress_hook](const QJsonObject& report) {
            ++reports_;
            hook(report);
        };
        return inner_->download(url, counted);
    }
    // Without it the batch's look-ahead would stop here and the engine would never find the next video early.
    void look_ahead(const UpcomingLinks& upcoming, const DownloadRequest& request) override
    {
        inner_->look_ahead(upcoming, request);
    }

private:
    std::unique_ptr<MediaEngine> inner_;
    std::atomic<int>& reports_;
};

std::atomic<int> progress_reports{0};

// Runs one batch through the controller; seconds from "Start Download" to the closing box.
// The program's engine starts cold in each batch: the controller ends the warm engine when it goes.
double program_batch(const QStringList& links, EngineForm form, const QString& yt_dlp, const QString& folder,
                     double* stall_ms = nullptr)
{
    QMainWindow window;
    YouTubeDownloader app(&window);
    if (bench::show_window(window) < 0)
        return -1;
    app.engine_factory = [form, yt_dlp] {
        return std::make_unique<CountingEngine>(make_media_engine(form, yt_dlp, engine_helper_script()),
                                                progress_reports);
    };
    auto videos = std::make_shared<VideoList>();
    for (int i = 0; i < links.size(); ++i)
        videos->append(VideoItem{QString::number(i + 1), QStringLiteral("Clip %1").arg(i + 1), links[i]});
    app._update_video_list(videos);
    app.save_path.set(folder);
    ModalCatcher catcher;
    // The meter wakes the UI thread every 5 ms: only where its figure is asked for, so that the timed
    // batches carry no more of the benchmark's own work than the closing box's polling.
    bench::StallMeter stalls;
    if (stall_ms)
        stalls.start();
    QElapsedTimer timer;
    timer.start();
    app.start_download();
    if (!bench::wait_until([&] { return !catcher.boxes.isEmpty(); }, 600000))
        return -1;
    const double seconds = double(timer.nsecsElapsed()) / 1e9;
    if (stall_ms) {
        stalls.stop();
        *stall_ms = stalls.longest_stall_ms();
    }
    return seconds;
}

// The longest UI stall while the table of a 10,000-row list is scrolled a page at a time, about 60
// times a second, and a batch works through its first rows (then "Stop"); negative when it failed.
double scrolled_batch_stall_ms(const bench::Stage& stage, const QString& folder)
{
    constexpr int rows = 10000, rows_downloaded = 10;
    QMainWindow window;
    YouTubeDownloader app(&window);
    if (bench::show_window(window) < 0)
        return -1;
    const QString yt_dlp = find_yt_dlp();
    app.engine_factory = [yt_dlp] {
        return make_media_engine(EngineForm::LongLived, yt_dlp, engine_helper_script());
    };
    auto videos = std::make_shared<VideoList>();
    for (int i = 1; i <= rows; ++i) {
        videos->append(
            VideoItem{QString::number(i), QStringLiteral("Row %1").arg(i),
                      stage.server.url(QStringLiteral("/page.html?v=youtube.com&title=Row%20%1").arg(i))});
    }
    app._update_video_list(videos);
    app.save_path.set(folder);
    ModalCatcher catcher;
    QTimer scroller;
    QObject::connect(&scroller, &QTimer::timeout, &scroller, [&app] {
        QScrollBar* bar = app.tree->verticalScrollBar();
        bar->setValue(bar->value() >= bar->maximum() ? 0 : bar->value() + bar->pageStep());
    });
    bench::StallMeter stalls;
    stalls.start();
    scroller.start(16);
    app.start_download();
    const bool stopped =
        bench::wait_until([&] { return app.table_model()->status(rows_downloaded) != u"Pending"; }, 600000);
    app.stop_downloading();
    const bool ended = bench::wait_until([&] { return !catcher.boxes.isEmpty(); }, 600000);
    scroller.stop();
    stalls.stop();
    if (!stopped || !ended)
        return -1;
    return stalls.longest_stall_ms();
}

bool all_downloaded(const QString& folder, int expected)
{
    return QDir(folder).entryList({QStringLiteral("*.mp4")}, QDir::Files).size() == expected;
}

// yt-dlp's own batch over the links in list_file, with the request the program makes for the quality
// "best"; seconds, negative when it failed.
double engine_own_batch(const QString& yt_dlp, const QString& list_file, const QString& folder)
{
    return bench::time_command(
        yt_dlp,
        {QStringLiteral("--ignore-config"), QStringLiteral("-f"), format_for_quality(QStringLiteral("best")),
         QStringLiteral("-o"), QStringLiteral("%(title)s.%(ext)s"), QStringLiteral("--ignore-errors"),
         QStringLiteral("--no-warnings"), QStringLiteral("--quiet"), QStringLiteral("-a"), list_file},
        folder);
}

bool write_list(const QString& path, const QStringList& links)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(links.join(u'\n').toUtf8() + '\n') > 0;
}

// A fresh folder under work for one batch.
QString batch_folder(const QTemporaryDir& work, const QString& name)
{
    const QString folder = work.filePath(name);
    QDir().mkpath(folder);
    return folder;
}

bool check_downloaded(const QStringList& folders)
{
    for (const QString& folder : folders) {
        if (!all_downloaded(folder, video_count)) {
            std::fprintf(stderr, "a batch did not download all %d videos into %s\n", video_count,
                         qPrintable(folder));
            return false;
        }
    }
    return true;
}

} // namespace

int main(int argc, char* argv[])
{
    bench::Stage stage(argc, argv);
    if (!stage.start_server())
        return 1;
    const bench::EngineVersions engines = bench::engine_versions();
    QStringList links, slow_links;
    for (int i = 1; i <= video_count; ++i) {
        links.append(stage.server.url(QStringLiteral("/page.html?v=youtube.com&title=Clip%20%1").arg(i)));
        // The page stands in for the service's round trips; the clip for a download that takes a while.
        slow_links.append(
            stage.server.url(QStringLiteral("/page.html?v=youtube.com&title=Slow%20%1&delay_ms=500"
                                            "&video=%2Fslow%2Fclip.mp4%3Fms%3D500%26v%3Dyoutube.com")
                                 .arg(i)));
    }
    QTemporaryDir work;
    const QString list_file = work.filePath(QStringLiteral("urls.txt"));
    const QString slow_list_file = work.filePath(QStringLiteral("slow_urls.txt"));
    if (!write_list(list_file, links) || !write_list(slow_list_file, slow_links))
        return 1;

    int folder_number = 0;
    const auto next_folder = [&](const char* kind) {
        return batch_folder(work, QStringLiteral("%1%2").arg(QLatin1String(kind)).arg(++folder_number));
    };
    for (const bench::EngineVersion& engine : engines.found) {
        double engine_best = 1e9, long_lived_best = 1e9, one_process_best = 1e9, per_call_best = 1e9;
        // Best of nine: the machines are shared, and a batch this short feels every pause; a pause can
        // last several batches, so with fewer rounds one side's best may come from a quiet moment and
        // the other's not. Every other round yt-dlp's own batch goes last, so that neither side always
        // follows the other.
        const int rounds = 9;
        for (int round = 0; round < rounds; ++round) {
            const QString engine_dir = next_folder("engine"), long_dir = next_folder("long"),
                          run_dir = next_folder("run"), call_dir = next_folder("call");
            const bool own_first = round % 2 == 0;
            double own = own_first ? engine_own_batch(engine.launcher, list_file, engine_dir) : 0;
            const double long_lived = program_batch(links, EngineForm::LongLived, engine.launcher, long_dir);
            const double one_process = program_batch(links, EngineForm::OneProcess, engine.launcher, run_dir);
            if (!own_first)
                own = engine_own_batch(engine.launcher, list_file, engine_dir);
            // The per-call form is the fallback and takes many times as long: once is enough.
            if (round == 0) {
                per_call_best = program_batch(links, EngineForm::PerCall, engine.launcher, call_dir);
                if (!check_downloaded({call_dir}))
                    return 1;
            }
            if (!check_downloaded({engine_dir, long_dir, run_dir}))
                return 1;
            engine_best = std::min(engine_best, own);
            long_lived_best = std::min(long_lived_best, long_lived);
            one_process_best = std::min(one_process_best, one_process);
        }
        bench::print(bench::versioned("batch_20_engine_own_batch_seconds", engine), engine_best);
        bench::print(bench::versioned("batch_20_program_seconds", engine), long_lived_best);
        bench::print(bench::versioned("batch_20_vs_engine_own_batch", engine) + " ratio",
                     long_lived_best / engine_best, "(goal <= 1.1)");
        bench::print(bench::versioned("batch_20_one_process_seconds", engine), one_process_best);
        bench::print(bench::versioned("batch_20_one_process_vs_engine_own_batch", engine) + " ratio",
                     one_process_best / engine_best, "(goal <= 1.3)");
        bench::print(bench::versioned("batch_20_per_call_fallback_seconds", engine), per_call_best);
        bench::print(bench::versioned("batch_20_per_call_fallback_vs_engine_own_batch", engine) + " ratio",
                     per_call_best / engine_best);

        // Once is enough: the waits the server adds dwarf the run-to-run noise.
        const QString engine_dir = next_folder("slow_engine"), long_dir = next_folder("slow_long"),
                      run_dir = next_folder("slow_run");
        double stall_ms = 0;
        const double own = engine_own_batch(engine.launcher, slow_list_file, engine_dir);
        const double long_lived =
            program_batch(slow_links, EngineForm::LongLived, engine.launcher, long_dir, &stall_ms);
        const double one_process =
            program_batch(slow_links, EngineForm::OneProcess, engine.launcher, run_dir);
        if (!check_downloaded({engine_dir, long_dir, run_dir}))
            return 1;
        bench::print(bench::versioned("batch_20_latency_engine_own_batch_seconds", engine), own);
        bench::print(bench::versioned("batch_20_latency_program_seconds", engine), long_lived);
        bench::print(bench::versioned("batch_20_latency_vs_engine_own_batch", engine) + " ratio",
                     long_lived / own, "(goal <= 0.65)");
        bench::print(bench::versioned("batch_20_latency_one_process_seconds", engine), one_process);
        bench::print(bench::versioned("batch_20_latency_one_process_vs_engine_own_batch", engine) + " ratio",
                     one_process / own, "(goal <= 1.0)");
        bench::print(bench::versioned("batch_20_latency_longest_ui_stall_ms", engine), stall_ms,
                     "(goal < 50)");
    }
    bench::print("batch_20_peak_rss_mb", bench::process_memory_mb("VmHWM:"));

    // Fast local downloads of large files: hundreds of progress reports a second.
    QStringList big;
    for (int i = 1; i <= 3; ++i)
        big.append(stage.server.url(QStringLiteral("/big/big%1.mp4?mb=256&v=youtube.com").arg(i)));
    double stall_ms = 0;
    const QString big_dir = work.filePath(QStringLiteral("big"));
    QDir().mkpath(big_dir);
    progress_reports = 0;
    const double big_seconds = program_batch(big, EngineForm::LongLived, find_yt_dlp(), big_dir, &stall_ms);
    if (!all_downloaded(big_dir, int(big.size()))) {
        std::fprintf(stderr, "the fast batch did not download its files\n");
        return 1;
    }
    bench::print("fast_batch_3x256mb_seconds", big_seconds);
    bench::print("fast_batch_progress_reports_per_second", progress_reports / big_seconds);
    bench::print("fast_batch_longest_ui_stall_ms", stall_ms, "(goal < 50)");

    const double scroll_stall_ms = scrolled_batch_stall_ms(stage, work.filePath(QStringLiteral("scrolled")));
    if (scroll_stall_ms < 0) {
        std::fprintf(stderr, "the batch under the scrolled table did not end\n");
        return 1;
    }
    bench::print("scroll_10k_during_batch_longest_ui_stall_ms", scroll_stall_ms, "(goal < 50)");
    bench::print("peak_rss_mb_after_all", bench::process_memory_mb("VmHWM:"));
    if (!engines.missing.isEmpty()) {
        std::fprintf(stderr, "%s\n", qPrintable(engines.missing));
        return 1;
    }
    return 0;
}
