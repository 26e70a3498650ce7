#include "window/application.h"

#include "engine/engine.h"
#include "window/youtube_downloader.h"

#include <QApplication>
#include <QMainWindow>
#include <cstdio>
#include <cstdlib>

void run_pellivant(int argc, char* argv[], const std::function<void(YouTubeDownloader&)>& on_started)
{
#ifdef Q_OS_WIN
    // On Windows a process in which a worker thread has used a JIT-compiled regular expression does
    // not end: it hangs in its exit (seen under Wine after a batch with a failed video, whose reason is
    // worded on the batch's thread). The texts matched are short, and Qt's interpreter does as well.
    if (qEnvironmentVariableIsEmpty("QT_ENABLE_REGEXP_JIT"))
        qputenv("QT_ENABLE_REGEXP_JIT", "0");
#endif
    QApplication app(argc, argv);
    QMainWindow window;
    YouTubeDownloader controller(&window);
    window.show();
    controller.warm_up_engine();
    if (on_started)
        on_started(controller);
    const int code = QApplication::exec();
    // An update of yt-dlp under way removes its temporary files before the program goes.
    controller.update_line->end();
    // Worker threads are never waited for: kill the engines they drive and leave without unwinding.
    kill_all_engine_processes();
    std::fflush(stdout);
    std::_Exit(code);
}
