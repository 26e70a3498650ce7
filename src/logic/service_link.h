#pragma once

#include <QStringView>
#include <string_view>

// The YouTube service's web domain and its short-link domain. A link points to the service when it
// contains either text anywhere, compared case-sensitively; the link is not otherwise parsed.
inline constexpr std::string_view service_web_domain = "youtube.com";
inline constexpr std::string_view service_short_domain = "youtu.be";

bool points_to_service(QStringView link);
bool points_to_service(std::string_view utf8_link);
