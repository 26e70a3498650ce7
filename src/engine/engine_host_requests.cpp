#include "engine/engine_host_requests.h"

#include "engine/engine_host_protocol.h"

#include <QDeadlineTimer>

void RequestsInFlight::Pending::add(Result<QJsonObject> answer)
{
    promise.addResult(std::move(answer));
    arrived->release();
}

void RequestsInFlight::Pending::finish()
{
    promise.finish();
    arrived->release();
}

EngineHost::Call RequestsInFlight::refused(const QString& why)
{
    Pending pending;
    pending.add(Failure(why));
    pending.finish();
    return pending.call(0);
}

EngineHost::Call RequestsInFlight::sent(qint64 id, quint64 helper)
{
    if (calls_.empty())
        heard_.start();
    Pending pending;
    EngineHost::Call call = pending.call(helper);
    calls_.emplace(id, std::move(pending));
    return call;
}

void RequestsInFlight::heard_from_helper()
{
    heard_.start();
    sign_of_life_id_ = 0;
}

void RequestsInFlight::answer(qint64 id, const QJsonObject& message, bool last)
{
    const auto found = calls_.find(id);
    if (found == calls_.end())
        return;
    found->second.add(message);
    if (last) {
        found->second.finish();
        calls_.erase(found);
    }
}

void RequestsInFlight::abandon_all(const QString& why)
{
    for (auto& [id, pending] : std::exchange(calls_, {})) {
        pending.add(Failure(why));
        pending.finish();
    }
}

RequestsInFlight::Silence RequestsInFlight::silence(qint64 limit_ms)
{
    if (heard_.elapsed() < limit_ms)
        return Silence::Fine;
    if (sign_of_life_id_ == 0) {
        sign_of_life_id_ = take_id();
        asked_.start();
        return Silence::AskForSignOfLife;
    }
    return asked_.elapsed() >= limit_ms ? Silence::Stuck : Silence::Fine;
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
