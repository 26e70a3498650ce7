// The first batch after the window opens against the next batch, once the engine is warm. Each
// measurement runs in a fresh process, started as the program starts: the window opens, the engine is
// warmed up, a list of five local clips is shown and "Start Download" is pressed, either 3 seconds
// later (about the least a user needs to choose a list and press the button) or at once. The start-up
// work (finding yt-dlp, asking its version, starting the helper, loading the extractors) runs beside
// the window, so a first batch started a moment later should cost what a warm one does; one started at
// once pays for whatever of that work is still under way.
#include "bench_support.h"
#include "engine/engine.h"
#include "support/modal_catcher.h"
#include "window/youtube_downloader.h"

#include <QDir>
#include <QMainWindow>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <optional>

namespace {

constexpr int video_count = 5;

// Seconds from "Start Download" to the closing box for five new clips; negative when it failed.
double batch_seconds(YouTubeDownloader& app, bench::Stage& stage, const QString& title, const QString& folder)
{
    auto videos = std::make_shared<VideoList>();
    for (int i = 1; i <= video_count; ++i) {
        videos->append(VideoItem{
            QString::number(i), QStringLiteral("%1 %2").arg(title).arg(i),
            stage.server.url(QStringLiteral("/page.html?v=youtube.com&title=%1%20%2").arg(title).arg(i))});
    }
    QDir().mkpath(folder);
    app._update_video_list(videos);
    app.save_path.set(folder);
    ModalCatcher catcher;
    QElapsedTimer timer;
    timer.start();
    app.start_download();
    if (!bench::wait_until([&] { return !catcher.boxes.isEmpty(); }, 300000))
        return -1;
    const double seconds = double(timer.nsecsElapsed()) / 1e9;
    const qsizetype saved = QDir(folder).entryList({QStringLiteral("*.mp4")}, QDir::Files).size();
    if (saved != video_count) {
        std::fprintf(stderr, "the batch saved %lld of %d clips in %s\n", static_cast<long long>(saved),
                     video_count, qPrintable(folder));
        return -1;
    }
    return seconds;
}

// The measuring process: the program as it starts, with the yt-dlp it finds on PATH, pressing "Start
// Download" press_after_ms after its window has painted.
int measure(int argc, char* argv[], int press_after_ms)
{
    bench::Stage stage(argc, argv);
    if (!stage.start_server())
        return 1;
    QTemporaryDir work;
    QMainWindow window;
    YouTubeDownloader app(&window);
    if (bench::show_window(window) < 0)
        return 1;
    app.warm_up_engine();
    QTest::qWait(press_after_ms);
    const double first =
        batch_seconds(app, stage, QStringLiteral("First"), work.filePath(QStringLiteral("first")));
    const double warm =
        batch_seconds(app, stage, QStringLiteral("Warm"), work.filePath(QStringLiteral("warm")));
    if (first < 0 || warm < 0)
        return 1;
    std::printf("%s %.6f %.6f\n", qPrintable(yt_dlp_version(find_yt_dlp())), first, warm);
    return 0;
}

struct Figures {
    double first = 0;
    double warm = 0;
};

// The two batches' seconds from a new process of this program on the given yt-dlp.
std::optional<Figures> measure_in_new_process(const bench::EngineVersion& engine, int press_after_ms)
{
    // The program takes the newest yt-dlp it finds: the launcher's folder first on PATH makes it this one.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("PATH"), QFileInfo(engine.launcher).absolutePath() +
                                                   QDir::listSeparator() +
                                                   environment.value(QStringLiteral("PATH")));
    QProcess child;
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--measure"), QString::number(press_after_ms)});
    if (!child.waitForFinished(600000) || child.exitStatus() != QProcess::NormalExit ||
        child.exitCode() != 0) {
        std::fprintf(stderr, "the start-up batch failed on yt-dlp %s\n", qPrintable(engine.version));
        return std::nullopt;
    }
    const QList<QByteArray> figures = child.readAllStandardOutput().trimmed().split(' ');
    if (figures.size() != 3 || figures[0] != engine.version.toUtf8()) {
        std::fprintf(stderr, "the start-up batch ran on yt-dlp %s instead of %s\n",
                     figures.value(0).constData(), qPrintable(engine.version));
        return std::nullopt;
    }
    return Figures{figures[1].toDouble(), figures[2].toDouble()};
}

} // namespace

int main(int argc, char* argv[])
{
    if (argc > 2 && qstrcmp(argv[1], "--measure") == 0)
        return measure(argc, argv, QByteArray(argv[2]).toInt());

    bench::Stage stage(argc, argv);
    const bench::EngineVersions engines = bench::engine_versions();
    for (const bench::EngineVersion& engine : engines.found) {
        const std::optional<Figures> later = measure_in_new_process(engine, 3000);
        const std::optional<Figures> at_once = measure_in_new_process(engine, 0);
        if (!later || !at_once)
            return 1;
        bench::print(bench::versioned("startup_first_batch_5_seconds", engine), later->first);
        bench::print(bench::versioned("startup_warm_batch_5_seconds", engine), later->warm);
        bench::print(bench::versioned("startup_first_batch_minus_warm_seconds", engine),
                     later->first - later->warm, "(goal <= 0.3)");
        bench::print(bench::versioned("startup_first_batch_5_pressed_at_once_seconds", engine),
                     at_once->first);
    }
    if (!engines.missing.isEmpty()) {
        std::fprintf(stderr, "%s\n", qPrintable(engines.missing));
        return 1;
    }
    return 0;
}
