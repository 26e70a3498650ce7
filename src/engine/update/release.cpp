/*
 * Finds out what the release file should hash to before that file is downloaded. find_release()
 * fetches the checksum list into memory, picks the checksum for release_file_name() and returns it
 * with the two addresses. fetch_file() then downloads the file itself and leaves the comparison of
 * checksums to its caller.
 */
#include "engine/update/release.h"

#include <QBuffer>
#include <QRegularExpression>
#include <QSet>

namespace {

const QString sums_file = QStringLiteral("SHA2-256SUMS");

// A real checksum list is about 2 KB and a release file about 3 MB (Windows: 18 MB); far more than
// that is not yt-dlp.
constexpr qint64 sums_limit = 64 * 1024;
constexpr qint64 release_limit = 32 * 1024 * 1024;

} // namespace

FetchedFile Release::fetch_file(Fetcher& fetcher, QIODevice& sink) const
{
    return fetcher.fetch(file_url, sink, SizeCap{release_limit, QStringLiteral("a yt-dlp release")}, true);
}

Release find_release(Fetcher& fetcher, const QUrl& release_url)
{
    QByteArray text;
    QBuffer buffer(&text);
    buffer.open(QIODevice::WriteOnly);
    // Needs the closing "/": resolved against /a/b/ the name gives /a/b/SHA2-256SUMS, against /a/b
    // it would give /a/SHA2-256SUMS.
    const QUrl url = release_url.resolved(QUrl(sums_file));
    const QUrl final_url =
        fetcher.fetch(url, buffer, SizeCap{sums_limit, QStringLiteral("a checksum list")}, false).url;
    static const QRegularExpression line_pattern(QStringLiteral("^([0-9a-fA-F]{64}) [ *](.+)$"));
    // A set, so that a checksum listed twice, even in different letter case, counts once. Lower
    // case also matches the hex that Transfer produces.
    QSet<QByteArray> found;
    for (QByteArray line : text.split('\n')) {
        if (line.endsWith('\r'))
            line.chop(1);
        const QRegularExpressionMatch match = line_pattern.match(QString::fromUtf8(line));
        if (match.hasMatch() && match.captured(2) == release_file_name())
            found.insert(match.captured(1).toLower().toLatin1());
    }
    if (found.size() == 1)
        return {release_url.resolved(QUrl(release_file_name())), final_url, *found.begin()};
    if (!found.isEmpty()) {
        throw UpdateError{QStringLiteral("The checksum list %1 gives %2 %3 different checksums")
                              .arg(final_url.toString(), release_file_name())
                              .arg(found.size())};
    }
    // Looked at only after no line matched, to give a more helpful reason than a missing line.
    if (text.trimmed().startsWith('<')) {
        throw UpdateError{
            QStringLiteral("%1 is a web page, not a checksum list (a network that wants a sign-in "
                           "first answers like that)")
                .arg(final_url.toString())};
    }
    throw UpdateError{QStringLiteral("The checksum list %1 has no line for %2")
                          .arg(final_url.toString(), release_file_name())};
}
