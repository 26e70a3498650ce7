#include "engine/download_target.h"

#include "engine/engine_locator.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

DownloadTarget prepare_download(const std::optional<QString>& url, const DownloadRequest& request,
                                const QString& yt_dlp_program, const QString& search_path)
{
    DownloadTarget target;
    if (!url) {
        target.error = QStringLiteral("the video has no link");
        return target;
    }
    if (url->trimmed().isEmpty()) {
        target.error = QStringLiteral("the video's link is empty");
        return target;
    }
    if (yt_dlp_program.isEmpty()) {
        target.error = missing_yt_dlp_description();
        return target;
    }
    // yt-dlp would download the whole video first and only then fail on the MP3 step.
    if (request.extract_audio) {
        target.error = missing_ffmpeg_description(search_path);
        if (!target.error.isEmpty())
            return target;
    }
    target.url = *url;
    target.folder = absolute_save_folder(request.save_folder);
    if (!QDir().mkpath(target.folder) || !QFileInfo(target.folder).isDir())
        target.error = QStringLiteral("the save folder %1 could not be created").arg(target.folder);
    return target;
}

QString absolute_save_folder(const QString& typed)
{
    if (typed.isEmpty())
        return QDir::currentPath();
    return QDir::cleanPath(QDir::current().absoluteFilePath(typed));
}

QString missing_ffmpeg_description(const QString& search_path)
{
    // yt-dlp converts with ffmpeg; it reads the codec with ffprobe where there is one, else with ffmpeg.
    const QStringList folders = search_path.split(QDir::listSeparator(), Qt::SkipEmptyParts);
    // findExecutable() would search the process's own PATH when given no folders.
    if (!folders.isEmpty() && !QStandardPaths::findExecutable(QStringLiteral("ffmpeg"), folders).isEmpty())
        return {};
    return QStringLiteral("FFmpeg was not found, and Audio Only (MP3) needs it to make MP3 files: install it "
                          "(Debian or Ubuntu: apt install ffmpeg) and start the batch again");
}
