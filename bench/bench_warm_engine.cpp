// What the warm engine buys outside a batch, on Debian's yt-dlp and on the newer one from backports:
// a second fetch of a single-video link, from the press of "Fetch Videos" to the list shown, against
// `yt-dlp -J` of the same kind of link with the listing's own options, side by side in one run; then
// the program's memory and the engine helper's while idle with that engine warm.
#include "bench_support.h"
#include "engine/engine.h"
#include "engine/engine_arguments.h"
#include "engine/js_runtime.h"
#include "support/engine_helper.h"
#include "support/modal_catcher.h"
#include "window/youtube_downloader.h"

#include <QMainWindow>
#include <QPushButton>
#include <QTest>

namespace {

// Seconds from the press to the list of one video shown; negative when the fetch failed.
double fetch_once(YouTubeDownloader& app, const QString& link)
{
    ModalCatcher catcher;
    app.url_input.set(link);
    QElapsedTimer timer;
    timer.start();
    app.fetch_from_url();
    if (!QTest::qWaitFor([&] { return app.fetch_btn->isEnabled(); }, 120000))
        return -1;
    const double seconds = double(timer.nsecsElapsed()) / 1e9;
    if (!catcher.boxes.isEmpty() || !app.video_list || app.video_list->size() != 1)
        return -1;
    return seconds;
}

} // namespace

int main(int argc, char* argv[])
{
    bench::Stage stage(argc, argv);
    if (!stage.start_server())
        return 1;
    const bench::EngineVersions engines = bench::engine_versions();
    // Each fetch names another video, so that no answer can come from an earlier one.
    int page = 0;
    const auto next_link = [&] {
        return stage.server.url(QStringLiteral("/page.html?v=youtube.com&title=Single%20%1").arg(++page));
    };
    const int rounds = 3;

    for (const bench::EngineVersion& engine : engines.found) {
        double engine_best = 1e9;
        for (int round = 0; round < rounds; ++round) {
            const QString link = next_link();
            const double seconds = bench::time_command(
                engine.launcher,
                listing_arguments(link, js_runtime_arguments(engine.launcher,
                                                             QCoreApplication::applicationDirPath(),
                                                             qEnvironmentVariable("PATH"))));
            if (seconds < 0) {
                std::fprintf(stderr, "yt-dlp %s failed on %s\n", qPrintable(engine.version),
                             qPrintable(link));
                return 1;
            }
            engine_best = std::min(engine_best, seconds);
        }

        // One controller for all the fetches: it ends the warm engine when it goes.
        QMainWindow window;
        YouTubeDownloader app(&window);
        window.show();
        app.listing_call = [launcher = engine.launcher](const QString& url, const SignIn&) {
            return list_link(url, launcher, engine_helper_script());
        };
        app.input_mode.set(QStringLiteral("url"));
        double first = fetch_once(app, next_link());
        double second_best = 1e9;
        for (int round = 0; round < rounds && first >= 0; ++round) {
            const double seconds = fetch_once(app, next_link());
            if (seconds < 0) {
                first = -1;
                break;
            }
            second_best = std::min(second_best, seconds);
        }
        if (first < 0) {
            std::fprintf(stderr, "the program's fetch failed on yt-dlp %s\n", qPrintable(engine.version));
            return 1;
        }
        bench::print(bench::versioned("single_link_engine_json_seconds", engine), engine_best);
        bench::print(bench::versioned("single_link_first_fetch_seconds", engine), first);
        bench::print(bench::versioned("single_link_second_fetch_seconds", engine), second_best);
        bench::print(bench::versioned("single_link_second_fetch_vs_engine_json", engine) + " ratio",
                     second_best / engine_best, "(goal <= 0.5)");

        // Idle: the fetch is over and nothing else runs, but the engine stays warm for the next one.
        QTest::qWait(1000);
        const qint64 helper = bench::descendant_with("pellivant_engine.py");
        if (!helper) {
            std::fprintf(stderr, "no warm engine helper is running after the fetches\n");
            return 1;
        }
        bench::print(bench::versioned("idle_warm_program_rss_mb", engine),
                     bench::process_memory_mb("VmRSS:"));
        bench::print(bench::versioned("idle_warm_engine_helper_rss_mb", engine),
                     bench::process_memory_mb("VmRSS:", helper));
    }
    if (!engines.missing.isEmpty()) {
        std::fprintf(stderr, "%s\n", qPrintable(engines.missing));
        return 1;
    }
    return 0;
}
