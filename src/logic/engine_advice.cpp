/*
 * Adds a version reminder to a failure description when the link's host belongs to the service and
 * the yt-dlp version dates from too long ago; otherwise the description comes back unchanged.
 */
#include "logic/engine_advice.h"

#include "engine/engine.h"
#include "logic/service_link.h"

#include <QUrl>

namespace {

bool is_service_host(const QString& link)
{
    const QString host = QUrl(link.trimmed()).host().toLower();
    const QString web = QString::fromLatin1(service_web_domain.data(), qsizetype(service_web_domain.size()));
    const QString short_links =
        QString::fromLatin1(service_short_domain.data(), qsizetype(service_short_domain.size()));
    // The dot before the domain keeps a host that merely ends in the same letters from counting as
    // a subdomain.
    return host == web || host.endsWith(u'.' + web) || host == short_links;
}

} // namespace

QString with_engine_advice(const QString& description, const QString& url, const QString& yt_dlp_version,
                           const QDate& today)
{
    const QDate released = yt_dlp_release_date(yt_dlp_version);
    if (!is_service_host(url) || !released.isValid() || released.daysTo(today) <= outdated_yt_dlp_days)
        return description;
    return description +
           QStringLiteral(" (this yt-dlp is version %1; YouTube usually needs a current yt-dlp: see "
                          "\"A current yt-dlp\" in Pellivant's README)")
               .arg(yt_dlp_version);
}
