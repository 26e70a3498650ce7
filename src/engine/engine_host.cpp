#include "engine/engine_host.h"

#include "engine/engine_errors.h"
#include "engine/engine_locator.h"
#include "engine/engine_process.h"
#include "engine/js_runtime.h"
#include "engine/program_facts.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QHash>
#include <QJsonDocument>
#include <QMutex>
#include <QPromise>
#include <QSemaphore>
#include <QThread>
#include <QTimer>
#include <atomic>
#include <map>
#include <vector>

namespace {

// Loading yt_dlp takes about a second, a release zip about two; a busy machine may need many times that.
std::atomic<qint64> hello_limit_ms{60 * 1000};
constexpr int end_grace_ms = 2000;
// A helper wrote nothing for this long while calls wait; a download reports progress many times a
// second, and an extraction that takes longer still leaves the helper's main loop free to answer.
std::atomic<qint64> answer_limit_ms{30 * 1000};

QString helper_name()
{
    return QStringLiteral("Pellivant's yt-dlp helper");
}

QString seconds_text(qint64 ms)
{
    return QString::number(double(ms) / 1000.0);
}

template <typename T> QFuture<T> finished_future(T value)
{
    QPromise<T> promise;
    promise.start();
    promise.addResult(std::move(value));
    promise.finish();
    return promise.future();
}

// A request's answers on their way to the caller, and the caller's wake-up for each of them and for
// their end, for a caller that waits only so long.
struct PendingCall {
    QPromise<Result<QJsonObject>> promise;
    std::shared_ptr<QSemaphore> arrived = std::make_shared<QSemaphore>();

    PendingCall() { promise.start(); }

    void add(Result<QJsonObject> answer)
    {
        promise.addResult(std::move(answer));
        arrived->release();
    }

    void finish()
    {
        promise.finish();
        arrived->release();
    }

    EngineHost::Call call(quint64 helper) { return {promise.future(), arrived, helper}; }
};

} // namespace

// The helper's life, on the host's own thread. Every member is used on that thread only, except the
// facts under facts_mutex.
class EngineHostIo {
public:
    // Stopped: no helper; Starting: waiting for its hello and for the launcher's version; Ready: serving;
    // Unavailable: yt-dlp cannot be loaded this way, for good; Ended: the program ended it, for good.
    enum class State { Stopped, Starting, Ready, Unavailable, Ended };

    EngineHostIo(QString launcher_path, QString interpreter_path, QString helper_path)
        : launcher(std::move(launcher_path)), interpreter(std::move(interpreter_path)),
          helper_script(std::move(helper_path))
    {
        thread.setObjectName(QStringLiteral("yt-dlp helper host"));
        context.moveToThread(&thread);
        thread.start();
        on_thread([this] {
            auto* answer_check = new QTimer(&context);
            QObject::connect(answer_check, &QTimer::timeout, &context, [this] { check_answers(); });
            answer_check->start(std::chrono::milliseconds(qMax<qint64>(answer_limit_ms.load() / 4, 100)));
        });
    }

    ~EngineHostIo()
    {
        on_thread([this] {
            end(QStringLiteral("%1 was ended").arg(helper_name()));
            retired.clear();
            version_probe.reset();
            // Timers are stopped on their own thread.
            qDeleteAll(context.findChildren<QTimer*>());
        });
        thread.quit();
        thread.wait();
    }

    // Runs work on the host's thread and waits for it. The thread runs until this object goes, and
    // callers hold the host while they call, so the work always runs.
    void on_thread(const std::function<void()>& work)
    {
        QMetaObject::invokeMethod(&context, work, Qt::BlockingQueuedConnection);
    }

    // Host thread only from here on.

    QFuture<Result<void>> start()
    {
        if (state == State::Ready && helper && !helper->running())
            helper_ended(serial); // died while idle: its end may not have been handled yet
        switch (state) {
        case State::Ended:
            return finished_future<Result<void>>(Failure(QStringLiteral("%1 was ended").arg(helper_name())));
        case State::Unavailable:
            return finished_future<Result<void>>(Failure(unavailable_reason()));
        case State::Ready:
            return finished_future<Result<void>>({});
        case State::Starting:
            return start_promise.future();
        case State::Stopped:
            break;
        }
        state = State::Starting;
        start_promise = QPromise<Result<void>>();
        start_promise.start();
        const QFuture<Result<void>> started = start_promise.future();
        hello_version.reset();
        hello_js_runtimes.reset();
        launch_helper();
        if (state == State::Starting)
            ask_launcher_version();
        return started;
    }

