// pellivant-update-engine: installs or updates yt-dlp, Pellivant's media engine, from its official
// releases, and sees to the JavaScript runtime (deno) that it needs for YouTube. One line per step on
// standard output, a progress line on a terminal, and a last sentence on standard error when not
// everything is current.
#include "engine/update/engine_update.h"

#include <QCoreApplication>
#include <QDir>
#include <QStringList>
#include <csignal>
#include <cstdio>

#ifdef Q_OS_WIN
#include <QSemaphore>
#include <windows.h>
#else
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

const QString usage_line = QStringLiteral(
    "usage: pellivant-update-engine [-h] [--bin-dir DIR] [--allow-downgrade] [--no-js-runtime]");

EngineUpdate* running_update = nullptr;
volatile std::sig_atomic_t early_signal = 0;

// Standard output and error, written straight to the system: a console gets UTF-16 on Windows, a pipe
// or a file UTF-8.
class Console {
public:
    Console()
    {
#ifdef Q_OS_WIN
        DWORD mode = 0;
        terminal_ = GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode);
#else
        terminal_ = ::isatty(STDOUT_FILENO) == 1;
#endif
    }

    bool terminal() const
    {
        return terminal_;
    }
    bool broken() const
    {
        return broken_;
    }

    // One finished step; false when standard output is closed or full.
    bool step(const QString& text)
    {
        end_progress();
        return write_out(text + u'\n');
    }

    void progress(const QString& text)
    {
        if (!terminal_)
            return;
        progress_open_ = write_out(u'\r' + text + QStringLiteral("\x1b[K"));
    }

    void end_progress()
    {
        if (std::exchange(progress_open_, false))
            write_out(QStringLiteral("\n"));
    }

    // The run's last word, on standard error; nothing more can be done when that is gone too.
    void failure(const QString& text)
    {
        end_progress();
        write(2, text + u'\n');
    }

private:
    bool write_out(const QString& text)
    {
        if (broken_)
            return false;
        broken_ = !write(1, text);
        return !broken_;
    }

    static bool write(int stream, const QString& text)
    {
#ifdef Q_OS_WIN
        HANDLE handle = GetStdHandle(stream == 1 ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
        if (handle == nullptr || handle == INVALID_HANDLE_VALUE)
            return true;
        DWORD mode = 0;
        DWORD written = 0;
        if (GetConsoleMode(handle, &mode))
            return WriteConsoleW(handle, text.utf16(), DWORD(text.size()), &written, nullptr);
        const QByteArray bytes = text.toUtf8();
        return WriteFile(handle, bytes.constData(), DWORD(bytes.size()), &written, nullptr) &&
               written == DWORD(bytes.size());
#else
        const QByteArray bytes = text.toUtf8();
        qsizetype done = 0;
        while (done < bytes.size()) {
            const ssize_t wrote = ::write(stream, bytes.constData() + done, size_t(bytes.size() - done));
            if (wrote < 0 && errno == EINTR)
                continue;
            if (wrote <= 0)
                return false;
            done += wrote;
        }
        return true;
#endif
    }

    bool terminal_ = false;
    bool progress_open_ = false;
    bool broken_ = false;
};

