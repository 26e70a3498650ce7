// The program as a user runs it, with one job started and the window closed after a delay, so that
// tests can watch how the process ends from outside.
//   pellivant_driver probe       (prints what the program found of its own files, then ends)
//   pellivant_driver open CLOSE_MS
//   pellivant_driver fetch LINK CLOSE_MS
//   pellivant_driver batch LINK FOLDER QUALITY CLOSE_MS [long-lived|one-process|per-call]
//                                (prints "box TITLE: TEXT" when the batch ends, and each row's status as
//                                "row N STATUS" when the window closes)
//   pellivant_driver choose CSV_FILE FOLDER   (answers Browse CSV and Browse Folder, then closes)
// A negative CLOSE_MS closes the window when a line arrives on standard input. The batch runs on the
// engine form named last, or on the program's own choice.
#include "engine/engine.h"
#include "window/application.h"
#include "window/video_table_model.h"
#include "window/youtube_downloader.h"

#include <QApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QMainWindow>
#include <QMessageBox>
#include <QPointer>
#include <QThread>
#include <QTimer>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>

namespace {

// Uses both choosers as a user would: each is answered from a timer, which picks the path and accepts.
// Prints what each chooser was and what the window took from it.
int choose_and_close(const QString& csv_file, const QString& folder, char* argv[])
{
    run_pellivant(1, argv, [csv_file, folder](YouTubeDownloader& app) {
        auto* answer = new QTimer(app.root);
        QObject::connect(
            answer, &QTimer::timeout, app.root, [csv_file, folder, seen = QPointer<QFileDialog>()]() mutable {
                auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
                if (!dialog || !dialog->isVisible())
                    return;
                const bool folders = dialog->fileMode() == QFileDialog::Directory;
                if (seen != dialog) {
                    seen = dialog;
                    std::printf("chooser %s | %s | %s\n", qPrintable(dialog->windowTitle()),
                                folders ? "folders"
                                        : qPrintable(dialog->nameFilters().join(QStringLiteral(";;"))),
                                dialog->testOption(QFileDialog::DontUseNativeDialog) ? "Qt's own" : "native");
                }
                // Typed into the name field, as a user would; the chooser checks it when accepting, and
                // stays open (the timer tries again) while it does not see the path yet.
                if (auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit")))
                    name->setText(folders ? folder : csv_file);
                else
                    dialog->selectFile(folders ? folder : csv_file);
                static_cast<QDialog*>(dialog)->accept(); // public there, protected in QFileDialog
            });
        answer->start(50);
        QTimer::singleShot(0, app.root, [&app] {
            app.browse_csv();
            std::printf("csv_path %s\nrows %lld\n", qPrintable(app.csv_path.get()),
                        static_cast<long long>(app.video_list->size()));
            app.browse_save_location();
            std::printf("save_path %s\n", qPrintable(app.save_path.get()));
            std::fflush(stdout);
            app.root->close();
        });
    });
}

} // namespace

int main(int argc, char* argv[])
{
    const bool probe = argc == 2 && std::strcmp(argv[1], "probe") == 0;
    const bool open = (argc == 3 && std::strcmp(argv[1], "open") == 0) || probe;
    const bool fetch = argc == 4 && std::strcmp(argv[1], "fetch") == 0;
    const bool batch = (argc == 6 || argc == 7) && std::strcmp(argv[1], "batch") == 0;
    const bool choose = argc == 4 && std::strcmp(argv[1], "choose") == 0;
    if (!open && !fetch && !batch && !choose) {
        std::fprintf(
            stderr,
            "usage: %s open CLOSE_MS | fetch LINK CLOSE_MS | batch LINK FOLDER QUALITY CLOSE_MS [FORM] | "
            "choose CSV_FILE FOLDER\n",
            argv[0]);
        return 2;
    }
    if (choose)
        return choose_and_close(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]), argv);
    const QString link = open ? QString() : QString::fromLocal8Bit(argv[2]);
    const int close_ms = probe ? 0 : std::atoi(argv[batch ? 5 : argc - 1]);
    const std::string form = argc == 7 ? argv[6] : "";
    const QString folder = batch ? QString::fromLocal8Bit(argv[3]) : QString();
    const QString quality = batch ? QString::fromLocal8Bit(argv[4]) : QString();

    run_pellivant(1, argv, [&](YouTubeDownloader& app) {
        if (probe) {
            const QString engine = app.get_resource_path(QStringLiteral("engine/pellivant_engine.py"));
            std::printf(
                "logo %s\nicon %s\nengine %s %s\n",
                app.logo_image
                    ? qPrintable(
                          QStringLiteral("%1x%2").arg(app.logo_image->width()).arg(app.logo_image->height()))
                    : "none",
                app.root->windowIcon().isNull() ? "none" : "set", qPrintable(engine),
                QFileInfo(engine).isFile() ? "found" : "missing");
        }
        if (fetch) {
            app.input_mode.set(QStringLiteral("url"));
            app.url_input.set(link);
            app.fetch_from_url();
        } else if (batch) {
            auto videos = std::make_shared<VideoList>();
            videos->append(VideoItem{QStringLiteral("1"), QStringLiteral("Slow one"), link});
            // A second video, which an engine may get ready while the first downloads.
            videos->append(
                VideoItem{QStringLiteral("2"), QStringLiteral("Slow two"), link + QStringLiteral("&n=2")});
            app._update_video_list(videos);
            app.save_path.set(folder);
            app.quality_var.set(quality);
            if (form == "long-lived" || form == "one-process" || form == "per-call") {
                const EngineForm chosen = form == "per-call"      ? EngineForm::PerCall
                                          : form == "one-process" ? EngineForm::OneProcess
                                                                  : EngineForm::LongLived;
                const QString helper = app.get_resource_path(QStringLiteral("engine/pellivant_engine.py"));
                app.engine_factory = [chosen, helper] {
                    return make_media_engine(chosen, find_yt_dlp(), helper);
                };
            }
            app.start_download();
            // The box at the end of the batch is answered as a user would, and said on one line.
            auto* answer = new QTimer(app.root);
            QObject::connect(answer, &QTimer::timeout, app.root, [] {
                auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
                if (!box || !box->isVisible())
                    return;
                std::printf("box %s: %s\n", qPrintable(box->windowTitle()),
                            qPrintable(box->text().replace(u'\n', u' ')));
                std::fflush(stdout);
                box->accept();
            });
            answer->start(50);
        }
        const auto close_window = [&app, batch] {
            // What each row of a batch shows as the window closes.
            for (qsizetype row = 0; batch && row < app.video_list->size(); ++row)
                std::printf("row %lld %s\n", static_cast<long long>(row + 1),
                            qPrintable(app.table_model()->status(row)));
            std::puts("closing");
            std::fflush(stdout);
            app.root->close();
        };
        if (close_ms >= 0) {
            QTimer::singleShot(close_ms, app.root, close_window);
            return;
        }
        // A negative delay: close when a line arrives on standard input.
        QThread* reader = QThread::create([&app, close_window] {
            std::string line;
            std::getline(std::cin, line);
            QMetaObject::invokeMethod(app.root, close_window, Qt::QueuedConnection);
        });
        reader->start();
    });
}
