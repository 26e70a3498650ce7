#include "engine/update/fetch_failures.h"

#include "engine/readable_text.h"
#include "engine/update/fetch_limits.h"

#include <QNetworkProxyFactory>
#include <QNetworkReply>

namespace {

// The proxy the system settings name for url, as "host:port"; empty for a direct connection.
QString proxy_for(const QUrl& url)
{
    const QList<QNetworkProxy> proxies = QNetworkProxyFactory::systemProxyForQuery(QNetworkProxyQuery(url));
    if (proxies.isEmpty() || proxies.first().type() == QNetworkProxy::NoProxy ||
        proxies.first().type() == QNetworkProxy::DefaultProxy)
        return {};
    return QStringLiteral("%1:%2").arg(proxies.first().hostName()).arg(proxies.first().port());
}

} // namespace

QString host_of(const QUrl& url)
{
    const QString host = url.host().contains(u':') ? u'[' + url.host() + u']' : url.host();
    return url.port() >= 0 ? QStringLiteral("%1:%2").arg(host).arg(url.port()) : host;
}

QString connection_failure(const QUrl& url, const QNetworkReply& reply, const QString& certificate_error)
{
    const QString proxy = proxy_for(url);
    const QString where =
        proxy.isEmpty() ? host_of(url) : QStringLiteral("%1 through the proxy %2").arg(host_of(url), proxy);
    QString reason;
    switch (reply.error()) {
    case QNetworkReply::ConnectionRefusedError:
    case QNetworkReply::ProxyConnectionRefusedError:
        reason = QStringLiteral("the connection was refused");
        break;
    case QNetworkReply::HostNotFoundError:
    case QNetworkReply::ProxyNotFoundError:
        reason = QStringLiteral("its name could not be resolved");
        break;
    case QNetworkReply::TimeoutError:
    case QNetworkReply::ProxyTimeoutError:
    case QNetworkReply::OperationCanceledError:
        reason = QStringLiteral("nothing came for %1 seconds").arg(idle_timeout_ms / 1000);
        break;
    case QNetworkReply::SslHandshakeFailedError:
        reason =
            certificate_error.isEmpty()
                ? QStringLiteral("the secure connection failed: %1").arg(quoted(reply.errorString()))
                : QStringLiteral("its certificate could not be verified: %1").arg(quoted(certificate_error));
        break;
    case QNetworkReply::RemoteHostClosedError:
    case QNetworkReply::ProxyConnectionClosedError:
        reason = QStringLiteral("the server closed the connection without answering");
        break;
    case QNetworkReply::ProtocolFailure:
    case QNetworkReply::ProtocolUnknownError:
    case QNetworkReply::UnknownServerError:
        return QStringLiteral("%1 does not answer as a web server does (%2)")
            .arg(where, quoted(reply.errorString()));
    default:
        reason = quoted(reply.errorString());
    }
    return QStringLiteral("Could not reach %1 (%2)").arg(where, reason);
}

QString broke_off(const QUrl& url, qint64 size, qint64 length, const QString& why)
{
    const QString total = length >= 0 ? QStringLiteral(" of ") + thousands(length) : QString();
    return QStringLiteral("The download of %1 broke off after %2%3 bytes (%4)")
        .arg(url.toString(), thousands(size), total, why);
}
