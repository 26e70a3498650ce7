#include "engine/engine.h"
#include "logic/console.h"
#include "logic/download_options.h"
#include "logic/failure_reason.h"
#include "logic/progress_text.h"
#include "window/choosers.h"
#include "window/video_table_model.h"
#include "window/youtube_downloader.h"

#include <QLabel>
#include <QMainWindow>
#include <QProgressBar>
#include <QPushButton>
#include <exception>

namespace {

// QProgressBar::setValue repaints at once, and a repaint in one widget paints every region of the
// window that waits for painting, all inside the posted update. With updates held for the call, the
// bar is painted with everything else on the next pass of the event loop.
void show_share(QProgressBar* bar, int value)
{
    bar->setUpdatesEnabled(false);
    bar->setValue(value);
    bar->setUpdatesEnabled(true);
}

// The words that end a batch. A batch of which nothing came would otherwise read as a success.
QString complete_text(const BatchOutcome& outcome)
{
    QString text = QStringLiteral("All downloads finished!");
    if (outcome.stopped || outcome.videos == 0 || outcome.failed < outcome.videos)
        return text;
    text += outcome.videos == 1
                ? QStringLiteral("\n\nThe video could not be downloaded")
                : QStringLiteral("\n\nNone of the %1 videos could be downloaded").arg(outcome.videos);
    if (outcome.rows_shown)
        text += outcome.videos == 1 ? QStringLiteral("; rest the pointer on its row to see why")
                                    : QStringLiteral("; rest the pointer on a row to see why");
    return text + u'.';
}

} // namespace

void YouTubeDownloader::browse_save_location()
{
    const QString folder = choose_folder(root, QStringLiteral("Select Save Location"));
    if (!folder.isEmpty())
        save_path.set(folder);
}

DownloadRequest YouTubeDownloader::get_download_opts()
{
    // Both bound texts are read through their thread-safe copies: this runs on the batch's thread.
    DownloadRequest request = make_download_request(
        quality_var.get(), save_path.get(), [this](const QJsonObject& report) { progress_hook(report); },
        [this] { return stop_download.load(); });
    request.sign_in = sign_in_choice->sign_in();
    return request;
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
    batch_running_ = true;
    enable_engine_buttons();
    stop_btn->setEnabled(true);
    table_model()->reset_statuses(QStringLiteral("Pending"));
    start_worker([this, videos = video_list] { download_videos(videos); });
}

void YouTubeDownloader::download_videos(const VideoListPtr& videos)
{
    // A row's status belongs to its video: once another list is shown (loaded, fetched or cleared
    // while the batch runs), the batch's statuses have no row left to land on. The bar and the status
    // line go on.
    const qsizetype total = videos->size();
    std::unique_ptr<MediaEngine> engine;
    BatchOutcome outcome{total};
    bool update_offered = false;
    for (qsizetype i = 0; i < total; ++i) {
        if (stop_download) {
            outcome.stopped = true;
            break;
        }
        const QString title = videos->title(i);
        const double share = double(i) / double(total) * 100.0;
        post_to_ui([this, share] { show_share(progress_bar, qRound(share)); });
        post_to_ui([this, i, total, shown = left_code_points(title, 50)] {
            progress_label->setText(QStringLiteral("Downloading %1/%2: ").arg(i + 1).arg(total) + shown +
                                    QStringLiteral("..."));
        });
        post_to_ui([this, i, videos] {
            if (video_list == videos)
                update_tree_status(i, QStringLiteral("Downloading..."));
        });

        Result<void> downloaded;
        try {
            const DownloadRequest request = get_download_opts();
            if (!engine)
                engine = engine_factory();
            // The engine may find the next videos while this one downloads; it downloads one at a time.
            engine->look_ahead(
                UpcomingLinks{total - i - 1,
                              [videos, i](qsizetype index) { return videos->url(i + 1 + index); }},
                request);
            downloaded = engine->download(videos->url(i), request);
        } catch (const std::exception& failure) {
            downloaded = Failure(QString::fromLocal8Bit(failure.what()));
        }
        if (downloaded) {
            post_to_ui([this, i, videos] {
                if (video_list == videos)
                    update_tree_status(i, QStringLiteral("Completed"));
            });
        } else {
            ++outcome.failed;
            const QString link = videos->url(i).value_or(QString());
            const YtDlpFacts facts = engine ? yt_dlp_facts(engine->yt_dlp_program()) : YtDlpFacts();
            const QString reason = failure_reason(downloaded.error(), link, facts, QDate::currentDate());
            if (!update_offered) {
                const QString offer =
                    engine_update_offer(downloaded.error(), link, facts, QDate::currentDate());
                if (!offer.isEmpty()) {
                    update_offered = true;
                    post_to_ui([this, offer] { update_line->offer(offer); });
                }
            }
            post_to_ui([this, i, reason, videos] {
                if (video_list != videos)
                    return;
                update_tree_status(i, QStringLiteral("Failed"));
                table_model()->set_failure_reason(i, reason);
            });
            console_line(QStringLiteral("Error downloading ") + title + QStringLiteral(": ") + reason);
        }
    }
    engine.reset();
    post_to_ui([this, outcome, videos]() mutable {
        outcome.rows_shown = video_list == videos;
        download_complete(outcome);
    });
}

void YouTubeDownloader::progress_hook(const QJsonObject& d)
{
    if (const std::optional<QString> line = progress_line_for(d))
        post_to_ui([this, text = *line] { current_label->setText(text); });
}

void YouTubeDownloader::download_complete(const BatchOutcome& outcome)
{
    stop_download = false;
    batch_running_ = false;
    enable_engine_buttons();
    stop_btn->setEnabled(false);
    show_share(progress_bar, 100);
    progress_label->setText(QStringLiteral("Download Complete!"));
    current_label->clear();
    show_message(false, QStringLiteral("Complete"), complete_text(outcome));
}

void YouTubeDownloader::stop_downloading()
{
    stop_download = true;
    progress_label->setText(QStringLiteral("Stopping..."));
}
