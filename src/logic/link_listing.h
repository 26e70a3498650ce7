#pragma once

#include "logic/video_list.h"

#include <QJsonObject>
#include <QString>
#include <variant>

// Turns the engine's information record into the listed videos: a collection gives one item per entry
// that is not null, numbered by its position; a single video gives one item. Returns the failure's
// text when the record cannot be read as either.
std::variant<VideoListPtr, QString> videos_from_listing(const QJsonObject& info, const QString& pasted_link);

// The watch-page address of a video identifier, the identifier inserted as it is.
QString watch_page_address(const QString& id);
