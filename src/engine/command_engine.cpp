/*
 * Runs yt-dlp as a separate process for a download and turns its output into progress reports and
 * a final outcome. download_arguments makes yt-dlp print each progress report as a marked JSON
 * line, and progress_report_in recognizes those lines and parses them. The two must agree on the
 * prefix and the format. When the run fails, the error output supplies the explanation.
 */
#include "command_engine.h"

#include "download_target.h"
#include "engine_errors.h"
#include "engine_process.h"

#include <QJsonDocument>

namespace {

// Marks the progress lines that yt-dlp prints for us among whatever else it prints.
constexpr char progress_prefix[] = "[pellivant-progress]";

} // namespace

CommandEngine::CommandEngine(QString yt_dlp_program) : yt_dlp_program_(std::move(yt_dlp_program)) {}

EngineOutcome CommandEngine::download(const std::optional<QString>& url, const DownloadRequest& request)
{
    const DownloadTarget target = prepare_download(url, request, yt_dlp_program_);
    if (!target.error.isEmpty())
        return {false, target.error};

    EngineProcess engine;
    if (!engine.start(yt_dlp_program_, download_arguments(target.url, request), target.folder))
        return {false, QStringLiteral("yt-dlp could not be started: %1").arg(engine.start_error())};
    for (bool more = true; more;) {
        more = engine.wait_for_output(1000);
        // The lines are taken even on the pass where the wait returns false, so output that came
        // just before the end still reaches the hook.
        for (const QByteArray& line : engine.take_lines()) {
            const std::optional<QJsonObject> report = progress_report_in(line);
            if (report && request.progress_hook)
                request.progress_hook(*report);
        }
    }
    // Whatever the process left behind in its group (FFmpeg) goes with it.
    engine.kill_group();
    if (engine.succeeded())
        return {true, {}};

    // Recognized error messages make the best explanation. Without them, the outcome tells how the
    // process ended and adds the last error line if there is one.
    const QString described = engine_error_text(error_messages_in(engine.error_output()));
    if (!described.isEmpty())
        return {false, described};
    const QString last_line = last_error_line(engine.error_output());
    const QString ending = engine.crashed() ? QStringLiteral("the engine stopped unexpectedly (%1)")
                                            : QStringLiteral("yt-dlp stopped with %1");
    return {false, ending.arg(engine.exit_description()) +
                       (last_line.isEmpty() ? QString() : QStringLiteral(": ") + last_line)};
}

QStringList download_arguments(const QString& url, const DownloadRequest& request)
{
    // Keeps yt-dlp's configuration files from changing the options set here, such as the output
    // name or the progress format.
    QStringList arguments{QStringLiteral("--ignore-config")};
    if (!request.format.isEmpty())
        arguments << QStringLiteral("-f") << request.format;
    // Only the name template is passed, because the process already runs in the save folder. A
    // folder put here would have its "%(title)s" expanded as part of the template.
    arguments << QStringLiteral("-o") << request.name_template;
    if (request.ignore_errors)
        arguments << QStringLiteral("--ignore-errors");
    if (request.no_warnings)
        arguments << QStringLiteral("--no-warnings");
    if (request.quiet)
        arguments << QStringLiteral("--quiet");
    // --progress keeps the reports coming despite --quiet, and --newline ends each with a line
    // break so they can be read line by line. The template becomes
    // "download:[pellivant-progress]%(progress)j": "download:" selects the kind of progress, and
    // the j conversion writes the report as JSON.
    arguments << QStringLiteral("--progress") << QStringLiteral("--newline")
              << QStringLiteral("--progress-template")
              << QStringLiteral("download:%1%(progress)j").arg(QLatin1String(progress_prefix));
    if (request.extract_audio) {
        arguments << QStringLiteral("-x") << QStringLiteral("--audio-format") << request.audio_codec
                  << QStringLiteral("--audio-quality") << request.audio_quality;
    }
    arguments << QStringLiteral("--") << url;
    return arguments;
}

std::optional<QJsonObject> progress_report_in(const QByteArray& line)
{
    if (!line.startsWith(progress_prefix))
        return std::nullopt;
    // sizeof counts the terminating null character, so 21 - 1 skips exactly the 20 characters of
    // the prefix. Broken JSON gives a null document, which the next check turns into no report.
    const QJsonDocument document = QJsonDocument::fromJson(line.mid(qsizetype(sizeof progress_prefix) - 1));
    if (!document.isObject())
        return std::nullopt;
    return document.object();
}
