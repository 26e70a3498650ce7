#pragma once

#include <QByteArray>
#include <QList>
#include <QSet>
#include <QStringList>
#include <QtGlobal>

// The processes of this machine as /proc shows them (Linux; elsewhere nothing is found), for tests of
// what the engine leaves running.

// One process as /proc shows it.
struct ProcessEntry {
    qint64 pid = 0;
    qint64 parent = 0;
    qint64 group = 0;
    QByteArray command_line;
};

// Every process that has not ended (zombies left out).
QList<ProcessEntry> live_processes();

// Processes other than this one whose command line mentions text.
QList<qint64> processes_running(const QByteArray& text);

// The engine children this test started, each the leader of its own process group: real helpers,
// or yt-dlp run for one video or a run of them.
QList<qint64> own_engines();

// Members of the process groups that this test's engine children lead, guards included.
QList<qint64> engine_group_members(const QSet<qint64>& groups);

// Every process whose environment holds marker ("NAME=VALUE"), as "PID NAME": a program that a test
// started with the marker, and all it started.
QStringList processes_with(const QByteArray& marker);
