#include "engine/engine_errors.h"

#include "engine/engine_process.h"

#include <QRegularExpression>

QString without_terminal_codes(QString text)
{
    // CSI sequences, terminated OSC sequences and any other escape with its one final byte, in their
    // 7-bit (ESC [, ESC ]) and 8-bit (U+009B, U+009D) forms. An OSC that is never terminated loses
    // only its introducer, so that the text after it stays.
    static const QRegularExpression escapes(QStringLiteral(
        "(\\x1B\\[|\\x{9B})[0-?]*[ -/]*[@-~]|(\\x1B\\]|\\x{9D})[^\\x07\\x1B\\x{9C}]*(\\x07|\\x1B\\\\|\\x{9C})"
        "|\\x1B[@-_]?"));
    if (text.contains(QChar(0x1B)) || text.contains(QChar(0x9B)) || text.contains(QChar(0x9D)))
        text.remove(escapes);
    return text;
}

namespace {

QString without_advice(QString line)
{
    static const QRegularExpression prefix(QStringLiteral("^\\s*ERROR:\\s*"));
    // yt-dlp appends this to errors it considers bugs; the user can do nothing with it here.
    static const QRegularExpression advice(
        QStringLiteral("[\\s;,.]*(please report this issue on|confirm you are on the latest version).*$"),
        QRegularExpression::CaseInsensitiveOption);
    line = without_terminal_codes(line);
    line.remove(prefix);
    line.remove(advice);
    return line.simplified();
}

} // namespace

QStringList error_messages_in(const QByteArray& standard_error)
{
    QStringList messages;
    for (const QByteArray& line : standard_error.split('\n')) {
        const QString text = without_terminal_codes(QString::fromUtf8(line)).trimmed();
        if (text.startsWith(u"ERROR:"))
            messages.append(text);
    }
    return messages;
}

QString engine_error_text(const QStringList& messages)
{
    QStringList parts;
    for (const QString& message : messages) {
        for (const QString& line : message.split(u'\n')) {
            const QString part = without_advice(line);
            if (!part.isEmpty() && !parts.contains(part))
                parts.append(part);
        }
    }
    return parts.join(QStringLiteral("; "));
}

QString failed_run_description(const QStringList& messages, const EngineProcess* process,
                               const QString& program)
{
    if (const QString described = engine_error_text(messages); !described.isEmpty())
        return described;
    if (!process)
        return QStringLiteral("yt-dlp failed without saying why");
    const QByteArray standard_error = process->error_output();
    if (const QString described = engine_error_text(error_messages_in(standard_error)); !described.isEmpty())
        return described;
    const QString how =
        process->crashed()
            ? QStringLiteral("%1 stopped unexpectedly (%2)").arg(program, process->exit_description())
            : QStringLiteral("%1 stopped with %2").arg(program, process->exit_description());
    const QString last_line = QString::fromUtf8(standard_error.trimmed().split('\n').last()).trimmed();
    return last_line.isEmpty() ? how : how + QStringLiteral(": ") + last_line;
}
