#include "local_server.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QtEndian>
#include <algorithm>

LocalServer::~LocalServer()
{
    if (process_.state() == QProcess::NotRunning)
        return;
    process_.closeWriteChannel();
    if (!process_.waitForFinished(3000)) {
        process_.kill();
        process_.waitForFinished(-1);
    }
}

bool LocalServer::start()
{
    const QString python = QStandardPaths::findExecutable(QStringLiteral("python3"));
    if (python.isEmpty()) {
        error_ = QStringLiteral("python3 is not on PATH");
        return false;
    }
    if (!log_dir_.isValid()) {
        error_ = QStringLiteral("no temporary folder for the request log");
        return false;
    }
    process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process_.start(python, {QStringLiteral(PELLIVANT_TEST_SUPPORT "/local_media_server.py"),
                            QStringLiteral("--clip"), QStringLiteral(PELLIVANT_TEST_DATA "/media/clip.mp4"),
                            QStringLiteral("--log"), log_dir_.filePath(QStringLiteral("requests.log"))});
    if (!process_.waitForStarted(10000)) {
        error_ = process_.errorString();
        return false;
    }
    const QDeadlineTimer deadline(30000);
    while (!process_.canReadLine() && !deadline.hasExpired() && process_.state() == QProcess::Running)
        process_.waitForReadyRead(int(qMin<qint64>(deadline.remainingTime(), 1000)));
    bool ok = false;
    port_ = process_.readLine().trimmed().toInt(&ok);
    if (!ok || port_ <= 0) {
        error_ = QStringLiteral("the local server did not report its port");
        return false;
    }
    return true;
}

QString LocalServer::url(const QString& path) const
{
    return QStringLiteral("http://127.0.0.1:%1%2").arg(port_).arg(path);
}

QStringList LocalServer::requests() const
{
    QFile log(log_dir_.filePath(QStringLiteral("requests.log")));
    if (!log.open(QIODevice::ReadOnly | QIODevice::Text))
        return {};
    return QString::fromUtf8(log.readAll()).split(u'\n', Qt::SkipEmptyParts);
}

int LocalServer::request_count(const QString& path) const
{
    const QStringList all = requests();
    return int(std::count_if(all.cbegin(), all.cend(),
                             [&path](const QString& target) { return target.section(u'?', 0, 0) == path; }));
}

QByteArray clip_variant(const QByteArray& clip, const QString& variant)
{
    const QByteArray payload = QStringLiteral("variant %1").arg(variant).toUtf8();
    QByteArray box(8, '\0');
    qToBigEndian<quint32>(quint32(payload.size() + 8), box.data());
    box.replace(4, 4, "free");
    return clip + box + payload;
}
