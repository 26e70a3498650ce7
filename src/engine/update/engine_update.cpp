#include "engine/update/engine_update.h"

#include "engine/engine_process.h"
#include "engine/readable_text.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkProxyFactory>
#include <QNetworkReply>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSet>
#include <QSslConfiguration>
#include <QSslError>
#include <QStandardPaths>
#include <QTimer>
#include <QUrl>
#include <QVersionNumber>
#include <csignal>
#include <optional>
#include <system_error>

#ifdef Q_OS_WIN
#include <windows.h>
#else
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#endif

using namespace std::chrono_literals;

namespace {

const QString sums_file = QStringLiteral("SHA2-256SUMS");
const QString temporary_prefix = QStringLiteral(".yt-dlp-update-");

// A real checksum list is about 2 KB and a release file about 3 MB (Windows: 18 MB); far more than
// that is not yt-dlp.
constexpr qint64 sums_limit = 64 * 1024;
constexpr qint64 release_limit = 32 * 1024 * 1024;
constexpr int max_redirects = 10;
// No single read waits longer than this.
constexpr int idle_timeout_ms = 60'000;

// yt-dlp names the oldest deno it accepts in its source (DenoJsRuntime.MIN_SUPPORTED_VERSION in
// yt_dlp/utils/_jsruntime.py); this is for a release where that cannot be read.
const QVersionNumber deno_documented_minimum(2, 3, 0);

// 2025.04.30, or a nightly's 2025.04.30.232839
bool is_yt_dlp_version(const QString& text)
{
    static const QRegularExpression pattern(QStringLiteral("^\\d{4}\\.\\d{1,2}\\.\\d{1,2}(?:\\.\\d+)?$"));
    return pattern.match(text).hasMatch();
}

// A failure with a clause for the user; the outcome is added when it is shown.
struct UpdateError {
    QString text;
};
// deno could not be put in place; yt-dlp is current all the same.
struct RuntimeFailure {
    QString text;
};
// stop() came.
struct Stopped {};

QString native(const QString& path)
{
    return QDir::toNativeSeparators(path);
}

QString host_of(const QUrl& url)
{
    const QString host = url.host().contains(u':') ? u'[' + url.host() + u']' : url.host();
    return url.port() >= 0 ? QStringLiteral("%1:%2").arg(host).arg(url.port()) : host;
}

// The proxy the system settings name for url, as "host:port"; empty for a direct connection.
QString proxy_for(const QUrl& url)
{
    const QList<QNetworkProxy> proxies = QNetworkProxyFactory::systemProxyForQuery(QNetworkProxyQuery(url));
    if (proxies.isEmpty() || proxies.first().type() == QNetworkProxy::NoProxy ||
        proxies.first().type() == QNetworkProxy::DefaultProxy)
        return {};
    return QStringLiteral("%1:%2").arg(proxies.first().hostName()).arg(proxies.first().port());
}

QVersionNumber version_of(const QString& text)
{
    QList<int> numbers;
    static const QRegularExpression number(QStringLiteral("\\d+"));
    for (const QRegularExpressionMatch& match : number.globalMatch(text))
        numbers.append(match.captured().toInt());
    return QVersionNumber(numbers);
}

// --- Running programs -----------------------------------------------------------------------------

struct ProgramResult {
    std::optional<int> code; // empty when it did not run to its end
    QString output;
    QString errors;
    bool timed_out = false;
    QString start_error; // why it could not be started
    QString ended;       // "exit code 1", "signal 9"

    bool ok() const { return code == 0; }
    QString first_line() const { return output.trimmed().section(u'\n', 0, 0).trimmed(); }
};

// The usual name of a program on this system: "deno" is "deno.exe" on Windows.
QString program_file(const QString& name)
{
#ifdef Q_OS_WIN
    return name + QStringLiteral(".exe");
#else
    return name;
#endif
}

QString find_program(const QString& name)
{
    return QStandardPaths::findExecutable(name);
}

QStringList path_folders()
{
    QStringList folders;
    const QString path = qEnvironmentVariable("PATH");
    for (const QString& folder : path.split(QDir::listSeparator(), Qt::SkipEmptyParts))
        folders.append(QDir::cleanPath(QDir(folder).absolutePath()));
    return folders;
}

} // namespace

// --- The run --------------------------------------------------------------------------------------

// One run of the update: what it has done so far, for the sentence that ends it.
class EngineUpdate::Run {
public:
    Run(EngineUpdate& update, const EngineUpdateOptions& options)
        : update_(update), options_(options), bin_dir_(options.bin_dir),
          target_(QDir(options.bin_dir).filePath(release_file_name()))
    {}

    int go();

private:
    void step(const QString& text) { emit update_.step(text); }
    void check_stop()
    {
        if (update_.stopped())
            throw Stopped{};
    }
    QString outcome() const;

    ProgramResult run_program(const QString& program, const QStringList& arguments,
                              std::chrono::milliseconds timeout, const QString& working_folder = {},
                              const std::function<void(qint64 seconds)>& heartbeat = {});
    ProgramResult ask_version(const QString& program)
    {
        return run_program(program, {QStringLiteral("--version")}, options_.run_timeout);
    }
    QString describe_failed_run(const ProgramResult& result, const QString& program_name) const;

    struct Download {
        QUrl url;
        QByteArray checksum;
        qint64 size = 0;
        qint64 length = -1;
    };
    Download download(const QUrl& url, QIODevice& sink, qint64 limit, const QString& what,
                      bool show_progress);
    QString broke_off(const QUrl& url, qint64 size, qint64 length, const QString& why) const;
    QString connection_failure(const QUrl& url, QNetworkReply& reply, const QString& certificate_error) const;

    std::pair<QUrl, QByteArray> release_checksum(const QUrl& release_url);

    void check_folder();
    void remove_stale_temporaries();
    void yt_dlp_before();
    void update_yt_dlp(const QUrl& release_url);
    QString check_new_release(const QString& path);
    void install(const QString& temporary);
    void warn_about_folder();

    void ensure_javascript_runtime();
#ifndef Q_OS_WIN
    std::pair<QVersionNumber, QString> deno_minimum();
    std::pair<QVersionNumber, QString> deno_version(const QString& path);
    QString deno_prefix() const;
    void install_deno(const QString& link, const QVersionNumber& minimum);
    void note_path(const QString& program);
#endif

