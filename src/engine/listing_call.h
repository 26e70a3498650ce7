#pragma once

#include "engine/engine_arguments.h"
#include "engine/media_engine.h"

#include <QByteArray>
#include <QStringList>

// What a finished listing means. answer is yt-dlp's standard output; succeeded says whether it exited
// normally with code 0; failure describes the run for the case that there is no answer.
ListingOutcome interpret_listing(const QByteArray& answer, bool succeeded, const QString& failure);
