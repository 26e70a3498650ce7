/*
 * Turns an engine report into the one line shown for it, choosing by its status and cleaning each
 * text before it goes in.
 */
#include "logic/progress_text.h"

#include "engine/engine.h"

QString clean_engine_text(const QString& text)
{
    return without_terminal_codes(text).trimmed();
}

std::optional<QString> progress_line_for(const QJsonObject& report)
{
    const QString status = report.value(QLatin1StringView("status")).toString();
    if (status == u"finished")
        return QStringLiteral("Processing...");
    if (status != u"downloading")
        return std::nullopt;

    bool readable = true;
    const auto text = [&](QLatin1StringView key, const QString& fallback) {
        const QJsonValue value = report.value(key);
        // A missing key takes the fallback, but a null one is present and not a string, so it
        // makes the whole report unreadable.
        if (value.isUndefined())
            return fallback;
        if (!value.isString()) {
            readable = false;
            return QString();
        }
        return clean_engine_text(value.toString());
    };
    const QString percent = text(QLatin1StringView("_percent_str"), QStringLiteral("0%"));
    const QString speed = text(QLatin1StringView("_speed_str"), QStringLiteral("N/A"));
    const QString eta = text(QLatin1StringView("_eta_str"), QStringLiteral("N/A"));
    if (!readable)
        return std::nullopt;
    // The three texts go in with one call, so a "%1" inside one of them is not replaced in turn.
    return QStringLiteral("Progress: %1 | Speed: %2 | ETA: %3").arg(percent, speed, eta);
}
