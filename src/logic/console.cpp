#include "logic/console.h"

#include "engine/engine.h"

#include <QMutex>
#include <cstdio>

#ifdef Q_OS_WIN
#include <windows.h>
#endif

namespace {

QMutex console_mutex;
std::function<void(const QString&)> console_sink;

#ifdef Q_OS_WIN
// The program is built for the Windows GUI subsystem, so it starts without a console of its own. When
// whoever started it redirected its standard output (a pipe, a file), the lines go there as they do
// elsewhere. Otherwise they go to the console of the program that started it, such as the Command
// Prompt it was typed into; started from the Start menu or Explorer there is none, and the lines are
// dropped without a word. Returns the console to write to (INVALID_HANDLE_VALUE for none), or nothing
// for standard output.
HANDLE parent_console()
{
    static const HANDLE console = [] {
        const HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
        if (output != nullptr && output != INVALID_HANDLE_VALUE) {
            DWORD mode = 0;
            if (GetConsoleMode(output, &mode))
                return output;
            if (GetFileType(output) != FILE_TYPE_UNKNOWN)
                return HANDLE(nullptr);
        }
        if (!AttachConsole(ATTACH_PARENT_PROCESS))
            return INVALID_HANDLE_VALUE;
        return CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                           nullptr, OPEN_EXISTING, 0, nullptr);
    }();
    return console;
}
#endif

} // namespace

QString console_safe_text(const QString& text)
{
    QString safe = without_terminal_codes(text);
    // A bidirectional control would make the line read as another text. The marks stay: right-to-left
    // titles need them to show their punctuation in place, and a line is read, not opened.
    safe.removeIf([](QChar c) { return is_bidi_reordering(c.unicode()); });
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
#ifdef Q_OS_WIN
    if (const HANDLE console = parent_console()) {
        // In UTF-16, so that titles show whatever the console's code page.
        const QString text = safe + u'\n';
        DWORD written = 0;
        if (console != INVALID_HANDLE_VALUE)
            WriteConsoleW(console, text.utf16(), DWORD(text.size()), &written, nullptr);
        return;
    }
#endif
    const QByteArray bytes = safe.toUtf8() + '\n';
    std::fwrite(bytes.constData(), 1, std::size_t(bytes.size()), stdout);
    std::fflush(stdout);
}

void set_console_sink(std::function<void(const QString&)> sink)
{
    QMutexLocker lock(&console_mutex);
    console_sink = std::move(sink);
}
