#include "logic/console.h"

#include "engine/engine.h"

#include <QMutex>
#include <cstdio>

namespace {

QMutex console_mutex;
std::function<void(const QString&)> console_sink;

} // namespace

QString console_safe_text(const QString& text)
{
    QString safe = without_terminal_codes(text);
    // A bidirectional control would make the line read as another text.
    safe.removeIf([](QChar c) { return is_bidi_control(c.unicode()); });
    for (QChar& c : safe) {
        const char16_t code = c.unicode();
        if (code < 0x20)
            c = QChar(char16_t(0x2400 + code)); // the Control Pictures block: ␀ to ␟
        else if (code == 0x7F)
            c = QChar(char16_t(0x2421)); // ␡
        else if (code >= 0x80 && code <= 0x9F)
            c = QChar(char16_t(0xFFFD));
        else if (code == 0x2028 || code == 0x2029)
            c = QChar(char16_t(0x2424)); // ␤
    }
    return safe;
}

void console_line(const QString& line)
{
    const QString safe = console_safe_text(line);
    QMutexLocker lock(&console_mutex);
    if (console_sink) {
        console_sink(safe);
        return;
    }
    const QByteArray bytes = safe.toUtf8() + '\n';
    std::fwrite(bytes.constData(), 1, std::size_t(bytes.size()), stdout);
    std::fflush(stdout);
}

void set_console_sink(std::function<void(const QString&)> sink)
{
    QMutexLocker lock(&console_mutex);
    console_sink = std::move(sink);
}