    EngineUpdate& update_;
    const EngineUpdateOptions& options_;
    QString bin_dir_;
    QString target_;
    QNetworkAccessManager network_;
    bool had_one_ = false;
    QString before_;
    QString current_;
    bool runtime_started_ = false;
};

QString EngineUpdate::Run::outcome() const
{
    if (!current_.isEmpty()) {
        const QString deno = runtime_started_ ? QStringLiteral(", but deno was not put in place") : QString();
        return QStringLiteral("yt-dlp %1 is in place (%2)%3").arg(current_, native(target_), deno);
    }
    if (had_one_)
        return QStringLiteral("the installed yt-dlp was left as it was");
    return QStringLiteral("nothing was installed");
}

int EngineUpdate::Run::go()
{
    try {
        try {
            warn_about_folder();
            update_yt_dlp(QUrl(options_.release_url));
            if (options_.js_runtime)
                ensure_javascript_runtime();
            update_.current_ = current_;
            return update_current;
        } catch (const UpdateError& error) {
            check_stop();
            update_.failure_ = QStringLiteral("%1, so %2.").arg(error.text, outcome());
        } catch (const RuntimeFailure& error) {
            check_stop();
            update_.failure_ = QStringLiteral("yt-dlp %1 is in place (%2), but %3.")
                                   .arg(current_, native(target_), error.text);
        }
    } catch (const Stopped&) {
        update_.failure_ = QStringLiteral("%1; %2.").arg(update_.stop_sentence(), outcome());
    }
    update_.current_ = current_;
    return current_.isEmpty() ? update_unchanged : update_no_runtime;
}

ProgramResult EngineUpdate::Run::run_program(const QString& program, const QStringList& arguments,
                                             std::chrono::milliseconds timeout, const QString& working_folder,
                                             const std::function<void(qint64 seconds)>& heartbeat)
{
    // In a group of its own (a job object on Windows), so that what it starts ends with it: a child
    // holding its output open would otherwise keep this waiting after the timeout.
    EngineProcess process;
    ProgramResult result;
    // Windows' own form of the path: CreateProcess finds no file by a name such as "C:/x/y.exe".
    const Result<void> started = process.start(native(program), arguments, working_folder);
    if (!started) {
        result.start_error = started.error();
        return result;
    }
    process.process().closeWriteChannel();
    QElapsedTimer clock;
    clock.start();
    qint64 beat = 0;
    QByteArray output;
    while (process.wait_for_output(250)) {
        for (const QByteArray& line : process.take_lines())
            output += line + '\n';
        if (update_.stopped()) {
            process.kill_group();
            throw Stopped{};
        }
        if (clock.elapsed() >= timeout.count()) {
            process.kill_group();
            result.timed_out = true;
            return result;
        }
        if (heartbeat && clock.elapsed() / 1000 > beat) {
            beat = clock.elapsed() / 1000;
            heartbeat(beat);
        }
    }
    for (const QByteArray& line : process.take_lines())
        output += line + '\n';
    result.output = QString::fromUtf8(output);
    result.errors = QString::fromUtf8(process.error_output());
    result.ended = process.exit_description();
    if (!process.crashed() && process.process().exitStatus() == QProcess::NormalExit)
        result.code = process.process().exitCode();
    process.kill_group();
    return result;
}

// Why "program --version" gave no answer, as a clause.
QString EngineUpdate::Run::describe_failed_run(const ProgramResult& result, const QString& program_name) const
{
    if (result.timed_out) {
        return QStringLiteral("did not answer \"%1 --version\" within %2")
            .arg(program_name, duration_text(options_.run_timeout));
    }
    if (!result.start_error.isEmpty())
        return QStringLiteral("cannot be run (%1)").arg(result.start_error);
    const QString text = (result.errors.trimmed().isEmpty() ? result.output : result.errors).trimmed();
    const QString last = quoted(text.section(u'\n', -1));
    return QStringLiteral("failed \"%1 --version\" with %2%3")
        .arg(program_name, result.ended, last.isEmpty() ? QString() : QStringLiteral(": ") + last);
}

// --- Downloads ------------------------------------------------------------------------------------

QString EngineUpdate::Run::broke_off(const QUrl& url, qint64 size, qint64 length, const QString& why) const
{
    const QString total = length >= 0 ? QStringLiteral(" of ") + thousands(length) : QString();
    return QStringLiteral("The download of %1 broke off after %2%3 bytes (%4)")
        .arg(url.toString(), thousands(size), total, why);
}

// A sentence's start for a request that got no usable answer, naming the host that failed, or the
// proxy in between.
QString EngineUpdate::Run::connection_failure(const QUrl& url, QNetworkReply& reply,
                                              const QString& certificate_error) const
{
    const QString proxy = proxy_for(url);
    const QString where =
        proxy.isEmpty() ? host_of(url) : QStringLiteral("%1 through the proxy %2").arg(host_of(url), proxy);
    QString reason;
    switch (reply.error()) {
    case QNetworkReply::ConnectionRefusedError:
    case QNetworkReply::ProxyConnectionRefusedError:
        reason = QStringLiteral("the connection was refused");
        break;
    case QNetworkReply::HostNotFoundError:
    case QNetworkReply::ProxyNotFoundError:
        reason = QStringLiteral("its name could not be resolved");
        break;
    case QNetworkReply::TimeoutError:
    case QNetworkReply::ProxyTimeoutError:
    case QNetworkReply::OperationCanceledError:
        reason = QStringLiteral("nothing came for %1 seconds").arg(idle_timeout_ms / 1000);
        break;
    case QNetworkReply::SslHandshakeFailedError:
        reason =
            certificate_error.isEmpty()
                ? QStringLiteral("the secure connection failed: %1").arg(quoted(reply.errorString()))
                : QStringLiteral("its certificate could not be verified: %1").arg(quoted(certificate_error));
        break;
    case QNetworkReply::RemoteHostClosedError:
    case QNetworkReply::ProxyConnectionClosedError:
        reason = QStringLiteral("the server closed the connection without answering");
        break;
    case QNetworkReply::ProtocolFailure:
    case QNetworkReply::ProtocolUnknownError:
    case QNetworkReply::UnknownServerError:
        return QStringLiteral("%1 does not answer as a web server does (%2)")
            .arg(where, quoted(reply.errorString()));
    default:
        reason = quoted(reply.errorString());
    }
    return QStringLiteral("Could not reach %1 (%2)").arg(where, reason);
}

