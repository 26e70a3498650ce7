#include "engine/download_target.h"

#include "engine/engine_locator.h"

#include <QDir>
#include <QFileInfo>

Result<DownloadTarget> prepare_download(const std::optional<QString>& url, const DownloadRequest& request,
                                        const QString& yt_dlp_program, const QString& search_path)
{
    if (!url)
        return Failure(QStringLiteral("the video has no link"));
    if (url->trimmed().isEmpty())
        return Failure(QStringLiteral("the video's link is empty"));
    if (yt_dlp_program.isEmpty())
        return Failure(missing_yt_dlp_description());
    // yt-dlp would download the whole video first and only then fail on the MP3 step.
    if (request.extract_audio) {
        if (Result<void> ffmpeg = find_ffmpeg(search_path); !ffmpeg)
            return Failure(ffmpeg.error());
    }
    const QString folder = absolute_save_folder(request.save_folder);
    if (!QDir().mkpath(folder) || !QFileInfo(folder).isDir())
        return Failure(QStringLiteral("the save folder %1 could not be created").arg(folder));
    return DownloadTarget{*url, folder};
}

QString absolute_save_folder(const QString& typed)
{
    if (typed.isEmpty())
        return QDir::currentPath();
    return QDir::cleanPath(QDir::current().absoluteFilePath(typed));
}

Result<void> find_ffmpeg(const QString& search_path)
{
    // yt-dlp converts with ffmpeg; it reads the codec with ffprobe where there is one, else with ffmpeg.
    if (!find_on_path(QStringLiteral("ffmpeg"), search_path).isEmpty())
        return {};
    return Failure(
        QStringLiteral("FFmpeg was not found, and Audio Only (MP3) needs it to make MP3 files: "
                       "install it (Debian or Ubuntu: apt install ffmpeg) and start the batch again"));
}
