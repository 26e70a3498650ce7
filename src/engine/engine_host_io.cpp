/*
 * Runs one helper process for yt-dlp requests on a thread of its own, as a state machine. start()
 * launches the helper and asks the launcher for its version; the host becomes Ready only when the
 * helper's hello and that version agree. From then on send() writes requests, read_answers() hands
 * the lines that come back to the waiting calls, and a timer looks for a helper that has gone
 * silent. A failure retires the helper before the calls and the start waiting on it are failed, so
 * a later start() can launch a fresh one, unless the state is Unavailable or Ended.
 */
#include "engine/engine_host_io.h"

#include "engine/engine_host_protocol.h"
#include "engine/js_runtime.h"

#include <QJsonObject>
#include <QMutexLocker>
#include <QTimer>

namespace {

constexpr int end_grace_ms = 2000;

// Gives a future that already holds its result, so start() can answer without waiting in states
// where nothing has to be launched.
template <typename T> QFuture<T> finished_future(T value)
{
    QPromise<T> promise;
    promise.start();
    promise.addResult(std::move(value));
    promise.finish();
    return promise.future();
}

} // namespace

EngineHostIo::EngineHostIo(QString launcher, QString interpreter, QString helper_script)
    : launcher_(std::move(launcher)), interpreter_(std::move(interpreter)),
      helper_script_(std::move(helper_script)),
      helper_(context_, retired_,
              {[this] { read_answers(); }, [this] { helper_ended(); }, [this] { hello_overdue(); }}),
      launcher_probe_(launcher_, context_, retired_,
                      [this](Result<QString> version) { launcher_version_answered(std::move(version)); })
{
    thread_.setObjectName(QStringLiteral("yt-dlp helper host"));
    context_.moveToThread(&thread_);
    thread_.start();
    // The timer has to be created on the thread that runs it, hence on_thread(). It ticks at a
    // quarter of the answer limit, at least every 100 ms: 30000 ms gives a tick every 7500 ms. The
    // interval is read once here, while check_answers() reads the limit anew at each tick.
    on_thread([this] {
        auto* answer_check = new QTimer(&context_);
        QObject::connect(answer_check, &QTimer::timeout, &context_, [this] { check_answers(); });
        answer_check->start(std::chrono::milliseconds(qMax<qint64>(answer_limit_ms.load() / 4, 100)));
    });
}

EngineHostIo::~EngineHostIo()
{
    // Processes and timers belong to the host's thread, so they are ended and deleted there while
    // its event loop still runs. The retired list is cleared by hand because the zero timer that
    // would clear it may not get its turn before the thread quits.
    on_thread([this] {
        end(QStringLiteral("%1 was ended").arg(helper_name()));
        retired_.clear();
        // Timers are stopped on their own thread.
        qDeleteAll(context_.findChildren<QTimer*>());
    });
    thread_.quit();
    thread_.wait();
}

void EngineHostIo::on_thread(const std::function<void()>& work)
{
    // Blocks the caller until work has run. Calling this from the host's own thread would
    // deadlock, as that thread would wait for itself.
    QMetaObject::invokeMethod(&context_, work, Qt::BlockingQueuedConnection);
}

QFuture<Result<void>> EngineHostIo::start()
{
    // helper_ended() moves the state to Stopped, so the switch below falls through to a new launch
    // instead of reporting a dead helper as ready.
    if (state_ == State::Ready && helper_.alive() && !helper_.running())
        helper_ended(); // died while idle: its end may not have been handled yet
    switch (state_) {
    case State::Ended:
        return finished_future<Result<void>>(Failure(QStringLiteral("%1 was ended").arg(helper_name())));
    case State::Unavailable:
        return finished_future<Result<void>>(Failure(unavailable_reason()));
    case State::Ready:
        return finished_future<Result<void>>({});
    case State::Starting:
        // Callers that come while a start is under way share its outcome; no second helper is
        // launched.
        return start_promise_.future();
    case State::Stopped:
        break;
    }
    // Must be set before launch_helper(), because finish_start() ignores an outcome that comes in
    // the Stopped state.
    state_ = State::Starting;
    start_promise_ = QPromise<Result<void>>();
    start_promise_.start();
    const QFuture<Result<void>> started = start_promise_.future();
    hello_version_.reset();
    hello_js_runtimes_.reset();
    launch_helper();
    // A failed launch has already finished the promise and set Stopped, and then the launcher is
    // not asked. The old version is cleared before ask(), since ask() may answer before it
    // returns.
    if (state_ == State::Starting) {
        launcher_version_.reset();
        launcher_probe_.ask();
    }
    return started;
}

