#pragma once

// A local stand-in for yt-dlp's release page on 127.0.0.1, for the engine update's tests: a thread of
// the test's own process answers GET requests from a table of paths, over plain HTTP or over TLS, until
// the object goes. The same on Linux and on Windows.
#include <QByteArray>
#include <QHash>
#include <QMutex>
#include <QSslCertificate>
#include <QSslKey>
#include <QString>
#include <QThread>
#include <memory>

class ReleaseServer {
public:
    // How a path is answered.
    enum class Mode {
        whole,    // "200 OK" with the body and its length
        cut,      // announces the body's full length but sends only its first half, then closes (a
                  // download that breaks off)
        trickle,  // announces the body's length and sends it one byte every 0.1 s
        endless,  // sends the body over and over, without a length, until the client gives up
        huge,     // announces a length of 4 GB, sends the body and closes
        raw,      // sends the body's bytes as they are, in place of an HTTP answer, then closes
        redirect, // "302 Found" with the body as the Location
        status,   // the body (a number) as the status code, as a failing server answers
    };

    ReleaseServer();
    ~ReleaseServer();
    ReleaseServer(const ReleaseServer&) = delete;
    ReleaseServer& operator=(const ReleaseServer&) = delete;

    // Listens on a free port of 127.0.0.1, in plain HTTP; false, with error() set, when it cannot.
    bool start();
    // The same over TLS with this certificate and key. Under Wine, whose Schannel cannot take the
    // server's side of a handshake, a TLS front on the Linux side (tls_front.py, which CTest starts
    // around the test) does the TLS, and this server answers what it passes on in plain HTTP.
    bool start_tls(const QSslCertificate& certificate, const QSslKey& key);
    QString error() const { return error_; }
    int port() const { return port_; }

    // Answers GET path (which starts with "/", a query ignored) with body as mode says; any other path
    // gets "404 Not Found". May come before or after start().
    void serve(const QString& path, const QByteArray& body, Mode mode = Mode::whole);

    // Its table, for the thread that answers.
    struct Answer {
        QByteArray body;
        Mode mode = Mode::whole;
    };
    struct Table {
        QMutex mutex;
        QHash<QString, Answer> answers;
    };

private:
    bool listen(const QSslCertificate& certificate, const QSslKey& key, int port);

    std::shared_ptr<Table> table_;
    QThread thread_;
    class Listener;
    Listener* listener_ = nullptr;
    int port_ = 0;
    QString error_;
};
