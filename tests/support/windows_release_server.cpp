/*
 * Answers HTTP requests on the loopback address from a table of paths, on a thread of its own and
 * one connection at a time. start() opens the socket and launches run(), which accepts a
 * connection, lets answer() read the request and reply, then closes it. serve() may add paths
 * while the thread runs, because a mutex guards the table.
 */
#include "windows_release_server.h"

#include <winsock2.h>
#include <ws2tcpip.h>

WindowsReleaseServer::~WindowsReleaseServer()
{
    if (listener_ != INVALID_SOCKET) {
        // Closing the listening socket ends the accepting thread's wait.
        closesocket(SOCKET(listener_));
        listener_ = INVALID_SOCKET;
    }
    // The thread uses this object's members, so it must end before they go; it is not joinable
    // when start() never got as far as launching it.
    if (thread_.joinable())
        thread_.join();
}

bool WindowsReleaseServer::start()
{
    WSADATA data;
    if (WSAStartup(MAKEWORD(2, 2), &data) != 0)
        return false;
    const SOCKET listener = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (listener == INVALID_SOCKET)
        return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the system pick a free one, which getsockname() below writes back into address.
    address.sin_port = 0;
    int size = sizeof address;
    if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(listener, 16) != 0 ||
        getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
        closesocket(listener);
        return false;
    }
    // Set before the thread starts, because run() reads listener_ at once.
    listener_ = listener;
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { run(); });
    return true;
}

void WindowsReleaseServer::serve(const QString& path, const QByteArray& body, bool cut)
{
    QMutexLocker lock(&mutex_);
    answers_.insert(path, {body, cut});
}

void WindowsReleaseServer::run()
{
    for (;;) {
        const SOCKET connection = accept(SOCKET(listener_), nullptr, nullptr);
        if (connection == INVALID_SOCKET)
            return;
        answer(connection);
        closesocket(connection);
    }
}

void WindowsReleaseServer::answer(quintptr connection)
{
    const SOCKET socket_handle = SOCKET(connection);
    QByteArray request;
    char buffer[4096];
    // A request may arrive in pieces, so reading goes on until the blank line that ends its
    // headers.
    while (!request.contains("\r\n\r\n")) {
        const int received = recv(socket_handle, buffer, sizeof buffer, 0);
        if (received <= 0)
            return;
        request.append(buffer, received);
    }
    const QList<QByteArray> words = request.left(request.indexOf("\r\n")).split(' ');
    const QString path = words.size() >= 2 ? QString::fromUtf8(words[1]) : QString();
    Answer found;
    bool known = false;
    {
        // Held just long enough to copy the answer, so a slow client does not block serve().
        QMutexLocker lock(&mutex_);
        known = answers_.contains(path);
        found = answers_.value(path);
    }
    QByteArray reply;
    if (!known) {
        const QByteArray body = "not here\n";
        reply = "HTTP/1.1 404 Not Found\r\nContent-Length: " + QByteArray::number(body.size()) +
                "\r\nConnection: close\r\n\r\n" + body;
    } else {
        // A cut body of 10 bytes announces 10 and sends 5.
        reply = "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: " +
                QByteArray::number(found.body.size()) + "\r\nConnection: close\r\n\r\n" +
                (found.cut ? found.body.left(found.body.size() / 2) : found.body);
    }
    for (qsizetype sent = 0; sent < reply.size();) {
        const int count = send(socket_handle, reply.constData() + sent, int(reply.size() - sent), 0);
        if (count <= 0)
            return;
        sent += count;
    }
    shutdown(socket_handle, SD_SEND);
}
