#include "download_target.h"

#include "engine_locator.h"

#include <QDir>
#include <QFileInfo>

DownloadTarget prepare_download(const std::optional<QString>& url, const DownloadRequest& request,
                                const QString& yt_dlp_program)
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
