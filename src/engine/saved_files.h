#pragma once

#include "engine/result.h"

#include <QMultiHash>
#include <QSet>
#include <QString>
#include <QStringList>
#include <optional>

// Which file of a save folder holds which video. A finished file carries its video's page address in
// the extended attribute user.xdg.origin.url, the attribute that web browsers and yt-dlp's --xattrs
// write for a download's source. A file without it (made elsewhere, copied in by hand, or on a file
// system that keeps no attributes, such as FAT32 or exFAT) belongs to no video: it is never taken
// for one and never overwritten.

// The page address yt-dlp reports for the video a link names, as far as the link alone tells: the
// service's watch address for the service's video links, else the link itself.
QString page_address_of_link(const QString& link);

// The hidden folder inside the save folder where yt-dlp works on the video of this page: its partial
// files stay apart from every other video's, and a download that was cut off is continued there by
// the same video only. Removed once the video is saved.
QString partial_folder_name(const QString& page);

// A downloaded file's name as the save folder gets it: bidirectional control characters, which can
// make a name read as another, are removed, and so are leading dots, which hide a file, with the blanks
// between and after them. Nothing else changes; a name left empty becomes "_" (yt-dlp names a video
// whose title holds nothing else by its id, so only a name made elsewhere comes to that).
QString visible_file_name(const QString& name);

// Whether c is a bidirectional embedding or override (U+202A to U+202E) or isolate (U+2066 to U+2069):
// each reorders the text that follows it.
constexpr bool is_bidi_reordering(char16_t c)
{
    return (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

// Whether c is one of the bidirectional control characters that a file name leaves out: those, and the
// marks (U+061C, U+200E, U+200F), which move the blanks, digits and punctuation beside them.
constexpr bool is_bidi_control(char16_t c)
{
    return is_bidi_reordering(c) || c == 0x061C || c == 0x200E || c == 0x200F;
}

// The page address stored with the file, or nothing where none is (or the file system keeps none).
std::optional<QString> recorded_page(const QString& file);
// Stores the page address with the file; fails where the file system keeps no extended attributes.
Result<void> record_page(const QString& file, const QString& page);

// The files directly in folder that carry a recorded page, by page. Reading it costs one directory
// listing and one attribute read per file, so a batch reads each folder once.
QMultiHash<QString, QString> files_by_page(const QString& folder);
// The same for the files of folder whose names known does not hold yet, added to index; known then
// holds the name of every file there. Reading a folder again costs its listing and the new files only.
void add_files_by_page(const QString& folder, QMultiHash<QString, QString>& index, QSet<QString>& known);

// Of the files that index names for pages, one that still holds one of them in the kind asked for: an
// audio file of extension audio_extension when audio is true, else any other file.
std::optional<QString> file_holding(const QMultiHash<QString, QString>& index, const QStringList& pages,
                                    bool audio, const QString& audio_extension);

// Moves file into folder under its visible name "Title.ext", or "Title (2).ext", "Title (3).ext" and so
// on where a name is taken. Whether a name is taken is asked of the folder's file system, so a file
// system that ignores case finds "intro.mp4" taken by "Intro.mp4". Never replaces a file. The path
// the file got, or why it could not be moved.
Result<QString> move_to_free_name(const QString& file, const QString& folder);