// Copies url into sink: after its redirects (https only, unless url itself is http), at most limit
// bytes, within the start deadline and above the rate floor.
EngineUpdate::Run::Download EngineUpdate::Run::download(const QUrl& url, QIODevice& sink, qint64 limit,
                                                        const QString& what, bool show_progress)
{
    const bool http_allowed = url.scheme() == u"http";
    QCryptographicHash digest(QCryptographicHash::Sha256);
    Download result;
    result.url = url;
    QElapsedTimer clock;
    clock.start();

    // The rate floor: a download may take its first minute (the grace) for anything; after that, on
    // average, it has to keep up with the floor. The timer goes off at the moment the bytes received so
    // far no longer cover the time taken. A timer, not a read timeout, because a server can keep every
    // single read short and still send nothing useful, in its headers too.
    QTimer floor;
    floor.setSingleShot(true);
    const auto arm = [&] {
        const double due_s = double(options_.download_grace.count()) / 1000 +
                             double(result.size) / options_.rate_floor - double(clock.elapsed()) / 1000;
        floor.start(std::max(1, int(std::min(due_s * 1000, 2e9))));
    };
    QTimer stop_poll;
    stop_poll.start(100);
    QElapsedTimer shown;

    for (int hop = 0;; ++hop) {
        QNetworkRequest request(result.url);
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
        request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
        request.setTransferTimeout(idle_timeout_ms);
        request.setHeader(QNetworkRequest::UserAgentHeader, QStringLiteral("pellivant-update-engine"));
        QNetworkReply* reply = network_.get(request);
        std::unique_ptr<QNetworkReply> owner(reply);
        QEventLoop loop;
        QString failure;
        QString certificate_error;
        bool too_slow = false;
        bool body = false;
        const auto fail = [&](const QString& text) {
            if (failure.isEmpty())
                failure = text;
            reply->abort();
        };
        QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
        QObject::connect(&floor, &QTimer::timeout, &loop, [&] {
            too_slow = true;
            reply->abort();
        });
        QObject::connect(&stop_poll, &QTimer::timeout, &loop, [&] {
            if (update_.stopped())
                reply->abort();
        });
        QObject::connect(reply, &QNetworkReply::sslErrors, &loop, [&](const QList<QSslError>& errors) {
            if (!errors.isEmpty())
                certificate_error = errors.first().errorString();
        });
        QObject::connect(reply, &QNetworkReply::metaDataChanged, &loop, [&] {
            const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
            body = status >= 200 && status < 300;
            if (!body)
                return;
            const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
            result.length = length.isValid() ? length.toLongLong() : -1;
            if (result.length > limit) {
                fail(QStringLiteral("%1 would be %2, more than the %3 that %4 can be")
                         .arg(result.url.toString(), size_text(result.length), size_text(limit), what));
            }
        });
        QObject::connect(reply, &QNetworkReply::readyRead, &loop, [&] {
            if (!body)
                return;
            const QByteArray chunk = reply->readAll();
            result.size += chunk.size();
            if (result.size > limit) {
                fail(QStringLiteral("%1 sent more than %2, more than %3 can be")
                         .arg(result.url.toString(), size_text(limit), what));
                return;
            }
            digest.addData(chunk);
            if (sink.write(chunk) != chunk.size()) {
                fail(QStringLiteral("Cannot write the download (%1)").arg(sink.errorString()));
                return;
            }
            arm();
            if (show_progress && (!shown.isValid() || shown.elapsed() > 250)) {
                shown.start();
                const QString total =
                    result.length >= 0 ? QStringLiteral(" of ") + size_text(result.length) : QString();
                emit update_.progress(QStringLiteral("Downloading %1: %2%3")
                                          .arg(result.url.toString(), size_text(result.size), total),
                                      result.size, result.length);
            }
        });
        if (hop == 0)
            arm();
        if (!reply->isFinished())
            loop.exec();
        if (update_.stopped())
            throw Stopped{};
        if (too_slow) {
            throw UpdateError{
                QStringLiteral("The download of %1 was too slow: %2 bytes in %3 s, less than the %4 it "
                               "needs to end in reasonable time (try again later)")
                    .arg(result.url.toString(), thousands(result.size))
                    .arg(clock.elapsed() / 1000)
                    .arg(rate_text(options_.rate_floor))};
        }
        if (!failure.isEmpty())
            throw UpdateError{failure};

        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        if (status >= 300 && status < 400 && reply->hasRawHeader("Location")) {
            const QUrl target = result.url.resolved(QUrl::fromEncoded(reply->rawHeader("Location")));
            const bool allowed = target.scheme() == u"https" || (http_allowed && target.scheme() == u"http");
            if (!allowed) {
                throw UpdateError{
                    QStringLiteral("%1 redirected %2 to %3, which is not HTTPS (the release is "
                                   "taken over HTTPS only)")
                        .arg(host_of(result.url), result.url.toString(), quoted(target.toString()))};
            }
            if (hop == max_redirects) {
                throw UpdateError{QStringLiteral("%1 redirected %2 more than %3 times (last to %4)")
                                      .arg(host_of(url), url.toString())
                                      .arg(max_redirects)
                                      .arg(quoted(target.toString()))};
            }
            result.url = target;
            continue;
        }
        if (status != 0 && !body) {
            const QString phrase = reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString();
            throw UpdateError{QStringLiteral("%1 answered \"%2 %3\" for %4")
                                  .arg(host_of(result.url))
                                  .arg(status)
                                  .arg(quoted(phrase, 40), result.url.toString())};
        }
        if (reply->error() != QNetworkReply::NoError) {
            if (body) {
                throw UpdateError{broke_off(result.url, result.size, result.length,
                                            reply->error() == QNetworkReply::RemoteHostClosedError
                                                ? QStringLiteral("the server ended it")
                                                : quoted(reply->errorString()))};
            }
            throw UpdateError{connection_failure(result.url, *reply, certificate_error)};
        }
        if (result.length >= 0 && result.size != result.length)
            throw UpdateError{
                broke_off(result.url, result.size, result.length, QStringLiteral("the server ended it"))};
        result.checksum = digest.result().toHex();
        return result;
    }
}

