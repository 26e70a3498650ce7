#include "engine/engine_process.h"

#include <map>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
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

#ifdef Q_OS_WIN
// What an engine's job gives its processes as their exit code when it is ended; the code Windows gives
// a console program that was ended by its console being closed.
constexpr UINT job_ended_exit_code = 0xC000013A;
#endif

#ifdef Q_OS_UNIX
// Whether the group's guard process still lives, told by the program's end of the link to it. While
// the guard lives, the group's number cannot go to another group; once it has gone (killed with its
// group, by the helper itself for one), the number may belong to a stranger's group.
// Without a guard (the link could not be made) the group is killed as before.
bool guard_alive(int guard_link)
{
    if (guard_link < 0)
        return true;
    // The guard never writes: anything to read is the end of the link.
    pollfd entry{guard_link, POLLIN, 0};
    return ::poll(&entry, 1, 0) <= 0;
}
#endif

// The process groups of the running engines, each with the program's end of the link to its guard;
// on Windows the handles of their job objects (with no link).
class GroupRegistry {
public:
    void add(qint64 group, int guard_link)
    {
        std::lock_guard lock(mutex_);
        groups_[group] = guard_link;
    }

    // Killing under the lock keeps the guard link open between the check and the kill.
    void kill_and_remove(qint64 group)
    {
        std::lock_guard lock(mutex_);
        if (const auto found = groups_.find(group); found != groups_.end()) {
            kill(group, found->second);
            groups_.erase(found);
        }
    }

    void kill_all()
    {
        std::lock_guard lock(mutex_);
        for (const auto& [group, guard_link] : groups_)
            kill(group, guard_link);
        groups_.clear();
    }

private:
    static void kill(qint64 group, [[maybe_unused]] int guard_link)
    {
#ifdef Q_OS_UNIX
        if (guard_alive(guard_link))
            ::killpg(static_cast<pid_t>(group), SIGKILL);
#elif defined(Q_OS_WIN)
        // A job's handle is closed once: the registry forgets it in the same step.
        const auto job = reinterpret_cast<HANDLE>(static_cast<quintptr>(group));
        TerminateJobObject(job, job_ended_exit_code);
        CloseHandle(job);
#endif
    }

