#pragma once

#include "engine/update/release_fetch.h"

#include <QByteArray>
#include <QIODevice>
#include <QUrl>

// yt-dlp's release: its file in the release folder, and the checksum that the release's checksum list
// (SHA2-256SUMS) gives it.
struct Release {
    QUrl file_url;
    // The checksum list's address after its redirects, as it is named in messages.
    QUrl sums_url;
    // SHA-256 in lower-case hex.
    QByteArray checksum;

    // Downloads the release file into sink, with progress, within a release file's size.
    FetchedFile fetch_file(Fetcher& fetcher, QIODevice& sink) const;
};

// Reads the checksum list in release_url (a folder's address, ending in "/"); an UpdateError when it
// cannot be read or gives no single checksum for the release file.
Release find_release(Fetcher& fetcher, const QUrl& release_url);
