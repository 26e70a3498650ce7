#pragma once

#include <QString>
#include <functional>

// Writes one line on standard output: the notices of failures the program passes over.
// Safe from any thread; lines never interleave.
void console_line(const QString& line);

// Tests collect the lines instead of printing them; an empty function restores printing.
void set_console_sink(std::function<void(const QString&)> sink);
