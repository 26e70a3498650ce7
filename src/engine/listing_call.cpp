#include "engine/listing_call.h"

#include "engine/engine_arguments.h"
#include "engine/engine_errors.h"
#include "engine/engine_host.h"
#include "engine/engine_locator.h"
#include "engine/engine_process.h"
#include "engine/js_runtime.h"

#include <QDir>
#include <QFileInfo>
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

// The listing through the warm engine; nothing when that engine cannot serve it.
std::optional<ListingOutcome> list_through_host(const QStringList& arguments, const QString& yt_dlp_program,
                                                const QString& helper_script)
{
    const QString interpreter = launcher_interpreter(yt_dlp_program, qEnvironmentVariable("PATH"));
    if (interpreter.isEmpty() || !QFileInfo::exists(helper_script))
        return std::nullopt;
    const std::shared_ptr<EngineHost> host = EngineHost::shared(yt_dlp_program, interpreter, helper_script);
    QString error;
    if (!host->ready(error))
        return std::nullopt;
    const std::shared_ptr<EngineHost::Call> call =
        host->send({{QStringLiteral("op"), QStringLiteral("run")},
                    {QStringLiteral("args"), QJsonArray::fromStringList(arguments)}});
    QByteArray answer;
    QJsonObject message;
    while (call->next(message, error)) {
        const QString event = message.value(u"event").toString();
        if (event == u"line") {
            answer += message.value(u"line").toString().toUtf8() + '\n';
        } else if (event == u"done") {
            const bool succeeded = message.value(u"ok").toBool();
            QStringList messages;
            for (const QJsonValue& text : message.value(u"errors").toArray())
                messages.append(text.toString());
            return interpret_listing(
                answer, succeeded,
                succeeded ? QString()
                          : failed_run_description(messages,
                                                   QStringLiteral("yt-dlp failed without saying why"), {}));
        }
    }
    return listing_failure(error);
}

} // namespace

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

ListingOutcome list_link(const QString& url, const QString& yt_dlp_program, const QString& helper_script)
{
    if (url.trimmed().isEmpty())
        return listing_failure(QStringLiteral("the link is empty"));
    if (yt_dlp_program.isEmpty())
        return listing_failure(missing_yt_dlp_description());
    const QStringList arguments = listing_arguments(url, js_runtime_arguments(yt_dlp_program));
    if (std::optional<ListingOutcome> outcome = list_through_host(arguments, yt_dlp_program, helper_script))
        return *outcome;

    EngineProcess engine;
    // The temporary folder: nothing the engine might leave behind lands where the user works.
    if (!engine.start(yt_dlp_program, arguments, QDir::tempPath()))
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
    const QString how = QStringLiteral("yt-dlp stopped with %1").arg(engine.exit_description());
    return interpret_listing(
        answer, engine.succeeded(),
        engine.succeeded()
            ? QString()
            : failed_run_description(error_messages_in(engine.error_output()), how, engine.error_output()));
}
