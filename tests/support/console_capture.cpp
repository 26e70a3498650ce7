#include "console_capture.h"

#include "logic/console.h"

ConsoleCapture::ConsoleCapture()
{
    set_console_sink([this](const QString& line) {
        QMutexLocker lock(&mutex_);
        lines_.append(line);
    });
}

ConsoleCapture::~ConsoleCapture()
{
    set_console_sink({});
}

QStringList ConsoleCapture::lines() const
{
    QMutexLocker lock(&mutex_);
    return lines_;
}