    std::mutex mutex_;
    std::map<qint64, int> groups_;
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

// A second process beside the engine's child. Qt 6.4 runs the child process modifier in a child that
// shares the program's memory until exec (vfork-like), where fork() with its atfork handlers and locks
// is not safe; _Fork() makes the copy without them and sets up only the new process's own thread
// state. The copy then makes system calls only.
pid_t start_guard_process()
{
#ifdef Q_OS_LINUX
    return ::_Fork();
#else
    // Elsewhere Qt forks an ordinary child for the modifier.
    return ::fork();
#endif
}

// Runs in the engine's child before exec, so async-signal-safe calls only. The guard keeps the
// lifeline and its own end of the link to the program (guard_link), nothing else: a stray copy of a
// pipe would hold QProcess's start check or the output open. It kills its group when the program
// ends (the lifeline closes) or when the program closes the link: at once when the engine could not
// be started, so that a failed exec leaves nothing behind, and when the program is done with it.
void start_group_guard(const Lifeline& ends, int guard_link)
{
    if (ends.read_end < 0 || guard_link < 0 || start_guard_process() != 0)
        return;
    const int low = qMin(ends.read_end, guard_link);
    const int high = qMax(ends.read_end, guard_link);
#ifdef Q_OS_LINUX
    const bool closed = (low == 0 || ::close_range(0, unsigned(low) - 1, 0) == 0) &&
                        (high == low + 1 || ::close_range(unsigned(low) + 1, unsigned(high) - 1, 0) == 0) &&
                        ::close_range(unsigned(high) + 1, ~0U, 0) == 0;
#else
    const bool closed = false;
#endif
    for (int fd = 0; !closed && fd < 4096; ++fd) {
        if (fd != low && fd != high)
            ::close(fd);
    }
    pollfd watched[2] = {{ends.read_end, POLLIN, 0}, {guard_link, POLLIN, 0}};
    for (;;) {
        if (::poll(watched, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        if (watched[0].revents != 0)
            break; // the program has ended
        if (watched[1].revents != 0) {
            // The program writes one byte once the engine runs; end of file means it wants the group gone.
            char byte;
            const ssize_t got = ::read(guard_link, &byte, 1);
            if (got == 0 || (got < 0 && errno != EINTR && errno != EAGAIN))
                break;
        }
    }
    ::killpg(::getpgrp(), SIGKILL);
    ::_exit(0);
}
#endif

#ifdef Q_OS_WIN
// Every engine process starts inside a job object of its own, which Windows ends together with every
// process in it when the last handle to it closes. Only this program holds that handle (it is not
// inherited), so however the program ends (its window closed, ended from the Task Manager, crashed)
// Windows closes it and takes yt-dlp, FFmpeg and whatever else they started along: the counterpart
// of the process group and its guard on Linux. The child is created inside the job, through a job
// list among its start-up attributes, so nothing it starts runs outside the job even for a moment.
class JobLaunch {
public:
    // Nothing when Windows cannot make the job.
    static std::shared_ptr<JobLaunch> make()
    {
        auto launch = std::make_shared<JobLaunch>();
        launch->job_ = CreateJobObjectW(nullptr, nullptr);
        if (!launch->job_)
            return nullptr;
        JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
        limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
        SIZE_T size = 0;
        InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
        launch->attributes_.resize(size);
        const auto list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(launch->attributes_.data());
        if (!SetInformationJobObject(launch->job_, JobObjectExtendedLimitInformation, &limits,
                                     sizeof limits) ||
            !InitializeProcThreadAttributeList(list, 1, 0, &size))
            return nullptr;
        launch->list_ = list;
        if (!UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_JOB_LIST, &launch->job_, sizeof(HANDLE),
                                       nullptr, nullptr))
            return nullptr;
        return launch;
    }

    ~JobLaunch()
    {
        if (list_)
            DeleteProcThreadAttributeList(list_);
        if (job_)
            CloseHandle(job_);
    }

    // Runs just before CreateProcess: the same start-up information, extended by the job list.
    void apply(QProcess::CreateProcessArguments* arguments)
    {
        startup_.StartupInfo = *arguments->startupInfo;
        startup_.StartupInfo.cb = sizeof startup_;
        startup_.lpAttributeList = list_;
        arguments->startupInfo = &startup_.StartupInfo;
        // A console of its own that nobody sees, as Qt gives a console program started from a program
        // without a console (the window): the same for the tests, which have one.
        arguments->flags |= EXTENDED_STARTUPINFO_PRESENT | CREATE_NO_WINDOW;
    }

    // Hands the job's handle over once the process runs in it.
    HANDLE release() { return std::exchange(job_, nullptr); }

private:
    HANDLE job_ = nullptr;
    std::vector<char> attributes_;
    LPPROC_THREAD_ATTRIBUTE_LIST list_ = nullptr;
    STARTUPINFOEXW startup_{};
};
#endif

} // namespace

void kill_all_engine_processes()
{
    registry().kill_all();
}

EngineProcess::EngineProcess() = default;

EngineProcess::~EngineProcess()
{
    kill_group();
    close_guard_link();
}

void EngineProcess::close_guard_link()
{
#ifdef Q_OS_UNIX
    if (guard_link_ >= 0)
        ::close(std::exchange(guard_link_, -1));
#endif
}

Result<void> EngineProcess::start(const QString& program, const QStringList& arguments,
                                  const QString& working_folder)
{
    process_.setProgram(program);
    process_.setArguments(arguments);
    process_.setWorkingDirectory(working_folder);
#ifdef Q_OS_UNIX
    close_guard_link();
    int link[2] = {-1, -1};
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, link) != 0)
        link[0] = link[1] = -1;
    guard_link_ = link[0];
    const int guard_end = link[1];
    const pid_t parent = ::getpid();
    const Lifeline ends = lifeline();
    // Runs in the child between fork and exec: async-signal-safe calls only.
    process_.setChildProcessModifier([parent, ends, guard_end] {
        ::setsid();
        start_group_guard(ends, guard_end);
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
#ifdef Q_OS_WIN
    const std::shared_ptr<JobLaunch> launch = JobLaunch::make();
    if (!launch) {
        return Failure(
            QStringLiteral("Windows could not make a job object to hold it (error %1)").arg(GetLastError()));
    }
    process_.setCreateProcessArgumentsModifier(
        [launch](QProcess::CreateProcessArguments* arguments) { launch->apply(arguments); });
#endif
    process_.start(QIODevice::ReadWrite);
    const bool started = process_.waitForStarted(-1);
#ifdef Q_OS_UNIX
    if (guard_end >= 0)
        ::close(guard_end);
    if (started && guard_link_ >= 0) {
        const char running = 'r';
        while (::write(guard_link_, &running, 1) < 0 && errno == EINTR) {
        }
    } else {
        // The guard sees the link close and takes its group, which holds nothing else now, with it.
        close_guard_link();
    }
#endif
    if (!started)
        return Failure(start_failure_text(process_.errorString()));
#ifdef Q_OS_WIN
    // The job stands for the group: ending it ends every process in it.
    group_ = static_cast<qint64>(reinterpret_cast<quintptr>(launch->release()));
#else
    group_ = process_.processId();
#endif
    registry().add(group_, guard_link_);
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

bool EngineProcess::read_to_end(const std::function<void(const QByteArray& line)>& on_line,
                                const std::function<bool()>& go_on, std::chrono::milliseconds wake)
{
    for (bool more = true; more;) {
        more = wait_for_output(int(wake.count()));
        for (const QByteArray& line : take_lines())
            on_line(line);
        if (more && go_on && !go_on())
            return false;
    }
    return true;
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
#ifdef Q_OS_WIN
    // Windows has no signals: a process that crashed or was ended from outside exits with an error
    // status (0xC0000005 for an access violation, the job's own code when its job was ended), and
    // QProcess counts only its own kill as a crash.
    if (process_.state() == QProcess::NotRunning && process_.exitStatus() == QProcess::NormalExit)
        return static_cast<quint32>(process_.exitCode()) >= 0xC0000000;
#endif
    return process_.state() == QProcess::NotRunning && process_.exitStatus() == QProcess::CrashExit;
}

QString EngineProcess::exit_description() const
{
#ifdef Q_OS_WIN
    if (crashed()) {
        const QString status = QString::number(static_cast<quint32>(process_.exitCode()), 16).toUpper();
        return QStringLiteral("status 0x") + status.rightJustified(8, u'0');
    }
#endif
    // On Unix a crashed QProcess reports the signal number as its exit code.
    if (process_.exitStatus() == QProcess::CrashExit)
        return QStringLiteral("signal %1").arg(process_.exitCode());
    return QStringLiteral("exit code %1").arg(process_.exitCode());
}

QString start_failure_text(QString qt_error)
{
    // Qt names the system call that failed ("execvp: No such file or directory"); a user needs the reason.
    static const QLatin1String system_call("execvp: ");
    if (qt_error.startsWith(system_call))
        qt_error.remove(0, system_call.size());
    return qt_error;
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
    // Errors that join standard output are read there.
    if (process_.processChannelMode() == QProcess::MergedChannels)
        return;
    error_tail_ += process_.readAllStandardError();
    if (error_tail_.size() > error_tail_limit)
        error_tail_.remove(0, error_tail_.size() - error_tail_limit);
}
