/*
 * Turns a quality choice into a yt-dlp format expression and packs it with the save folder and the
 * callbacks into one request.
 */
#include "logic/download_options.h"

QString format_for_quality(const QString& quality)
{
    if (quality == u"audio")
        return QStringLiteral("bestaudio/best");
    if (quality == u"best")
        return QStringLiteral("bestvideo[ext=mp4]+bestaudio[ext=m4a]/best[ext=mp4]/best");
    // Any other value is put into both height limits as it is, so "720" asks for height<=720 in
    // the joined pair and in the single-file fallback.
    return QStringLiteral("bestvideo[height<=%1][ext=mp4]+bestaudio[ext=m4a]/best[height<=%1]/best")
        .arg(quality);
}

DownloadRequest make_download_request(const QString& quality, const QString& save_folder,
                                      std::function<void(const QJsonObject&)> progress_hook,
                                      std::function<bool()> stop_requested)
{
    DownloadRequest request;
    request.save_folder = save_folder;
    request.progress_hook = std::move(progress_hook);
    request.stop_requested = std::move(stop_requested);
    request.format = format_for_quality(quality);
    request.extract_audio = quality == u"audio";
    return request;
}
