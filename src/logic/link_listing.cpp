/*
 * Builds a VideoList from the engine's parsed JSON record. videos_from_listing branches on the
 * "entries" key: without it the record is a single video, otherwise the array is walked in order.
 * title_of and entry_link pick what an item shows and links to, and both pass the value through
 * text_of, so a number in place of text still gives a usable string.
 */
#include "logic/link_listing.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace {

// A field's text; numbers and other values are written as text the way the engine would print them.
QString text_of(const QJsonValue& value)
{
    switch (value.type()) {
    case QJsonValue::String:
        return value.toString();
    case QJsonValue::Double: {
        const double number = value.toDouble();
        // A double that survives the round trip through qint64 is written as an integer, so 12.0
        // gives "12". 0.1 does not survive it and takes 17 significant digits, enough to read back
        // the same double.
        if (number == double(qint64(number)))
            return QString::number(qint64(number));
        return QString::number(number, 'g', 17);
    }
    case QJsonValue::Bool:
        return value.toBool() ? QStringLiteral("True") : QStringLiteral("False");
    case QJsonValue::Array:
        return QString::fromUtf8(QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact));
    case QJsonValue::Object:
        return QString::fromUtf8(QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact));
    default:
        return {};
    }
}

// A field has a value when it is present, not null and not empty text.
bool has_value(const QJsonObject& record, QLatin1StringView key)
{
    const QJsonValue value = record.value(key);
    if (value.isUndefined() || value.isNull())
        return false;
    // Only empty text counts as missing here: 0, false and an empty array are values.
    return !(value.isString() && value.toString().isEmpty());
}

QString title_of(const QJsonObject& record)
{
    const QJsonValue title = record.value(QLatin1StringView("title"));
    // An empty title stays empty; the placeholder is for a missing or null one.
    if (title.isUndefined() || title.isNull())
        return QStringLiteral("Unknown Title");
    return text_of(title);
}

std::optional<QString> entry_link(const QJsonObject& entry)
{
    // The order is the preference. The identifier comes last because an address has to be built
    // from it, and an entry with none of the three is still listed, without a link.
    if (has_value(entry, QLatin1StringView("url")))
        return text_of(entry.value(QLatin1StringView("url")));
    if (has_value(entry, QLatin1StringView("webpage_url")))
        return text_of(entry.value(QLatin1StringView("webpage_url")));
    if (has_value(entry, QLatin1StringView("id")))
        return watch_page_address(text_of(entry.value(QLatin1StringView("id"))));
    return std::nullopt;
}

} // namespace

QString watch_page_address(const QString& id)
{
    return QStringLiteral("https://www.youtube.com/watch?v=") + id;
}

Result<VideoListPtr> videos_from_listing(const QJsonObject& info, const QString& pasted_link)
{
    auto videos = std::make_shared<VideoList>();
    const QJsonValue entries = info.value(QLatin1StringView("entries"));
    if (entries.isUndefined()) {
        // Unlike entry_link, this does not look at "url"; the pasted link stands in, so a single
        // video always has a link value.
        const std::optional<QString> link =
            has_value(info, QLatin1StringView("webpage_url"))
                ? std::optional(text_of(info.value(QLatin1StringView("webpage_url"))))
                : std::optional(pasted_link);
        videos->append(VideoItem{QStringLiteral("1"), title_of(info), link});
        return videos;
    }
    // A null "entries" lands here, not in the single-video branch, because isUndefined is true
    // only for a missing key.
    if (!entries.isArray())
        return Failure(entries.isNull() ? QStringLiteral("the engine listed the collection's entries as null")
                                        : QStringLiteral("the engine's list of entries is not a list"));

    const QJsonArray all_entries = entries.toArray();
    for (qsizetype position = 0; position < all_entries.size(); ++position) {
        const QJsonValue entry = all_entries.at(position);
        if (entry.isNull())
            continue; // skipped, but its position still counts
        // One bad entry fails the whole call, and the videos appended so far are dropped with the
        // list.
        if (!entry.isObject())
            return Failure(
                QStringLiteral("entry %1 of the collection is not an information record").arg(position + 1));
        const QJsonObject record = entry.toObject();
        // For the entries A, null, B the numbers are "1" and "3", while B sits at index 1 of the
        // list.
        videos->append(VideoItem{QString::number(position + 1), title_of(record), entry_link(record)});
    }
    return videos;
}
