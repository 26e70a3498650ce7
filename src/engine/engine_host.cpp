#include "engine/engine_host.h"

#include "engine/engine_errors.h"
#include "engine/engine_locator.h"
#include "engine/engine_process.h"
#include "engine/program_facts.h"

#include <QCoreApplication>
#include <QDir>
#include <QHash>
#include <QJsonDocument>
#include <QThread>
#include <QTimer>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>

namespace {

// Loading yt_dlp takes about a second, a release zip about two; a busy machine may need many times that.
constexpr int hello_timeout_ms = 60 * 1000;
constexpr int end_grace_ms = 2000;

class PendingCall final : public EngineHost::Call {
public:
    Result<QJsonObject> next() override
    {
        std::unique_lock lock(mutex_);
        wake_.wait(lock, [this] { return !answers_.empty() || gone_; });
        if (answers_.empty())
            return Failure(gone_error_);
        QJsonObject answer = std::move(answers_.front());
        answers_.pop_front();
        return answer;
    }

    void deliver(QJsonObject answer)
    {
        {
            std::lock_guard lock(mutex_);
            answers_.push_back(std::move(answer));
        }
        wake_.notify_all();
    }

    void abandon(const QString& error)
    {
        {
            std::lock_guard lock(mutex_);
            gone_ = true;
            gone_error_ = error;
        }
        wake_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<QJsonObject> answers_;
    bool gone_ = false;
    QString gone_error_;
};

} // namespace

// Everything of a host that lives on its input/output thread, and the state callers share with it.
class EngineHostIo {
public:
    EngineHostIo(QString launcher_path, QString interpreter_path, QString helper_path)
        : launcher(std::move(launcher_path)), interpreter(std::move(interpreter_path)),
          helper_script(std::move(helper_path))
    {
        thread.setObjectName(QStringLiteral("engine host"));
        context.moveToThread(&thread);
        thread.start();
    }

    ~EngineHostIo() { stop(); }

    // Runs work on the input/output thread and waits for it.
    void on_thread_and_wait(const std::function<void()>& work)
    {
        QMetaObject::invokeMethod(&context, work, Qt::BlockingQueuedConnection);
    }

    void stop()
    {
        if (!thread.isRunning())
            return;
        on_thread_and_wait([this] {
            if (process) {
                process->end(end_grace_ms);
                process.reset();
            }
            abandon_all(QStringLiteral("the engine was ended"));
        });
        thread.quit();
        thread.wait();
    }

    // Input/output thread only from here on.
    void start_process()
    {
        process.reset();
        process = std::make_unique<EngineProcess>();
        if (const Result<void> started =
                process->start(interpreter, {helper_script, launcher}, QDir::tempPath());
            !started) {
            const QString why = QStringLiteral("the engine could not be started with %1: %2")
                                    .arg(interpreter, started.error());
            process.reset();
            finish_hello(false, why, true);
            return;
        }
        QProcess& qprocess = process->process();
        QObject::connect(&qprocess, &QProcess::readyReadStandardOutput, &context, [this] { read_answers(); });
        QObject::connect(&qprocess, &QProcess::readyReadStandardError, &context, [this] {
            if (process)
                process->drain_errors();
        });
        QObject::connect(&qprocess, &QProcess::finished, &context, [this] { process_ended(); });
        QTimer::singleShot(hello_timeout_ms, &context, [this, started = process.get()] {
            {
                std::lock_guard lock(mutex);
                if (process.get() != started || hello_state != HelloState::Waiting)
                    return;
            }
            process->kill_group();
            finish_hello(false,
                         QStringLiteral("the engine did not answer within %1 seconds of starting")
                             .arg(hello_timeout_ms / 1000),
                         false);
        });
    }

    void write(qint64 id, const QByteArray& line)
    {
        if (!process || !process->write_line(line)) {
            std::shared_ptr<PendingCall> call = take_call(id);
            if (call)
                call->abandon(QStringLiteral("the engine is not running"));
        }
    }

