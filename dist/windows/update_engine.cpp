// pellivant-update-engine.exe: installs or updates yt-dlp, Pellivant's media engine, on Windows from
// yt-dlp's official releases. Windows has no Python to run the updater that Linux gets, so this is a
// small program of its own, built and installed beside pellivant.exe.
//
// It puts the release's yt-dlp.exe where Pellivant looks for it: %LOCALAPPDATA%\Pellivant\bin for the
// user who runs it (--bin-dir DIR chooses another folder). The download is checked against the
// release's SHA2-256SUMS and run once (--version) under a temporary name in the target folder before it
// replaces the old file in a single rename, so a failed or interrupted update leaves the previous
// yt-dlp working. Started from the Start menu it has a console of its own, which stays open until
// Enter is pressed, so that the steps can be read.
#include <QBuffer>
#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryFile>
#include <QUrl>
#include <cstdio>
#include <optional>
#include <windows.h>
#include <winhttp.h>

namespace {

// One name serves as the entry looked up in the checksum list, the last part of the download
// address, the installed file's name and the program searched for on PATH.
const QString release_file = QStringLiteral("yt-dlp.exe");
const QString sums_file = QStringLiteral("SHA2-256SUMS");
// The closing slash matters: QUrl::resolved replaces whatever follows the last slash, so
// ".../download/" gives ".../download/yt-dlp.exe", while ".../download" would lose its last part.
const QString default_release_url =
    QStringLiteral("https://github.com/yt-dlp/yt-dlp/releases/latest/download/");
// Ends the texts of the errors thrown here. It holds because every throw comes before the new file
// has taken the old one's place; a throw added after the rename could not use it.
const QString unchanged = QStringLiteral("The installed yt-dlp was left as it was.");
// Limits each network phase or wait, not the whole transfer, so a slow download may take longer as
// long as data keeps coming.
constexpr int network_timeout_ms = 60000;
constexpr int run_timeout_ms = 120000;

// Carries a complete message for the user. It is thrown from any depth of the update and caught in
// run(), which prints it and returns 1.
struct UpdateError {
    QString text;
};

// Console output in UTF-16 when it is a console, UTF-8 when it goes to a pipe or a file.
void write_text(DWORD stream, const QString& text)
{
    const QString line = text + u'\n';
    HANDLE handle = GetStdHandle(stream);
    // A process without this stream gets a null handle; the text is then dropped.
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE)
        return;
    DWORD mode = 0;
    DWORD written = 0;
    // GetConsoleMode fails on anything but a console, so its success is the test; the mode itself
    // is not used.
    if (GetConsoleMode(handle, &mode)) {
        WriteConsoleW(handle, line.utf16(), DWORD(line.size()), &written, nullptr);
    } else {
        const QByteArray bytes = line.toUtf8();
        WriteFile(handle, bytes.constData(), DWORD(bytes.size()), &written, nullptr);
    }
}

void step(const QString& text)
{
    write_text(STD_OUTPUT_HANDLE, text);
}

QString default_bin_dir()
{
    // %LOCALAPPDATA%, which Pellivant searches too.
    const QString local = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    return QDir(local).filePath(QStringLiteral("Pellivant/bin"));
}

// The first line that `program --version` prints, or nothing when it does not run.
std::optional<QString> program_version(const QString& program)
{
    QProcess process;
    // With the null device as its input, a program that reads from it meets the end at once
    // instead of waiting for keys until the timeout.
    process.setStandardInputFile(QProcess::nullDevice());
    // Windows' own form of the path: CreateProcess finds no file by a name such as
    // "C:/x/.yt-dlp-update-1.exe" (seen under Wine).
    process.start(QDir::toNativeSeparators(program), {QStringLiteral("--version")});
    // False both when the program could not be started and when it ran out of time. The wait after
    // kill() lets the process end before the QProcess is destroyed.
    if (!process.waitForFinished(run_timeout_ms)) {
        process.kill();
        process.waitForFinished();
        return std::nullopt;
    }
    // trimmed() also drops the CR of a Windows line end: "1.2\r\nmore" gives "1.2".
    const QString first = QString::fromUtf8(process.readAllStandardOutput()).section(u'\n', 0, 0).trimmed();
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0 || first.isEmpty())
        return std::nullopt;
    return first;
}

