#include "engine/readable_text.h"

#include <cmath>

QString quoted(const QString& text, qsizetype limit)
{
    QString clean;
    clean.reserve(text.size());
    for (const QChar c : text)
        clean += c.isPrint() ? c : u' ';
    clean = clean.trimmed();
    return clean.size() <= limit ? clean : clean.left(limit - 3) + QStringLiteral("...");
}

QString thousands(qint64 number)
{
    QString digits = QString::number(number);
    for (qsizetype at = digits.size() - 3; at > 0 && digits[at - 1].isDigit(); at -= 3)
        digits.insert(at, u',');
    return digits;
}

QString seconds_text(double seconds)
{
    return seconds < 120 ? QStringLiteral("%1 seconds").arg(seconds)
                         : QStringLiteral("%1 minutes").arg(seconds / 60);
}

QString duration_text(std::chrono::milliseconds duration)
{
    return seconds_text(double(duration.count()) / 1000);
}

QString size_text(qint64 size)
{
    return size < 10 * 1024 * 1024 ? thousands(size) + QStringLiteral(" bytes")
                                   : QStringLiteral("%1 MB").arg(std::round(double(size) / (1024 * 1024)));
}

QString rate_text(double bytes_per_second)
{
    return bytes_per_second >= 1024 ? QStringLiteral("%1 KB a second").arg(bytes_per_second / 1024)
                                    : QStringLiteral("%1 bytes a second").arg(bytes_per_second);
}