QString help_text()
{
    return usage_line +
           QStringLiteral(R"(

Install or update yt-dlp, the media engine of Pellivant, from its official
releases, and a JavaScript runtime (deno) that it needs for YouTube.

options:
  -h, --help         show this help message and exit
  --bin-dir DIR      install yt-dlp into DIR (default: %1)
  --allow-downgrade  install the latest release even when it is older than the
                     installed yt-dlp
  --no-js-runtime    leave the JavaScript runtime alone

What it does:
  1. reads SHA2-256SUMS and then the file "%2" of yt-dlp's latest release from
     %3 (HTTPS only, redirects included);
  2. checks the file against the checksum list, runs it once with --version,
     and puts it in place as BIN_DIR/%2 in one rename, unless it is older than
     the installed one;
%4
A download gets a minute to start; after that it has to keep up an average of
8 KB a second, or it is given up. The system's proxy settings apply.

exit status:
  0       yt-dlp is current, and so is its JavaScript runtime (unless --no-js-runtime)
  1       yt-dlp was not updated: the one there, if any, was left as it was
  2       the command line was wrong
  3       yt-dlp is current, but no deno that it accepts could be put in place
%5)")
               .arg(QDir::toNativeSeparators(default_update_folder()), release_file_name(),
                    default_release_url(),
#ifdef Q_OS_WIN
                    QStringLiteral("  3. checks that the deno.exe that came with Pellivant runs.\n"),
                    QStringLiteral(
                        "  129 130 the console was closed, or Ctrl-C; no temporary file is left, and\n"
                        "          the last line says whether yt-dlp was replaced before\n")
#else
                    QStringLiteral(
                        "  3. makes sure a deno that this yt-dlp accepts runs, beside it or on PATH: if\n"
                        "     not, installs the npm registry's \"deno\" package with npm into\n"
                        "     ~/.local/share/pellivant-deno (as root /usr/local/share/pellivant-deno),\n"
                        "     whatever --bin-dir says, and links it as BIN_DIR/deno. npm gets 15 minutes.\n"
                        "Pellivant looks for yt-dlp beside itself, on PATH and in ~/.local/bin; yt-dlp\n"
                        "looks for deno on PATH.\n"),
                    QStringLiteral(
                        "  129 130 143  stopped by a closed terminal (SIGHUP), Ctrl-C or SIGTERM; no\n"
                        "          temporary file is left, and the last line says whether yt-dlp was\n"
                        "          replaced before\n")
#endif
               );
}

struct Parsed {
    EngineUpdateOptions options;
    QString error; // a wrong command line
    bool help = false;
};

Parsed parse(QStringList arguments)
{
    Parsed parsed;
    arguments.removeFirst();
    // "--name=value" is "--name value".
    QStringList split;
    for (const QString& argument : arguments) {
        const qsizetype equals = argument.indexOf(u'=');
        if (argument.startsWith(QStringLiteral("--")) && equals > 2)
            split << argument.left(equals) << argument.mid(equals + 1);
        else
            split << argument;
    }
    const auto seconds = [&](const QString& name, const QString& text, std::chrono::milliseconds* into) {
        bool ok = false;
        const double value = text.toDouble(&ok);
        if (!ok || !(value > 0))
            parsed.error = QStringLiteral("%1 must be above 0").arg(name);
        else
            *into = std::chrono::milliseconds(qint64(value * 1000));
    };
    for (qsizetype i = 0; i < split.size() && parsed.error.isEmpty(); ++i) {
        const QString& name = split[i];
        const bool valued = name == u"--bin-dir" || name == u"--release-url" || name == u"--download-grace" ||
                            name == u"--rate-floor" || name == u"--run-timeout" || name == u"--npm-timeout" ||
                            name == u"--deno-prefix";
        if (valued && i + 1 >= split.size()) {
            parsed.error = QStringLiteral("argument %1: expected one argument").arg(name);
            break;
        }
        if (name == u"-h" || name == u"--help") {
            parsed.help = true;
        } else if (name == u"--allow-downgrade") {
            parsed.options.allow_downgrade = true;
        } else if (name == u"--no-js-runtime") {
            parsed.options.js_runtime = false;
        } else if (name == u"--bin-dir") {
            parsed.options.bin_dir = QDir::fromNativeSeparators(split[++i]);
        } else if (name == u"--deno-prefix") {
            // For tests: another place for npm's deno.
            parsed.options.deno_prefix = QDir(split[++i]).absolutePath();
        } else if (name == u"--release-url") {
            // For tests: another release page.
            parsed.options.release_url = split[++i];
            const QString scheme = parsed.options.release_url.section(u':', 0, 0);
            if (scheme != u"http" && scheme != u"https")
                parsed.error = QStringLiteral("--release-url must be an http or https address");
        } else if (name == u"--download-grace") {
            seconds(name, split[++i], &parsed.options.download_grace);
        } else if (name == u"--run-timeout") {
            seconds(name, split[++i], &parsed.options.run_timeout);
        } else if (name == u"--npm-timeout") {
            seconds(name, split[++i], &parsed.options.npm_timeout);
        } else if (name == u"--rate-floor") {
            bool ok = false;
            parsed.options.rate_floor = split[++i].toDouble(&ok);
            if (!ok || !(parsed.options.rate_floor > 0))
                parsed.error = QStringLiteral("--rate-floor must be above 0");
        } else {
            parsed.error = QStringLiteral("unrecognized arguments: %1").arg(name);
        }
    }
    return parsed;
}

#ifdef Q_OS_WIN

