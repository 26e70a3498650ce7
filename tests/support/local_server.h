#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>

// Ends the calling test case as skipped on Windows, where none of what the end-to-end cases run on can
// be had; elsewhere does nothing.
#ifdef Q_OS_WIN
#define SKIP_END_TO_END_ON_WINDOWS()                                                                         \
    QSKIP("end-to-end with the real yt-dlp and FFmpeg against a local Python server: no Windows yt-dlp "     \
          "or Python can be had here (on Windows the engine runs on a stand-in in test_engine_process, "     \
          "test_shutdown and test_engine_windows)")
#else
#define SKIP_END_TO_END_ON_WINDOWS()                                                                         \
    do {                                                                                                     \
    } while (false)
#endif

// The bytes the local server sends for the fixture clip with "variant=K" in its link: the clip followed
// by an ISO media "free" box that names the variant.
QByteArray clip_variant(const QByteArray& clip, const QString& variant);

// The local stand-in for the video service (local_media_server.py) on 127.0.0.1, for end-to-end
// tests; it stops when the object goes.
class LocalServer {
public:
    LocalServer() = default;
    ~LocalServer();
    LocalServer(const LocalServer&) = delete;
    LocalServer& operator=(const LocalServer&) = delete;

    // Starts the server with the system's python3 and waits for its port. False, with error() set,
    // when it could not.
    bool start();
    QString error() const { return error_; }

    // "http://127.0.0.1:PORT" followed by path, which starts with "/" and may carry a query.
    QString url(const QString& path) const;
    int port() const { return port_; }

    // Every request target (path and query) the server has received, oldest first.
    QStringList requests() const;
    // How many requests asked for path, query ignored.
    int request_count(const QString& path) const;

private:
    QProcess process_;
    QTemporaryDir log_dir_;
    int port_ = 0;
    QString error_;
};