void EngineHostIo::launch_helper()
{
    if (const Result<void> launched = helper_.launch(interpreter_, {helper_script_, launcher_},
                                                     std::chrono::milliseconds(hello_limit_ms.load()));
        !launched) {
        finish_start(Failure(QStringLiteral("%1 could not be started with %2: %3")
                                 .arg(helper_name(), interpreter_, launched.error())));
    }
}

void EngineHostIo::hello_overdue()
{
    // The time limit is not cancelled by the hello, so it also fires for a healthy helper and must
    // then do nothing. Once the hello is in, a start that still waits for the launcher is bounded
    // by the probe's own limit.
    if (state_ != State::Starting || hello_version_)
        return;
    helper_.retire();
    finish_start(Failure(QStringLiteral("%1 did not start within %2 seconds (the machine may be busy); "
                                        "it is started again for the next request")
                             .arg(helper_name(), seconds_text(hello_limit_ms.load()))));
}

void EngineHostIo::launcher_version_answered(Result<QString> version)
{
    // The answer may come after the start it was asked for has failed; it is then dropped here.
    if (state_ != State::Starting)
        return;
    if (!version) {
        // A probe that failed says nothing about the helper: this start fails, the next one asks again.
        helper_.retire();
        finish_start(Failure(version.error()));
        return;
    }
    launcher_version_ = *version;
    ready_if_complete();
}

void EngineHostIo::read_answers()
{
    if (!helper_.alive())
        return;
    // The lines are taken as a list of their own because handling one of them may retire the
    // helper they came from.
    const QList<QByteArray> lines = helper_.take_lines();
    if (!lines.isEmpty())
        requests_.heard_from_helper();
    for (const QByteArray& line : lines) {
        const HelperLine read = read_helper_line(line);
        switch (read.kind) {
        case HelperLine::Kind::NotAnAnswer:
            protocol_broken(not_an_answer_text(line));
            // The remaining lines are dropped: the helper is retired and its calls have failed by
            // now.
            return;
        case HelperLine::Kind::Hello:
            hello(read.message);
            break;
        case HelperLine::Kind::Answer:
            requests_.answer(read.id, read.message, read.last);
            break;
        }
    }
}

void EngineHostIo::hello(const QJsonObject& message)
{
    if (state_ != State::Starting)
        return;
    const HelperHello said = read_hello(message);
    if (!said.loaded) {
        make_unavailable(QStringLiteral("yt-dlp could not be loaded as a library by %1: %2")
                             .arg(interpreter_, said.error));
        return;
    }
    hello_version_ = said.version;
    if (said.js_runtimes)
        hello_js_runtimes_ = said.js_runtimes;
    ready_if_complete();
}

void EngineHostIo::ready_if_complete()
{
    // Called after each of the two answers, which may come in either order; the second one gets
    // past this check.
    if (state_ != State::Starting || !hello_version_ || !launcher_version_)
        return;
    // The same yt-dlp as the launcher, or none: a listing and a download must never run two different
    // versions.
    if (*hello_version_ != *launcher_version_) {
        make_unavailable(QStringLiteral("%1 loaded yt-dlp %2, but %3 is yt-dlp %4")
                             .arg(helper_name(), *hello_version_, launcher_,
                                  launcher_version_->isEmpty()
                                      ? QStringLiteral("of a version it does not tell")
                                      : *launcher_version_));
        return;
    }
    {
        QMutexLocker lock(&facts_mutex_);
        loaded_version_ = *hello_version_;
    }
    // The same yt-dlp as the launcher's: what its parser told holds for the launcher too, and spares
    // asking `yt-dlp --help`.
    if (hello_js_runtimes_)
        remember_js_runtimes_answer(launcher_, *hello_js_runtimes_);
    // Set before finish_start(), which leaves the state alone on success.
    state_ = State::Ready;
    finish_start({});
}

void EngineHostIo::make_unavailable(const QString& why)
{
    {
        QMutexLocker lock(&facts_mutex_);
        unavailable_ = why;
    }
    helper_.retire();
    requests_.abandon_all(why);
    state_ = State::Unavailable;
    // The promise is finished here and not by finish_start(), which would set Stopped on a failure
    // and so let the next request try again.
    if (!start_promise_.future().isFinished()) {
        start_promise_.addResult(Failure(why));
        start_promise_.finish();
    }
}

// Ends the start under way with outcome; a failure leaves the host Stopped, to start again later.
void EngineHostIo::finish_start(Result<void> outcome)
{
    if (state_ != State::Starting && state_ != State::Ready)
        return;
    if (!outcome)
        state_ = State::Stopped;
    if (!start_promise_.future().isFinished()) {
        start_promise_.addResult(std::move(outcome));
        start_promise_.finish();
    }
}

