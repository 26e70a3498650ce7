/*
 * Turns a pasted link into the shown video list. The link is checked on the window's thread, then
 * a worker lists the videos and hands its result back through post_to_ui. Each way out of the
 * worker leads to _reset_fetch_button, on success through _update_video_list, so that
 * listing_running_ is turned off again.
 */
#include "engine/engine.h"
#include "logic/failure_reason.h"
#include "logic/link_listing.h"
#include "logic/service_link.h"
#include "window/youtube_downloader.h"

#include <QLabel>
#include <QPushButton>
#include <exception>

void YouTubeDownloader::fetch_from_url()
{
    const QString url = url_input.get().trimmed();
    if (url.isEmpty()) {
        show_error(QStringLiteral("Please enter a YouTube URL"));
        return;
    }
    if (!points_to_service(url)) {
        show_error(QStringLiteral("Please enter a valid YouTube URL"));
        return;
    }
    // Set before enable_engine_buttons, which reads it to disable the fetch button while the
    // listing runs.
    listing_running_ = true;
    enable_engine_buttons();
    fetch_btn->setText(QStringLiteral("Fetching..."));
    progress_label->setText(QStringLiteral("Fetching video information..."));
    // A batch may be running at this point; it holds its own pointer to the former list and goes
    // on with that.
    clear_video_list();
    start_worker([this, url] { _fetch_videos_thread(url); });
}

void YouTubeDownloader::_fetch_videos_thread(const QString& url)
{
    QString failure;
    try {
        const Listing listing = listing_call(url, sign_in_choice->sign_in());
        // The call can succeed and still hold no listing; that case gets a plain message, without
        // a reason or an update offer.
        if (listing && !*listing) {
            post_to_ui([this] { show_error(QStringLiteral("Could not fetch video information")); });
            post_to_ui([this] { _reset_fetch_button(); });
            return;
        }
        if (!listing) {
            failure = listing.error();
        } else if (const Result<VideoListPtr> videos = videos_from_listing(**listing, url)) {
            post_to_ui([this, list = *videos] { _update_video_list(list); });
            return;
        } else {
            failure = videos.error();
        }
    } catch (const std::exception& error) {
        failure = QString::fromLocal8Bit(error.what());
    }
    // The facts are those of the yt-dlp that the listing looks for; worked out only on a failure.
    const YtDlpFacts facts = yt_dlp_facts(find_yt_dlp());
    const QString reason = failure_reason(failure, url, facts, QDate::currentDate());
    // The offer shows before the box, so that it is there to read once the box is closed.
    if (const QString offer = engine_update_offer(failure, url, facts, QDate::currentDate());
        !offer.isEmpty())
        post_to_ui([this, offer] { update_line->offer(offer); });
    post_to_ui([this, reason] { show_error(QStringLiteral("Failed to fetch videos: ") + reason); });
    post_to_ui([this] { _reset_fetch_button(); });
}

void YouTubeDownloader::_update_video_list(const VideoListPtr& videos)
{
    show_video_list(videos);
    progress_label->setText(QStringLiteral("Found %1 video(s) ready to download").arg(videos->size()));
    _reset_fetch_button();
}

void YouTubeDownloader::_reset_fetch_button()
{
    // Cleared first, because enable_engine_buttons reads it; the button still stays disabled while
    // an engine update runs.
    listing_running_ = false;
    enable_engine_buttons();
    fetch_btn->setText(QStringLiteral("Fetch Videos"));
}
