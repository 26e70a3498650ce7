#pragma once

#include "engine/result.h"
#include "logic/video_list.h"

#include <QJsonObject>
#include <QString>

// Turns the engine's information record into the listed videos: a collection gives one item per entry
// that is not null, numbered by its position; a single video gives one item. Fails with a sentence
// when the record cannot be read as either.
Result<VideoListPtr> videos_from_listing(const QJsonObject& info, const QString& pasted_link);

// The watch-page address of a video identifier, the identifier inserted as it is.
QString watch_page_address(const QString& id);
