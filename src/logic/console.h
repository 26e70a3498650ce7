#pragma once

#include <QString>
#include <functional>

// Writes one line on standard output: the notices of failures the program passes over. The line
// goes through console_safe_text() first. Safe from any thread; lines never interleave.
void console_line(const QString& line);

// The text as one harmless terminal line. Titles, links and engine messages come from outside and
// may hold terminal escape sequences (which could retitle or clear the terminal), bells, backspaces
// or line breaks (which could fake a line). Escape sequences go whole; every other control
// character, DEL and the Unicode line and paragraph separators show as visible symbols, and
// bidirectional embeddings, overrides and isolates, which could make the line read as another, are
// removed (the marks stay).
QString console_safe_text(const QString& text);

// Tests collect the lines instead of printing them; an empty function restores printing.
void set_console_sink(std::function<void(const QString&)> sink);
