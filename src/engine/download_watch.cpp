#include "engine/download_watch.h"

#include <atomic>

namespace {

// yt-dlp reports each block of data it receives, so even a slow connection reports within seconds.
std::atomic<qint64> stall_limit_ms{DownloadWatch::stall_limit.count()};
std::atomic<qint64> stall_at_stop_limit_ms{DownloadWatch::stall_at_stop_limit.count()};

} // namespace

DownloadWatch::DownloadWatch(std::function<bool()> stop_requested)
    : stop_requested_(std::move(stop_requested))
{}

void DownloadWatch::saw(const QJsonObject& report)
{
    // "finished" ends the file's transfer, "error" its attempt; the next file starts with "downloading".
    if (report.value(u"status").toString() == u"downloading")
        since_data_.start();
    else
        since_data_.invalidate();
}

std::optional<QString> DownloadWatch::verdict() const
{
    if (!since_data_.isValid())
        return std::nullopt;
    const qint64 silent_ms = since_data_.elapsed();
    const qint64 stall_ms = stall_limit_ms.load();
    if (silent_ms >= stall_ms) {
        return QStringLiteral("the download stalled: no data came for %1 seconds")
            .arg(QString::number(double(stall_ms) / 1000.0));
    }
    if (silent_ms >= stall_at_stop_limit_ms.load() && stop_requested_ && stop_requested_())
        return QStringLiteral("the download was stopped while no data came");
    return std::nullopt;
}

void DownloadWatch::set_time_limits(std::chrono::milliseconds stall, std::chrono::milliseconds stall_at_stop)
{
    stall_limit_ms = stall.count();
    stall_at_stop_limit_ms = stall_at_stop.count();
}
