#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

// The text with terminal escape codes (colours, cursor moves) removed.
QString without_terminal_codes(QString text);

// yt-dlp's error messages in what it wrote on standard error: its "ERROR:" lines.
QStringList error_messages_in(const QByteArray& standard_error);

// A one-line description from yt-dlp's error messages, without the "ERROR: " prefix and without its
// advice to report a bug; empty when the messages hold nothing else.
QString engine_error_text(const QStringList& messages);

class EngineProcess;

// The one description of a yt-dlp run that failed: yt-dlp's own error messages when it gave any, in
// messages or on the process's standard error; otherwise how the process, named program, ended
// ("yt-dlp stopped with exit code 2", "Pellivant's yt-dlp helper stopped unexpectedly (signal 9)")
// followed by the last line it wrote on standard error. A run without a process of its own ran inside
// the helper.
QString failed_run_description(const QStringList& messages, const EngineProcess* process = nullptr,
                               const QString& program = QStringLiteral("yt-dlp"));
