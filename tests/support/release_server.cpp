#include "release_server.h"

#include <QSslConfiguration>
#include <QSslSocket>
#include <QTcpServer>
#include <QTimer>
#include <QUrl>
#include <optional>

namespace {

// Beyond this a request is not one that the updater sends.
constexpr qsizetype request_limit = 64 * 1024;
// How much of an endless answer waits in the socket's buffer at a time.
constexpr qint64 endless_buffer = 256 * 1024;

QByteArray reason_phrase(int status)
{
    switch (status) {
    case 302:
        return "Found";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 500:
        return "Internal Server Error";
    case 502:
        return "Bad Gateway";
    case 503:
        return "Service Unavailable";
    default:
        return "Unknown";
    }
}

QByteArray head(int status, const QList<QByteArray>& fields)
{
    QByteArray text = "HTTP/1.1 " + QByteArray::number(status) + ' ' + reason_phrase(status) + "\r\n";
    for (const QByteArray& field : fields)
        text += field + "\r\n";
    return text + "Connection: close\r\n\r\n";
}

QByteArray length_field(qint64 length)
{
    return "Content-Length: " + QByteArray::number(length);
}

// One connection: reads a request, answers it as the table says and closes. It lives as long as its
// socket is open.
class Connection : public QObject {
public:
    Connection(QTcpSocket* socket, std::shared_ptr<ReleaseServer::Table> table, QObject* parent)
        : QObject(parent), socket_(socket), table_(std::move(table))
    {
        socket_->setParent(this);
        connect(socket_, &QTcpSocket::readyRead, this, &Connection::read);
        connect(socket_, &QTcpSocket::disconnected, this, &QObject::deleteLater);
        // A client that gives up is what several of the answers are for.
        connect(socket_, &QTcpSocket::errorOccurred, this, [this] {
            socket_->abort();
            deleteLater();
        });
        connect(socket_, &QTcpSocket::bytesWritten, this, [this] {
            if (!endless_.isEmpty())
                fill_endless();
        });
    }

private:
    void read()
    {
        request_ += socket_->readAll();
        if (answered_)
            return;
        const qsizetype end = request_.indexOf("\r\n\r\n");
        if (end < 0) {
            if (request_.size() > request_limit)
                close();
            return;
        }
        answered_ = true;
        // "GET /good/yt-dlp HTTP/1.1"
        const QList<QByteArray> request_line = request_.left(request_.indexOf("\r\n")).split(' ');
        const QString path = request_line.size() == 3 && request_line[0] == "GET"
                                 ? QUrl::fromPercentEncoding(request_line[1].split('?').first())
                                 : QString();
        std::optional<ReleaseServer::Answer> answer;
        {
            QMutexLocker lock(&table_->mutex);
            if (const auto found = table_->answers.constFind(path); found != table_->answers.cend())
                answer = *found;
        }
        if (!answer)
            not_found();
        else
            respond(*answer);
    }

    void not_found()
    {
        const QByteArray page = "<html><body><h1>404 Not Found</h1></body></html>\n";
        socket_->write(head(404, {"Content-Type: text/html", length_field(page.size())}) + page);
        close();
    }

    void respond(const ReleaseServer::Answer& answer)
    {
        using Mode = ReleaseServer::Mode;
        const QByteArray& body = answer.body;
        const QByteArray binary = "Content-Type: application/octet-stream";
        switch (answer.mode) {
        case Mode::whole:
            socket_->write(head(200, {binary, length_field(body.size())}) + body);
            break;
        case Mode::cut:
            socket_->write(head(200, {binary, length_field(body.size())}) + body.left(body.size() / 2));
            break;
        case Mode::trickle:
            socket_->write(head(200, {binary, length_field(body.size())}));
            trickle_ = body;
            trickle_timer_ = new QTimer(this);
            connect(trickle_timer_, &QTimer::timeout, this, &Connection::trickle);
            trickle_timer_->start(100);
            return;
        case Mode::endless:
            endless_ = body.isEmpty() ? QByteArray("\n") : body;
            socket_->write(head(200, {binary}));
            fill_endless();
            return;
        case Mode::huge:
            socket_->write(head(200, {binary, length_field(qint64(4) * 1024 * 1024 * 1024)}) + body);
            break;
        case Mode::raw:
            socket_->write(body);
            break;
        case Mode::redirect:
            socket_->write(head(302, {"Location: " + body.trimmed().split('\n').value(0), length_field(0)}));
            break;
        case Mode::status: {
            const int status = body.trimmed().toInt();
            const QByteArray page = "<html><body><h1>" + QByteArray::number(status) + ' ' +
                                    reason_phrase(status) + "</h1></body></html>\n";
            socket_->write(head(status, {"Content-Type: text/html", length_field(page.size())}) + page);
            break;
        }
        }
        close();
    }

