#pragma once

#include "engine/engine_locator.h"
#include "support/backports_yt_dlp.h"
#include "support/local_server.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QObject>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTest>
#include <QTimer>
#include <QWidget>
#include <algorithm>
#include <cstdio>
#include <unistd.h>

// Small helpers shared by the benchmarks: timing commands, memory figures and printing.
namespace bench {

// The benchmarks drive the window offscreen unless a platform was chosen.
inline void prefer_offscreen()
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
}

// A base of Stage, so that the platform is chosen before the application is made.
struct OffscreenFirst {
    OffscreenFirst() { prefer_offscreen(); }
};

// What a benchmark that drives the window against the local server starts with: the application, its
// platform chosen first, and the server.
class Stage : private OffscreenFirst {
public:
    Stage(int& argc, char** argv) : application(argc, argv) {}

    // False, after saying why, when the server cannot start.
    bool start_server()
    {
        if (server.start())
            return true;
        std::fprintf(stderr, "cannot start the local server: %s\n", qPrintable(server.error()));
        return false;
    }

    QApplication application;
    LocalServer server;
};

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

// One real yt-dlp the figures are measured on, named by the version it reports.
struct EngineVersion {
    QString version;
    QString launcher;
};

// The engines found, and a sentence saying which is absent: a figure meant for two versions must not
// quietly show one.
struct EngineVersions {
    QList<EngineVersion> found;
    QString missing;
};

// Debian's own yt-dlp and the newer one from the backports suite, so that each figure is measured on
// both side by side.
inline EngineVersions engine_versions()
{
    EngineVersions versions;
    const QString debian = find_yt_dlp();
    if (debian.isEmpty())
        versions.missing += QStringLiteral("no yt-dlp on PATH; ");
    else
        versions.found.append({yt_dlp_version(debian), debian});
    if (QFileInfo(backports_yt_dlp()).isExecutable())
        versions.found.append({yt_dlp_version(backports_yt_dlp()), backports_yt_dlp()});
    else
        versions.missing +=
            QStringLiteral("the backports yt-dlp %1 is missing (scripts/fetch_newer_yt_dlp.sh fetches it)")
                .arg(backports_yt_dlp());
    return versions;
}

// A figure name with the yt-dlp version appended, such as "batch_20_program_seconds_2023.03.04".
inline QByteArray versioned(const char* name, const EngineVersion& engine)
{
    return QByteArray(name) + '_' + engine.version.toUtf8();
}

// A figure from /proc/PID/status in MiB, such as "VmHWM" (the peak resident size); pid 0 is this process.
inline double process_memory_mb(const char* field, qint64 pid = 0)
{
    QFile status(pid ? QStringLiteral("/proc/%1/status").arg(pid) : QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith(field))
            return line.mid(int(qstrlen(field)) + 1).trimmed().split(' ').at(0).toDouble() / 1024.0;
    }
    return -1;
}

// The process among this one's descendants whose command line contains marker (such as the engine
// helper's script name); 0 when there is none.
inline qint64 descendant_with(const QByteArray& marker)
{
    QList<qint64> parents{qint64(getpid())};
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    // Walks down one generation at a time; the helper may sit under a launcher or a shell.
    for (int generation = 0; generation < 4 && !parents.isEmpty(); ++generation) {
        QList<qint64> children;
        for (const QString& entry : entries) {
            bool numeric = false;
            const qint64 pid = entry.toLongLong(&numeric);
            if (!numeric)
                continue;
            QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
            if (!stat.open(QIODevice::ReadOnly))
                continue;
            // The parent is the second field after the command name, which is in parentheses.
            const QByteArray text = stat.readAll();
            const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
            if (fields.size() < 2 || !parents.contains(fields.at(1).toLongLong()))
                continue;
            QFile command_line(QStringLiteral("/proc/%1/cmdline").arg(pid));
            if (command_line.open(QIODevice::ReadOnly) && command_line.readAll().contains(marker))
                return pid;
            children.append(pid);
        }
        parents = children;
    }
    return 0;
}

inline void print(const QByteArray& name, double value, const char* unit_or_goal = "")
{
    std::printf("%s %.3f%s%s\n", name.constData(), value, *unit_or_goal ? " " : "", unit_or_goal);
    std::fflush(stdout);
}

inline void print(const char* name, double value, const char* unit_or_goal = "")
{
    std::printf("%s %.3f%s%s\n", name, value, *unit_or_goal ? " " : "", unit_or_goal);
    std::fflush(stdout);
}

// Runs the event loop until predicate holds or timeout_ms have passed; true when it holds. Unlike
// QTest::qWaitFor, which sleeps 10 ms between passes, the loop waits for events as the program's own
// loop does, so a stall measured meanwhile is the program's and not the wait's.
template <typename Predicate> bool wait_until(Predicate predicate, int timeout_ms)
{
    if (predicate())
        return true;
    QEventLoop loop;
    QTimer check;
    QObject::connect(&check, &QTimer::timeout, &loop, [&] {
        if (predicate())
            loop.quit();
    });
    QTimer::singleShot(timeout_ms, &loop, &QEventLoop::quit);
    check.start(5);
    loop.exec();
    return predicate();
}

// Shows the window and lets it paint for the first time; milliseconds that took. The program
// paints its window once at start-up, before anything can be pressed: a stall measured after this
// belongs to what the window does afterwards.
inline double show_window(QWidget& window)
{
    QElapsedTimer timer;
    timer.start();
    window.show();
    if (!QTest::qWaitForWindowExposed(&window))
        return -1;
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    return double(timer.nsecsElapsed()) / 1e6;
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
