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

// The last line a process wrote on standard error, for failures that yt-dlp did not describe itself.
QString last_error_line(const QByteArray& standard_error);

// The one description of an engine run that failed: yt-dlp's own error messages when it gave any;
// otherwise how the run ended ("yt-dlp stopped with exit code 2", "the engine stopped unexpectedly
// (signal 9)") followed by the last line on standard error.
QString failed_run_description(const QStringList& messages, const QString& how_it_ended,
                               const QByteArray& standard_error);