// --- The checksum list ----------------------------------------------------------------------------

std::pair<QUrl, QByteArray> EngineUpdate::Run::release_checksum(const QUrl& release_url)
{
    QByteArray text;
    QBuffer buffer(&text);
    buffer.open(QIODevice::WriteOnly);
    const QUrl url = release_url.resolved(QUrl(sums_file));
    const QUrl final_url = download(url, buffer, sums_limit, QStringLiteral("a checksum list"), false).url;
    static const QRegularExpression line_pattern(QStringLiteral("^([0-9a-fA-F]{64}) [ *](.+)$"));
    QSet<QByteArray> found;
    for (QByteArray line : text.split('\n')) {
        if (line.endsWith('\r'))
            line.chop(1);
        const QRegularExpressionMatch match = line_pattern.match(QString::fromUtf8(line));
        if (match.hasMatch() && match.captured(2) == release_file_name())
            found.insert(match.captured(1).toLower().toLatin1());
    }
    if (found.size() == 1)
        return {final_url, *found.begin()};
    if (!found.isEmpty()) {
        throw UpdateError{QStringLiteral("The checksum list %1 gives %2 %3 different checksums")
                              .arg(final_url.toString(), release_file_name())
                              .arg(found.size())};
    }
    if (text.trimmed().startsWith('<')) {
        throw UpdateError{
            QStringLiteral("%1 is a web page, not a checksum list (a network that wants a sign-in "
                           "first answers like that)")
                .arg(final_url.toString())};
    }
    throw UpdateError{QStringLiteral("The checksum list %1 has no line for %2")
                          .arg(final_url.toString(), release_file_name())};
}

namespace {

QByteArray file_checksum(const QString& path)
{
    QFile file(path);
    QCryptographicHash digest(QCryptographicHash::Sha256);
    if (!file.open(QIODevice::ReadOnly) || !digest.addData(&file))
        return {};
    return digest.result().toHex();
}

// --- Temporary files ------------------------------------------------------------------------------

// The new release under a temporary name in the target folder, so that the final rename stays on one
// drive and is a single step. It is locked while this run lives, so that another run's clean-up leaves
// it alone: on Linux with flock on a read-only descriptor (Linux refuses to run a file that is open for
// writing), on Windows by a handle that does not share deletion. Removed unless it was put in place.
class TemporaryRelease {
public:
    explicit TemporaryRelease(const QString& folder)
    {
        // A file of its own, opened here alone: QTemporaryFile would keep a writing descriptor open
        // after close(), and Linux refuses to run a file that is open for writing.
        for (int attempt = 0; attempt < 10 && !file_.isOpen(); ++attempt) {
            file_.setFileName(QDir(folder).filePath(
                temporary_prefix + QString::number(QRandomGenerator::system()->generate64(), 36) +
                program_file(QString())));
            file_.open(QIODevice::WriteOnly | QIODevice::NewOnly);
        }
        if (!file_.isOpen())
            throw UpdateError{
                QStringLiteral("Cannot write in %1 (%2)").arg(native(folder), file_.errorString())};
        path_ = file_.fileName();
#ifndef Q_OS_WIN
        lock_ = ::open(QFile::encodeName(path_).constData(), O_RDONLY | O_CLOEXEC);
        if (lock_ >= 0)
            ::flock(lock_, LOCK_EX);
#endif
    }
    ~TemporaryRelease()
    {
        discard();
    }
    TemporaryRelease(const TemporaryRelease&) = delete;
    TemporaryRelease& operator=(const TemporaryRelease&) = delete;

    QIODevice& device()
    {
        return file_;
    }
    QString path() const
    {
        return path_;
    }

    // Ends the writing and keeps the file locked until it is put in place or removed.
    bool finish_writing()
    {
        const bool flushed = file_.flush();
        file_.close();
#ifdef Q_OS_WIN
        lock_.setFileName(path_);
        lock_.open(QIODevice::ReadOnly);
#endif
        return flushed && file_.error() == QFileDevice::NoError;
    }

