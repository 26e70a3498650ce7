#pragma once

#include "engine/engine_process.h"
#include "engine/result.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <chrono>
#include <functional>
#include <memory>
#include <vector>

class QObject;

// Engine processes the host has let go of, each killed with its group. A process object may be inside
// one of its own signals, so it is deleted once control is back on the host's thread.
class RetiredProcesses {
public:
    explicit RetiredProcesses(QObject& context) : context_(context) {}
    void retire(std::unique_ptr<EngineProcess> process);
    void clear() { processes_.clear(); }

private:
    QObject& context_;
    std::vector<std::unique_ptr<EngineProcess>> processes_;
};

// The helper's process, one at a time, on the host's thread: it is launched with the interpreter that
// runs the launcher, and read by its signals. Every helper gets a number, never reused in the run, and
// only the current one's signals reach the host: whatever a retired helper still signals is ignored.
class HelperProcess {
public:
    struct Events {
        std::function<void()> output;
        std::function<void()> ended;
        // The hello time limit passed since the launch.
        std::function<void()> hello_overdue;
    };

    HelperProcess(QObject& context, RetiredProcesses& retired, Events events);

    // Launches a new helper, which becomes the current one; when it cannot start, there is none, and
    // the failure says why.
    Result<void> launch(const QString& interpreter, const QStringList& arguments,
                        std::chrono::milliseconds hello_limit);
    // Whether there is a current helper; number() is that helper's (or the last one's, retired).
    bool alive() const { return process_ != nullptr; }
    quint64 number() const { return number_; }
    // Polls whether the current helper's process is still there.
    bool running() { return process_->running(); }
    QList<QByteArray> take_lines() { return process_->take_lines(); }
    bool write_line(const QByteArray& line) { return process_->write_line(line); }
    // Why the current helper ended, as the one description of a failed run gives it.
    QString end_description() const;

    // Kills the current helper with everything it started, and forgets it.
    void retire();
    // Closes an idle helper's input, which lets it leave; a busy one has grace_ms before its group is
    // killed, FFmpeg and all. Then it is retired.
    void end(int grace_ms);

private:
    QObject& context_;
    RetiredProcesses& retired_;
    Events events_;
    std::unique_ptr<EngineProcess> process_;
    quint64 number_ = 0;
};

// The launcher's own --version, asked beside the helper's start so that the helper is known to have
// loaded the launcher's yt-dlp; remembered for the launcher file, and asked only once while it answers.
class LauncherVersionProbe {
public:
    // answered gets the launcher's version (empty for an answer that is no version number), or why
    // there is none.
    LauncherVersionProbe(QString launcher, QObject& context, RetiredProcesses& retired,
                         std::function<void(Result<QString>)> answered);

    // Asks, unless the probe of an earlier start is still out (its answer comes for this one); an
    // answer already known for the launcher, or a probe that cannot start, is answered at once.
    void ask();
    // Lets a probe under way go, unanswered.
    void stop();

private:
    void probe_ended();

    const QString launcher_;
    QObject& context_;
    RetiredProcesses& retired_;
    std::function<void(Result<QString>)> answered_;
    std::unique_ptr<EngineProcess> probe_;
    // Numbers each probe's time limit, so that the limit of an earlier one does nothing.
    quint64 asked_ = 0;
};
