// Listing a collection of 10,000 entries: the program (warm engine, conversion and table) against a
// cold `yt-dlp --flat-playlist -J` on the same link, side by side in one run.
#include "bench_support.h"
#include "engine/engine.h"
#include "window/youtube_downloader.h"

#include <QMainWindow>
#include <QPushButton>
#include <QTest>

int main(int argc, char* argv[])
{
    bench::Stage stage(argc, argv);
    if (!stage.start_server())
        return 1;
    const QString link = stage.server.url(QStringLiteral("/feed.xml?n=10000&v=youtube.com"));
    const QString yt_dlp = find_yt_dlp();
    const int rounds = 3;

    double engine_best = 1e9, program_best = 1e9, longest_stall = 0, first_paint_ms = 0;
    qsizetype listed = 0;
    for (int round = 0; round < rounds; ++round) {
        const double engine = bench::time_command(
            yt_dlp, {QStringLiteral("--ignore-config"), QStringLiteral("--flat-playlist"),
                     QStringLiteral("-J"), QStringLiteral("--quiet"), QStringLiteral("--no-warnings"),
                     QStringLiteral("--ignore-errors"), QStringLiteral("--"), link});
        if (engine < 0) {
            std::fprintf(stderr, "yt-dlp failed on the listing\n");
            return 1;
        }
        engine_best = std::min(engine_best, engine);

        QMainWindow window;
        YouTubeDownloader app(&window);
        const double paint_ms = bench::show_window(window);
        if (paint_ms < 0)
            return 1;
        // The first window of the process also loads the fonts: the program's own start-up.
        if (round == 0)
            first_paint_ms = paint_ms;
        app.input_mode.set(QStringLiteral("url"));
        // A small listing first, untimed, so that the engine is warm, as it is once the window has been
        // open for a moment.
        app.url_input.set(stage.server.url(QStringLiteral("/feed.xml?n=1&v=youtube.com")));
        app.fetch_from_url();
        if (!bench::wait_until([&] { return app.fetch_btn->isEnabled(); }, 300000) || !app.video_list ||
            app.video_list->size() != 1) {
            std::fprintf(stderr, "the warming listing failed\n");
            return 1;
        }
        app.url_input.set(link);
        bench::StallMeter stalls;
        stalls.start();
        QElapsedTimer timer;
        timer.start();
        app.fetch_from_url();
        if (!bench::wait_until([&] { return app.fetch_btn->isEnabled(); }, 300000))
            return 1;
        QCoreApplication::processEvents();
        program_best = std::min(program_best, double(timer.nsecsElapsed()) / 1e9);
        stalls.stop();
        longest_stall = std::max(longest_stall, stalls.longest_stall_ms());
        listed = app.video_list->size();
    }
    if (listed != 10000) {
        std::fprintf(stderr, "listed %lld entries instead of 10000\n", static_cast<long long>(listed));
        return 1;
    }
    bench::print("listing_10k_engine_seconds", engine_best);
    bench::print("listing_10k_program_seconds", program_best);
    bench::print("listing_10k_vs_engine ratio", program_best / engine_best, "(goal <= 1.0)");
    bench::print("listing_10k_longest_ui_stall_ms", longest_stall, "(goal < 50)");
    bench::print("startup_window_first_paint_ms", first_paint_ms);
    return 0;
}
