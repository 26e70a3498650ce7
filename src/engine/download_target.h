#pragma once

#include "engine/download_request.h"

#include <QString>
#include <optional>

// What both engine forms need before they start anything: a link, yt-dlp, FFmpeg for an MP3, and an
// existing folder.
struct DownloadTarget {
    QString url;
    // Absolute, created if it was missing; the engine runs inside it.
    QString folder;
    // Set when the download fails before anything starts.
    QString error;
};

// FFmpeg is looked for on search_path (a list in PATH's format), by default the program's own PATH,
// which the engine inherits.
DownloadTarget prepare_download(const std::optional<QString>& url, const DownloadRequest& request,
                                const QString& yt_dlp_program,
                                const QString& search_path = qEnvironmentVariable("PATH"));

// What a user reads when an MP3 is asked for and FFmpeg's ffmpeg, which yt-dlp runs for that step, is
// not on search_path; empty when it is there.
QString missing_ffmpeg_description(const QString& search_path);

// The folder as typed, taken relative to the working directory when it is relative. Nothing in it
// is expanded: "~", "$HOME" and "%(title)s" are folder names like any other.
QString absolute_save_folder(const QString& typed);
