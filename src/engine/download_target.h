#pragma once

#include "download_request.h"

#include <QString>
#include <optional>

// What both engine forms need before they start anything: a link, yt-dlp, and an existing folder.
struct DownloadTarget {
    QString url;
    // Absolute, created if it was missing; the engine runs inside it.
    QString folder;
    // Set when the download fails before anything starts.
    QString error;
};

DownloadTarget prepare_download(const std::optional<QString>& url, const DownloadRequest& request,
                                const QString& yt_dlp_program);

// The folder as typed, taken relative to the working directory when it is relative. Nothing in it
// is expanded: "~", "$HOME" and "%(title)s" are folder names like any other.
QString absolute_save_folder(const QString& typed);
