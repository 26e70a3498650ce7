/*
 * Starts, watches and disposes of the two kinds of process the host uses: the long-lived helper
 * and the short probe for the launcher's version. Both report to the host through callbacks and
 * hand their finished or unwanted processes to a shared list, which deletes them on a later turn
 * of the event loop. Signals and timers can outlast the process they were set up for, so each
 * checks a number or a pointer before it acts.
 */
#include "engine/engine_host_process.h"

#include "engine/engine_errors.h"
#include "engine/engine_host_protocol.h"
#include "engine/engine_locator.h"
#include "engine/program_facts.h"

#include <QDir>
#include <QObject>
#include <QTimer>

void RetiredProcesses::retire(std::unique_ptr<EngineProcess> process)
{
    // The process must not be null. Cutting its connections first keeps the kill below from being
    // reported to the host as an end.
    QObject::disconnect(&process->process(), nullptr, &context_, nullptr);
    process->kill_group();
    processes_.push_back(std::move(process));
    // Several processes retired in one turn are all deleted by the first of these timers; the
    // later ones find the list empty.
    QTimer::singleShot(0, &context_, [this] { processes_.clear(); });
}

HelperProcess::HelperProcess(QObject& context, RetiredProcesses& retired, Events events)
    : context_(context), retired_(retired), events_(std::move(events))
{}

Result<void> HelperProcess::launch(const QString& interpreter, const QStringList& arguments,
                                   std::chrono::milliseconds hello_limit)
{
    // Expects no current helper, as the old process object would otherwise be destroyed on the
    // spot instead of being retired. Both launch() and retire() raise the number, so the first
    // helper is 1, its retirement makes it 2, and the next helper is 3.
    const quint64 own = ++number_;
    process_ = std::make_unique<EngineProcess>();
    if (const Result<void> started = process_->start(interpreter, arguments, QDir::tempPath()); !started) {
        retire();
        return started;
    }
    const auto current = [this, own] { return own == number_ && process_; };
    QProcess& process = process_->process();
    QObject::connect(&process, &QProcess::readyReadStandardOutput, &context_, [this, current] {
        if (current())
            events_.output();
    });
    QObject::connect(&process, &QProcess::readyReadStandardError, &context_, [this, current] {
        if (current())
            process_->drain_errors();
    });
    QObject::connect(&process, &QProcess::finished, &context_, [this, current] {
        if (current())
            events_.ended();
    });
    // Runs out even when the hello came in time, so the receiver has to check whether it still
    // matters.
    QTimer::singleShot(hello_limit, &context_, [this, own] {
        if (own == number_)
            events_.hello_overdue();
    });
    return {};
}

QString HelperProcess::end_description() const
{
    return failed_run_description({}, process_.get(), helper_name());
}

void HelperProcess::retire()
{
    ++number_;
    if (process_) {
        process_->kill_group();
        retired_.retire(std::move(process_));
    }
}

void HelperProcess::end(int grace_ms)
{
    if (process_) {
        // Whatever the process signals while it ends must not reach the host, which is doing the
        // ending itself.
        QObject::disconnect(&process_->process(), nullptr, &context_, nullptr);
        process_->end(grace_ms);
    }
    retire();
}

LauncherVersionProbe::LauncherVersionProbe(QString launcher, QObject& context, RetiredProcesses& retired,
                                           std::function<void(Result<QString>)> answered)
    : launcher_(std::move(launcher)), context_(context), retired_(retired), answered_(std::move(answered))
{}

void LauncherVersionProbe::ask()
{
    if (const std::optional<QString> known = known_answer(yt_dlp_version_topic(), launcher_)) {
        // The callback runs before ask() returns, so the caller must have its state ready
        // beforehand.
        answered_(*known);
        return;
    }
    if (probe_)
        return;
    probe_ = std::make_unique<EngineProcess>();
    if (const Result<void> started = probe_->start(
            launcher_, {QStringLiteral("--ignore-config"), QStringLiteral("--version")}, QDir::tempPath());
        !started) {
        // Can be deleted at once, unlike a running probe, because none of its signals are
        // connected yet.
        probe_.reset();
        answered_(
            Failure(QStringLiteral("yt-dlp (%1) could not be started: %2").arg(launcher_, started.error())));
        return;
    }
    QProcess& process = probe_->process();
    QObject::connect(&process, &QProcess::readyReadStandardError, &context_, [this] {
        if (probe_)
            probe_->drain_errors();
    });
    QObject::connect(&process, &QProcess::finished, &context_, [this] { probe_ended(); });
    // The number ties the limit to its own probe: if probe 1 has ended, asked_ is 2, and the limit
    // that captured 1 does nothing to a probe started since.
    QTimer::singleShot(probe_time_limit(), &context_, [this, asked = ++asked_] {
        if (asked != asked_ || !probe_)
            return;
        retired_.retire(std::move(probe_));
        answered_(Failure(QStringLiteral("yt-dlp (%1) did not tell its version within %2 seconds")
                              .arg(launcher_, seconds_text(probe_time_limit().count()))));
    });
}

void LauncherVersionProbe::stop()
{
    if (probe_)
        retired_.retire(std::move(probe_));
}

void LauncherVersionProbe::probe_ended()
{
    // Emptying probe_ first means a new ask() can launch another probe.
    std::unique_ptr<EngineProcess> probe = std::move(probe_);
    if (!probe)
        return;
    ++asked_;
    QByteArray output;
    for (const QByteArray& line : probe->take_lines())
        output += line + '\n';
    // The outcome and its description are read before the process is given away.
    const bool succeeded = probe->succeeded();
    const QString description = failed_run_description({}, probe.get());
    retired_.retire(std::move(probe));
    if (!succeeded) {
        answered_(
            Failure(QStringLiteral("yt-dlp (%1) did not tell its version: %2").arg(launcher_, description)));
        return;
    }
    const QString answer = QString::fromUtf8(output).trimmed();
    const QString version = version_number(answer).isNull() ? QString() : answer;
    // An answer that is no version number is remembered too, as an empty string, so the launcher
    // is not asked again for it. Failures return above and are not remembered, so the next start
    // asks anew.
    remember_answer(yt_dlp_version_topic(), launcher_, version);
    answered_(version);
}
