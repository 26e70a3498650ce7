#include "engine/engine.h"
#include "logic/console.h"
#include "logic/download_options.h"
#include "logic/engine_advice.h"
#include "logic/progress_text.h"
#include "window/choosers.h"
#include "window/video_table_model.h"
#include "window/youtube_downloader.h"

#include <QLabel>
#include <QMainWindow>
#include <QProgressBar>
#include <QPushButton>
#include <exception>

void YouTubeDownloader::browse_save_location()
{
    const QString folder = choose_folder(root, QStringLiteral("Select Save Location"));
    if (!folder.isEmpty())
        save_path.set(folder);
}

DownloadRequest YouTubeDownloader::get_download_opts()
{
    // Both bound texts are read through their thread-safe copies: this runs on the batch's thread.
    return make_download_request(quality_var.get(), save_path.get(),
                                 [this](const QJsonObject& report) { progress_hook(report); });
}

void YouTubeDownloader::start_download()
{
    if (video_list->empty()) {
        show_error(input_mode.get() == u"csv" ? QStringLiteral("Please load a CSV file first")
                                              : QStringLiteral("Please fetch videos from URL first"));
        return;
    }
    if (save_path.get().isEmpty()) {
        show_error(QStringLiteral("Please select a save location"));
        return;
    }
    stop_download = false;
    download_btn->setEnabled(false);
    stop_btn->setEnabled(true);
    table_model()->reset_statuses(QStringLiteral("Pending"));
    start_worker([this, videos = video_list] { download_videos(videos); });
}

void YouTubeDownloader::download_videos(const VideoListPtr& videos)
{
    const qsizetype total = videos->size();
    std::unique_ptr<MediaEngine> engine;
    for (qsizetype i = 0; i < total; ++i) {
        if (stop_download)
            break;
        const QString title = videos->title(i);
        const double share = double(i) / double(total) * 100.0;
        post_to_ui([this, share] { progress_bar->setValue(qRound(share)); });
        post_to_ui([this, i, total, shown = left_code_points(title, 50)] {
            progress_label->setText(QStringLiteral("Downloading %1/%2: ").arg(i + 1).arg(total) + shown +
                                    QStringLiteral("..."));
        });
        post_to_ui([this, i] { update_tree_status(i, QStringLiteral("Downloading...")); });

        Result<void> outcome;
        try {
            const DownloadRequest request = get_download_opts();
            if (!engine)
                engine = engine_factory();
            // The engine may find the next video while this one downloads; it downloads one at a time.
            if (i + 1 < total)
                engine->look_ahead(videos->url(i + 1), request);
            outcome = engine->download(videos->url(i), request);
        } catch (const std::exception& failure) {
            outcome = Failure(QString::fromLocal8Bit(failure.what()));
        }
        if (outcome) {
            post_to_ui([this, i] { update_tree_status(i, QStringLiteral("Completed")); });
        } else {
            QString reason = outcome.error();
            if (engine && videos->url(i)) {
                // The version known by now, if any: a failure before yt-dlp ran must not wait for it.
                reason =
                    with_engine_advice(reason, *videos->url(i),
                                       known_yt_dlp_version(engine->yt_dlp_program()), QDate::currentDate());
            }
            post_to_ui([this, i, reason] {
                update_tree_status(i, QStringLiteral("Failed"));
                table_model()->set_failure_reason(i, reason);
            });
            console_line(QStringLiteral("Error downloading ") + title + QStringLiteral(": ") + reason);
        }
    }
    engine.reset();
    post_to_ui([this] { download_complete(); });
}

void YouTubeDownloader::progress_hook(const QJsonObject& d)
{
    if (const std::optional<QString> line = progress_line_for(d))
        post_to_ui([this, text = *line] { current_label->setText(text); });
}

void YouTubeDownloader::download_complete()
{
    stop_download = false;
    download_btn->setEnabled(true);
    stop_btn->setEnabled(false);
    progress_bar->setValue(100);
    progress_label->setText(QStringLiteral("Download Complete!"));
    current_label->clear();
    show_message(false, QStringLiteral("Complete"), QStringLiteral("All downloads finished!"));
}

void YouTubeDownloader::stop_downloading()
{
    stop_download = true;
    progress_label->setText(QStringLiteral("Stopping..."));
}