QString network_failure(const QUrl& url, DWORD error)
{
    QString what;
    switch (error) {
    case ERROR_WINHTTP_CANNOT_CONNECT:
        what = QStringLiteral("the connection was refused");
        break;
    case ERROR_WINHTTP_NAME_NOT_RESOLVED:
        what = QStringLiteral("its name could not be resolved");
        break;
    case ERROR_WINHTTP_TIMEOUT:
        what = QStringLiteral("it did not answer in time");
        break;
    default:
        // The number is shown because the texts for WinHTTP's codes are kept in winhttp.dll, not
        // in the system table that system_message() reads.
        what = QStringLiteral("Windows error %1").arg(error);
    }
    return QStringLiteral(
               "Could not reach the yt-dlp release page at %1: %2. Check the network connection and "
               "try again. %3")
        .arg(url.authority(), what, unchanged);
}

// Closes a WinHTTP handle when it goes.
struct InternetHandle {
    // Each object owns its handle, so it must not be copied: both copies would close it. In
    // download() the request, connection and session close in that order, the reverse of their
    // declaration.
    HINTERNET handle = nullptr;
    ~InternetHandle()
    {
        if (handle)
            WinHttpCloseHandle(handle);
    }
};

// Fetches url (following redirects) into sink; returns the SHA-256 in hex and the byte count.
std::pair<QByteArray, qint64> download(const QUrl& url, QIODevice& sink)
{
    const QString scheme = url.scheme();
    if (scheme != u"http" && scheme != u"https")
        throw UpdateError{QStringLiteral("%1 is no web address. %2").arg(url.toString(), unchanged)};
    const bool secure = scheme == u"https";
    // Reads GetLastError itself, so it has to be called straight after the failed call, before
    // another Windows call can overwrite the code.
    const auto fail = [&url] { throw UpdateError{network_failure(url, GetLastError())}; };

    InternetHandle session{WinHttpOpen(L"pellivant-update-engine", WINHTTP_ACCESS_TYPE_DEFAULT_PROXY,
                                       WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0)};
    if (!session.handle)
        fail();
    // Resolving, connecting, sending and receiving get the same limit. It is set on the session
    // before the connection and request are made, as they inherit it.
    WinHttpSetTimeouts(session.handle, network_timeout_ms, network_timeout_ms, network_timeout_ms,
                       network_timeout_ms);
    const QString host = url.host();
    const int port = url.port(secure ? INTERNET_DEFAULT_HTTPS_PORT : INTERNET_DEFAULT_HTTP_PORT);
    InternetHandle connection{
        WinHttpConnect(session.handle, reinterpret_cast<LPCWSTR>(host.utf16()), INTERNET_PORT(port), 0)};
    if (!connection.handle)
        fail();
    QString target = url.toString(QUrl::RemoveScheme | QUrl::RemoveAuthority | QUrl::FullyEncoded);
    if (target.isEmpty())
        target = QStringLiteral("/");
    InternetHandle request{WinHttpOpenRequest(
        connection.handle, L"GET", reinterpret_cast<LPCWSTR>(target.utf16()), nullptr, WINHTTP_NO_REFERER,
        WINHTTP_DEFAULT_ACCEPT_TYPES, secure ? WINHTTP_FLAG_SECURE : 0)};
    if (!request.handle)
        fail();
    // WinHTTP follows redirects by itself in here, so the status read next belongs to the final
    // answer.
    if (!WinHttpSendRequest(request.handle, WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0, 0,
                            0) ||
        !WinHttpReceiveResponse(request.handle, nullptr))
        fail();

    // Stays 0 if the query fails, which the check below then refuses like any other status but
    // 200.
    DWORD status = 0;
    DWORD size = sizeof status;
    WinHttpQueryHeaders(request.handle, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                        WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX);
    if (status != 200) {
        wchar_t reason[256] = {};
        // WinHTTP counts this buffer in bytes, not characters: 256 wide characters are 512 bytes.
        DWORD reason_size = sizeof reason;
        WinHttpQueryHeaders(request.handle, WINHTTP_QUERY_STATUS_TEXT, WINHTTP_HEADER_NAME_BY_INDEX, reason,
                            &reason_size, WINHTTP_NO_HEADER_INDEX);
        throw UpdateError{QStringLiteral("The release page answered \"%1 %2\" for %3. %4")
                              .arg(status)
                              .arg(QString::fromWCharArray(reason), url.toString(), unchanged)};
    }
    // Stays empty when the server names no length. The header is read as text because WinHTTP's
    // plain number form holds 32 bits, while toLongLong takes 64.
    std::optional<qint64> expected;
    wchar_t length[32] = {};
    DWORD length_size = sizeof length;
    if (WinHttpQueryHeaders(request.handle, WINHTTP_QUERY_CONTENT_LENGTH, WINHTTP_HEADER_NAME_BY_INDEX,
                            length, &length_size, WINHTTP_NO_HEADER_INDEX)) {
        bool ok = false;
        const qint64 value = QString::fromWCharArray(length).toLongLong(&ok);
        if (ok)
            expected = value;
    }

    // Fed with the same chunks as the sink, so the checksum is known at the end without reading
    // the file back.
    QCryptographicHash digest(QCryptographicHash::Sha256);
    qint64 received = 0;
    // Builds the error and leaves the throwing to the caller. It captures by reference, so the
    // message shows the byte count at the time of the call.
    const auto broke_off = [&] {
        return UpdateError{
            QStringLiteral("The download of %1 broke off after %2 of %3 bytes. Try again later. %4")
                .arg(url.toString())
                .arg(received)
                .arg(expected ? QString::number(*expected) : QStringLiteral("unknown"), unchanged)};
    };
    QByteArray chunk(64 * 1024, Qt::Uninitialized);
    for (;;) {
        DWORD read = 0;
        // A failure after some bytes is reported as a broken download, one before the first byte
        // as a network failure.
        if (!WinHttpReadData(request.handle, chunk.data(), DWORD(chunk.size()), &read)) {
            if (received > 0)
                throw broke_off();
            fail();
        }
        // A successful read of no bytes marks the end of the answer.
        if (read == 0)
            break;
        digest.addData(QByteArrayView(chunk.constData(), read));
        // A short write counts as a failure too, as on a full disk.
        if (sink.write(chunk.constData(), read) != qint64(read))
            throw UpdateError{QStringLiteral("Cannot write the download of %1: %2. %3")
                                  .arg(url.toString(), sink.errorString(), unchanged)};
        received += read;
    }
    // Reading can end without an error and still be short, say 10 bytes of 20. Without a stated
    // length this check is skipped.
    if (expected && received != *expected)
        throw broke_off();
    // toHex() writes lower case, which release_checksum() matches with toLower(); the two are
    // compared byte for byte.
    return {digest.result().toHex(), received};
}