    void launch_helper()
    {
        const quint64 own = ++serial;
        helper = std::make_unique<EngineProcess>();
        if (const Result<void> started =
                helper->start(interpreter, {helper_script, launcher}, QDir::tempPath());
            !started) {
            retire_helper();
            finish_start(Failure(QStringLiteral("%1 could not be started with %2: %3")
                                     .arg(helper_name(), interpreter, started.error())));
            return;
        }
        QProcess& process = helper->process();
        QObject::connect(&process, &QProcess::readyReadStandardOutput, &context,
                         [this, own] { read_answers(own); });
        QObject::connect(&process, &QProcess::readyReadStandardError, &context, [this, own] {
            if (own == serial && helper)
                helper->drain_errors();
        });
        QObject::connect(&process, &QProcess::finished, &context, [this, own] { helper_ended(own); });
        QTimer::singleShot(std::chrono::milliseconds(hello_limit_ms.load()), &context, [this, own] {
            if (own != serial || state != State::Starting || hello_version)
                return;
            retire_helper();
            finish_start(
                Failure(QStringLiteral("%1 did not start within %2 seconds (the machine may be busy); "
                                       "it is started again for the next request")
                            .arg(helper_name(), seconds_text(hello_limit_ms.load()))));
        });
    }

    // The launcher's own --version, asked beside the helper's start, and only once while it answers.
    void ask_launcher_version()
    {
        if (const std::optional<QString> known = known_answer(yt_dlp_version_topic(), launcher)) {
            launcher_version = *known;
            return;
        }
        launcher_version.reset();
        if (version_probe)
            return; // already asked for an earlier start
        version_probe = std::make_unique<EngineProcess>();
        if (const Result<void> started = version_probe->start(
                launcher, {QStringLiteral("--ignore-config"), QStringLiteral("--version")}, QDir::tempPath());
            !started) {
            version_probe.reset();
            version_failed(
                QStringLiteral("yt-dlp (%1) could not be started: %2").arg(launcher, started.error()));
            return;
        }
        QProcess& process = version_probe->process();
        QObject::connect(&process, &QProcess::readyReadStandardError, &context, [this] {
            if (version_probe)
                version_probe->drain_errors();
        });
        QObject::connect(&process, &QProcess::finished, &context, [this] { version_answered(); });
        QTimer::singleShot(probe_time_limit(), &context, [this, asked = ++probe_serial] {
            if (asked != probe_serial || !version_probe)
                return;
            retire(std::move(version_probe));
            version_failed(QStringLiteral("yt-dlp (%1) did not tell its version within %2 seconds")
                               .arg(launcher, seconds_text(probe_time_limit().count())));
        });
    }

    void version_answered()
    {
        std::unique_ptr<EngineProcess> probe = std::move(version_probe);
        if (!probe)
            return;
        ++probe_serial;
        QByteArray output;
        for (const QByteArray& line : probe->take_lines())
            output += line + '\n';
        const bool succeeded = probe->succeeded();
        const QString description = failed_run_description({}, probe.get());
        retire(std::move(probe));
        if (!succeeded) {
            version_failed(
                QStringLiteral("yt-dlp (%1) did not tell its version: %2").arg(launcher, description));
            return;
        }
        const QString answer = QString::fromUtf8(output).trimmed();
        const QString version = version_number(answer).isNull() ? QString() : answer;
        remember_answer(yt_dlp_version_topic(), launcher, version);
        if (state == State::Starting) {
            launcher_version = version;
            ready_if_complete();
        }
    }

    // A probe that failed says nothing about the helper: this start fails, the next one asks again.
    void version_failed(const QString& why)
    {
        if (state != State::Starting)
            return;
        retire_helper();
        finish_start(Failure(why));
    }

