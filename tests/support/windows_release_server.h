#pragma once

// Windows only: a local stand-in for yt-dlp's release page on 127.0.0.1, in the test's own process
// (the Linux tests' Python server cannot run where Windows programs run, and this Qt has no network
// module). It answers GET requests from a table of paths until the object goes.
#include <QByteArray>
#include <QHash>
#include <QMutex>
#include <QString>
#include <thread>

class WindowsReleaseServer {
public:
    WindowsReleaseServer() = default;
    ~WindowsReleaseServer();
    WindowsReleaseServer(const WindowsReleaseServer&) = delete;
    WindowsReleaseServer& operator=(const WindowsReleaseServer&) = delete;

    // Binds a free port; false when that fails.
    bool start();
    // Serves body at path (which starts with "/"). A cut answer announces the full length but sends
    // only the first half, then closes the connection. Paths not set answer "404 Not Found".
    void serve(const QString& path, const QByteArray& body, bool cut = false);
    int port() const { return port_; }

private:
    struct Answer {
        QByteArray body;
        bool cut = false;
    };
    void run();
    void answer(quintptr connection);

    quintptr listener_ = ~quintptr(0);
    int port_ = 0;
    std::thread thread_;
    QMutex mutex_;
    QHash<QString, Answer> answers_;
};
