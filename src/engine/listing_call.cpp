/*
 * Runs one yt-dlp listing, through the shared helper or a process of its own, and turns the output
 * into a Listing. Both ways collect standard output line by line, put the line ends back and pass
 * the whole to interpret_listing(), so an answer means the same whichever way it came.
 */
#include "engine/listing_call.h"

#include "engine/engine_errors.h"
#include "engine/engine_host.h"
#include "engine/engine_process.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>

Listing interpret_listing(const QByteArray& answer, bool succeeded, const QString& failure)
{
    // The run's success matters only when there is no answer; a record that was printed counts
    // even if yt-dlp then exited with an error.
    if (answer.trimmed().isEmpty())
        return Failure(succeeded ? QStringLiteral("yt-dlp gave no answer") : failure);
    // Wrapped in an array because QJsonDocument takes no bare value such as null.
    QJsonParseError parse_error;
    const QJsonDocument document = QJsonDocument::fromJson('[' + answer + ']', &parse_error);
    const QJsonArray values = document.array();
    // The answer null becomes [null] and means nothing was found, which is a success. Two records
    // in a row lack a comma between them and fail to parse, and "1,2" gives two values; both end
    // as a failure.
    if (parse_error.error == QJsonParseError::NoError && values.size() == 1) {
        if (values.first().isNull())
            return std::optional<QJsonObject>();
        if (values.first().isObject())
            return std::optional<QJsonObject>(values.first().toObject());
    }
    return Failure(QStringLiteral("yt-dlp's answer is not an information record"));
}

std::optional<Listing> list_through_helper(const QStringList& arguments, const QString& yt_dlp_program,
                                           const QString& interpreter, const QString& helper_script)
{
    const std::shared_ptr<EngineHost> host = EngineHost::shared(yt_dlp_program, interpreter, helper_script);
    if (const Result<void> ready = host->ready(); !ready) {
        // Only where the helper can never serve does yt-dlp run on its own; a start that failed this
        // time fails this listing, and the next one tries again.
        if (!host->unavailable().isEmpty())
            return std::nullopt;
        return Listing(Failure(ready.error()));
    }
    EngineHost::Call call = host->send({{QStringLiteral("op"), QStringLiteral("run")},
                                        {QStringLiteral("args"), QJsonArray::fromStringList(arguments)}});
    QByteArray answer;
    Result<QJsonObject> next = call.next();
    // Ends without a done event when next() fails, for which the error is returned after the loop.
    for (; next; next = call.next()) {
        const QString event = next->value(u"event").toString();
        if (event == u"line") {
            answer += next->value(u"line").toString().toUtf8() + '\n';
        } else if (event == u"done") {
            const bool succeeded = next->value(u"ok").toBool();
            return interpret_listing(
                answer, succeeded,
                succeeded ? QString()
                          : failed_run_description(next->value(u"errors").toVariant().toStringList()));
        }
    }
    return Listing(Failure(next.error()));
}

Listing list_through_process(const QStringList& arguments, const QString& yt_dlp_program)
{
    EngineProcess engine;
    // The temporary folder: nothing the engine might leave behind lands where the user works.
    if (const Result<void> started = engine.start(yt_dlp_program, arguments, QDir::tempPath()); !started)
        return Failure(QStringLiteral("yt-dlp could not be started: %1").arg(started.error()));
    QByteArray answer;
    engine.read_to_end([&answer](const QByteArray& line) { answer += line + '\n'; });
    // The engine itself has ended by now; this ends what it started and left running in its group.
    engine.kill_group();
    // Checked before the answer is looked at, since output from a crashed run would otherwise be
    // accepted as a record if it happened to parse.
    if (engine.crashed())
        return Failure(failed_run_description({}, &engine));
    return interpret_listing(answer, engine.succeeded(),
                             engine.succeeded() ? QString() : failed_run_description({}, &engine));
}