    void read_answers(quint64 own)
    {
        if (own != serial || !helper)
            return;
        const QList<QByteArray> lines = helper->take_lines();
        if (!lines.isEmpty()) {
            heard.start();
            ping_id = 0;
        }
        for (const QByteArray& line : lines) {
            const QJsonDocument document = QJsonDocument::fromJson(line);
            if (!document.isObject()) {
                protocol_broken(QStringLiteral("%1 wrote a line that is not an answer: %2")
                                    .arg(helper_name(), QString::fromUtf8(line.left(120)).simplified()));
                return;
            }
            const QJsonObject answer = document.object();
            if (answer.value(u"event").toString() == u"hello") {
                hello(answer);
                continue;
            }
            const auto found = calls.find(answer.value(u"id").toInteger(-1));
            if (found == calls.end())
                continue;
            found->second.add(answer);
            if (answer.value(u"event").toString() == u"done") {
                found->second.finish();
                calls.erase(found);
            }
        }
    }

    void hello(const QJsonObject& message)
    {
        if (state != State::Starting)
            return;
        if (!message.value(u"yt_dlp").toBool()) {
            make_unavailable(QStringLiteral("yt-dlp could not be loaded as a library by %1: %2")
                                 .arg(interpreter, message.value(u"error").toString()));
            return;
        }
        hello_version = message.value(u"version").toString();
        if (const QJsonValue js_runtimes = message.value(u"js_runtimes"); js_runtimes.isBool())
            hello_js_runtimes = js_runtimes.toBool();
        ready_if_complete();
    }

    void ready_if_complete()
    {
        if (state != State::Starting || !hello_version || !launcher_version)
            return;
        // The same yt-dlp as the launcher, or none: a listing and a download must never run two
        // different versions.
        if (*hello_version != *launcher_version) {
            make_unavailable(QStringLiteral("%1 loaded yt-dlp %2, but %3 is yt-dlp %4")
                                 .arg(helper_name(), *hello_version, launcher,
                                      launcher_version->isEmpty()
                                          ? QStringLiteral("of a version it does not tell")
                                          : *launcher_version));
            return;
        }
        {
            QMutexLocker lock(&facts_mutex);
            loaded_version = *hello_version;
        }
        // The same yt-dlp as the launcher's: what its parser told holds for the launcher too, and
        // spares asking `yt-dlp --help`.
        if (hello_js_runtimes)
            remember_js_runtimes_answer(launcher, *hello_js_runtimes);
        state = State::Ready;
        finish_start({});
    }

    void make_unavailable(const QString& why)
    {
        {
            QMutexLocker lock(&facts_mutex);
            unavailable = why;
        }
        retire_helper();
        abandon_all(why);
        state = State::Unavailable;
        if (!start_promise.future().isFinished()) {
            start_promise.addResult(Failure(why));
            start_promise.finish();
        }
    }

    // Ends the start under way with outcome; a failure leaves the host Stopped, to start again later.
    void finish_start(Result<void> outcome)
    {
        if (state != State::Starting && state != State::Ready)
            return;
        if (!outcome)
            state = State::Stopped;
        if (!start_promise.future().isFinished()) {
            start_promise.addResult(std::move(outcome));
            start_promise.finish();
        }
    }

    // A helper that lives on but whose answers no longer arrive (its output closed, or it is stuck)
    // would leave the calls waiting: when it has been silent for the answer time limit while calls
    // wait, it is asked for a sign of life, which its main loop answers at once; without one within
    // the limit it is ended.
    void check_answers()
    {
        if (state != State::Ready || !helper || calls.empty()) {
            ping_id = 0;
            return;
        }
        const qint64 limit = answer_limit_ms.load();
        if (heard.elapsed() < limit)
            return;
        if (ping_id == 0) {
            ping_id = next_id++;
            pinged.start();
            const QJsonObject ping{{QStringLiteral("id"), ping_id},
                                   {QStringLiteral("op"), QStringLiteral("ping")}};
            helper->write_line(QJsonDocument(ping).toJson(QJsonDocument::Compact));
            return;
        }
        if (pinged.elapsed() >= limit) {
            protocol_broken(QStringLiteral("%1 stopped answering: nothing came for %2 seconds")
                                .arg(helper_name(), seconds_text(heard.elapsed())));
        }
    }

    void protocol_broken(const QString& why)
    {
        retire_helper();
        stopped(why);
    }

