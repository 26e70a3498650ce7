/*
 * Downloads links one at a time through a helper process that stays alive between calls.
 * download() checks the request and makes sure a helper has said hello; run_request() then writes
 * one JSON request and reads JSON lines until the matching done event. Two kinds of start failure
 * are kept apart: a reason in unavailable_ holds for the rest of this object's life and leads to
 * the fallback or an error, while a reason in the error parameter fails one call and lets the next
 * try again.
 */
#include "library_engine.h"

#include "command_engine.h"
#include "download_target.h"
#include "engine_errors.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>

namespace {

// Importing yt_dlp takes well under a second; a busy machine may need many times that.
constexpr int hello_timeout_ms = 60 * 1000;
constexpr int end_grace_ms = 2000;

// Nothing for a line that is not a JSON object, so the reading loops can skip stray text instead
// of failing on it.
std::optional<QJsonObject> message_in(const QByteArray& line)
{
    const QJsonDocument document = QJsonDocument::fromJson(line);
    if (!document.isObject())
        return std::nullopt;
    return document.object();
}

} // namespace

LibraryEngine::LibraryEngine(QString yt_dlp_program, QString interpreter, QString helper_script,
                             bool fall_back)
    : yt_dlp_program_(std::move(yt_dlp_program)), interpreter_(std::move(interpreter)),
      helper_script_(std::move(helper_script)), fall_back_(fall_back)
{
    // No process is started here; the first download() does that. A reason set now keeps it from
    // trying at all.
    if (interpreter_.isEmpty()) {
        unavailable_ =
            QStringLiteral("yt-dlp (%1) is not a Python program, so it cannot be loaded as a library")
                .arg(yt_dlp_program_);
    } else if (!QFileInfo::exists(helper_script_)) {
        unavailable_ = QStringLiteral("the engine helper %1 is missing").arg(helper_script_);
    }
}

LibraryEngine::~LibraryEngine()
{
    if (helper_)
        helper_->end(end_grace_ms);
}

EngineOutcome LibraryEngine::download(const std::optional<QString>& url, const DownloadRequest& request)
{
    const DownloadTarget target = prepare_download(url, request, yt_dlp_program_);
    if (!target.error.isEmpty())
        return {false, target.error};

    // unavailable_ is never cleared, so once it is set no later call tries the helper again.
    if (!fallback_ && unavailable_.isEmpty()) {
        QString error;
        // A false with unavailable_ filled in falls through to the fallback decision below; a
        // false without it is a failure of this call alone.
        if (!ensure_helper(error) && unavailable_.isEmpty())
            return {false, error};
    }
    if (!unavailable_.isEmpty()) {
        if (!fall_back_)
            return {false, unavailable_};
        if (!fallback_)
            fallback_ = std::make_unique<CommandEngine>(yt_dlp_program_);
        return fallback_->download(url, request);
    }
    return run_request(target.url, target.folder, request);
}

bool LibraryEngine::ensure_helper(QString& error)
{
    if (helper_ && helper_->running())
        return true;
    // An engine that died between two videos is replaced without failing either of them.
    helper_.reset();
    auto helper = std::make_unique<EngineProcess>();
    if (!helper->start(interpreter_, {helper_script_, yt_dlp_program_}, QDir::tempPath())) {
        unavailable_ = QStringLiteral("the engine could not be started with %1: %2")
                           .arg(interpreter_, helper->start_error());
        return false;
    }
    // Moved into the member first because read_hello() reads from helper_. When the hello fails it
    // is dropped again, or the next call would take a running but unready process for a usable
    // one.
    helper_ = std::move(helper);
    if (!read_hello(error)) {
        helper_.reset();
        return false;
    }
    return true;
}

