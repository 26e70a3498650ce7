/*
 * Looks for either service domain as a plain substring, for Qt text and for UTF-8 bytes alike.
 */
#include "logic/service_link.h"

#include <QLatin1StringView>

bool points_to_service(QStringView link)
{
    // The views wrap the shared ASCII constants without copying, so both overloads test the same
    // domains.
    const QLatin1StringView web(service_web_domain.data(), qsizetype(service_web_domain.size()));
    const QLatin1StringView short_link(service_short_domain.data(), qsizetype(service_short_domain.size()));
    return link.contains(web, Qt::CaseSensitive) || link.contains(short_link, Qt::CaseSensitive);
}

bool points_to_service(std::string_view utf8_link)
{
    return utf8_link.find(service_web_domain) != std::string_view::npos ||
           utf8_link.find(service_short_domain) != std::string_view::npos;
}
