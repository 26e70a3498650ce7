#include "engine/per_call_engine.h"

#include "engine/engine_errors.h"
#include "engine/engine_process.h"

PerCallEngine::PerCallEngine(QString yt_dlp_program) : MediaEngine(std::move(yt_dlp_program)) {}

MediaEngine::Attempt PerCallEngine::download_into(const QString& url, const QString& folder,
                                                  const DownloadRequest& request, int name_number)
{
    EngineProcess engine;
    if (!engine.start(yt_dlp_program_, download_arguments(url, request, name_number, engine_options()),
                      folder))
        return {false, QStringLiteral("yt-dlp could not be started: %1").arg(engine.start_error()), {}};
    Attempt attempt;
    for (bool more = true; more;) {
        more = engine.wait_for_output(1000);
        for (const QByteArray& line : engine.take_lines()) {
            if (const std::optional<QJsonObject> report = progress_report_in(line)) {
                if (request.progress_hook)
                    request.progress_hook(*report);
            } else if (std::optional<SavedFile> saved = saved_file_in(line)) {
                attempt.saved = std::move(saved);
            }
        }
    }
    // Whatever the process left behind in its group (FFmpeg) goes with it.
    engine.kill_group();
    attempt.ok = engine.succeeded();
    if (!attempt.ok) {
        const QString how =
            engine.crashed()
                ? QStringLiteral("the engine stopped unexpectedly (%1)").arg(engine.exit_description())
                : QStringLiteral("yt-dlp stopped with %1").arg(engine.exit_description());
        attempt.error =
            failed_run_description(error_messages_in(engine.error_output()), how, engine.error_output());
    }
    return attempt;
}