void EngineHostIo::check_answers()
{
    // Without waiting calls silence is normal, and an outstanding ping must not count against the
    // helper later.
    if (state_ != State::Ready || !helper_.alive() || requests_.empty()) {
        requests_.forget_sign_of_life();
        return;
    }
    // With the 30 second limit and a tick every 7.5 seconds, the ping goes out 30 to 37.5 seconds
    // after the last line, and the helper counts as stuck at a tick at least 30 seconds after
    // that, so roughly 60 to 75 seconds in all.
    switch (requests_.silence(answer_limit_ms.load())) {
    case RequestsInFlight::Silence::Fine:
        break;
    case RequestsInFlight::Silence::AskForSignOfLife:
        // The answer to this matches no waiting call and is dropped, but read_answers() has by
        // then noted that the helper wrote something.
        helper_.write_line(sign_of_life_line(requests_.sign_of_life_id()));
        break;
    case RequestsInFlight::Silence::Stuck:
        protocol_broken(QStringLiteral("%1 stopped answering: nothing came for %2 seconds")
                            .arg(helper_name(), seconds_text(requests_.silent_ms())));
        break;
    }
}

void EngineHostIo::protocol_broken(const QString& why)
{
    helper_.retire();
    stopped(why);
}

void EngineHostIo::helper_ended()
{
    if (!helper_.alive())
        return;
    // Reading what the helper wrote before it ended lets finished answers still reach their
    // callers. One of those lines may itself retire the helper, which changes the number; the end
    // has then been dealt with already.
    const quint64 own = helper_.number();
    read_answers();
    if (own != helper_.number() || !helper_.alive())
        return;
    // Has to be taken before retire(), which gives the process away.
    const QString why = helper_.end_description();
    helper_.retire();
    stopped(why);
}

// The helper is gone: whatever waited on it fails with why; the next request starts a new one.
void EngineHostIo::stopped(const QString& why)
{
    requests_.abandon_all(why);
    if (state_ == State::Starting)
        finish_start(Failure(why));
    else if (state_ == State::Ready)
        state_ = State::Stopped;
}

void EngineHostIo::end(const QString& why)
{
    // An idle helper leaves when its input closes; a busy one ends its group, FFmpeg and all.
    helper_.end(end_grace_ms);
    launcher_probe_.stop();
    requests_.abandon_all(why);
    if (state_ == State::Starting)
        finish_start(Failure(why));
    // Comes last, because finish_start() acts only while the state is Starting and would itself
    // leave Stopped behind.
    state_ = State::Ended;
}

EngineHost::Call EngineHostIo::send(QJsonObject request)
{
    // A helper found dead here leads to a refusal, not to a relaunch; the caller has to go through
    // start() again.
    if (state_ == State::Ready && helper_.alive() && !helper_.running())
        helper_ended();
    if (state_ != State::Ready || !helper_.alive())
        return RequestsInFlight::refused(not_serving());
    const qint64 id = requests_.take_id();
    // Replaces any "id" the caller put in, so that ids stay unique among the calls in flight.
    request.insert(QStringLiteral("id"), id);
    if (!helper_.write_line(request_line(request)))
        return RequestsInFlight::refused(QStringLiteral("%1 is not running").arg(helper_name()));
    // Registered only after the write succeeded, so a refused request leaves no entry behind that
    // would wait for an answer.
    return requests_.sent(id, helper_.number());
}

void EngineHostIo::end_helper(quint64 helper)
{
    // The caller's number may be out of date: if helper 1 was retired and helper 3 now serves, a
    // late request to end 1 must not touch 3. Refused calls carry 0, which no launched helper has.
    if (helper != helper_.number() || !helper_.alive())
        return;
    helper_.retire();
    // Every other call in flight on this helper fails as well, since they share the one process.
    stopped(QStringLiteral("%1 was ended because a download in it stalled").arg(helper_name()));
}

QString EngineHostIo::not_serving() const
{
    switch (state_) {
    case State::Ended:
        return QStringLiteral("%1 was ended").arg(helper_name());
    case State::Unavailable:
        return unavailable_reason();
    default:
        return QStringLiteral("%1 is not running").arg(helper_name());
    }
}

QString EngineHostIo::unavailable_reason() const
{
    QMutexLocker lock(&facts_mutex_);
    return unavailable_;
}

QString EngineHostIo::version() const
{
    QMutexLocker lock(&facts_mutex_);
    // Empty until a helper first became ready; the value then stays after that helper is gone.
    return loaded_version_;
}