bool LibraryEngine::read_hello(QString& error)
{
    // One deadline covers the whole greeting. Each wait is cut to what is left of it: with 400 ms
    // remaining it waits 400, otherwise at most 1000.
    const QDeadlineTimer deadline(hello_timeout_ms);
    for (bool more = true; more && !deadline.hasExpired();) {
        more = helper_->wait_for_output(int(qMin<qint64>(deadline.remainingTime(), 1000)));
        for (const QByteArray& line : helper_->take_lines()) {
            const std::optional<QJsonObject> message = message_in(line);
            if (!message || message->value(u"event").toString() != u"hello")
                continue;
            // A hello whose yt_dlp is false comes from a helper that runs but could not load the
            // library, which counts as permanent.
            if (message->value(u"yt_dlp").toBool())
                return true;
            unavailable_ = QStringLiteral("yt-dlp could not be loaded as a library by %1: %2")
                               .arg(interpreter_, message->value(u"error").toString());
            return false;
        }
    }
    // A process that ended before its hello is written off for good; one that is merely silent may
    // be slow, so it sets error and a later call may start another.
    if (!helper_->running()) {
        const QString last_line = last_error_line(helper_->error_output());
        unavailable_ = QStringLiteral("the engine stopped while starting (%1)%2")
                           .arg(helper_->exit_description(),
                                last_line.isEmpty() ? QString() : QStringLiteral(": ") + last_line);
        return false;
    }
    error = QStringLiteral("the engine did not answer within %1 seconds of starting")
                .arg(hello_timeout_ms / 1000);
    return false;
}

EngineOutcome LibraryEngine::run_request(const QString& url, const QString& folder,
                                         const DownloadRequest& request)
{
    // Ids start at 1 and grow by one per request. An answer without an id reads as -1 below and so
    // matches no request.
    const qint64 id = next_request_id_++;
    const QJsonObject message{
        {QStringLiteral("id"), id},
        {QStringLiteral("op"), QStringLiteral("download")},
        {QStringLiteral("url"), url},
        {QStringLiteral("folder"), folder},
        {QStringLiteral("template"), request.name_template},
        {QStringLiteral("format"), request.format},
        {QStringLiteral("extract_audio"), request.extract_audio},
        {QStringLiteral("audio_format"), request.audio_codec},
        {QStringLiteral("audio_quality"), request.audio_quality},
        {QStringLiteral("ignore_errors"), request.ignore_errors},
        {QStringLiteral("no_warnings"), request.no_warnings},
        {QStringLiteral("quiet"), request.quiet},
    };
    // The compact form contains no line breaks, those inside strings being escaped, so a request
    // stays on one line.
    if (!helper_->write_line(QJsonDocument(message).toJson(QJsonDocument::Compact)))
        return engine_stopped();

    // The 1000 ms bounds one wait, not the download, which may take as long as it needs. When the
    // process has ended, more turns false but the lines are still taken in that round, so a done
    // written just before the exit counts.
    for (bool more = true; more;) {
        more = helper_->wait_for_output(1000);
        for (const QByteArray& line : helper_->take_lines()) {
            const std::optional<QJsonObject> answer = message_in(line);
            if (!answer || answer->value(u"id").toInteger(-1) != id)
                continue;
            const QString event = answer->value(u"event").toString();
            if (event == u"progress" && request.progress_hook) {
                request.progress_hook(answer->value(u"report").toObject());
            } else if (event == u"done") {
                if (answer->value(u"ok").toBool())
                    return {true, {}};
                // A download that yt-dlp reports as failed leaves the helper running for the next
                // link.
                QStringList messages;
                for (const QJsonValue& error : answer->value(u"errors").toArray())
                    messages.append(error.toString());
                const QString described = engine_error_text(messages);
                return {false,
                        described.isEmpty() ? QStringLiteral("yt-dlp failed without saying why") : described};
            }
        }
    }
    return engine_stopped();
}

// Needs a helper_ that is set. Its error output and exit description must be read before the reset
// that destroys them. unavailable_ stays empty, so this download fails and the next one starts a
// new helper.
EngineOutcome LibraryEngine::engine_stopped()
{
    helper_->kill_group();
    const QString last_line = last_error_line(helper_->error_output());
    const QString description = QStringLiteral("the engine stopped unexpectedly (%1)%2")
                                    .arg(helper_->exit_description(),
                                         last_line.isEmpty() ? QString() : QStringLiteral(": ") + last_line);
    helper_.reset();
    return {false, description};
}