    // Puts the file in place as target in one step; false with the system's reason when that fails.
    bool install(const QString& target, QString* why, bool* busy)
    {
#ifdef Q_OS_WIN
        lock_.close();
        const QString source = native(path_);
        const QString destination = native(target);
        if (!MoveFileExW(reinterpret_cast<LPCWSTR>(source.utf16()),
                         reinterpret_cast<LPCWSTR>(destination.utf16()),
                         MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
            const DWORD error = GetLastError();
            *busy = error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION;
            *why = QString::fromStdString(std::system_category().message(int(error))).trimmed();
            return false;
        }
#else
        if (::rename(QFile::encodeName(path_).constData(), QFile::encodeName(target).constData()) != 0) {
            *busy = errno == ETXTBSY;
            *why = QString::fromLocal8Bit(std::strerror(errno));
            return false;
        }
#endif
        path_.clear();
        return true;
    }

    void discard()
    {
        if (file_.isOpen())
            file_.close();
#ifdef Q_OS_WIN
        lock_.close();
#endif
        if (!path_.isEmpty())
            QFile::remove(std::exchange(path_, {}));
#ifndef Q_OS_WIN
        if (lock_ >= 0)
            ::close(std::exchange(lock_, -1));
#endif
    }

private:
    QFile file_;
    QString path_;
#ifdef Q_OS_WIN
    QFile lock_;
#else
    int lock_ = -1;
#endif
};

// Removes name in folder when no running update holds it.
bool remove_if_unlocked(const QString& path)
{
    const QFileInfo info(path);
    if (info.isSymLink())
        return QFile::remove(path); // the deno link under its temporary name, which lives for one rename only
#ifdef Q_OS_WIN
    // A running update's file is open without shared deletion, so removing it fails.
    return info.isFile() && QFile::remove(path);
#else
    const int handle =
        ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (handle < 0)
        return false;
    struct stat status {};
    const bool removed = ::fstat(handle, &status) == 0 && S_ISREG(status.st_mode) &&
                         ::flock(handle, LOCK_EX | LOCK_NB) == 0 && QFile::remove(path);
    ::close(handle);
    return removed;
#endif
}

} // namespace

// Removes what an update that was killed left behind. A running update holds a lock on its temporary
// file, so its file stays.
void EngineUpdate::Run::remove_stale_temporaries()
{
    const QStringList names = QDir(bin_dir_).entryList(
        {temporary_prefix + u'*'}, QDir::AllEntries | QDir::Hidden | QDir::System, QDir::Name);
    QStringList removed;
    for (const QString& name : names) {
        if (remove_if_unlocked(QDir(bin_dir_).filePath(name)))
            removed.append(name);
    }
    if (!removed.isEmpty()) {
        step(QStringLiteral("Removed what an earlier, interrupted update left in %1: %2")
                 .arg(native(bin_dir_), removed.join(QStringLiteral(", "))));
    }
}

// --- yt-dlp ---------------------------------------------------------------------------------------

void EngineUpdate::Run::check_folder()
{
    const QFileInfo folder(bin_dir_);
    if (folder.exists() && !folder.isDir())
        throw UpdateError{QStringLiteral("%1 is not a folder").arg(native(bin_dir_))};
    if (!QDir().mkpath(bin_dir_))
        throw UpdateError{QStringLiteral("Cannot make the folder %1").arg(native(bin_dir_))};
#ifndef Q_OS_WIN
    struct statvfs system {};
    if (::statvfs(QFile::encodeName(bin_dir_).constData(), &system) == 0 && (system.f_flag & ST_NOEXEC)) {
        throw UpdateError{
            QStringLiteral("%1 is on a file system mounted \"noexec\", where no program may run "
                           "(choose another folder with --bin-dir)")
                .arg(bin_dir_)};
    }
    if (::access(QFile::encodeName(bin_dir_).constData(), W_OK | X_OK) != 0)
        throw UpdateError{QStringLiteral("Cannot write in %1 (permission denied)").arg(bin_dir_)};
#endif
}

void EngineUpdate::Run::yt_dlp_before()
{
    had_one_ = QFileInfo(target_).exists() || QFileInfo(target_).isSymLink();
    if (!had_one_) {
        const QString elsewhere = find_program(QStringLiteral("yt-dlp"));
        QString found;
        if (!elsewhere.isEmpty()) {
            const ProgramResult result = ask_version(elsewhere);
            found = QStringLiteral("; %1 is %2")
                        .arg(native(elsewhere),
                             result.ok() ? result.first_line() : QStringLiteral("not runnable"));
        }
        step(QStringLiteral("yt-dlp before: none in %1%2").arg(native(bin_dir_), found));
        return;
    }
    const ProgramResult result = ask_version(target_);
    const QString version = result.ok() ? result.first_line() : QString();
    if (is_yt_dlp_version(version)) {
        before_ = version;
        step(QStringLiteral("yt-dlp before: %1 (%2)").arg(version, native(target_)));
    } else if (result.ok()) {
        step(QStringLiteral("yt-dlp before: %1 reports \"%2\", not a yt-dlp version")
                 .arg(native(target_), quoted(version, 40)));
    } else {
        step(QStringLiteral("yt-dlp before: %1 is there but %2")
                 .arg(native(target_), describe_failed_run(result, release_file_name())));
    }
}

void EngineUpdate::Run::update_yt_dlp(const QUrl& release_url)
{
    check_folder();
    remove_stale_temporaries();
    yt_dlp_before();

    const auto [sums_url, expected] = release_checksum(release_url);
    step(QStringLiteral("Checksum list: %1 read").arg(sums_url.toString()));
    if (had_one_ && file_checksum(target_) == expected) {
        current_ = before_.isEmpty() ? QStringLiteral("of the latest release") : before_;
        step(QStringLiteral("yt-dlp after: %1, already the latest release (%2)")
                 .arg(before_.isEmpty() ? native(target_) : before_, native(target_)));
        return;
    }

    TemporaryRelease temporary(bin_dir_);
    const Download got = download(release_url.resolved(QUrl(release_file_name())), temporary.device(),
                                  release_limit, QStringLiteral("a yt-dlp release"), true);
    if (!temporary.finish_writing())
        throw UpdateError{QStringLiteral("Cannot write the new yt-dlp in %1").arg(native(bin_dir_))};
    if (got.checksum != expected) {
        const QString unsure =
            got.length < 0
                ? QStringLiteral("; %1 bytes came and the server named no length, so the download may "
                                 "have broken off")
                      .arg(thousands(got.size))
                : QString();
        throw UpdateError{
            QStringLiteral("The downloaded yt-dlp does not match the release's checksum (SHA-256 %1, "
                           "expected %2%3)")
                .arg(QString::fromLatin1(got.checksum), QString::fromLatin1(expected), unsure)};
    }
    step(QStringLiteral("Download: %1, %2 bytes, checksum matches")
             .arg(got.url.toString(), thousands(got.size)));
    QFile::setPermissions(temporary.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                QFileDevice::ExeOwner | QFileDevice::ReadGroup |
                                                QFileDevice::ExeGroup | QFileDevice::ReadOther |
                                                QFileDevice::ExeOther);
    const QString after = check_new_release(temporary.path());
    check_stop();
    QString why;
    bool busy = false;
    if (!temporary.install(target_, &why, &busy)) {
        const QString hint =
            busy ? QStringLiteral(" (is it running? Let Pellivant's downloads finish first)") : QString();
        throw UpdateError{
            QStringLiteral("Cannot write the new yt-dlp in %1 (%2)%3").arg(native(bin_dir_), why, hint)};
    }
    current_ = after;
    step(QStringLiteral("yt-dlp after: %1 (%2)").arg(after, native(target_)));
}

QString EngineUpdate::Run::check_new_release(const QString& path)
{
    const ProgramResult result = ask_version(path);
    if (!result.ok()) {
        if (result.start_error.contains(QStringLiteral("ermission denied"))) {
            throw UpdateError{
                QStringLiteral("%1 does not let programs run (permission denied when starting the "
                               "new yt-dlp; choose another folder with --bin-dir)")
                    .arg(native(bin_dir_))};
        }
        throw UpdateError{
            QStringLiteral("The downloaded yt-dlp %1").arg(describe_failed_run(result, release_file_name()))};
    }
    const QString after = result.first_line();
    if (!is_yt_dlp_version(after)) {
        throw UpdateError{QStringLiteral("The downloaded yt-dlp answers \"%1\" to --version, which is not a "
                                         "yt-dlp version")
                              .arg(quoted(after, 40))};
    }
    step(QStringLiteral("Check: the new yt-dlp runs and reports %1").arg(after));
    if (!before_.isEmpty() && version_of(after) < version_of(before_)) {
        if (!options_.allow_downgrade) {
            throw UpdateError{QStringLiteral("The latest release, %1, is older than the installed yt-dlp %2 "
                                             "(--allow-downgrade installs it anyway)")
                                  .arg(after, before_)};
        }
        step(QStringLiteral("Downgrade: %1 to %2, as --allow-downgrade asks").arg(before_, after));
    }
    return after;
}

// Pellivant looks for yt-dlp beside itself, on PATH and in the per-user folder (~/.local/bin, on
// Windows %LOCALAPPDATA%\Pellivant\bin); a yt-dlp elsewhere is never used.
void EngineUpdate::Run::warn_about_folder()
{
#ifdef Q_OS_WIN
    const QString user_folder = default_update_folder();
    const QString user_folder_name = native(user_folder);
#else
    const QString user_folder = QDir::home().filePath(QStringLiteral(".local/bin"));
    const QString user_folder_name = QStringLiteral("~/.local/bin");
#endif
    const QStringList searched =
        path_folders() + QStringList{user_folder, QCoreApplication::applicationDirPath()};
    const QString real = QFileInfo(bin_dir_).canonicalFilePath();
    for (const QString& folder : searched) {
        if (QDir::cleanPath(folder) == bin_dir_ ||
            (!real.isEmpty() && QFileInfo(folder).canonicalFilePath() == real))
            return;
    }
    step(QStringLiteral(
             "Warning: Pellivant does not look for yt-dlp in %1 (it looks beside itself, on PATH and in "
             "%2), so it will not use the yt-dlp put there until %1 is on PATH.")
             .arg(native(bin_dir_), user_folder_name));
}

// --- The JavaScript runtime -----------------------------------------------------------------------

#ifdef Q_OS_WIN

// deno comes with the installer, beside the program; the update checks that it runs.
void EngineUpdate::Run::ensure_javascript_runtime()
{
    runtime_started_ = true;
    QStringList candidates{QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("deno.exe")),
                           QDir(bin_dir_).filePath(QStringLiteral("deno.exe"))};
    const QString on_path = find_program(QStringLiteral("deno"));
    if (!on_path.isEmpty())
        candidates.append(on_path);
    QStringList failures;
    for (const QString& candidate : candidates) {
        if (!QFileInfo::exists(candidate))
            continue;
        const ProgramResult result = ask_version(candidate);
        static const QRegularExpression version(QStringLiteral("^deno (\\d+\\.\\d+\\.\\d+)"));
        const QRegularExpressionMatch match = version.match(result.first_line());
        if (result.ok() && match.hasMatch()) {
            step(QStringLiteral("JavaScript runtime: deno %1 at %2")
                     .arg(match.captured(1), native(candidate)));
            runtime_started_ = false;
            return;
        }
        failures.append(QStringLiteral("%1 %2").arg(native(candidate),
                                                    describe_failed_run(result, QStringLiteral("deno"))));
    }
    if (!failures.isEmpty())
        throw RuntimeFailure{
            failures.join(QStringLiteral("; ")) +
            QStringLiteral(" (get deno from https://deno.com and put deno.exe beside Pellivant)")};
    throw RuntimeFailure{
        QStringLiteral("no deno.exe is beside Pellivant or on PATH, and YouTube needs it "
                       "(get deno from https://deno.com and put deno.exe beside Pellivant)")};
}