QSemaphore run_over;
// A closed console counts as SIGHUP, a closed terminal, does on Linux.
constexpr int console_closed = 1;

// Ctrl-C stops the update; a closed console, a log-off or a shutdown too, and Windows ends the process
// once this returns, so it waits for the clean-up first (Windows grants about five seconds).
BOOL WINAPI on_console_event(DWORD event)
{
    if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT) {
        if (running_update)
            running_update->stop_by_signal(SIGINT);
        else
            early_signal = SIGINT;
        return TRUE;
    }
    if (running_update) {
        running_update->stop_by_signal(console_closed);
        run_over.tryAcquire(1, 4500);
    }
    return FALSE;
}

// A console window that only this program uses (the Start menu's entry) closes with it, taking the
// steps along: wait for Enter. Not for a hidden console, nor when the input or output goes elsewhere.
void keep_own_console_open(Console& console)
{
    DWORD processes[2];
    DWORD mode = 0;
    const HWND window = GetConsoleWindow();
    if (GetConsoleProcessList(processes, 2) != 1 || window == nullptr || !IsWindowVisible(window) ||
        !GetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), &mode) ||
        !GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode))
        return;
    console.step(QStringLiteral("Press Enter to close this window."));
    wchar_t buffer[16];
    DWORD read = 0;
    ReadConsoleW(GetStdHandle(STD_INPUT_HANDLE), buffer, 16, &read, nullptr);
}

#else

void on_signal(int signal_number)
{
    if (running_update)
        running_update->stop_by_signal(signal_number);
    else
        early_signal = signal_number;
}

void catch_signals()
{
    // A write to a closed pipe is an error to report, not the end of the process.
    std::signal(SIGPIPE, SIG_IGN);
    for (const int signal_number : {SIGHUP, SIGINT, SIGTERM}) {
        struct sigaction action {};
        // A signal the caller made this ignore (nohup, a background job) stays ignored.
        if (::sigaction(signal_number, nullptr, &action) == 0 && action.sa_handler == SIG_IGN)
            continue;
        action = {};
        action.sa_handler = on_signal;
        sigemptyset(&action.sa_mask);
        ::sigaction(signal_number, &action, nullptr);
    }
}

// A descriptor the caller closed would be the next file this opens.
void fill_closed_descriptors()
{
    for (int descriptor = 0; descriptor <= 2; ++descriptor) {
        struct stat status {};
        if (::fstat(descriptor, &status) != 0 && errno == EBADF)
            ::open("/dev/null", O_RDWR);
    }
}

#endif

int run_update(Console& console, const EngineUpdateOptions& options, int* signal_number)
{
    EngineUpdate update(options);
    const auto said = [&](bool written) {
        if (!written)
            update.stop_saying(QStringLiteral("Standard output is closed or full, so the update stopped"));
    };
    QObject::connect(&update, &EngineUpdate::step, [&](const QString& line) { said(console.step(line)); });
    QObject::connect(&update, &EngineUpdate::progress,
                     [&](const QString& text, qint64, qint64) { console.progress(text); });
    running_update = &update;
    if (early_signal != 0)
        update.stop_by_signal(early_signal);
    const int status = update.run();
    running_update = nullptr;
    console.end_progress();
    if (!update.failure().isEmpty())
        console.failure(update.failure());
    *signal_number = update.stop_signal();
#ifdef Q_OS_WIN
    // Only now may a closed console's handler let Windows end the process.
    run_over.release();
#endif
    return status;
}

} // namespace

int main(int argc, char* argv[])
{
#ifdef Q_OS_WIN
    SetConsoleCtrlHandler(on_console_event, TRUE);
#else
    fill_closed_descriptors();
    catch_signals();
#endif
    QCoreApplication application(argc, argv);
    Console console;
    const Parsed parsed = parse(QCoreApplication::arguments());
    if (parsed.help) {
        console.step(help_text());
        return update_current;
    }
    if (!parsed.error.isEmpty()) {
        console.failure(usage_line + QStringLiteral("\npellivant-update-engine: error: ") + parsed.error);
        return update_usage;
    }
    int signal_number = 0;
    const int status = run_update(console, parsed.options, &signal_number);
    if (signal_number != 0)
        return 128 + signal_number;
#ifdef Q_OS_WIN
    keep_own_console_open(console);
#endif
    return status;
}
