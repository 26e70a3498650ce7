#pragma once

#include <QString>
#include <QStringList>

// What yt-dlp needs to solve YouTube's JavaScript challenges: the arguments that hand it a JavaScript
// runtime by its full path, {"--js-runtimes", "deno:/path/to/deno"}. Empty when that yt-dlp does not
// take --js-runtimes (its --help does not offer it, as in releases before late 2025) or when no usable
// runtime is found. The runtime is deno, else node 22 or newer, looked for beside the program
// (program_dir), beside yt_dlp_program and in each folder of search_path (a list in PATH's format).
// Cheap enough to call once per video: each program's --help and version are read once per file.
QStringList js_runtime_arguments(const QString& yt_dlp_program, const QString& program_dir,
                                 const QString& search_path);

// The same for this program: beside it and on its PATH.
QStringList js_runtime_arguments(const QString& yt_dlp_program);

// Whether that yt-dlp's --help offers --js-runtimes.
bool accepts_js_runtimes(const QString& yt_dlp_program);

// Records whether that yt-dlp takes --js-runtimes, as its own option parser told the long-lived helper,
// so that its --help need not be read.
void remember_js_runtimes_answer(const QString& yt_dlp_program, bool accepts);
