#pragma once

#include "engine/engine_host.h"
#include "engine/result.h"

#include <QElapsedTimer>
#include <QJsonObject>
#include <QPromise>
#include <QSemaphore>
#include <map>
#include <memory>

// The requests a helper serves, each with its answers on their way to the caller, and the answer
// deadline over them: a helper that lives on but whose answers no longer arrive (its output closed, or
// it is stuck) would leave the calls waiting, so once it has been silent for the answer time limit while
// requests wait, it is asked for a sign of life, and without one within the limit it counts as stuck.
// Used on the host's thread only.
class RequestsInFlight {
public:
    // What the helper's silence asks of the host.
    enum class Silence { Fine, AskForSignOfLife, Stuck };

    // A request that cannot be sent: its caller learns why at once.
    static EngineHost::Call refused(const QString& why);

    // The number for the next request or sign of life; never reused in the host's life.
    qint64 take_id() { return next_id_++; }
    // The request id, sent to the helper numbered helper: its answers go to the call returned.
    EngineHost::Call sent(qint64 id, quint64 helper);
    bool empty() const { return calls_.empty(); }

    // The helper wrote something: it is alive, whatever it wrote.
    void heard_from_helper();
    // An answer goes to its request's caller, and the last one ends the request. An answer to no
    // request in flight (a sign of life, a request already failed) is dropped.
    void answer(qint64 id, const QJsonObject& message, bool last);
    // Every request in flight fails with why, and is forgotten.
    void abandon_all(const QString& why);

    // Asked on a timer while the helper serves requests. When it says AskForSignOfLife, the sign of
    // life to send is numbered sign_of_life_id().
    Silence silence(qint64 limit_ms);
    qint64 sign_of_life_id() const { return sign_of_life_id_; }
    // No request waits: a sign of life asked is no longer of interest.
    void forget_sign_of_life() { sign_of_life_id_ = 0; }
    qint64 silent_ms() const { return heard_.elapsed(); }

private:
    // A request's answers on their way to the caller, and the caller's wake-up for each of them and
    // for their end, for a caller that waits only so long.
    struct Pending {
        QPromise<Result<QJsonObject>> promise;
        std::shared_ptr<QSemaphore> arrived = std::make_shared<QSemaphore>();

        Pending() { promise.start(); }
        void add(Result<QJsonObject> answer);
        void finish();
        EngineHost::Call call(quint64 helper) { return {promise.future(), arrived, helper}; }
    };

    std::map<qint64, Pending> calls_;
    qint64 next_id_ = 1;
    // When the helper last wrote anything, and the sign of life asked of it since.
    QElapsedTimer heard_;
    QElapsedTimer asked_;
    qint64 sign_of_life_id_ = 0;
};
