#pragma once

#include <QElapsedTimer>
#include <QString>
#include <QTimer>
#include <QUrl>
#include <chrono>
#include <optional>

// The limits every download of the update keeps, each with the sentence that ends a download which
// went past it.

// No single read waits longer than this.
constexpr int idle_timeout_ms = 60'000;

// The start deadline and the rate floor, in one timer: a download may take its grace (the first
// minute) for anything, its start included; after that, on average, it has to keep up with the floor.
// The timer goes off at the moment the bytes received so far no longer cover the time taken. A timer,
// not a read timeout, because a server can keep every single read short and still send nothing
// useful, in its headers too. The clock starts with this object.
class PaceLimit {
public:
    PaceLimit(std::chrono::milliseconds grace, double bytes_per_second);

    // Sets the timer for when received bytes no longer cover the time taken.
    void arm(qint64 received);
    QTimer& timer() { return timer_; }
    QString too_slow(const QUrl& url, qint64 received) const;

private:
    std::chrono::milliseconds grace_;
    double floor_;
    QElapsedTimer clock_;
    QTimer timer_;
};

// A checksum list is about 2 KB and a release file about 3 MB (Windows: 18 MB): far more than its cap
// is not what it claims to be. what names it in the sentence ("a checksum list").
struct SizeCap {
    qint64 bytes;
    QString what;

    // Refuses a download whose announced length is over the cap, before its body comes.
    std::optional<QString> refuse_length(const QUrl& url, qint64 length) const;
    // Refuses a download whose body has gone past the cap.
    std::optional<QString> refuse_received(const QUrl& url, qint64 received) const;
};

// The redirects a download may follow: at most max_redirects, each to HTTPS (to HTTP too when the
// first address was HTTP itself).
class Redirects {
public:
    static constexpr int max_redirects = 10;

    explicit Redirects(const QUrl& first);
    // Where the redirect from `from` to location leads; an UpdateError when it may not be followed.
    QUrl follow(const QUrl& from, const QByteArray& location);

private:
    QUrl first_;
    bool http_allowed_;
    int followed_ = 0;
};
