#include "engine/long_lived_engine.h"

#include "engine/engine_arguments.h"
#include "engine/engine_errors.h"

#include <QElapsedTimer>
#include <QJsonArray>

LongLivedEngine::LongLivedEngine(QString yt_dlp_program, QString interpreter, QString helper_script,
                                 bool fall_back)
    : MediaEngine(std::move(yt_dlp_program)), interpreter_(std::move(interpreter)),
      helper_script_(std::move(helper_script)), fall_back_(fall_back)
{}

LongLivedEngine::~LongLivedEngine()
{
    // A batch that ends, or stops, leaves no information behind for links it will never download.
    if (host_ && looked_ahead_)
        host_->send({{QStringLiteral("op"), QStringLiteral("forget")}});
}

bool LongLivedEngine::use_host(QString& error)
{
    if (fallback_)
        return false;
    QString unavailable;
    if (interpreter_.isEmpty()) {
        unavailable =
            QStringLiteral("yt-dlp (%1) is not a Python program, so it cannot be loaded as a library")
                .arg(yt_dlp_program_);
    } else {
        if (!host_)
            host_ = EngineHost::shared(yt_dlp_program_, interpreter_, helper_script_);
        if (host_->ready(error))
            return true;
        unavailable = host_->unavailable();
        if (unavailable.isEmpty())
            return false; // it failed to start this time; the next video tries again
    }
    if (!fall_back_) {
        error = unavailable;
        return false;
    }
    fallback_ = std::make_unique<PerCallEngine>(yt_dlp_program_);
    return false;
}

MediaEngine::Attempt LongLivedEngine::download_into(const QString& url, const QString& folder,
                                                    const DownloadRequest& request, int name_number)
{
    QString error;
    if (!use_host(error)) {
        if (fallback_)
            return fallback_->download_into(url, folder, request, name_number);
        return {false, error, {}};
    }
    const bool found_ahead = wait_for_look_ahead(url);
    QElapsedTimer run_timer;
    run_timer.start();
    const std::shared_ptr<EngineHost::Call> call = host_->send({
        {QStringLiteral("op"), QStringLiteral("run")},
        {QStringLiteral("args"),
         QJsonArray::fromStringList(download_arguments(url, request, name_number, engine_options()))},
        {QStringLiteral("folder"), folder},
    });
    Attempt attempt;
    QJsonObject answer;
    bool downloading = false;
    while (call->next(answer, error)) {
        const QString event = answer.value(u"event").toString();
        if (event == u"progress") {
            if (!found_ahead && !downloading) {
                // Until the first report, the run was extracting the video's information.
                extraction_ms_ = run_timer.elapsed();
            }
            if (!std::exchange(downloading, true))
                send_look_ahead();
            if (request.progress_hook)
                request.progress_hook(answer.value(u"report").toObject());
        } else if (event == u"line") {
            if (std::optional<SavedFile> saved = saved_file_in(answer.value(u"line").toString().toUtf8()))
                attempt.saved = std::move(saved);
        } else if (event == u"done") {
            attempt.ok = answer.value(u"ok").toBool();
            if (!attempt.ok) {
                QStringList messages;
                for (const QJsonValue& message : answer.value(u"errors").toArray())
                    messages.append(message.toString());
                attempt.error =
                    failed_run_description(messages, QStringLiteral("yt-dlp failed without saying why"), {});
            }
            return attempt;
        }
    }
    return {false, error, {}};
}

void LongLivedEngine::look_ahead(const std::optional<QString>& url, const DownloadRequest& request)
{
    QString error;
    pending_arguments_.clear();
    if (!url || url->trimmed().isEmpty() || !use_host(error))
        return;
    pending_url_ = *url;
    pending_arguments_ = download_arguments(*url, request, 1, engine_options());
}

void LongLivedEngine::send_look_ahead()
{
    // Where the information comes at once (as from a local server), a look-ahead has nothing to
    // overlap and only competes with the download.
    if (pending_arguments_.isEmpty() || extraction_ms_ < worth_looking_ahead_ms) {
        pending_arguments_.clear();
        return;
    }
    sent_url_ = pending_url_;
    sent_timer_.start();
    sent_ = host_->send({
        {QStringLiteral("op"), QStringLiteral("prefetch")},
        {QStringLiteral("args"), QJsonArray::fromStringList(std::exchange(pending_arguments_, {}))},
    });
    looked_ahead_ = true;
}

bool LongLivedEngine::wait_for_look_ahead(const QString& url)
{
    // Extracting the same link again beside a look-ahead still under way would fetch its pages twice.
    const std::shared_ptr<EngineHost::Call> sent = std::exchange(sent_, {});
    if (!sent || sent_url_ != url)
        return false;
    QJsonObject answer;
    QString error;
    while (sent->next(answer, error)) {
        if (answer.value(u"event").toString() == u"done") {
            extraction_ms_ = sent_timer_.elapsed();
            return answer.value(u"ok").toBool();
        }
    }
    return false;
}
