#pragma once

#include "media_engine.h"

#include <QByteArray>
#include <QStringList>

// yt-dlp's arguments for a flat listing; the link comes last, after "--", so it is never an option.
QStringList listing_arguments(const QString& url);

// What a finished listing means. answer is yt-dlp's standard output; succeeded says whether it exited
// normally with code 0; failure describes the run for the case that there is no answer.
ListingOutcome interpret_listing(const QByteArray& answer, bool succeeded, const QString& failure);
