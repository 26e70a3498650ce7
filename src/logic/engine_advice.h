#pragma once

#include <QDate>
#include <QString>

// How old a yt-dlp may be before a failure on the service's own links reminds the user that the
// service usually needs a current one.
constexpr int outdated_yt_dlp_days = 90;

// The failure's description, followed by that reminder when url is a link of the service itself (its
// host is the service's web domain, a subdomain of it, or its short-link domain) and yt_dlp_version
// dates from more than outdated_yt_dlp_days before today.
QString with_engine_advice(const QString& description, const QString& url, const QString& yt_dlp_version,
                           const QDate& today);
