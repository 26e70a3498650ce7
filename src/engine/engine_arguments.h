#pragma once

#include "engine/download_request.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <optional>

// The title's share of a file name, in bytes. File systems allow 255 bytes per name; yt-dlp adds up
// to about 35 while it works (".f137-drc.mp4.part-Frag12345.part"), and a second video of the same
// title adds " (n)". A title that fits keeps its name.
constexpr int title_byte_budget = 200;

// The name template that yt-dlp gets: the title in the request's template cut to the byte budget on
// a character boundary, or the video's id where the title is empty, and " (n)" before the extension
// for a name_number above 1.
QString fitted_name_template(const QString& name_template, int name_number, int budget = title_byte_budget);

#ifdef Q_OS_WIN
// Windows limits a whole path to 259 characters unless long paths are turned on, which neither
// yt-dlp.exe nor FFmpeg can count on. The title's budget in a save folder: what the folder leaves of
// that after the work folder yt-dlp works in and the longest name it uses while it works, at most
// title_byte_budget and never below a few characters (a folder that long fails in yt-dlp, with its own
// message).
int windows_title_budget(const QString& folder);

// Titles that Windows would take for a device (CON, PRN, AUX, NUL, COM1 to COM9, LPT1 to LPT9, with or
// without an extension) get a "_" in front, through yt-dlp's own title replacement.
QStringList windows_reserved_name_replacement();
#endif

// yt-dlp's command line for downloading url under request: the one description of a download that
// both engine forms run. The link comes last, after "--", so it is never an option. engine_options
// are extra options that depend on the yt-dlp in use.
QStringList download_arguments(const QString& url, const DownloadRequest& request, int name_number = 1,
                               const QStringList& engine_options = {});
// The same without the link: the options of every download under request.
QStringList download_options(const DownloadRequest& request, int name_number = 1,
                             const QStringList& engine_options = {});

// yt-dlp's command line for a flat listing of url.
QStringList listing_arguments(const QString& url, const QStringList& engine_options = {});

// What yt-dlp reports about a finished video on its standard output: the file as named in the save
// folder, and the video's page address, which tells two videos apart.
struct SavedFile {
    QString file;
    QString page;
};

// The progress report on one line of yt-dlp's standard output; nothing for any other line.
std::optional<QJsonObject> progress_report_in(const QByteArray& line);
// The saved file on one line of yt-dlp's standard output; nothing for any other line.
std::optional<SavedFile> saved_file_in(const QByteArray& line);
