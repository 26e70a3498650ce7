#pragma once

#include "engine/update/fetch_limits.h"
#include "engine/update/update_step.h"

#include <QByteArray>
#include <QNetworkAccessManager>
#include <QUrl>

class QIODevice;

// A download as it came: the address it came from after its redirects, its SHA-256 (hex), the bytes
// that came and the length the server named (-1: none).
struct FetchedFile {
    QUrl url;
    QByteArray checksum;
    qint64 size = 0;
    qint64 length = -1;
};

// The update's downloads over HTTP: each follows its redirects (HTTPS only, unless the address itself
// is HTTP), keeps its limits (fetch_limits.h), and goes through the proxy the system names.
class Fetcher {
public:
    explicit Fetcher(const UpdateContext& context);

    // Copies url into sink, at most cap's bytes, within the start deadline and above the rate floor;
    // show_progress reports the bytes as they come. An UpdateError with the sentence saying why not.
    FetchedFile fetch(const QUrl& url, QIODevice& sink, const SizeCap& cap, bool show_progress);

private:
    const UpdateContext& context_;
    QNetworkAccessManager network_;
};

// Lets every download go through the system's proxy settings and trust the certificates named by
// SSL_CERT_FILE too, as OpenSSL and Python do.
void use_system_network_settings();
