#pragma once

#include "engine/result.h"

#include <QFuture>
#include <QJsonObject>
#include <QString>
#include <chrono>
#include <memory>
#include <optional>

class EngineHostIo;
class QSemaphore;

// The long-lived engine helper (pellivant_engine.py), one process shared by every thread that needs
// yt-dlp while the program runs (the batch, the listings, the look-ahead), so that yt-dlp is loaded once
// and stays warm. The helper's whole life is handled on one thread of the host's own, by the signals of
// its process; callers on other threads get each request's answers as a future, which the host always
// finishes: with the answers, or with the sentence saying why the helper could not give them.
class EngineHost {
public:
    // The host for this launcher and helper script, made and kept for the program's run; the host of
    // an earlier launcher ends once nobody uses it.
    static std::shared_ptr<EngineHost> shared(const QString& launcher, const QString& interpreter,
                                              const QString& helper_script);
    // What follows end_all(): the program is closing, and no helper starts again; or (tests, between
    // cases) later calls make new hosts.
    enum class Afterwards { Closed, Reopened };
    // Ends every host's helper; calls under way fail at once.
    static void end_all(Afterwards afterwards = Afterwards::Closed);
    // Lets helpers start again after end_all() closed them (a new window in the same process).
    static void reopen();
    // How long a starting helper may take to say hello (a busy machine may need many seconds to load
    // yt-dlp); tests make it short.
    static void set_hello_time_limit(std::chrono::milliseconds limit);
    // How long a helper that calls wait on may stay silent, and then take to give a sign of life, before
    // it counts as stuck and is ended (hosts made later); tests make it short.
    static void set_answer_time_limit(std::chrono::milliseconds limit);

    EngineHost(QString launcher, QString interpreter, QString helper_script);
    ~EngineHost();
    EngineHost(const EngineHost&) = delete;
    EngineHost& operator=(const EngineHost&) = delete;

    // Starts the helper in the background when it is neither running nor starting, and returns at once.
    void start();
    // Waits until the helper has started and loaded yt-dlp, starting it when needed; never longer than
    // the hello time limit or the probe time limit. When it cannot, the failure says why; unavailable()
    // is set only when yt-dlp cannot be served this way at all (the helper said it cannot load it, or it
    // loaded another version than the launcher's own answer); otherwise the next call tries again.
    Result<void> ready();
    QString unavailable() const;
    // The yt-dlp version the helper loaded.
    QString version() const;

    // One request's answers as they come.
    class Call {
    public:
        Call() = default;
        // arrived is released whenever an answer comes or the answers end; helper is the number of the
        // helper that serves the request (0 for none).
        Call(QFuture<Result<QJsonObject>> answers, std::shared_ptr<QSemaphore> arrived, quint64 helper)
            : answers_(std::move(answers)), arrived_(std::move(arrived)), helper_(helper)
        {}
        // The next answer ("progress", "line", and last "done"), or instead of "done" why the helper
        // could not finish the request. Blocks until it comes.
        Result<QJsonObject> next();
        // The same, waiting no longer than wait: nothing when no answer came by then.
        std::optional<Result<QJsonObject>> next_within(std::chrono::milliseconds wait);

    private:
        friend class EngineHost;
        QFuture<Result<QJsonObject>> answers_;
        std::shared_ptr<QSemaphore> arrived_;
        quint64 helper_ = 0;
        int taken_ = 0;
    };
    // Sends the request (its "id" is set here) to the helper once it is ready; a request that cannot be
    // sent fails at once.
    Call send(QJsonObject request);
    // Ends the helper that serves call, with everything it started (its process group), if it is still
    // running: call and every other request it serves fail, and the next request starts a new helper.
    // For a request that the helper cannot end on its own, as a download whose data stopped coming.
    void end_helper_of(const Call& call);

private:
    // The helper's life on the host's thread (engine_host_io), over its process and the launcher's
    // version (engine_host_process), the lines each way (engine_host_protocol) and the requests in
    // flight (engine_host_requests).
    std::unique_ptr<EngineHostIo> io_;
};
