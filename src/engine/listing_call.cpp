#include "listing_call.h"

#include "engine_errors.h"
#include "engine_locator.h"
#include "engine_process.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>

namespace {

ListingOutcome listing_failure(const QString& error)
{
    ListingOutcome outcome;
    outcome.kind = ListingOutcome::Kind::Failure;
    outcome.error = error;
    return outcome;
}

QString run_description(EngineProcess& engine)
{
    const QString described = engine_error_text(error_messages_in(engine.error_output()));
    if (!described.isEmpty())
        return described;
    const QString last_line = last_error_line(engine.error_output());
    return QStringLiteral("yt-dlp stopped with %1%2")
        .arg(engine.exit_description(), last_line.isEmpty() ? QString() : QStringLiteral(": ") + last_line);
}

} // namespace

QStringList listing_arguments(const QString& url)
{
    return {QStringLiteral("--ignore-config"),
            QStringLiteral("--flat-playlist"),
            QStringLiteral("-J"),
            QStringLiteral("--quiet"),
            QStringLiteral("--no-warnings"),
            QStringLiteral("--ignore-errors"),
            QStringLiteral("--"),
            url};
}

ListingOutcome interpret_listing(const QByteArray& answer, bool succeeded, const QString& failure)
{
    if (answer.trimmed().isEmpty())
        return listing_failure(succeeded ? QStringLiteral("the engine gave no answer") : failure);
    // Wrapped in an array because QJsonDocument takes no bare value such as null.
    QJsonParseError parse_error;
    const QJsonDocument document = QJsonDocument::fromJson('[' + answer + ']', &parse_error);
    const QJsonArray values = document.array();
    if (parse_error.error != QJsonParseError::NoError || values.size() != 1)
        return listing_failure(QStringLiteral("the engine's answer is not an information record"));
    ListingOutcome outcome;
    if (values.first().isNull()) {
        outcome.kind = ListingOutcome::Kind::Nothing;
        outcome.error = failure;
    } else if (values.first().isObject()) {
        outcome.kind = ListingOutcome::Kind::Info;
        outcome.info = values.first().toObject();
    } else {
        return listing_failure(QStringLiteral("the engine's answer is not an information record"));
    }
    return outcome;
}

ListingOutcome list_link(const QString& url, const QString& yt_dlp_program)
{
    if (url.trimmed().isEmpty())
        return listing_failure(QStringLiteral("the link is empty"));
    if (yt_dlp_program.isEmpty())
        return listing_failure(missing_yt_dlp_description());

    EngineProcess engine;
    // The temporary folder: nothing the engine might leave behind lands where the user works.
    if (!engine.start(yt_dlp_program, listing_arguments(url), QDir::tempPath()))
        return listing_failure(QStringLiteral("yt-dlp could not be started: %1").arg(engine.start_error()));
    QByteArray answer;
    for (bool more = true; more;) {
        more = engine.wait_for_output(1000);
        answer += engine.take_output();
    }
    engine.kill_group();
    if (engine.crashed())
        return listing_failure(
            QStringLiteral("the engine stopped unexpectedly (%1)").arg(engine.exit_description()));
    return interpret_listing(answer, engine.succeeded(),
                             engine.succeeded() ? QString() : run_description(engine));
}

ListingOutcome list_link(const QString& url)
{
    return list_link(url, find_yt_dlp());
}