    void read_answers()
    {
        if (!process)
            return;
        for (const QByteArray& line : process->take_lines()) {
            const QJsonDocument document = QJsonDocument::fromJson(line);
            if (!document.isObject())
                continue;
            QJsonObject answer = document.object();
            if (answer.value(u"event").toString() == u"hello") {
                hello(answer);
                continue;
            }
            const qint64 id = answer.value(u"id").toInteger(-1);
            const bool done = answer.value(u"event").toString() == u"done";
            std::shared_ptr<PendingCall> call;
            {
                std::lock_guard lock(mutex);
                const auto found = calls.find(id);
                if (found == calls.end())
                    continue;
                call = found->second;
                if (done)
                    calls.erase(found);
            }
            call->deliver(std::move(answer));
        }
    }

    void hello(const QJsonObject& message)
    {
        if (!message.value(u"yt_dlp").toBool()) {
            finish_hello(false,
                         QStringLiteral("yt-dlp could not be loaded as a library by %1: %2")
                             .arg(interpreter, message.value(u"error").toString()),
                         true);
            return;
        }
        // The same yt-dlp as the launcher, or none: a listing and a download must never run two
        // different versions.
        const QString loaded = message.value(u"version").toString();
        if (loaded != launcher_version) {
            finish_hello(false,
                         QStringLiteral("the engine loaded yt-dlp %1, but %2 is yt-dlp %3")
                             .arg(loaded, launcher,
                                  launcher_version.isEmpty() ? QStringLiteral("of a version it does not tell")
                                                             : launcher_version),
                         true);
            process->end(end_grace_ms);
            return;
        }
        {
            std::lock_guard lock(mutex);
            version = loaded;
        }
        finish_hello(true, {}, false);
    }

    // Also when the helper died while idle, so that no later call is handed to a dead process.
    bool still_running()
    {
        if (process && !process->running())
            process_ended();
        return process && ended != process.get();
    }

    void process_ended()
    {
        if (!process || ended == process.get())
            return;
        ended = process.get();
        // Whatever the helper left in its group (FFmpeg) goes with it.
        process->kill_group();
        const QString description = failed_run_description({}, process.get());
        bool starting = false;
        {
            std::lock_guard lock(mutex);
            starting = hello_state == HelloState::Waiting;
        }
        if (starting) {
            finish_hello(false, description, true);
        }
        {
            std::lock_guard lock(mutex);
            if (hello_state == HelloState::Ready)
                hello_state = HelloState::None;
        }
        abandon_all(description);
        // Destroyed later: this runs inside one of its own signals.
        QTimer::singleShot(0, &context, [this, ended = process.get()] {
            if (process.get() == ended)
                process.reset();
        });
    }

    void finish_hello(bool ok, const QString& why, bool for_good)
    {
        {
            std::lock_guard lock(mutex);
            hello_state = ok ? HelloState::Ready : HelloState::None;
            if (!ok) {
                start_error = why;
                if (for_good)
                    unavailable = why;
            }
        }
        hello_wake.notify_all();
    }

    std::shared_ptr<PendingCall> take_call(qint64 id)
    {
        std::lock_guard lock(mutex);
        const auto found = calls.find(id);
        if (found == calls.end())
            return {};
        std::shared_ptr<PendingCall> call = found->second;
        calls.erase(found);
        return call;
    }

    void abandon_all(const QString& error)
    {
        std::map<qint64, std::shared_ptr<PendingCall>> orphans;
        {
            std::lock_guard lock(mutex);
            orphans.swap(calls);
        }
        for (auto& [id, call] : orphans)
            call->abandon(error);
    }

    const QString launcher;
    const QString interpreter;
    const QString helper_script;
    QThread thread;
    QObject context;
    std::unique_ptr<EngineProcess> process; // input/output thread only
    const EngineProcess* ended = nullptr;   // the process whose end was handled

