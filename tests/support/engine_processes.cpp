#include "engine_processes.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

QList<ProcessEntry> live_processes()
{
    QList<ProcessEntry> entries;
    for (const QString& name : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool numeric = false;
        const qint64 pid = name.toLongLong(&numeric);
        QFile stat(QStringLiteral("/proc/%1/stat").arg(name));
        if (!numeric || !stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray text = stat.readAll();
        const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
        if (fields.size() < 3 || fields[0] == "Z")
            continue;
        QFile command(QStringLiteral("/proc/%1/cmdline").arg(name));
        const QByteArray command_line = command.open(QIODevice::ReadOnly) ? command.readAll() : QByteArray();
        entries.append({pid, fields[1].toLongLong(), fields[2].toLongLong(), command_line});
    }
    return entries;
}

QList<qint64> processes_running(const QByteArray& text)
{
    QList<qint64> found;
    for (const ProcessEntry& entry : live_processes()) {
        if (entry.pid != QCoreApplication::applicationPid() && entry.command_line.contains(text))
            found.append(entry.pid);
    }
    return found;
}

QList<qint64> own_engines()
{
    QList<qint64> found;
    for (const ProcessEntry& entry : live_processes()) {
        if (entry.parent == QCoreApplication::applicationPid() &&
            (entry.command_line.contains("pellivant_engine.py") || entry.command_line.contains("yt-dlp")))
            found.append(entry.pid);
    }
    return found;
}

QList<qint64> engine_group_members(const QSet<qint64>& groups)
{
    QList<qint64> members;
    for (const ProcessEntry& entry : live_processes()) {
        if (groups.contains(entry.group))
            members.append(entry.pid);
    }
    return members;
}

QStringList processes_with(const QByteArray& marker)
{
    QStringList found;
    const QStringList pids = QDir(QStringLiteral("/proc")).entryList({QStringLiteral("[0-9]*")}, QDir::Dirs);
    for (const QString& pid : pids) {
        QFile environment(QStringLiteral("/proc/%1/environ").arg(pid));
        if (!environment.open(QIODevice::ReadOnly) || !environment.readAll().contains(marker))
            continue;
        QFile comm(QStringLiteral("/proc/%1/comm").arg(pid));
        comm.open(QIODevice::ReadOnly);
        found.append(pid + u' ' + QString::fromLocal8Bit(comm.readAll()).trimmed());
    }
    return found;
}
