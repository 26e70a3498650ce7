/*
 * Sends each line either to the installed sink or to standard output, with one mutex guarding both
 * the choice and the writing.
 */
#include "console.h"

#include <QMutex>
#include <cstdio>

namespace {

QMutex console_mutex;
std::function<void(const QString&)> console_sink;

} // namespace

void console_line(const QString& line)
{
    QMutexLocker lock(&console_mutex);
    if (console_sink) {
        // The sink runs with the mutex held, and the mutex is not recursive, so a sink must not
        // call console_line or set_console_sink.
        console_sink(line);
        return;
    }
    const QByteArray bytes = line.toUtf8() + '\n';
    std::fwrite(bytes.constData(), 1, std::size_t(bytes.size()), stdout);
    std::fflush(stdout);
}

void set_console_sink(std::function<void(const QString&)> sink)
{
    QMutexLocker lock(&console_mutex);
    console_sink = std::move(sink);
}
