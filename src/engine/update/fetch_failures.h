#pragma once

#include <QString>
#include <QUrl>

class QNetworkReply;

// The sentences for a download that went wrong, naming the host and the proxy in between.

// "github.com", "127.0.0.1:8443", "[::1]:8443"
QString host_of(const QUrl& url);

// A sentence's start for a request that got no usable answer, naming the host that failed, or the
// proxy in between.
QString connection_failure(const QUrl& url, const QNetworkReply& reply, const QString& certificate_error);

// The sentence for a body that ended before all of it came (length -1: the server named none).
QString broke_off(const QUrl& url, qint64 size, qint64 length, const QString& why);