    void helper_ended(quint64 own)
    {
        if (own != serial || !helper)
            return;
        read_answers(own);
        if (own != serial || !helper)
            return;
        const QString why = failed_run_description({}, helper.get(), helper_name());
        retire_helper();
        stopped(why);
    }

    // The helper is gone: whatever waited on it fails with why; the next request starts a new one.
    void stopped(const QString& why)
    {
        abandon_all(why);
        if (state == State::Starting)
            finish_start(Failure(why));
        else if (state == State::Ready)
            state = State::Stopped;
    }

    // Kills the current helper with everything it started, and forgets it: whatever it still signals
    // is ignored, by its serial number.
    void retire_helper()
    {
        ++serial;
        if (helper) {
            helper->kill_group();
            retire(std::move(helper));
        }
    }

    // A process object may be inside one of its own signals: it is deleted once control is back.
    void retire(std::unique_ptr<EngineProcess> process)
    {
        QObject::disconnect(&process->process(), nullptr, &context, nullptr);
        process->kill_group();
        retired.push_back(std::move(process));
        QTimer::singleShot(0, &context, [this] { retired.clear(); });
    }

    void end(const QString& why)
    {
        if (helper) {
            QObject::disconnect(&helper->process(), nullptr, &context, nullptr);
            // An idle helper leaves when its input closes; a busy one ends its group, FFmpeg and all.
            helper->end(end_grace_ms);
        }
        retire_helper();
        if (version_probe)
            retire(std::move(version_probe));
        abandon_all(why);
        if (state == State::Starting)
            finish_start(Failure(why));
        state = State::Ended;
    }

    EngineHost::Call send(QJsonObject request)
    {
        PendingCall pending;
        if (state == State::Ready && helper && !helper->running())
            helper_ended(serial);
        if (state != State::Ready || !helper) {
            pending.add(Failure(not_serving()));
            pending.finish();
            return pending.call(0);
        }
        const qint64 id = next_id++;
        request.insert(QStringLiteral("id"), id);
        if (!helper->write_line(QJsonDocument(request).toJson(QJsonDocument::Compact))) {
            pending.add(Failure(QStringLiteral("%1 is not running").arg(helper_name())));
            pending.finish();
            return pending.call(0);
        }
        if (calls.empty())
            heard.start();
        EngineHost::Call call = pending.call(serial);
        calls.emplace(id, std::move(pending));
        return call;
    }

    void end_helper(quint64 own)
    {
        if (own != serial || !helper)
            return;
        retire_helper();
        stopped(QStringLiteral("%1 was ended because a download in it stalled").arg(helper_name()));
    }

    QString not_serving() const
    {
        switch (state) {
        case State::Ended:
            return QStringLiteral("%1 was ended").arg(helper_name());
        case State::Unavailable:
            return unavailable_reason();
        default:
            return QStringLiteral("%1 is not running").arg(helper_name());
        }
    }

    void abandon_all(const QString& why)
    {
        for (auto& [id, pending] : std::exchange(calls, {})) {
            pending.add(Failure(why));
            pending.finish();
        }
    }

    QString unavailable_reason() const
    {
        QMutexLocker lock(&facts_mutex);
        return unavailable;
    }

    const QString launcher;
    const QString interpreter;
    const QString helper_script;
    QThread thread;
    QObject context;

    State state = State::Stopped;
    std::unique_ptr<EngineProcess> helper;
    // The number of the current helper; every helper gets a new one, never reused in the run.
    quint64 serial = 0;
    QPromise<Result<void>> start_promise;
    std::optional<QString> hello_version;
    std::optional<bool> hello_js_runtimes;
    std::optional<QString> launcher_version;
    std::unique_ptr<EngineProcess> version_probe;
    quint64 probe_serial = 0;
    std::vector<std::unique_ptr<EngineProcess>> retired;
    std::map<qint64, PendingCall> calls;
    qint64 next_id = 1;
    // When the helper last wrote anything, and the sign of life asked of it since.
    QElapsedTimer heard;
    QElapsedTimer pinged;
    qint64 ping_id = 0;

    mutable QMutex facts_mutex;
    QString unavailable;
    QString loaded_version;
};