    // Shared between callers and the input/output thread.
    enum class HelloState { None, Waiting, Ready };
    std::mutex mutex;
    std::condition_variable hello_wake;
    HelloState hello_state = HelloState::None;
    QString launcher_version;
    QString start_error;
    QString unavailable;
    QString version;
    std::map<qint64, std::shared_ptr<PendingCall>> calls;
    qint64 next_id = 1;
};

namespace {

struct HostRegistry {
    std::mutex mutex;
    QHash<QString, std::weak_ptr<EngineHost>> hosts;
    // The host of the launcher in use stays warm between batches and listings.
    std::shared_ptr<EngineHost> warm;
    bool post_routine_added = false;
};

HostRegistry& host_registry()
{
    static HostRegistry registry;
    return registry;
}

void end_all_hosts()
{
    EngineHost::end_all();
}

} // namespace

std::shared_ptr<EngineHost> EngineHost::shared(const QString& launcher, const QString& interpreter,
                                               const QString& helper_script)
{
    HostRegistry& registry = host_registry();
    std::lock_guard lock(registry.mutex);
    if (!registry.post_routine_added && QCoreApplication::instance()) {
        // Ended while the application still exists, before static objects go.
        qAddPostRoutine(end_all_hosts);
        registry.post_routine_added = true;
    }
    // A launcher replaced while the program runs (an update) gets a host of its own.
    const QString key = QStringLiteral("%1\n%2\n%3").arg(file_identity(launcher), interpreter, helper_script);
    std::shared_ptr<EngineHost> host = registry.hosts.value(key).lock();
    if (!host) {
        host = std::make_shared<EngineHost>(launcher, interpreter, helper_script);
        registry.hosts.insert(key, host);
    }
    registry.warm = host;
    return host;
}

void EngineHost::end_all()
{
    HostRegistry& registry = host_registry();
    QList<std::shared_ptr<EngineHost>> hosts;
    {
        std::lock_guard lock(registry.mutex);
        for (const std::weak_ptr<EngineHost>& weak : std::as_const(registry.hosts)) {
            if (std::shared_ptr<EngineHost> host = weak.lock())
                hosts.append(host);
        }
        registry.hosts.clear();
        registry.warm.reset();
    }
    for (const std::shared_ptr<EngineHost>& host : hosts)
        host->io_->stop();
}

EngineHost::EngineHost(QString launcher, QString interpreter, QString helper_script)
    : io_(std::make_unique<EngineHostIo>(std::move(launcher), std::move(interpreter),
                                         std::move(helper_script)))
{}

EngineHost::~EngineHost() = default;

Result<void> EngineHost::ready()
{
    EngineHostIo& io = *io_;
    {
        std::lock_guard lock(io.mutex);
        if (!io.unavailable.isEmpty())
            return Failure(io.unavailable);
    }
    bool alive = false;
    if (io.thread.isRunning())
        io.on_thread_and_wait([&io, &alive] { alive = io.still_running(); });
    {
        std::lock_guard lock(io.mutex);
        if (alive && io.hello_state == EngineHostIo::HelloState::Ready)
            return {};
    }
    // Asked outside the lock: the first time runs the launcher once.
    const QString launcher_version = yt_dlp_version(io.launcher);
    std::unique_lock lock(io.mutex);
    if (io.hello_state == EngineHostIo::HelloState::None && io.unavailable.isEmpty()) {
        io.hello_state = EngineHostIo::HelloState::Waiting;
        io.launcher_version = launcher_version;
        if (!io.thread.isRunning()) {
            io.hello_state = EngineHostIo::HelloState::None;
            return Failure(QStringLiteral("the engine was ended"));
        }
        QMetaObject::invokeMethod(
            &io.context, [&io] { io.start_process(); }, Qt::QueuedConnection);
    }
    io.hello_wake.wait(lock, [&io] { return io.hello_state != EngineHostIo::HelloState::Waiting; });
    if (io.hello_state == EngineHostIo::HelloState::Ready)
        return {};
    return Failure(io.start_error);
}

QString EngineHost::unavailable() const
{
    std::lock_guard lock(io_->mutex);
    return io_->unavailable;
}

QString EngineHost::version() const
{
    std::lock_guard lock(io_->mutex);
    return io_->version;
}

std::shared_ptr<EngineHost::Call> EngineHost::send(QJsonObject request)
{
    EngineHostIo& io = *io_;
    auto call = std::make_shared<PendingCall>();
    qint64 id = 0;
    {
        std::lock_guard lock(io.mutex);
        id = io.next_id++;
        io.calls.emplace(id, call);
    }
    request.insert(QStringLiteral("id"), id);
    const QByteArray line = QJsonDocument(request).toJson(QJsonDocument::Compact);
    if (!QMetaObject::invokeMethod(
            &io.context, [&io, id, line] { io.write(id, line); }, Qt::QueuedConnection) ||
        !io.thread.isRunning()) {
        if (std::shared_ptr<PendingCall> orphan = io.take_call(id))
            orphan->abandon(QStringLiteral("the engine was ended"));
    }
    return call;
}
