#pragma once

#include <QJsonObject>
#include <QString>
#include <optional>

// A text of the engine made fit to show: terminal escape codes removed, blanks trimmed at both ends.
QString clean_engine_text(const QString& text);

// The progress line for an engine report: the percent/speed/time-left line while downloading,
// "Processing..." once a file is finished, nothing for any other report or for one whose texts
// are not text.
std::optional<QString> progress_line_for(const QJsonObject& report);
