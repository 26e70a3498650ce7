#include "engine_errors.h"

#include <QRegularExpression>

QString without_terminal_codes(QString text)
{
    // CSI sequences, OSC sequences and any other escape with its one final byte.
    static const QRegularExpression escapes(
        QStringLiteral("\\x1B\\[[0-?]*[ -/]*[@-~]|\\x1B\\][^\\x07\\x1B]*(\\x07|\\x1B\\\\)?|\\x1B[@-_]?"));
    if (text.contains(QChar(0x1B)))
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

QString last_error_line(const QByteArray& standard_error)
{
    const QList<QByteArray> lines = standard_error.trimmed().split('\n');
    return QString::fromUtf8(lines.last()).trimmed();
}