// Fetches the list into memory and returns the hash in the first entry for release_file. Having no
// entry is an error, so nothing is installed without a checksum to compare.
QByteArray release_checksum(const QUrl& release_url)
{
    const QUrl url = release_url.resolved(QUrl(sums_file));
    QByteArray text;
    QBuffer buffer(&text);
    buffer.open(QIODevice::WriteOnly);
    download(url, buffer);
    for (const QByteArray& line : text.split('\n')) {
        // simplified() folds the two spaces into one and drops a trailing CR, so "ab12
        // yt-dlp.exe\r" gives two words. The whole name must match, so an entry such as
        // "yt-dlp_x86.exe" is passed over.
        const QList<QByteArray> words = line.simplified().split(' ');
        // "HASH  NAME", or "HASH *NAME" for a file read in binary mode.
        if (words.size() == 2 &&
            (words[1] == release_file.toUtf8() || words[1] == '*' + release_file.toUtf8()))
            return words[0].toLower();
    }
    throw UpdateError{QStringLiteral("The checksum list %1 has no entry for %2. %3")
                          .arg(url.toString(), release_file, unchanged)};
}

// Gives nothing when the file cannot be read. An empty optional equals no checksum, so the caller
// goes on to download.
std::optional<QByteArray> file_checksum(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    QCryptographicHash digest(QCryptographicHash::Sha256);
    if (!digest.addData(&file))
        return std::nullopt;
    return digest.result().toHex();
}

QString system_message(DWORD error)
{
    // With ALLOCATE_BUFFER Windows stores the address of its own buffer here, hence the cast
    // below, and LocalFree has to release it. On failure it stays null, which LocalFree accepts.
    wchar_t* text = nullptr;
    FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                       FORMAT_MESSAGE_IGNORE_INSERTS,
                   nullptr, error, 0, reinterpret_cast<LPWSTR>(&text), 0, nullptr);
    QString message = text ? QString::fromWCharArray(text).trimmed() : QStringLiteral("error %1").arg(error);
    LocalFree(text);
    // The caller puts its hint and its own full stop after this text.
    if (message.endsWith(u'.'))
        message.chop(1);
    return message;
}

