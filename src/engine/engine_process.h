#pragma once

#include "engine/result.h"

#include <QByteArray>
#include <QList>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <chrono>
#include <functional>

// One engine child process, in a process group of its own (on Windows a job object) that is registered
// for kill_all_engine_processes(), read the way the engine writes: lines on standard output, errors on
// standard error. Blocking; use it from one thread.
class EngineProcess {
public:
    EngineProcess();
    ~EngineProcess();
    EngineProcess(const EngineProcess&) = delete;
    EngineProcess& operator=(const EngineProcess&) = delete;

    // Runs program with arguments, never through a shell; when it cannot start, says why.
    Result<void> start(const QString& program, const QStringList& arguments, const QString& working_folder);
    qint64 group() const { return group_; }

    bool write_line(const QByteArray& line);
    // Waits up to timeout_ms for output, draining standard error meanwhile. False once the process
    // has ended and its output has been read to the end.
    bool wait_for_output(int timeout_ms);
    // Complete lines of standard output without their line ends; once the process has ended, also
    // an unterminated last line.
    QList<QByteArray> take_lines();
    // Hands every line of standard output to on_line until the process has ended and its output
    // has been read to the end, and then says true. With go_on, which is asked after the lines of each
    // wait and at least every wake while the process is silent, it stops as soon as go_on says no, and
    // says false; the process runs on.
    bool read_to_end(const std::function<void(const QByteArray& line)>& on_line,
                     const std::function<bool()>& go_on = {},
                     std::chrono::milliseconds wake = std::chrono::seconds(1));
    // Polls without waiting whether the process is still there.
    bool running();

    bool succeeded() const;
    // Ended by a signal rather than by exiting (on Windows: with an error status, as a crash or an end
    // from outside leaves it).
    bool crashed() const;
    // "exit code N" or "signal N" (on Windows "status 0xC0000005" and the like), for a process that has
    // ended.
    QString exit_description() const;
    QByteArray error_output() const { return error_tail_; }

    // Kills the whole group at once.
    void kill_group();
    // Closes standard input, grants the process grace_ms to leave, then kills the group.
    void end(int grace_ms);

    // Keeps the end of what the process wrote on standard error; wait_for_output() does it too.
    void drain_errors();
    // For reading the process from an event loop instead of waiting on it.
    QProcess& process() { return process_; }

private:
    void close_guard_link();

    QProcess process_;
    qint64 group_ = 0;
    // The program's end of the link to the group's guard process (Unix).
    int guard_link_ = -1;
    QByteArray partial_line_;
    QByteArray error_tail_;
};

// The reason in Qt's text for a program that could not be started, without the name of the system call.
QString start_failure_text(QString qt_error);

// Kills every engine process that is still running, together with the processes each one started
// (FFmpeg). Any thread; the program calls it on its way out while a download may be running.
void kill_all_engine_processes();
