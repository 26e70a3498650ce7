#pragma once

#include <QElapsedTimer>
#include <QJsonObject>
#include <QString>
#include <chrono>
#include <functional>
#include <optional>

// Watches one video's download for data that stops coming. A server that stops sending in the middle
// of a file would otherwise hold the batch for yt-dlp's socket timeout and its retries, minutes on end,
// and Stop could not end it. Only the transfer of a file is watched: from its first "downloading"
// report to its "finished" one. The extraction before it and the post-processing after it (FFmpeg,
// which may take minutes) report nothing and are left alone.
class DownloadWatch {
public:
    // stop_requested tells whether the user has asked the batch to stop; it may be empty.
    explicit DownloadWatch(std::function<bool()> stop_requested);

    // Each progress report of the download, as yt-dlp gives it.
    void saw(const QJsonObject& report);
    // Why the download is to be ended now; nothing while it may go on.
    std::optional<QString> verdict() const;

    // How long a reader may wait for the engine before it asks for the verdict again.
    static constexpr std::chrono::milliseconds wake_interval{250};
    // The silence that ends a download (yt-dlp's own socket timeout is 20 seconds, after which it tries
    // again ten times), and the shorter one that ends it once Stop was pressed.
    static constexpr std::chrono::milliseconds stall_limit{30 * 1000};
    static constexpr std::chrono::milliseconds stall_at_stop_limit{2 * 1000};
    // Limits in place of those two, for later downloads; tests make them short.
    static void set_time_limits(std::chrono::milliseconds stall, std::chrono::milliseconds stall_at_stop);

private:
    std::function<bool()> stop_requested_;
    // Running from the last report while a file is being transferred; invalid otherwise.
    QElapsedTimer since_data_;
};
