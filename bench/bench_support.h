#pragma once

#include "support/local_server.h"

#include <QElapsedTimer>
#include <QFile>
#include <QObject>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <algorithm>
#include <cstdio>

// Small helpers shared by the benchmarks: timing commands, memory figures and printing.
namespace bench {

// The benchmarks drive the window offscreen unless a platform was chosen.
inline void prefer_offscreen()
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
}

inline bool start_server(LocalServer& server)
{
    if (server.start())
        return true;
    std::fprintf(stderr, "cannot start the local server: %s\n", qPrintable(server.error()));
    return false;
}

// Wall time of one run of a command, in seconds; negative when it failed.
inline double time_command(const QString& program, const QStringList& arguments,
                           const QString& working_dir = {})
{
    QProcess process;
    process.setProgram(program);
    process.setArguments(arguments);
    if (!working_dir.isEmpty())
        process.setWorkingDirectory(working_dir);
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    QElapsedTimer timer;
    timer.start();
    process.start();
    if (!process.waitForFinished(-1) || process.exitStatus() != QProcess::NormalExit ||
        process.exitCode() != 0)
        return -1;
    return double(timer.nsecsElapsed()) / 1e9;
}

// A figure from /proc/self/status in MiB, such as "VmHWM" (the peak resident size).
inline double process_memory_mb(const char* field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith(field))
            return line.mid(int(qstrlen(field)) + 1).trimmed().split(' ').at(0).toDouble() / 1024.0;
    }
    return -1;
}

inline void print(const char* name, double value, const char* unit_or_goal = "")
{
    std::printf("%s %.3f%s%s\n", name, value, *unit_or_goal ? " " : "", unit_or_goal);
    std::fflush(stdout);
}

// Watches the UI thread with a short repeating timer; the longest gap between two ticks is how long
// the window could not respond.
class StallMeter : public QObject {
public:
    explicit StallMeter(int interval_ms = 5) : interval_ms_(interval_ms)
    {
        connect(&timer_, &QTimer::timeout, this, [this] {
            const qint64 now = clock_.nsecsElapsed();
            longest_ns_ = std::max(longest_ns_, now - last_ns_);
            last_ns_ = now;
        });
    }
    void start()
    {
        longest_ns_ = 0;
        clock_.start();
        last_ns_ = 0;
        timer_.start(interval_ms_);
    }
    // The longest gap beyond the timer's own interval, in milliseconds.
    double longest_stall_ms() const { return std::max(0.0, double(longest_ns_) / 1e6 - interval_ms_); }
    void stop() { timer_.stop(); }

private:
    int interval_ms_;
    QTimer timer_;
    QElapsedTimer clock_;
    qint64 last_ns_ = 0;
    qint64 longest_ns_ = 0;
};

} // namespace bench
