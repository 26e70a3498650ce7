#pragma once

#include <QString>
#include <chrono>

// Sizes, rates, durations and quotes written the way this program's messages write them.

// Text from a server or a program, safe to show: one line, printable, at most limit characters
// ("..." ends a longer one).
QString quoted(const QString& text, qsizetype limit = 80);

// 1234567 as "1,234,567".
QString thousands(qint64 number);

// "90 seconds" below two minutes, "2.5 minutes" from there on.
QString seconds_text(double seconds);
QString duration_text(std::chrono::milliseconds duration);

// "123,456 bytes" below 10 MB, "32 MB" from there on (whole MB).
QString size_text(qint64 size);

// "8 KB a second" from 1 KB a second on, "512 bytes a second" below.
QString rate_text(double bytes_per_second);