#else

namespace {

QString installed_deno(const QString& prefix)
{
    return QDir(prefix).filePath(QStringLiteral("node_modules/.bin/deno"));
}

// Whether link is one that this update (or scripts/setup.sh) makes: a symbolic link into a
// pellivant-deno npm prefix.
bool is_ours(const QString& link)
{
    const QFileInfo info(link);
    return info.isSymLink() &&
           QFile::symLinkTarget(link).endsWith(QStringLiteral("/pellivant-deno/node_modules/.bin/deno"));
}

QString npm_reason(const ProgramResult& result)
{
    QStringList messages;
    QString code;
    static const QRegularExpression error_line(QStringLiteral("^npm (?:ERR!|error)\\s+(.*)$"));
    static const QRegularExpression detail(
        QStringLiteral("^(syscall|errno|path|dest|A complete log|Log files were not written)\\b"));
    for (const QString& line : result.errors.split(u'\n')) {
        const QRegularExpressionMatch match = error_line.match(line.trimmed());
        const QString text = match.hasMatch() ? match.captured(1).trimmed() : QString();
        if (text.isEmpty())
            continue;
        if (text.startsWith(QStringLiteral("code "))) {
            if (code.isEmpty())
                code = text.mid(5).trimmed();
        } else if (!detail.match(text).hasMatch()) {
            messages.append(text);
        }
    }
    QString reason = messages.value(0);
    if (reason.isEmpty()) {
        const QStringList lines = (result.errors + result.output).split(u'\n', Qt::SkipEmptyParts);
        reason = lines.isEmpty() ? result.ended : lines.last();
    }
    if (!code.isEmpty() && !reason.contains(code))
        reason += QStringLiteral(" (%1)").arg(code);
    return quoted(reason, 200);
}

QString npm_failure(const ProgramResult& result, const QString& what, std::chrono::milliseconds timeout)
{
    if (!result.start_error.isEmpty())
        return QStringLiteral("npm could not be started to %1 (%2)").arg(what, result.start_error);
    if (result.timed_out)
        return QStringLiteral("npm did not %1 within %2").arg(what, duration_text(timeout));
    return QStringLiteral("npm could not %1: %2").arg(what, npm_reason(result));
}

// Reads the minimum out of the release: a release is a zip archive after a #! line, read here with the
// Python that runs it.
const char* const minimum_script = R"py(
import re, sys, zipfile
try:
    with zipfile.ZipFile(sys.argv[1]) as archive:
        names = [n for n in archive.namelist() if n.startswith('yt_dlp/') and n.endswith('.py') and 'runtime' in n]
        names.sort(key=lambda n: n != 'yt_dlp/utils/_jsruntime.py')
        for name in names:
            if archive.getinfo(name).file_size > 1024 * 1024:
                continue
            text = archive.read(name).decode('utf-8', 'replace')
            deno = re.search(r'^class DenoJsRuntime\b.*?(?=^class |\Z)', text, re.M | re.S)
            line = deno and re.search(r'MIN_SUPPORTED_VERSION\s*=\s*\(\s*(\d+)\s*,\s*(\d+)\s*(?:,\s*(\d+)\s*)?,?\s*\)', deno.group(0))
            if line:
                print('.'.join(part or '0' for part in line.groups()))
                break
except Exception:
    pass
)py";

} // namespace

