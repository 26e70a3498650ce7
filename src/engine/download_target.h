#pragma once

#include "engine/download_request.h"
#include "engine/result.h"

#include <QString>
#include <optional>

// What every engine form needs before it starts anything: a link, yt-dlp, FFmpeg for an MP3 or to join a
// video's picture and sound, and an existing folder.
struct DownloadTarget {
    QString url;
    // Absolute, created if it was missing; the engine runs inside it.
    QString folder;
};

// The target, or why the download fails before anything starts. FFmpeg is looked for on search_path
// (a list in PATH's format), by default the program's own PATH, which the engine inherits.
Result<DownloadTarget> prepare_download(const std::optional<QString>& url, const DownloadRequest& request,
                                        const QString& yt_dlp_program,
                                        const QString& search_path = qEnvironmentVariable("PATH"));

// What yt-dlp runs FFmpeg for in a download.
enum class FFmpegTask { MakeMp3, JoinStreams };

// Whether FFmpeg's ffmpeg, which yt-dlp runs for task, is on search_path; when it is not, what a user
// reads.
Result<void> find_ffmpeg(const QString& search_path, FFmpegTask task = FFmpegTask::MakeMp3);

// Whether yt-dlp joins a video-only and an audio-only stream into one file for the format selection
// format, given that the site sends them apart, as YouTube does: its first alternative joins two ("+").
bool joins_streams(const QString& format);

#ifdef Q_OS_WIN
// Where yt-dlp can find ffmpeg.exe on Windows: search_path, then yt-dlp.exe's own folder (which Windows
// searches first when yt-dlp starts a program), then program_dir (pellivant.exe's folder), where yt-dlp
// looks only when told; as a list in PATH's format.
QString ffmpeg_search_path(const QString& yt_dlp_program, const QString& program_dir,
                           const QString& search_path);

// "--ffmpeg-location FOLDER" when the only ffmpeg.exe there is sits beside pellivant.exe; nothing else.
QStringList ffmpeg_location_arguments(const QString& yt_dlp_program, const QString& program_dir,
                                      const QString& search_path);
#endif

// The folder as typed, taken relative to the working directory when it is relative. Nothing in it
// is expanded: "~", "$HOME" and "%(title)s" are folder names like any other.
QString absolute_save_folder(const QString& typed);
