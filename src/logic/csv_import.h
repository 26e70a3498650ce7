#pragma once

#include "engine/result.h"

#include <QString>

class VideoList;

// Reads the file and appends every accepted record to list, in file order, and gives how many it
// accepted. On a failure the reading stops; what was appended before stays. The failure is the
// description only (the caller adds "Failed to load CSV: ").
//
// A record is accepted when its link points to the service. Columns are found by header name, the
// first of each group whose cell is present and not empty counting:
//   link:  "videoUrl", "url", "URL", "link"  (none: the record is skipped)
//   title: "title", "Title", "name"          (none: "Unknown")
//   num:   "#", "num", "position"            (none: the count of items accepted before, plus 1)
Result<qsizetype> import_csv(const QString& path, VideoList& list);
