#include "engine/turn_server.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QRandomGenerator>

namespace {

// How long a lane's turn program may take to connect once yt-dlp has said that the turn is due: the
// shell and the program start in far less, unless the run has broken.
constexpr int connect_limit_ms = 30'000;
constexpr int wake_ms = 200;

// The path as a word of yt-dlp's --exec command, which yt-dlp fills in as an output template (a
// literal "%" is "%%") and then hands to the shell (sh -c; on Windows cmd.exe /c); empty when it
// cannot be written there safely.
QString shell_word(const QString& text)
{
    if (text.contains(QStringLiteral("{}")))
        return {};
#ifdef Q_OS_WIN
    // cmd.exe expands %NAME% even within quotes, and a path holds no double quote.
    if (text.contains(u'%') || text.contains(u'"') || text.contains(u'!'))
        return {};
    return u'"' + QDir::toNativeSeparators(text) + u'"';
#else
    QString word = text;
    word.replace(u'%', QStringLiteral("%%"));
    word.replace(u'\'', QStringLiteral("'\\''"));
    return u'\'' + word + u'\'';
#endif
}

} // namespace

QString turn_program()
{
    if (!QCoreApplication::instance())
        return {};
#ifdef Q_OS_WIN
    const QString name = QStringLiteral("pellivant-turn.exe");
#else
    const QString name = QStringLiteral("pellivant-turn");
#endif
    const QString path = QDir(QCoreApplication::applicationDirPath()).filePath(name);
    return QFileInfo(path).isExecutable() ? path : QString();
}

Result<std::unique_ptr<TurnServer>> TurnServer::open()
{
    std::unique_ptr<TurnServer> turns(new TurnServer);
    turns->server_.setSocketOptions(QLocalServer::UserAccessOption);
    const QString name = QStringLiteral("pellivant-turn-%1")
                             .arg(QRandomGenerator::system()->generate64(), 16, 16, QLatin1Char('0'));
    if (!turns->server_.listen(name))
        return Failure(
            QStringLiteral("the turns of a run could not be set up: %1").arg(turns->server_.errorString()));
    return turns;
}

TurnServer::~TurnServer()
{
    waiting_.clear();
    unnamed_.clear();
    server_.close();
}

QString TurnServer::command(int lane) const
{
    const QString program = shell_word(turn_program());
    const QString server = shell_word(server_.fullServerName());
    if (program.isEmpty() || server.isEmpty())
        return {};
    // The field keeps yt-dlp from adding the file's name to the command.
    return QStringLiteral("%1 %2 %3 %(autonumber)s").arg(program, server).arg(lane);
}

void TurnServer::take_connections(int wait_ms)
{
    if (server_.waitForNewConnection(wait_ms)) {
        while (QLocalSocket* connection = server_.nextPendingConnection()) {
            connection->setParent(nullptr);
            unnamed_.emplace_back(connection);
        }
    }
    for (auto it = unnamed_.begin(); it != unnamed_.end();) {
        QLocalSocket& connection = **it;
        if (!connection.canReadLine())
            connection.waitForReadyRead(0);
        if (connection.canReadLine()) {
            bool number = false;
            const int lane =
                QString::fromLatin1(connection.readLine().trimmed()).section(u' ', 0, 0).toInt(&number);
            if (number)
                waiting_[lane] = std::move(*it);
            it = unnamed_.erase(it);
        } else if (connection.state() != QLocalSocket::ConnectedState) {
            it = unnamed_.erase(it);
        } else {
            ++it;
        }
    }
}

Result<void> TurnServer::give(int lane, const std::function<bool()>& go_on)
{
    const QDeadlineTimer deadline(connect_limit_ms);
    for (;;) {
        auto found = waiting_.find(lane);
        if (found != waiting_.end()) {
            std::unique_ptr<QLocalSocket> connection = std::move(found->second);
            waiting_.erase(found);
            connection->write("go\n");
            // The program may have gone meanwhile (its yt-dlp was ended): the next one comes.
            if (connection->waitForBytesWritten(5000) || connection->bytesToWrite() == 0) {
                connection->disconnectFromServer();
                return {};
            }
            continue;
        }
        if (!go_on())
            return Failure(QStringLiteral("stopped while waiting for the turn"));
        if (deadline.hasExpired())
            return Failure(QStringLiteral("yt-dlp's turn program did not come within %1 seconds")
                               .arg(connect_limit_ms / 1000));
        take_connections(wake_ms);
    }
}