std::pair<QVersionNumber, QString> EngineUpdate::Run::deno_minimum()
{
    const QString python = find_program(QStringLiteral("python3"));
    if (!python.isEmpty()) {
        const ProgramResult result =
            run_program(python, {QStringLiteral("-c"), QString::fromLatin1(minimum_script), target_},
                        options_.run_timeout);
        const QVersionNumber minimum = QVersionNumber::fromString(result.first_line());
        if (result.ok() && minimum.segmentCount() == 3)
            return {minimum, QStringLiteral("as this yt-dlp says")};
    }
    return {deno_documented_minimum, QStringLiteral("yt-dlp's documented minimum")};
}

// The version a deno reports, or a clause saying why there is none.
std::pair<QVersionNumber, QString> EngineUpdate::Run::deno_version(const QString& path)
{
    const ProgramResult result = ask_version(path);
    if (!result.ok())
        return {{}, describe_failed_run(result, QStringLiteral("deno"))};
    static const QRegularExpression pattern(QStringLiteral("^deno (\\d+)\\.(\\d+)\\.(\\d+)"));
    const QRegularExpressionMatch match = pattern.match(result.first_line());
    if (!match.hasMatch()) {
        return {{},
                QStringLiteral("answers \"%1\" to --version, not a deno version")
                    .arg(quoted(result.first_line(), 40))};
    }
    return {QVersionNumber(match.captured(1).toInt(), match.captured(2).toInt(), match.captured(3).toInt()),
            {}};
}

// The user's or the system's own place, not one derived from --bin-dir: a folder beside an arbitrary
// bin folder may be anything.
QString EngineUpdate::Run::deno_prefix() const
{
    if (!options_.deno_prefix.isEmpty())
        return options_.deno_prefix;
    if (::geteuid() == 0)
        return QStringLiteral("/usr/local/share/pellivant-deno");
    return QDir::home().filePath(QStringLiteral(".local/share/pellivant-deno"));
}

void EngineUpdate::Run::note_path(const QString& program)
{
    if (QFileInfo(program).path() == QDir::cleanPath(bin_dir_) &&
        !path_folders().contains(QDir::cleanPath(bin_dir_))) {
        step(QStringLiteral(
                 "Note: %1 is not on PATH, and yt-dlp run by hand finds deno only there; Pellivant "
                 "hands it the deno beside yt-dlp (on Debian, logging in again puts ~/.local/bin on "
                 "PATH when it exists).")
                 .arg(bin_dir_));
    }
}

void EngineUpdate::Run::ensure_javascript_runtime()
{
    runtime_started_ = true;
    const auto [minimum, source] = deno_minimum();
    const QString need = minimum.toString();
    const QString link = QDir(bin_dir_).filePath(QStringLiteral("deno"));
    const QFileInfo link_info(link);

    if (link_info.exists() || link_info.isSymLink()) {
        const auto [version, why] = deno_version(link);
        if (!version.isNull() && version >= minimum) {
            step(QStringLiteral("JavaScript runtime: deno %1 at %2").arg(version.toString(), link));
            note_path(link);
            return;
        }
        const QString state = !version.isNull()
                                  ? QStringLiteral("deno %1, older than the %2 that yt-dlp needs (%3)")
                                        .arg(version.toString(), need, source)
                                  : QStringLiteral("a deno that %1").arg(why);
        if (!is_ours(link)) {
            throw RuntimeFailure{
                QStringLiteral("%1 is %2, and it was left alone because this command did not put it "
                               "there (update it with \"deno upgrade\", or move it away and run this "
                               "again)")
                    .arg(link, state)};
        }
        step(QStringLiteral("JavaScript runtime: %1 is %2; updating it").arg(link, state));
    } else if (const QString on_path = find_program(QStringLiteral("deno")); !on_path.isEmpty()) {
        const auto [version, why] = deno_version(on_path);
        if (!version.isNull() && version >= minimum) {
            step(QStringLiteral("JavaScript runtime: deno %1 at %2").arg(version.toString(), on_path));
            return;
        }
        const QString state =
            !version.isNull()
                ? QStringLiteral("deno %1, older than the %2 that yt-dlp needs").arg(version.toString(), need)
                : QStringLiteral("a deno that %1").arg(why);
        step(QStringLiteral(
                 "JavaScript runtime: %1 is %2; it stays, and a newer deno goes beside yt-dlp, where "
                 "Pellivant looks first")
                 .arg(on_path, state));
    }
    install_deno(link, minimum);
}

