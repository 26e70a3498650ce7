// A batch of 20 short local downloads through the program (offscreen, driven through the controller)
// against yt-dlp's own batch (`yt-dlp -a`) with the same request, side by side in one run; then the
// UI thread's longest stall during a fast download with many progress reports, and peak memory.
#include "app/youtube_downloader.h"
#include "bench_support.h"
#include "download/download_options.h"
#include "engine/media_engine.h"
#include "support/engine_helper.h"
#include "support/modal_catcher.h"

#include <QApplication>
#include <QDir>
#include <QJsonObject>
#include <QMainWindow>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>
#include <atomic>

namespace {

constexpr int video_count = 20;

// Counts the progress reports that reach the program on their way to it.
class CountingEngine : public MediaEngine {
public:
    CountingEngine(std::unique_ptr<MediaEngine> inner, std::atomic<int>& reports)
        : inner_(std::move(inner)), reports_(reports)
    {}
    EngineOutcome download(const std::optional<QString>& url, const DownloadRequest& request) override
    {
        DownloadRequest counted = request;
        counted.progress_hook = [this, hook = request.progress_hook](const QJsonObject& report) {
            ++reports_;
            hook(report);
        };
        return inner_->download(url, counted);
    }

private:
    std::unique_ptr<MediaEngine> inner_;
    std::atomic<int>& reports_;
};

std::atomic<int> progress_reports{0};

// Runs one batch through the controller; seconds from "Start Download" to the closing box.
double program_batch(const QStringList& links, EngineForm form, const QString& folder,
                     double* stall_ms = nullptr)
{
    QMainWindow window;
    YouTubeDownloader app(&window);
    window.show();
    app.engine_factory = [form] {
        return std::make_unique<CountingEngine>(
            make_media_engine(form, find_yt_dlp(), engine_helper_script()), progress_reports);
    };
    auto videos = std::make_shared<VideoList>();
    for (int i = 0; i < links.size(); ++i)
        videos->append(VideoItem{QString::number(i + 1), QStringLiteral("Clip %1").arg(i + 1), links[i]});
    app._update_video_list(videos);
    app.save_path.set(folder);
    ModalCatcher catcher;
    bench::StallMeter stalls;
    stalls.start();
    QElapsedTimer timer;
    timer.start();
    app.start_download();
    if (!QTest::qWaitFor([&] { return !catcher.boxes.isEmpty(); }, 600000))
        return -1;
    const double seconds = double(timer.nsecsElapsed()) / 1e9;
    stalls.stop();
    if (stall_ms)
        *stall_ms = stalls.longest_stall_ms();
    return seconds;
}

bool all_downloaded(const QString& folder, int expected)
{
    return QDir(folder).entryList({QStringLiteral("*.mp4")}, QDir::Files).size() == expected;
}

} // namespace

int main(int argc, char* argv[])
{
    bench::prefer_offscreen();
    QApplication application(argc, argv);
    LocalServer server;
    if (!bench::start_server(server))
        return 1;
    QStringList links;
    for (int i = 1; i <= video_count; ++i)
        links.append(server.url(QStringLiteral("/page.html?v=youtube.com&title=Clip%20%1").arg(i)));
    QTemporaryDir work;
    QFile list_file(work.filePath(QStringLiteral("urls.txt")));
    if (!list_file.open(QIODevice::WriteOnly))
        return 1;
    list_file.write(links.join(u'\n').toUtf8() + '\n');
    list_file.close();

    const QString format = format_for_quality(QStringLiteral("best"));
    const QString yt_dlp = find_yt_dlp();
    double engine_best = 1e9, long_lived_best = 1e9, per_call_best = 1e9;
    const int rounds = 2;
    for (int round = 0; round < rounds; ++round) {
        const QString engine_dir = work.filePath(QStringLiteral("engine%1").arg(round));
        const QString long_dir = work.filePath(QStringLiteral("long%1").arg(round));
        const QString call_dir = work.filePath(QStringLiteral("call%1").arg(round));
        for (const QString& dir : {engine_dir, long_dir, call_dir})
            QDir().mkpath(dir);
        const double engine =
            bench::time_command(yt_dlp,
                                {QStringLiteral("--ignore-config"), QStringLiteral("-f"), format,
                                 QStringLiteral("-o"), QStringLiteral("%(title)s.%(ext)s"),
                                 QStringLiteral("--ignore-errors"), QStringLiteral("--no-warnings"),
                                 QStringLiteral("--quiet"), QStringLiteral("-a"), list_file.fileName()},
                                engine_dir);
        const double long_lived = program_batch(links, EngineForm::LongLived, long_dir);
        const double per_call = program_batch(links, EngineForm::PerCall, call_dir);
        for (const QString& dir : {engine_dir, long_dir, call_dir}) {
            if (!all_downloaded(dir, video_count)) {
                std::fprintf(stderr, "a batch did not download all %d videos into %s\n", video_count,
                             qPrintable(dir));
                return 1;
            }
        }
        engine_best = std::min(engine_best, engine);
        long_lived_best = std::min(long_lived_best, long_lived);
        per_call_best = std::min(per_call_best, per_call);
    }
    bench::print("batch_20_engine_own_batch_seconds", engine_best);
    bench::print("batch_20_program_seconds", long_lived_best);
    bench::print("batch_20_vs_engine_own_batch ratio", long_lived_best / engine_best, "(goal <= 1.3)");
    bench::print("batch_20_per_call_fallback_seconds", per_call_best);
    bench::print("batch_20_per_call_fallback_vs_engine_own_batch ratio", per_call_best / engine_best);
    bench::print("batch_20_peak_rss_mb", bench::process_memory_mb("VmHWM:"));

    // Fast local downloads of large files: hundreds of progress reports a second.
    QStringList big;
    for (int i = 1; i <= 3; ++i)
        big.append(server.url(QStringLiteral("/big/big%1.mp4?mb=256&v=youtube.com").arg(i)));
    double stall_ms = 0;
    const QString big_dir = work.filePath(QStringLiteral("big"));
    QDir().mkpath(big_dir);
    progress_reports = 0;
    const double big_seconds = program_batch(big, EngineForm::LongLived, big_dir, &stall_ms);
    if (!all_downloaded(big_dir, int(big.size()))) {
        std::fprintf(stderr, "the fast batch did not download its files\n");
        return 1;
    }
    bench::print("fast_batch_3x256mb_seconds", big_seconds);
    bench::print("fast_batch_progress_reports_per_second", progress_reports / big_seconds);
    bench::print("fast_batch_longest_ui_stall_ms", stall_ms, "(goal < 50)");
    bench::print("peak_rss_mb_after_all", bench::process_memory_mb("VmHWM:"));
    return 0;
}