namespace {

struct HostRegistry {
    QMutex mutex;
    QHash<QString, std::weak_ptr<EngineHost>> hosts;
    // The host of the launcher in use stays warm between batches and listings.
    std::shared_ptr<EngineHost> warm;
    bool closed = false;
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
    QMutexLocker lock(&registry.mutex);
    if (!registry.post_routine_added && QCoreApplication::instance()) {
        // Ended while the application still exists, before static objects go.
        qAddPostRoutine(end_all_hosts);
        registry.post_routine_added = true;
    }
    if (registry.closed) {
        // The program is closing: a host that never starts a helper.
        auto host = std::make_shared<EngineHost>(launcher, interpreter, helper_script);
        host->io_->on_thread(
            [io = host->io_.get()] { io->end(QStringLiteral("%1 was ended").arg(helper_name())); });
        return host;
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

void EngineHost::end_all(Afterwards afterwards)
{
    HostRegistry& registry = host_registry();
    QList<std::shared_ptr<EngineHost>> hosts;
    {
        QMutexLocker lock(&registry.mutex);
        for (const std::weak_ptr<EngineHost>& weak : std::as_const(registry.hosts)) {
            if (std::shared_ptr<EngineHost> host = weak.lock())
                hosts.append(host);
        }
        registry.hosts.clear();
        registry.warm.reset();
        registry.closed = afterwards == Afterwards::Closed;
    }
    for (const std::shared_ptr<EngineHost>& host : hosts)
        host->io_->on_thread(
            [io = host->io_.get()] { io->end(QStringLiteral("%1 was ended").arg(helper_name())); });
}

void EngineHost::reopen()
{
    HostRegistry& registry = host_registry();
    QMutexLocker lock(&registry.mutex);
    registry.closed = false;
}

void EngineHost::set_hello_time_limit(std::chrono::milliseconds limit)
{
    hello_limit_ms = limit.count();
}

void EngineHost::set_answer_time_limit(std::chrono::milliseconds limit)
{
    answer_limit_ms = limit.count();
}

EngineHost::EngineHost(QString launcher, QString interpreter, QString helper_script)
    : io_(std::make_unique<EngineHostIo>(std::move(launcher), std::move(interpreter),
                                         std::move(helper_script)))
{}

EngineHost::~EngineHost() = default;

void EngineHost::start()
{
    io_->on_thread([io = io_.get()] { io->start(); });
}

Result<void> EngineHost::ready()
{
    QFuture<Result<void>> started;
    io_->on_thread([io = io_.get(), &started] { started = io->start(); });
    return started.result();
}

QString EngineHost::unavailable() const
{
    return io_->unavailable_reason();
}

QString EngineHost::version() const
{
    QMutexLocker lock(&io_->facts_mutex);
    return io_->loaded_version;
}

EngineHost::Call EngineHost::send(QJsonObject request)
{
    Call call;
    io_->on_thread([io = io_.get(), &call, &request] { call = io->send(std::move(request)); });
    return call;
}

void EngineHost::end_helper_of(const Call& call)
{
    if (call.helper_ != 0)
        io_->on_thread([io = io_.get(), helper = call.helper_] { io->end_helper(helper); });
}

Result<QJsonObject> EngineHost::Call::next()
{
    // Waits for the answer after the ones taken; the end means the future finished without it, which
    // the host never does, since it finishes every call with "done" or a failure.
    const QFuture<Result<QJsonObject>>::const_iterator answer(&answers_, taken_);
    if (answer == answers_.constEnd())
        return Failure(QStringLiteral("%1 gave no further answer").arg(helper_name()));
    ++taken_;
    return *answer;
}

std::optional<Result<QJsonObject>> EngineHost::Call::next_within(std::chrono::milliseconds wait)
{
    // The host gives one wake-up after each answer and one after their end. The answers are looked at
    // before every wait, so a wake-up taken too many or too few never hides an answer.
    const QDeadlineTimer deadline(wait);
    for (;;) {
        if (answers_.isResultReadyAt(taken_)) {
            // One wake-up for each answer taken, so that they do not pile up.
            if (arrived_)
                arrived_->tryAcquire();
            return answers_.resultAt(taken_++);
        }
        if (answers_.isFinished())
            return Failure(QStringLiteral("%1 gave no further answer").arg(helper_name()));
        if (!arrived_ || !arrived_->tryAcquire(1, int(deadline.remainingTime())))
            return std::nullopt;
    }
}
