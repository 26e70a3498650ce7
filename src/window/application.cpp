#include "window/application.h"

#include "engine/engine.h"
#include "window/youtube_downloader.h"

#include <QApplication>
#include <QMainWindow>
#include <cstdio>
#include <cstdlib>

void run_pellivant(int argc, char* argv[], const std::function<void(YouTubeDownloader&)>& on_started)
{
    QApplication app(argc, argv);
    QMainWindow window;
    YouTubeDownloader controller(&window);
    window.show();
    controller.warm_up_engine();
    if (on_started)
        on_started(controller);
    const int code = QApplication::exec();
    // Worker threads are never waited for: kill the engines they drive and leave without unwinding.
    kill_all_engine_processes();
    std::fflush(stdout);
    std::_Exit(code);
}