// Reports the present state, then fetches the checksum, stops if the file is current, and
// otherwise downloads, compares, runs and renames, in that order. Returns normally when yt-dlp is
// current or replaced and throws UpdateError otherwise.
void update_yt_dlp(const QUrl& release_url, const QString& bin_dir)
{
    const QString target = QDir::toNativeSeparators(QDir(bin_dir).filePath(release_file));
    const std::optional<QString> before = QFileInfo::exists(target) ? program_version(target) : std::nullopt;
    if (before) {
        step(QStringLiteral("yt-dlp before: %1 (%2)").arg(*before, target));
    } else if (QFileInfo::exists(target)) {
        step(QStringLiteral("yt-dlp before: %1 is there but does not run").arg(target));
    } else {
        // A copy elsewhere on PATH is named for information; it does not change what gets
        // installed.
        const QString elsewhere = QStandardPaths::findExecutable(release_file);
        QString found;
        if (!elsewhere.isEmpty()) {
            found = QStringLiteral("; %1 is %2")
                        .arg(QDir::toNativeSeparators(elsewhere),
                             program_version(elsewhere).value_or(QStringLiteral("not runnable")));
        }
        step(QStringLiteral("yt-dlp before: none in %1%2").arg(QDir::toNativeSeparators(bin_dir), found));
    }

    const QByteArray expected = release_checksum(release_url);
    step(QStringLiteral("Checksum list: %1 read").arg(release_url.resolved(QUrl(sums_file)).toString()));
    // A file that matches but did not run leaves `before` empty and is downloaded again.
    if (before && file_checksum(target) == expected) {
        step(QStringLiteral("yt-dlp after: %1, already the current release (%2)").arg(*before, target));
        return;
    }

    if (!QDir().mkpath(bin_dir)) {
        throw UpdateError{QStringLiteral("Cannot write in %1: the folder cannot be made. %2")
                              .arg(QDir::toNativeSeparators(bin_dir), unchanged)};
    }
    // In the target folder, so that the final rename stays on one drive and is a single step.
    QFile temporary(QDir(bin_dir).filePath(
        QStringLiteral(".yt-dlp-update-%1-%2.exe").arg(GetCurrentProcessId()).arg(GetTickCount64())));
    // Runs on every way out from here, exceptions included. After a successful rename the
    // temporary name is gone and the removal does nothing.
    const auto remove_temporary = qScopeGuard([&temporary] { temporary.remove(); });
    // NewOnly makes the open fail if the name is already taken, instead of overwriting that file.
    if (!temporary.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
        throw UpdateError{QStringLiteral("Cannot write in %1: %2. %3")
                              .arg(QDir::toNativeSeparators(bin_dir), temporary.errorString(), unchanged)};
    }
    const QUrl url = release_url.resolved(QUrl(release_file));
    const auto [checksum, size] = download(url, temporary);
    // Writes out what is still buffered and gives up the handle; Windows would not start or rename
    // the file while it is open for writing.
    temporary.close();
    // Compared before the file is run, so a download with the wrong checksum is not started.
    if (checksum != expected) {
        throw UpdateError{
            QStringLiteral("The downloaded yt-dlp does not match the release's checksum (SHA-256 %1, "
                           "expected %2), so it was not installed. %3")
                .arg(QString::fromLatin1(checksum), QString::fromLatin1(expected), unchanged)};
    }
    step(QStringLiteral("Download: %1, %2 bytes, checksum matches").arg(url.toString()).arg(size));
    const std::optional<QString> after = program_version(temporary.fileName());
    if (!after) {
        throw UpdateError{
            QStringLiteral("The downloaded yt-dlp does not run (\"%1 --version\" failed), so it was "
                           "not installed. %2")
                .arg(release_file, unchanged)};
    }
    step(QStringLiteral("Check: the new yt-dlp runs and reports %1").arg(*after));
    const QString source = QDir::toNativeSeparators(temporary.fileName());
    // WRITE_THROUGH makes the call return after the move has reached the disk.
    if (!MoveFileExW(reinterpret_cast<LPCWSTR>(source.utf16()), reinterpret_cast<LPCWSTR>(target.utf16()),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        // Saved first, because the Qt and Windows calls that build the message may change it.
        const DWORD error = GetLastError();
        const QString hint = error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION
                                 ? QStringLiteral(" (is it running? Let Pellivant's downloads finish first)")
                                 : QString();
        throw UpdateError{
            QStringLiteral("Cannot write the new yt-dlp in %1: %2%3. %4")
                .arg(QDir::toNativeSeparators(bin_dir), system_message(error), hint, unchanged)};
    }
    step(QStringLiteral("yt-dlp after: %1 (%2)").arg(*after, target));
}

// yt-dlp needs deno for YouTube; on Windows it is installed by hand or with winget.
void report_javascript_runtime(const QString& bin_dir)
{
    // The copy in bin_dir is tried before the one on PATH; one that does not run is passed over.
    // The result is reported and does not affect the exit status.
    for (const QString& candidate : {QDir(bin_dir).filePath(QStringLiteral("deno.exe")),
                                     QStandardPaths::findExecutable(QStringLiteral("deno"))}) {
        if (candidate.isEmpty() || !QFileInfo::exists(candidate))
            continue;
        if (const std::optional<QString> version = program_version(candidate)) {
            step(QStringLiteral("JavaScript runtime: deno at %1, %2")
                     .arg(QDir::toNativeSeparators(candidate), *version));
            return;
        }
    }
    step(QStringLiteral(
             "JavaScript runtime: none found. YouTube needs one: install deno (\"winget install "
             "DenoLand.Deno\", or from https://deno.com) so that it is on PATH, or put deno.exe in %1.")
             .arg(QDir::toNativeSeparators(bin_dir)));
}

// A console that only this program uses closes with it, taking the steps along: wait for Enter.
void keep_own_console_open()
{
    // The call returns the number of processes on the console even if they do not fit. Started
    // from a shell it is at least 2, with no console 0, and neither waits.
    DWORD processes[2];
    if (GetConsoleProcessList(processes, 2) != 1)
        return;
    step(QStringLiteral("Press Enter to close this window."));
    wchar_t buffer[16];
    DWORD read = 0;
    ReadConsoleW(GetStdHandle(STD_INPUT_HANDLE), buffer, 16, &read, nullptr);
}

// Returns the exit status: 0 for success or help, 1 for a failed update, 2 for a bad argument.
int run(const QStringList& arguments)
{
    QString bin_dir = default_bin_dir();
    QString release = default_release_url;
    bool javascript = true;
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString& argument = arguments[i];
        // An option that needs a value but comes last fails this test and ends up as an unknown
        // argument.
        if (argument == u"--bin-dir" && i + 1 < arguments.size()) {
            bin_dir = arguments[++i];
        } else if (argument == u"--release-url" && i + 1 < arguments.size()) {
            release = arguments[++i];
        } else if (argument == u"--no-js-runtime") {
            javascript = false;
        } else if (argument == u"--help" || argument == u"-h") {
            step(QStringLiteral(
                     "usage: pellivant-update-engine [--bin-dir DIR] [--no-js-runtime]\n\nInstall or "
                     "update yt-dlp, the media engine of Pellivant, from its official releases "
                     "into DIR (default %1).")
                     .arg(QDir::toNativeSeparators(default_bin_dir())));
            return 0;
        } else {
            write_text(STD_ERROR_HANDLE,
                       QStringLiteral("pellivant-update-engine: unknown argument %1").arg(argument));
            return 2;
        }
    }
    // Keeps the last folder of a given address when file names are resolved against it.
    if (!release.endsWith(u'/'))
        release += u'/';
    // A relative folder is taken from the current directory, and the messages then show its full
    // path.
    bin_dir = QDir::cleanPath(QDir(bin_dir).absolutePath());
    try {
        update_yt_dlp(QUrl(release), bin_dir);
    } catch (const UpdateError& error) {
        write_text(STD_ERROR_HANDLE, error.text);
        return 1;
    }
    if (javascript)
        report_javascript_runtime(bin_dir);
    return 0;
}

} // namespace

int main(int argc, char* argv[])
{
    // Has to exist before arguments() is called.
    QCoreApplication application(argc, argv);
    const int status = run(QCoreApplication::arguments());
    // Comes after run() has returned, so errors and help stay readable as well as a successful
    // update.
    keep_own_console_open();
    return status;
}
