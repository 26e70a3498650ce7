/*
 * Runs one yt-dlp process per call and turns its output, line by line, into progress reports and a
 * list of saved files. A watch fed by those reports decides whether the run may go on, and its
 * verdict or the process's exit decides between failure and the list.
 */
#include "engine/per_call_engine.h"

#include "engine/download_watch.h"
#include "engine/engine_errors.h"
#include "engine/engine_process.h"

PerCallEngine::PerCallEngine(QString yt_dlp_program) : MediaEngine(std::move(yt_dlp_program)) {}

Result<QList<SavedFile>> PerCallEngine::download_into(const QString& url, const QString& work_folder,
                                                      const DownloadRequest& request, int name_number)
{
    // Its cookies file, if any, is a copy of this call's own, removed when the call returns.
    const Result<SignInOptions> sign_in = sign_in_options(request.sign_in);
    if (!sign_in)
        return Failure(sign_in.error());
    EngineProcess engine;
    if (const Result<void> started =
            engine.start(yt_dlp_program_,
                         download_arguments(url, request, name_number, engine_options() + sign_in->arguments),
                         work_folder);
        !started)
        return Failure(QStringLiteral("yt-dlp could not be started: %1").arg(started.error()));
    QList<SavedFile> saved;
    DownloadWatch watch(request.stop_requested);
    // Kept outside the callback, which can only answer yes or no, so that the verdict's text is
    // still there for the failure below.
    std::optional<QString> cut_off;
    engine.read_to_end(
        [&](const QByteArray& line) {
            if (const std::optional<QJsonObject> report = progress_report_in(line)) {
                watch.saw(*report);
                if (request.progress_hook)
                    request.progress_hook(*report);
            } else if (std::optional<SavedFile> file = saved_file_in(line)) {
                saved.append(std::move(*file));
            }
        },
        [&] {
            cut_off = watch.verdict();
            return !cut_off;
        },
        DownloadWatch::wake_interval);
    // Whatever the process left behind in its group (FFmpeg) goes with it.
    engine.kill_group();
    // Tested before the exit, so that a run cut short returns the verdict rather than a
    // description of how the process ended.
    if (cut_off)
        return Failure(*cut_off);
    // Files reported before a failed exit are not returned.
    if (!engine.succeeded())
        return Failure(failed_run_description({}, &engine));
    return saved;
}