    void trickle()
    {
        if (socket_->state() != QAbstractSocket::ConnectedState) {
            trickle_timer_->stop();
            return;
        }
        if (sent_ >= trickle_.size()) {
            trickle_timer_->stop();
            close();
            return;
        }
        socket_->write(trickle_.mid(sent_++, 1));
    }

    void fill_endless()
    {
        while (socket_->state() == QAbstractSocket::ConnectedState &&
               socket_->bytesToWrite() < endless_buffer)
            socket_->write(endless_);
    }

    // Closes once what was written has gone out.
    void close()
    {
        endless_.clear();
        socket_->disconnectFromHost();
    }

    QTcpSocket* socket_;
    std::shared_ptr<ReleaseServer::Table> table_;
    QByteArray request_;
    bool answered_ = false;
    QByteArray trickle_;
    qsizetype sent_ = 0;
    QTimer* trickle_timer_ = nullptr;
    QByteArray endless_;
};

} // namespace

// Accepts connections in the server's thread; a TLS one gets its handshake first.
class ReleaseServer::Listener : public QTcpServer {
public:
    Listener(std::shared_ptr<Table> table, const QSslCertificate& certificate, const QSslKey& key)
        : table_(std::move(table)), certificate_(certificate), key_(key)
    {}

protected:
    void incomingConnection(qintptr descriptor) override
    {
        QTcpSocket* socket = nullptr;
        if (certificate_.isNull()) {
            socket = new QTcpSocket;
            socket->setSocketDescriptor(descriptor);
        } else {
            auto* tls = new QSslSocket;
            tls->setSocketDescriptor(descriptor);
            tls->setLocalCertificate(certificate_);
            tls->setPrivateKey(key_);
            tls->setPeerVerifyMode(QSslSocket::VerifyNone);
            tls->startServerEncryption();
            socket = tls;
        }
        new Connection(socket, table_, this);
    }

private:
    std::shared_ptr<Table> table_;
    QSslCertificate certificate_;
    QSslKey key_;
};

ReleaseServer::ReleaseServer() : table_(std::make_shared<Table>()) {}

ReleaseServer::~ReleaseServer()
{
    if (listener_) {
        // Deleted in its own thread, with every connection it holds.
        QMetaObject::invokeMethod(
            listener_, [listener = listener_] { delete listener; }, Qt::BlockingQueuedConnection);
    }
    thread_.quit();
    thread_.wait();
}

bool ReleaseServer::start()
{
    return listen(QSslCertificate(), QSslKey(), 0);
}

bool ReleaseServer::start_tls(const QSslCertificate& certificate, const QSslKey& key)
{
    if (certificate.isNull() || key.isNull()) {
        error_ = QStringLiteral("no certificate or no key for TLS");
        return false;
    }
#ifdef Q_OS_WIN
    // "TLS-PORT:PLAIN-PORT": the front takes TLS on the first and passes each connection on to the
    // second.
    const QStringList front = qEnvironmentVariable("PELLIVANT_TLS_FRONT").split(u':');
    if (front.size() == 2) {
        if (!listen(QSslCertificate(), QSslKey(), front[1].toInt()))
            return false;
        port_ = front[0].toInt();
        return true;
    }
#endif
    return listen(certificate, key, 0);
}

bool ReleaseServer::listen(const QSslCertificate& certificate, const QSslKey& key, int port)
{
    if (listener_) {
        error_ = QStringLiteral("the server runs already");
        return false;
    }
    listener_ = new Listener(table_, certificate, key);
    listener_->moveToThread(&thread_);
    thread_.start();
    bool listening = false;
    QMetaObject::invokeMethod(
        listener_,
        [&] {
            listening = listener_->listen(QHostAddress::LocalHost, quint16(port));
            if (listening)
                port_ = listener_->serverPort();
            else
                error_ = listener_->errorString();
        },
        Qt::BlockingQueuedConnection);
    return listening;
}

void ReleaseServer::serve(const QString& path, const QByteArray& body, Mode mode)
{
    QMutexLocker lock(&table_->mutex);
    table_->answers.insert(path, {body, mode});
}