void EngineUpdate::Run::install_deno(const QString& link, const QVersionNumber& minimum)
{
    const QString npm = find_program(QStringLiteral("npm"));
    if (npm.isEmpty()) {
        throw RuntimeFailure{
            QStringLiteral("no deno %1 or newer runs, and npm is not there to install one (install "
                           "npm with \"apt install npm\" and run this again, or put deno from "
                           "https://deno.com on PATH)")
                .arg(minimum.toString())};
    }
    const QString package = QStringLiteral("deno@^%1").arg(minimum.toString());
    const QString prefix = deno_prefix();
    if (!QDir().mkpath(prefix))
        throw RuntimeFailure{QStringLiteral("cannot make %1 for deno").arg(prefix)};
    // npm reads its global configuration (certificates, proxy, registry) from PREFIX/etc/npmrc unless its
    // own built-in configuration pins it, as Debian's does: asked without --prefix, npm tells where its
    // configuration is, and the install is given that place explicitly.
    const std::chrono::milliseconds ask_timeout =
        std::min<std::chrono::milliseconds>(options_.npm_timeout, 120s);
    const ProgramResult asked =
        run_program(npm, {QStringLiteral("config"), QStringLiteral("get"), QStringLiteral("globalconfig")},
                    ask_timeout, prefix);
    if (!asked.ok())
        throw RuntimeFailure{
            npm_failure(asked, QStringLiteral("tell where its configuration is"), ask_timeout)};
    const QString global_config = asked.first_line();
    step(QStringLiteral(
             "JavaScript runtime: installing %1 with npm into %2, linked as %3 (npm configuration: %4; up "
             "to %5)")
             .arg(package, prefix, link, global_config.isEmpty() ? QStringLiteral("none") : global_config,
                  duration_text(options_.npm_timeout)));
    QStringList arguments{QStringLiteral("install"),
                          QStringLiteral("--prefix"),
                          prefix,
                          QStringLiteral("--no-audit"),
                          QStringLiteral("--no-fund"),
                          QStringLiteral("--no-update-notifier"),
                          package};
    if (!global_config.isEmpty()) {
        arguments.insert(1, QStringLiteral("--globalconfig"));
        arguments.insert(2, global_config);
    }
    const ProgramResult result =
        run_program(npm, arguments, options_.npm_timeout, prefix, [this](qint64 seconds) {
            emit update_.progress(QStringLiteral("  npm is installing deno: %1 s").arg(seconds), seconds, -1);
        });
    if (!result.ok())
        throw RuntimeFailure{npm_failure(result, QStringLiteral("install ") + package, options_.npm_timeout)};
    const QString installed = installed_deno(prefix);
    const auto [version, why] = deno_version(installed);
    if (version.isNull())
        throw RuntimeFailure{QStringLiteral("the deno that npm installed at %1 %2").arg(installed, why)};
    if (version < minimum) {
        throw RuntimeFailure{QStringLiteral("npm installed deno %1, older than the %2 that yt-dlp needs")
                                 .arg(version.toString(), minimum.toString())};
    }
    // A new link under a temporary name, then one rename over the old link.
    const QString temporary = QDir(bin_dir_).filePath(
        QStringLiteral("%1deno-%2").arg(temporary_prefix).arg(QCoreApplication::applicationPid()));
    const QByteArray temporary_name = QFile::encodeName(temporary);
    ::unlink(temporary_name.constData());
    const bool linked =
        ::symlink(QFile::encodeName(installed).constData(), temporary_name.constData()) == 0 &&
        ::rename(temporary_name.constData(), QFile::encodeName(link).constData()) == 0;
    const QString reason = QString::fromLocal8Bit(std::strerror(errno));
    ::unlink(temporary_name.constData());
    if (!linked)
        throw RuntimeFailure{QStringLiteral("cannot link %1 to %2 (%3)").arg(link, installed, reason)};
    runtime_started_ = false;
    step(QStringLiteral("JavaScript runtime: deno %1 at %2").arg(version.toString(), link));
    note_path(link);
}

#endif

// --- EngineUpdate ---------------------------------------------------------------------------------

QString default_update_folder()
{
#ifdef Q_OS_WIN
    // %LOCALAPPDATA%, which Pellivant searches too.
    const QString local = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    return QDir::cleanPath(QDir(local).filePath(QStringLiteral("Pellivant/bin")));
#else
    if (::geteuid() == 0)
        return QStringLiteral("/usr/local/bin");
    return QDir::home().filePath(QStringLiteral(".local/bin"));
#endif
}

QString default_release_url()
{
    return QStringLiteral("https://github.com/yt-dlp/yt-dlp/releases/latest/download/");
}

QString release_file_name()
{
    return program_file(QStringLiteral("yt-dlp"));
}

EngineUpdate::EngineUpdate(EngineUpdateOptions options, QObject* parent)
    : QObject(parent), options_(std::move(options))
{
    if (options_.bin_dir.isEmpty())
        options_.bin_dir = default_update_folder();
    options_.bin_dir = QDir::cleanPath(QDir(options_.bin_dir).absolutePath());
    if (options_.release_url.isEmpty())
        options_.release_url = default_release_url();
    if (!options_.release_url.endsWith(u'/'))
        options_.release_url += u'/';
}

EngineUpdate::~EngineUpdate() = default;

QString EngineUpdate::target() const
{
    return QDir(options_.bin_dir).filePath(release_file_name());
}

void EngineUpdate::stop(const QString& why)
{
    stop_saying(QStringLiteral("Stopped by ") + why);
}

void EngineUpdate::stop_saying(const QString& sentence_start)
{
    {
        QMutexLocker lock(&stop_mutex_);
        if (stop_requested_.loadAcquire() == 0)
            stop_reason_ = sentence_start;
    }
    stop_requested_.storeRelease(1);
}

void EngineUpdate::stop_by_signal(int signal_number)
{
    stop_signal_.testAndSetOrdered(0, signal_number);
    stop_requested_.storeRelease(1);
}

QString EngineUpdate::stop_sentence() const
{
    switch (stop_signal_.loadAcquire()) {
    case 0:
        break;
#ifdef SIGHUP
    case SIGHUP:
        return QStringLiteral("Stopped by SIGHUP (the terminal closed)");
#else
    case 1: // how the command counts a closed console
        return QStringLiteral("Stopped by closing the console");
#endif
    case SIGINT:
        return QStringLiteral("Stopped by Ctrl-C");
    case SIGTERM:
        return QStringLiteral("Stopped by SIGTERM");
    default:
        return QStringLiteral("Stopped by signal %1").arg(stop_signal_.loadAcquire());
    }
    QMutexLocker lock(&stop_mutex_);
    return stop_reason_;
}

int EngineUpdate::run()
{
    failure_.clear();
    current_.clear();
    static const bool proxies = [] {
        QNetworkProxyFactory::setUseSystemConfiguration(true);
        return true;
    }();
    Q_UNUSED(proxies);
    // As OpenSSL and Python do, trust the certificates named by SSL_CERT_FILE too.
    if (const QString certificates = qEnvironmentVariable("SSL_CERT_FILE"); !certificates.isEmpty()) {
        QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
        configuration.addCaCertificates(certificates, QSsl::Pem);
        QSslConfiguration::setDefaultConfiguration(configuration);
    }
    Run run(*this, options_);
    return run.go();
}
