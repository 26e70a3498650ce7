#pragma once

#include <QString>

class VideoList;

struct CsvImportResult {
    qsizetype accepted = 0;
    QString error; // empty on success
};

// Reads the file and appends every accepted record to list, in file order. On a failure the
// reading stops; what was appended before stays. error is the description only (the caller adds
// "Failed to load CSV: ").
//
// A record is accepted when its link points to the service. Columns are found by header name, the
// first of each group whose cell is present and not empty counting:
//   link:  "videoUrl", "url", "URL", "link"  (none: the record is skipped)
//   title: "title", "Title", "name"          (none: "Unknown")
//   num:   "#", "num", "position"            (none: the count of items accepted before, plus 1)
CsvImportResult import_csv(const QString& path, VideoList& list);
