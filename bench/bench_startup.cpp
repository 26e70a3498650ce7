// The first batch after the window opens against the next batch, once the engine is warm. Each yt-dlp
// version runs in a fresh process of its own, started as the program starts: the window opens, the
// engine is warmed up, a list of five local clips is shown and "Start Download" is pressed at once. The
// start-up work (finding yt-dlp, asking its version, starting the helper) runs beside the window, so
// the first batch should cost no more than a warm one plus a fraction of a second.
#include "bench_support.h"
#include "engine/engine.h"
#include "support/modal_catcher.h"
#include "window/youtube_downloader.h"

#include <QDir>
#include <QMainWindow>
#include <QProcessEnvironment>
#include <QTemporaryDir>

namespace {

constexpr int video_count = 5;

// Seconds from "Start Download" to the closing box for five new clips; negative when it failed.
double batch_seconds(YouTubeDownloader& app, bench::Stage& stage, const QString& title, const QString& folder)
{
    auto videos = std::make_shared<VideoList>();
    for (int i = 1; i <= video_count; ++i) {
        videos->append(VideoItem{QString::number(i), QStringLiteral("%1 %2").arg(title).arg(i),
                                 stage.server.url(QStringLiteral("/page.html?v=youtube.com&title=%1%20%2")
                                                      .arg(title)
                                                      .arg(i))});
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

// The measuring process: the program as it starts, with the yt-dlp it finds on PATH.
int measure(int argc, char* argv[])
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
    const double first = batch_seconds(app, stage, QStringLiteral("First"), work.filePath(QStringLiteral("first")));
    const double warm = batch_seconds(app, stage, QStringLiteral("Warm"), work.filePath(QStringLiteral("warm")));
    if (first < 0 || warm < 0)
        return 1;
    std::printf("%s %.6f %.6f\n", qPrintable(yt_dlp_version(find_yt_dlp())), first, warm);
    return 0;
}

} // namespace

int main(int argc, char* argv[])
{
    if (argc > 1 && qstrcmp(argv[1], "--measure") == 0)
        return measure(argc, argv);

    bench::Stage stage(argc, argv);
    const bench::EngineVersions engines = bench::engine_versions();
    for (const bench::EngineVersion& engine : engines.found) {
        // The program takes the newest yt-dlp it finds: the launcher's folder first on PATH makes it
        // this one.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("PATH"), QFileInfo(engine.launcher).absolutePath() +
                                                       QDir::listSeparator() + environment.value(QStringLiteral("PATH")));
        QProcess child;
        child.setProcessEnvironment(environment);
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--measure")});
        if (!child.waitForFinished(600000) || child.exitStatus() != QProcess::NormalExit ||
            child.exitCode() != 0) {
            std::fprintf(stderr, "the start-up batch failed on yt-dlp %s\n", qPrintable(engine.version));
            return 1;
        }
        const QList<QByteArray> figures = child.readAllStandardOutput().trimmed().split(' ');
        if (figures.size() != 3 || figures[0] != engine.version.toUtf8()) {
            std::fprintf(stderr, "the start-up batch ran on yt-dlp %s instead of %s\n",
                         figures.value(0).constData(), qPrintable(engine.version));
            return 1;
        }
        const double first = figures[1].toDouble(), warm = figures[2].toDouble();
        bench::print(bench::versioned("startup_first_batch_5_seconds", engine), first);
        bench::print(bench::versioned("startup_warm_batch_5_seconds", engine), warm);
        bench::print(bench::versioned("startup_first_batch_minus_warm_seconds", engine), first - warm,
                     "(goal <= 0.3)");
    }
    if (!engines.missing.isEmpty()) {
        std::fprintf(stderr, "%s\n", qPrintable(engines.missing));
        return 1;
    }
    return 0;
}
