#include "engine/update/fetch_limits.h"

#include "engine/readable_text.h"
#include "engine/update/fetch_failures.h"
#include "engine/update/update_step.h"

#include <algorithm>

PaceLimit::PaceLimit(std::chrono::milliseconds grace, double bytes_per_second)
    : grace_(grace), floor_(bytes_per_second)
{
    clock_.start();
    timer_.setSingleShot(true);
}

void PaceLimit::arm(qint64 received)
{
    const double due_s =
        double(grace_.count()) / 1000 + double(received) / floor_ - double(clock_.elapsed()) / 1000;
    timer_.start(std::max(1, int(std::min(due_s * 1000, 2e9))));
}

QString PaceLimit::too_slow(const QUrl& url, qint64 received) const
{
    return QStringLiteral("The download of %1 was too slow: %2 bytes in %3 s, less than the %4 it needs to "
                          "end in reasonable time (try again later)")
        .arg(url.toString(), thousands(received))
        .arg(clock_.elapsed() / 1000)
        .arg(rate_text(floor_));
}

std::optional<QString> SizeCap::refuse_length(const QUrl& url, qint64 length) const
{
    if (length <= bytes)
        return std::nullopt;
    return QStringLiteral("%1 would be %2, more than the %3 that %4 can be")
        .arg(url.toString(), size_text(length), size_text(bytes), what);
}

std::optional<QString> SizeCap::refuse_received(const QUrl& url, qint64 received) const
{
    if (received <= bytes)
        return std::nullopt;
    return QStringLiteral("%1 sent more than %2, more than %3 can be")
        .arg(url.toString(), size_text(bytes), what);
}

Redirects::Redirects(const QUrl& first) : first_(first), http_allowed_(first.scheme() == u"http") {}

QUrl Redirects::follow(const QUrl& from, const QByteArray& location)
{
    const QUrl target = from.resolved(QUrl::fromEncoded(location));
    if (target.scheme() != u"https" && !(http_allowed_ && target.scheme() == u"http")) {
        throw UpdateError{QStringLiteral("%1 redirected %2 to %3, which is not HTTPS (the release is taken "
                                         "over HTTPS only)")
                              .arg(host_of(from), from.toString(), quoted(target.toString()))};
    }
    if (followed_ == max_redirects) {
        throw UpdateError{QStringLiteral("%1 redirected %2 more than %3 times (last to %4)")
                              .arg(host_of(first_), first_.toString())
                              .arg(max_redirects)
                              .arg(quoted(target.toString()))};
    }
    ++followed_;
    return target;
}
