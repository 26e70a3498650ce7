#include "engine/long_lived_engine.h"

#include "engine/download_watch.h"
#include "engine/engine_arguments.h"
#include "engine/engine_errors.h"

#include <QElapsedTimer>
#include <QJsonArray>

LongLivedEngine::LongLivedEngine(QString yt_dlp_program, QString interpreter, QString helper_script)
    : MediaEngine(std::move(yt_dlp_program)), interpreter_(std::move(interpreter)),
      helper_script_(std::move(helper_script))
{}

LongLivedEngine::~LongLivedEngine()
{
    // A batch that ends, or stops, leaves no information behind for links it will never download. The
    // answer is not waited for.
    if (host_)
        host_->send({{QStringLiteral("op"), QStringLiteral("forget")}});
}

Result<bool> LongLivedEngine::usable()
{
    if (!unusable_.isEmpty())
        return false;
    if (interpreter_.isEmpty()) {
        unusable_ = QStringLiteral("yt-dlp (%1) is not a Python program, so it cannot be loaded as a library")
                        .arg(yt_dlp_program_);
        return false;
    }
    if (!host_)
        host_ = EngineHost::shared(yt_dlp_program_, interpreter_, helper_script_);
    const Result<void> ready = host_->ready();
    if (ready)
        return true;
    unusable_ = host_->unavailable();
    if (unusable_.isEmpty())
        return Failure(ready.error());
    return false;
}

Result<QList<SavedFile>> LongLivedEngine::download_into(const QString& url, const QString& work_folder,
                                                        const DownloadRequest& request, int name_number)
{
    // A look-ahead left over from a video that failed before it could be sent may name this very video.
    if (pending_url_ == url)
        pending_request_.reset();
    if (!host_)
        return Failure(QStringLiteral("the engine helper was not started"));
    // The look-ahead of this video may still be at work in the helper with its cookies copy, which
    // stays until this run is done. The run reads a copy of its own: yt-dlp writes its cookie jar back
    // to the file when it ends, so a copy shared with the look-ahead could be read half written.
    SignInOptions look_ahead_sign_in;
    if (url == sent_url_ && request.sign_in == sent_sign_in_)
        look_ahead_sign_in = std::exchange(look_ahead_sign_in_, {});
    Result<SignInOptions> made = sign_in_options(request.sign_in);
    if (!made)
        return Failure(made.error());
    const SignInOptions sign_in = std::move(*made);
    QElapsedTimer run_timer;
    run_timer.start();
    EngineHost::Call call = host_->send({
        {QStringLiteral("op"), QStringLiteral("run")},
        {QStringLiteral("args"), QJsonArray::fromStringList(download_arguments(
                                     url, request, name_number, engine_options() + sign_in.arguments))},
        {QStringLiteral("folder"), work_folder},
    });
    QList<SavedFile> saved;
    bool downloading = false;
    bool engine_timed = false;
    DownloadWatch watch(request.stop_requested);
    for (;;) {
        if (const std::optional<QString> cut_off = watch.verdict()) {
            // The helper has no way to end one download of its own: it goes, and the next video starts
            // a new one.
            host_->end_helper_of(call);
            return Failure(*cut_off);
        }
        const std::optional<Result<QJsonObject>> next = call.next_within(DownloadWatch::wake_interval);
        if (!next)
            continue;
        if (!*next)
            return Failure(next->error());
        const QJsonObject& answer = **next;
        const QString event = answer.value(u"event").toString();
        if (event == u"extracted") {
            // The helper's own measure of the extraction, also for a run that took over its look-ahead.
            extraction_ms_ = answer.value(u"ms").toInteger(extraction_ms_);
            engine_timed = true;
        } else if (event == u"progress") {
            const QJsonObject report = answer.value(u"report").toObject();
            watch.saw(report);
            if (!std::exchange(downloading, true)) {
                // Until the first report, the run was extracting the video's information, unless a
                // look-ahead did that.
                if (!engine_timed && url != sent_url_)
                    extraction_ms_ = run_timer.elapsed();
                send_look_ahead();
            }
            if (request.progress_hook)
                request.progress_hook(report);
        } else if (event == u"line") {
            if (std::optional<SavedFile> file = saved_file_in(answer.value(u"line").toString().toUtf8()))
                saved.append(std::move(*file));
        } else if (event == u"done") {
            // A run that failed has already dropped its information inside the helper.
            if (!answer.value(u"ok").toBool())
                return Failure(failed_run_description(answer.value(u"errors").toVariant().toStringList()));
            return saved;
        }
    }
}

void LongLivedEngine::look_ahead(const UpcomingLinks& upcoming, const DownloadRequest& request)
{
    pending_request_.reset();
    const std::optional<QString> url = upcoming.count > 0 ? upcoming.link(0) : std::nullopt;
    if (!url || url->trimmed().isEmpty())
        return;
    pending_url_ = *url;
    // Its command line is made when it is sent, once the helper is ready: the first video's does not
    // wait for what yt-dlp's options are found out from.
    pending_request_ = request;
}

void LongLivedEngine::send_look_ahead()
{
    // Where the information comes at once (as from a local server), a look-ahead has nothing to
    // overlap and only competes with the download.
    const std::optional<DownloadRequest> request = std::exchange(pending_request_, std::nullopt);
    if (!request || extraction_ms_ < worth_looking_ahead_ms)
        return;
    Result<SignInOptions> sign_in = sign_in_options(request->sign_in);
    if (!sign_in)
        return; // its run finds out why
    // Nobody waits for its answer: the run of that video takes the extraction over in the helper, and
    // keeps the cookies copy until that run is done (or it goes with this engine, when it never comes).
    sent_url_ = pending_url_;
    sent_sign_in_ = request->sign_in;
    look_ahead_sign_in_ = std::move(*sign_in);
    host_->send({
        {QStringLiteral("op"), QStringLiteral("prefetch")},
        {QStringLiteral("args"),
         QJsonArray::fromStringList(download_arguments(pending_url_, *request, 1,
                                                       engine_options() + look_ahead_sign_in_.arguments))},
    });
}
