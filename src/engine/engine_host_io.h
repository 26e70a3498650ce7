#pragma once

#include "engine/engine_host.h"
#include "engine/engine_host_process.h"
#include "engine/engine_host_requests.h"
#include "engine/result.h"

#include <QFuture>
#include <QJsonObject>
#include <QMutex>
#include <QObject>
#include <QPromise>
#include <QString>
#include <QThread>
#include <atomic>
#include <functional>
#include <optional>

// The helper's life, on the host's own thread: its start (the helper's hello and the launcher's
// version), the requests while it serves, and its end, whatever the helper does. Every member is used on
// that thread only, except the facts under facts_mutex_.
class EngineHostIo {
public:
    // Stopped: no helper; Starting: waiting for its hello and for the launcher's version; Ready: serving;
    // Unavailable: yt-dlp cannot be loaded this way, for good; Ended: the program ended it, for good.
    enum class State { Stopped, Starting, Ready, Unavailable, Ended };

    // Loading yt_dlp takes about a second, a release zip about two; a busy machine may need many times
    // that.
    static inline std::atomic<qint64> hello_limit_ms{60 * 1000};
    // A helper wrote nothing for this long while calls wait; a download reports progress many times a
    // second, and an extraction that takes longer still leaves the helper's main loop free to answer.
    static inline std::atomic<qint64> answer_limit_ms{30 * 1000};

    EngineHostIo(QString launcher, QString interpreter, QString helper_script);
    ~EngineHostIo();
    EngineHostIo(const EngineHostIo&) = delete;
    EngineHostIo& operator=(const EngineHostIo&) = delete;

    // Runs work on the host's thread and waits for it. The thread runs until this object goes, and
    // callers hold the host while they call, so the work always runs.
    void on_thread(const std::function<void()>& work);

    // Host thread only, as everything private.
    QFuture<Result<void>> start();
    EngineHost::Call send(QJsonObject request);
    // Ends the helper numbered helper, if it is still the current one.
    void end_helper(quint64 helper);
    void end(const QString& why);

    // Any thread.
    QString unavailable_reason() const;
    QString version() const;

private:
    void launch_helper();
    void hello_overdue();
    void launcher_version_answered(Result<QString> version);
    void read_answers();
    void hello(const QJsonObject& message);
    void ready_if_complete();
    void make_unavailable(const QString& why);
    void finish_start(Result<void> outcome);
    void check_answers();
    void protocol_broken(const QString& why);
    void helper_ended();
    void stopped(const QString& why);
    QString not_serving() const;

    const QString launcher_;
    const QString interpreter_;
    const QString helper_script_;
    QThread thread_;
    QObject context_;

    State state_ = State::Stopped;
    RetiredProcesses retired_{context_};
    HelperProcess helper_;
    LauncherVersionProbe launcher_probe_;
    RequestsInFlight requests_;
    // The start under way: its outcome for the callers, and what it has learnt so far.
    QPromise<Result<void>> start_promise_;
    std::optional<QString> hello_version_;
    std::optional<bool> hello_js_runtimes_;
    std::optional<QString> launcher_version_;

    mutable QMutex facts_mutex_;
    QString unavailable_;
    QString loaded_version_;
};
