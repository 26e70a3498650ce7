#include "engine/engine_process.h"

#include <mutex>
#include <set>
#include <utility>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>
#endif
#ifdef Q_OS_LINUX
#include <sys/prctl.h>
#endif
#ifdef Q_OS_WIN
#include <windows.h>
#endif

namespace {

// Enough for yt-dlp's last error lines; older output is of no use to a description.
constexpr qsizetype error_tail_limit = 64 * 1024;

// The process groups of the running engines. On Windows an entry is a process id only.
class GroupRegistry {
public:
    void add(qint64 group)
    {
        std::lock_guard lock(mutex_);
        groups_.insert(group);
    }

    // Killing under the lock keeps a group's number from being reused between the kill and removal.
    void kill_and_remove(qint64 group)
    {
        std::lock_guard lock(mutex_);
        kill(group);
        groups_.erase(group);
    }

    void kill_all()
    {
        std::lock_guard lock(mutex_);
        for (const qint64 group : groups_)
            kill(group);
        groups_.clear();
    }

private:
    static void kill(qint64 group)
    {
#ifdef Q_OS_UNIX
        ::killpg(static_cast<pid_t>(group), SIGKILL);
#elif defined(Q_OS_WIN)
        if (HANDLE handle = OpenProcess(PROCESS_TERMINATE, FALSE, static_cast<DWORD>(group))) {
            TerminateProcess(handle, 1);
            CloseHandle(handle);
        }
#endif
    }

    std::mutex mutex_;
    std::set<qint64> groups_;
};

GroupRegistry& registry()
{
    static GroupRegistry instance;
    return instance;
}

#ifdef Q_OS_UNIX
// A pipe whose writing end only the program holds. Every engine group has a guard process that
// waits on the reading end: when the program ends in any way, SIGKILL included, the kernel closes
// the writing end, the guard's read returns, and the guard kills its whole group, FFmpeg and all.
struct Lifeline {
    int read_end = -1;
    int write_end = -1;
};

const Lifeline& lifeline()
{
    static const Lifeline pipe_ends = [] {
        Lifeline ends;
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) == 0) {
            ends.read_end = fds[0];
            ends.write_end = fds[1];
        }
        return ends;
    }();
    return pipe_ends;
}

// Runs in the engine's child before exec, so async-signal-safe calls only. The guard keeps nothing
// open but the lifeline: a stray copy of a pipe would hold QProcess's start check or the output open.
void start_group_guard(const Lifeline& ends)
{
    if (ends.read_end < 0 || ::fork() != 0)
        return;
    const int kept = ends.read_end;
#ifdef Q_OS_LINUX
    const bool closed = (kept == 0 || ::close_range(0, unsigned(kept) - 1, 0) == 0) &&
                        ::close_range(unsigned(kept) + 1, ~0U, 0) == 0;
#else
    const bool closed = false;
#endif
    for (int fd = 0; !closed && fd < 4096; ++fd) {
        if (fd != kept)
            ::close(fd);
    }
    char byte;
    while (::read(kept, &byte, 1) < 0 && errno == EINTR) {
    }
    ::killpg(::getpgrp(), SIGKILL);
    ::_exit(0);
}
#endif

} // namespace

void kill_all_engine_processes()
{
    registry().kill_all();
}

EngineProcess::EngineProcess()
{
#ifdef Q_OS_UNIX
    const pid_t parent = ::getpid();
    const Lifeline ends = lifeline();
    // Runs in the child between fork and exec: async-signal-safe calls only.
    process_.setChildProcessModifier([parent, ends] {
        ::setsid();
        start_group_guard(ends);
#ifdef Q_OS_LINUX
        // SIGTERM rather than SIGKILL: our engine helper answers it by ending its whole group.
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (::getppid() != parent)
            ::_exit(127);
#else
        Q_UNUSED(parent);
#endif
    });
#endif
}

EngineProcess::~EngineProcess()
{
    kill_group();
}

Result<void> EngineProcess::start(const QString& program, const QStringList& arguments,
                                  const QString& working_folder)
{
    process_.setProgram(program);
    process_.setArguments(arguments);
    process_.setWorkingDirectory(working_folder);
    process_.start(QIODevice::ReadWrite);
    if (!process_.waitForStarted(-1))
        return Failure(process_.errorString());
    group_ = process_.processId();
    registry().add(group_);
    return {};
}

bool EngineProcess::write_line(const QByteArray& line)
{
    if (process_.write(line + '\n') < 0)
        return false;
    while (process_.bytesToWrite() > 0) {
        if (!process_.waitForBytesWritten(1000) && process_.state() == QProcess::NotRunning)
            return false;
    }
    return true;
}

bool EngineProcess::wait_for_output(int timeout_ms)
{
    if (process_.bytesAvailable() == 0 && process_.state() != QProcess::NotRunning)
        process_.waitForReadyRead(timeout_ms);
    drain_errors();
    return process_.bytesAvailable() > 0 || process_.state() != QProcess::NotRunning;
}

QList<QByteArray> EngineProcess::take_lines()
{
    partial_line_ += process_.readAllStandardOutput();
    QList<QByteArray> lines = partial_line_.split('\n');
    partial_line_ = lines.takeLast();
    if (process_.state() == QProcess::NotRunning && !partial_line_.isEmpty())
        lines.append(std::exchange(partial_line_, {}));
    for (QByteArray& line : lines) {
        if (line.endsWith('\r'))
            line.chop(1);
    }
    return lines;
}

void EngineProcess::read_to_end(const std::function<void(const QByteArray& line)>& on_line)
{
    for (bool more = true; more;) {
        more = wait_for_output(1000);
        for (const QByteArray& line : take_lines())
            on_line(line);
    }
}

bool EngineProcess::running()
{
    if (process_.state() == QProcess::NotRunning)
        return false;
    process_.waitForFinished(0);
    return process_.state() != QProcess::NotRunning;
}

bool EngineProcess::succeeded() const
{
    return process_.state() == QProcess::NotRunning && process_.exitStatus() == QProcess::NormalExit &&
           process_.exitCode() == 0;
}

bool EngineProcess::crashed() const
{
    return process_.state() == QProcess::NotRunning && process_.exitStatus() == QProcess::CrashExit;
}

QString EngineProcess::exit_description() const
{
    // On Unix a crashed QProcess reports the signal number as its exit code.
    if (process_.exitStatus() == QProcess::CrashExit)
        return QStringLiteral("signal %1").arg(process_.exitCode());
    return QStringLiteral("exit code %1").arg(process_.exitCode());
}

void EngineProcess::kill_group()
{
    if (group_ != 0)
        registry().kill_and_remove(std::exchange(group_, 0));
    if (process_.state() != QProcess::NotRunning) {
        process_.kill();
        process_.waitForFinished(-1);
    }
}

void EngineProcess::end(int grace_ms)
{
    if (process_.state() != QProcess::NotRunning) {
        process_.closeWriteChannel();
        process_.waitForFinished(grace_ms);
    }
    kill_group();
}

void EngineProcess::drain_errors()
{
    error_tail_ += process_.readAllStandardError();
    if (error_tail_.size() > error_tail_limit)
        error_tail_.remove(0, error_tail_.size() - error_tail_limit);
}
