// pellivant-update-engine against a local stand-in for yt-dlp's release page, the same cases on Linux
// and on Windows. A release is a Python zip application on Linux and, on Windows, a copy of the stand-in
// engine that reports its own version.
#include "engine/engine_locator.h"
#include "support/release_server.h"
#include "support/test_files.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#ifdef Q_OS_WIN
#include <windows.h>
#else
#include <csignal>
#include <unistd.h>
#endif

using namespace Qt::StringLiterals;

namespace {

const QString old_version = QStringLiteral("2023.03.04");
const QString new_version = QStringLiteral("2099.01.02");
const QString older_version = QStringLiteral("2020.01.01");

#ifdef Q_OS_WIN
constexpr char executable_suffix[] = ".exe";
const QString release_name = QStringLiteral("yt-dlp.exe");
// The line a checksum list has for the other system's file.
const QString other_release_name = QStringLiteral("yt-dlp");
#else
constexpr char executable_suffix[] = "";
const QString release_name = QStringLiteral("yt-dlp");
const QString other_release_name = QStringLiteral("yt-dlp.exe");
#endif

struct Run {
    int exit_code = -1;
    QString output;
};

QByteArray read_file(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QString program_in_build(const QString& name)
{
    return QDir(QCoreApplication::applicationDirPath()).filePath(name);
}

Run finish(QProcess& process, int timeout_ms = 120000)
{
    if (!process.waitForFinished(timeout_ms)) {
        process.kill();
        process.waitForFinished();
        return {-1, QStringLiteral("timed out: ") + QString::fromUtf8(process.readAll())};
    }
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
            QString::fromUtf8(process.readAll()).replace(QStringLiteral("\r\n"), QStringLiteral("\n"))};
}

Run run(const QString& program, const QStringList& arguments,
        const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment())
{
    QProcess process;
    process.setProcessEnvironment(environment);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    return finish(process);
}

// The update's temporary files in folder.
QStringList temporaries(const QString& folder)
{
    return QDir(folder).entryList({QStringLiteral(".yt-dlp-update-*")},
                                  QDir::AllEntries | QDir::Hidden | QDir::System);
}

#ifdef Q_OS_WIN
// Whether this runs under Wine rather than on Windows, where some of Windows' console events cannot be had.
bool under_wine()
{
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll && GetProcAddress(ntdll, "wine_get_version");
}
#else
// Whether a process runs; a zombie that nobody has reaped yet does not.
bool alive(qint64 pid)
{
    const QByteArray stat = read_file(QStringLiteral("/proc/%1/stat").arg(pid));
    const qsizetype end = stat.lastIndexOf(')');
    return end > 0 && stat.mid(end + 2, 1) != "Z";
}
#endif

// One run of the updater and what it must come to. Placeholders in the texts: PORT and TLS are the
// release server's ports (plain and HTTPS), REFUSED a port nobody listens on, RELEASE the release
// file's name ("yt-dlp", on Windows "yt-dlp.exe"), TARGET the yt-dlp the update writes, BIN its folder,
// USERBIN the per-user folder that Pellivant searches, HOME the home folder and LEFTOVER the temporary
// file that a killed run left.
struct Case {
    QString release = {};                       // the folder on the release server; "https:NAME" over TLS
    bool old_engine = true;                     // an old yt-dlp is there before
    QStringList arguments = {};                 // more arguments
    QString bin = QStringLiteral(".local/bin"); // --bin-dir, in HOME
    bool js_runtime = false;                    // without it, --no-js-runtime
    QString deno = {};                          // "" none; "VERSION own": a deno of the user's beside yt-dlp;
                                                // "VERSION ours": one this command installed earlier
    QString npm = {};   // "" none; or how the stand-in for npm behaves: works, fails, hangs
    QString event = {}; // "" none; during the download (or during npm with "npm hangs"): SIGHUP, SIGTERM,
                        // SIGINT, "Ctrl-Break", "console closed"; "killed" (SIGKILL, on Windows
                        // TerminateProcess) or "job ended" (its Windows job object ended) during a first
                        // run against "trickle", then this run; "closed stdout"; "full stdout"
    int exit_code = 0;
    QString sentence = {};         // what the last line of the output holds
    QString windows_sentence = {}; // the same on Windows, where it differs
    QString line = {};             // another line the output holds
    QString installed = {};        // the version in place afterwards; empty: the old yt-dlp, unchanged
    QString linux_only = {};       // why the case cannot be had on Windows
    QString windows_only = {};     // why the case cannot be had on Linux
};

} // namespace

Q_DECLARE_METATYPE(Case)

// Installing and updating yt-dlp: only a verified release that runs replaces the old one, every
// failure ends in one sentence, and nothing is left behind.
class UpdateEngineTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void updates_yt_dlp_data();
    void updates_yt_dlp();
    void installed_yt_dlp_is_found_first();
    void running_yt_dlp_is_left_in_place();

private:
    QByteArray release_reporting(const QString& name, const QString& version,
                                 const QByteArray& deno_minimum = {});
#ifndef Q_OS_WIN
    QByteArray release_file(const QString& name, const QByteArray& main_py, const QString& version,
                            const QByteArray& deno_minimum = {});
#endif
    QByteArray old_engine() const;
    void add_release(const QString& name, const QByteArray& release, const QByteArray& sums = {},
                     ReleaseServer::Mode mode = ReleaseServer::Mode::whole);
    void add_file(const QString& path, const QByteArray& content,
                  ReleaseServer::Mode mode = ReleaseServer::Mode::whole);
    QByteArray sums_line(const QByteArray& release) const;
    QString fill(QString text, const QString& bin) const;
    QProcessEnvironment environment(const QStringList& extra_path = {}) const;
    QStringList arguments(const Case& row) const;
    QString bin_dir() const
    {
        return home_->filePath(QStringLiteral(".local/bin"));
    }
    void make_npm(const QString& behaviour);
    void run_with_event(const Case& row, const QString& bin, Run* result);
    void start_and_stop(QProcess& process, const Case& row, const QString& bin);

    QString tool_;
    QTemporaryDir work_;
    QString certificate_;
    ReleaseServer server_;
    ReleaseServer tls_server_;
    int refused_port_ = 0;
    QByteArray good_;
    // The release file in each release folder.
    QHash<QString, QByteArray> releases_;
    QString leftover_;
    // Why the case's event cannot be had on this system after all.
    QString not_here_;
    std::unique_ptr<QTemporaryDir> home_;
};

void UpdateEngineTest::initTestCase()
{
    QVERIFY(work_.isValid());
    tool_ = program_in_build(QStringLiteral("pellivant-update-engine")
#ifdef Q_OS_WIN
                             + QStringLiteral(".exe")
#endif
    );
    QVERIFY2(QFileInfo(tool_).isExecutable(), qPrintable(tool_));
#ifndef Q_OS_WIN
    // The real interpreter, not a wrapper on PATH: the tool and the releases run with a PATH that
    // holds only what each test gives them.
    const Run where = run(QStringLiteral("python3"),
                          {QStringLiteral("-c"), QStringLiteral("import sys; print(sys.executable)")});
    QCOMPARE(where.exit_code, 0);
    QVERIFY(QDir().mkpath(work_.filePath(QStringLiteral("tools"))));
    QVERIFY(QFile::link(where.output.trimmed(), work_.filePath(QStringLiteral("tools/python3"))));
#endif

    // A throwaway certificate for 127.0.0.1 that the build made, trusted by the tool through
    // SSL_CERT_FILE.
    const QByteArray certificate_text = read_file(QStringLiteral(PELLIVANT_RELEASE_CERTIFICATE));
    const QSslCertificate certificate(certificate_text, QSsl::Pem);
    const QSslKey key(read_file(QStringLiteral(PELLIVANT_RELEASE_KEY)), QSsl::Rsa, QSsl::Pem);
    QVERIFY2(!certificate.isNull() && !key.isNull(), PELLIVANT_RELEASE_CERTIFICATE);
    certificate_ = work_.filePath(QStringLiteral("certificate.pem"));
    QVERIFY(write_file(certificate_, certificate_text));
    QVERIFY2(server_.start(), qPrintable(server_.error()));
    QVERIFY2(tls_server_.start_tls(certificate, key), qPrintable(tls_server_.error()));

    good_ = release_reporting(QStringLiteral("good"), new_version, "(2, 1, 0)");
    QVERIFY(!good_.isEmpty());
    using Mode = ReleaseServer::Mode;
    add_release(QStringLiteral("good"), good_);
    add_release(QStringLiteral("wrong-checksum"), good_, sums_line(good_ + "x"));
    add_release(QStringLiteral("cut"), good_, {}, Mode::cut);
    add_release(QStringLiteral("trickle"), good_, {}, Mode::trickle);
    add_release(QStringLiteral("huge"), good_, {}, Mode::huge);
#ifdef Q_OS_WIN
    // Not a program, though it starts as one.
    add_release(QStringLiteral("does-not-run"), "MZ, but no program follows");
    // Its --version starts two programs that sleep and never answers.
    add_release(QStringLiteral("hangs"), release_reporting(QStringLiteral("hangs"), QStringLiteral("hang")));
#else
    add_release(QStringLiteral("does-not-run"),
                release_file(QStringLiteral("does-not-run"), "import yt_dlp.networking_is_not_in_this_zip\n",
                             new_version));
    // Its child keeps the answer's pipe open: only ending both ends the wait.
    add_release(
        QStringLiteral("hangs"),
        release_file(QStringLiteral("hangs"),
                     "import os, subprocess, sys, time\n"
                     "child = subprocess.Popen([sys.executable, '-c', 'import time; time.sleep(30)'])\n"
                     "with open(os.path.join(os.environ['HOME'], 'started'), 'w') as file:\n"
                     "    file.write(f'{os.getpid()} {child.pid}')\n"
                     "time.sleep(30)\n",
                     new_version));
    // A release without yt-dlp's runtime module: the documented minimum for deno applies.
    add_release(QStringLiteral("no-minimum"), release_reporting(QStringLiteral("no-minimum"), new_version));
#endif
    add_release(QStringLiteral("older"), release_reporting(QStringLiteral("older"), older_version));
    add_release(QStringLiteral("hello"),
                release_reporting(QStringLiteral("hello"), QStringLiteral("Hello, world")));

    // Checksum lists as servers may write them.
    const QByteArray checksum = QCryptographicHash::hash(good_, QCryptographicHash::Sha256).toHex();
    const QByteArray name = release_name.toUtf8();
    const QByteArray other_name = other_release_name.toUtf8();
    add_release(QStringLiteral("crlf"), good_,
                "0123abcd  " + other_name + "\r\n" + checksum + "  " + name + "\r\n");
    add_release(QStringLiteral("binary-mark"), good_, checksum + " *" + name + "\n");
    add_release(QStringLiteral("uppercase"), good_, checksum.toUpper() + "  " + name + "\n");
    add_release(QStringLiteral("no-line"), good_, checksum + "  " + other_name + "\n");
    add_release(QStringLiteral("two-lines"), good_,
                checksum + "  " + name + "\n" + QByteArray(64, 'a') + "  " + name + "\n");
    add_release(QStringLiteral("web-page"), good_,
                "<!DOCTYPE html>\n<html><body>Sign in to continue</body></html>\n");

    // Servers that misbehave.
    add_file(QStringLiteral("endless/SHA2-256SUMS"), sums_line(good_), Mode::endless);
    add_file(QStringLiteral("not-http/SHA2-256SUMS"), "SSH-2.0-OpenSSH_9.2p1\r\n", Mode::raw);
    add_file(QStringLiteral("long-header/SHA2-256SUMS"),
             "HTTP/1.1 200 OK\r\nX-Padding: " + QByteArray(70000, 'a') + "\r\n\r\n", Mode::raw);
    add_file(QStringLiteral("error/SHA2-256SUMS"), "500", Mode::status);
    add_file(QStringLiteral("to-http/SHA2-256SUMS"),
             fill(QStringLiteral("http://127.0.0.1:PORT/good/SHA2-256SUMS"), {}).toUtf8(), Mode::redirect);
    add_file(QStringLiteral("loop/SHA2-256SUMS"),
             fill(QStringLiteral("http://127.0.0.1:PORT/loop/SHA2-256SUMS"), {}).toUtf8(), Mode::redirect);
    // A port that was just given up refuses connections.
    ReleaseServer gone;
    QVERIFY2(gone.start(), qPrintable(gone.error()));
    refused_port_ = gone.port();
}

void UpdateEngineTest::init()
{
    home_ = std::make_unique<QTemporaryDir>();
    QVERIFY(home_->isValid());
    leftover_.clear();
    not_here_.clear();
}

// A release that reports version for --version.
QByteArray UpdateEngineTest::release_reporting(const QString& name, const QString& version,
                                               const QByteArray& deno_minimum)
{
#ifdef Q_OS_WIN
    // The stand-in engine reads the version from the end of its own file.
    Q_UNUSED(name);
    Q_UNUSED(deno_minimum);
    const QByteArray stand_in = read_file(program_in_build(QStringLiteral("stand_in_engine.exe")));
    return stand_in.isEmpty() ? QByteArray() : stand_in + "\nstand-in-version=" + version.toUtf8() + "\n";
#else
    return release_file(name,
                        "import sys\nfrom yt_dlp.version import __version__\n"
                        "if '--version' in sys.argv:\n    print(__version__)\n",
                        version, deno_minimum);
#endif
}

#ifndef Q_OS_WIN
QByteArray UpdateEngineTest::release_file(const QString& name, const QByteArray& main_py,
                                          const QString& version, const QByteArray& deno_minimum)
{
    const QDir source(work_.filePath(QStringLiteral("sources/") + name));
    // Laid out as a real release: the yt_dlp package with its version module, its JavaScript
    // runtimes' module when it names a minimum for deno, and a __main__.
    if (!write_file(source.filePath(QStringLiteral("yt_dlp/__init__.py")), "") ||
        !write_file(source.filePath(QStringLiteral("yt_dlp/version.py")),
                    "__version__ = '" + version.toUtf8() + "'\n") ||
        !write_file(source.filePath(QStringLiteral("__main__.py")), main_py))
        return {};
    if (!deno_minimum.isEmpty() &&
        !write_file(source.filePath(QStringLiteral("yt_dlp/utils/_jsruntime.py")),
                    "class JsRuntime:\n    pass\n\n\nclass DenoJsRuntime(JsRuntime):\n"
                    "    MIN_SUPPORTED_VERSION = " +
                        deno_minimum +
                        "\n\n\nclass NodeJsRuntime(JsRuntime):\n    MIN_SUPPORTED_VERSION = (20, 0, 0)\n"))
        return {};
    // Like a real release: a zip archive after a "#!/usr/bin/env python3" line.
    const QString zip_file = source.path() + QStringLiteral(".zip");
    const Run zip = run(work_.filePath(QStringLiteral("tools/python3")),
                        {QStringLiteral("-m"), QStringLiteral("zipapp"), source.path(), QStringLiteral("-o"),
                         zip_file, QStringLiteral("-p"), QStringLiteral("/usr/bin/env python3")});
    const QByteArray content = read_file(zip_file);
    return zip.exit_code == 0 && content.startsWith("#!/usr/bin/env python3\nPK") ? content : QByteArray();
}
#endif

// The yt-dlp in place before the update.
QByteArray UpdateEngineTest::old_engine() const
{
#ifdef Q_OS_WIN
    const QByteArray stand_in = read_file(program_in_build(QStringLiteral("stand_in_engine.exe")));
    return stand_in + "\nstand-in-version=" + old_version.toUtf8() + "\n";
#else
    return "#!/bin/sh\necho " + old_version.toUtf8() + "\n";
#endif
}

QByteArray UpdateEngineTest::sums_line(const QByteArray& release) const
{
    return "0123abcd  " + other_release_name.toUtf8() + "\n" +
           QCryptographicHash::hash(release, QCryptographicHash::Sha256).toHex() + "  " +
           release_name.toUtf8() + "\n";
}

// A release folder: the release file (served as mode says) and its checksum list.
void UpdateEngineTest::add_release(const QString& name, const QByteArray& release, const QByteArray& sums,
                                   ReleaseServer::Mode mode)
{
    QVERIFY(!release.isEmpty());
    releases_.insert(name, release);
    add_file(name + u'/' + release_name, release, mode);
    add_file(name + QStringLiteral("/SHA2-256SUMS"), sums.isEmpty() ? sums_line(release) : sums);
}

// The same files over plain HTTP and over TLS.
void UpdateEngineTest::add_file(const QString& path, const QByteArray& content, ReleaseServer::Mode mode)
{
    server_.serve(u'/' + path, content, mode);
    tls_server_.serve(u'/' + path, content, mode);
}

QString UpdateEngineTest::fill(QString text, const QString& bin) const
{
#ifdef Q_OS_WIN
    const QString user_bin =
        QDir::toNativeSeparators(qEnvironmentVariable("LOCALAPPDATA") + QStringLiteral("/Pellivant/bin"));
#else
    const QString user_bin = QStringLiteral("~/.local/bin");
#endif
    text.replace(QStringLiteral("REFUSED"), QString::number(refused_port_))
        .replace(QStringLiteral("PORT"), QString::number(server_.port()))
        .replace(QStringLiteral("TLS"), QString::number(tls_server_.port()))
        .replace(QStringLiteral("RELEASE"), release_name)
        .replace(QStringLiteral("LEFTOVER"), leftover_)
        .replace(QStringLiteral("USERBIN"), user_bin);
    if (!bin.isEmpty()) {
        text.replace(QStringLiteral("TARGET"), QDir::toNativeSeparators(bin + u'/' + release_name))
            .replace(QStringLiteral("BIN"), QDir::toNativeSeparators(bin));
    }
    return text.replace(QStringLiteral("HOME"), home_ ? home_->path() : QString());
}

QProcessEnvironment UpdateEngineTest::environment(const QStringList& extra_path) const
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char* proxy :
         {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY", "no_proxy"})
        environment.remove(QString::fromLatin1(proxy));
    environment.insert(QStringLiteral("SSL_CERT_FILE"), QDir::toNativeSeparators(certificate_));
#ifdef Q_OS_WIN
    // The bin folder on PATH, as the installer puts it there; Windows' own folders stay.
    QStringList folders;
    for (const QString& folder : extra_path + QStringList{bin_dir()})
        folders.append(QDir::toNativeSeparators(folder));
    environment.insert(QStringLiteral("PATH"),
                       (folders + QStringList{environment.value(QStringLiteral("PATH"))}).join(u';'));
#else
    environment.insert(QStringLiteral("HOME"), home_->path());
    // ~/.local/bin is on PATH, as Debian's login shell puts it there once it exists.
    environment.insert(
        QStringLiteral("PATH"),
        (extra_path + QStringList{bin_dir(), work_.filePath(QStringLiteral("tools"))}).join(u':'));
#endif
    return environment;
}

QStringList UpdateEngineTest::arguments(const Case& row) const
{
    const bool tls = row.release.startsWith(QStringLiteral("https:"));
    const QString name = tls ? row.release.mid(6) : row.release;
    const QString url = name == u"refused" ? QStringLiteral("http://127.0.0.1:REFUSED/good/")
                        : tls              ? QStringLiteral("https://127.0.0.1:TLS/") + name + u'/'
                                           : QStringLiteral("http://127.0.0.1:PORT/") + name + u'/';
    QStringList arguments{
        QStringLiteral("--release-url"), fill(url, {}),
        QStringLiteral("--bin-dir"),     QDir::toNativeSeparators(home_->filePath(row.bin)),
        QStringLiteral("--deno-prefix"), home_->filePath(QStringLiteral(".local/share/pellivant-deno"))};
    if (!row.js_runtime)
        arguments.append(QStringLiteral("--no-js-runtime"));
    return arguments + row.arguments;
}
// A stand-in for npm that never reaches a registry. It tells a global configuration of its own and
// insists on getting it back with the install, as npm loses it otherwise when --prefix moves it.
void UpdateEngineTest::make_npm(const QString& behaviour)
{
    const QByteArray script = R"py(#!/usr/bin/env python3
import os, subprocess, sys, time
behaviour = 'BEHAVIOUR'
config = os.path.join(os.environ['HOME'], 'npm-system', 'npmrc')
if sys.argv[1:] == ['config', 'get', 'globalconfig']:
    print(config)
    sys.exit(0)
arguments = sys.argv[1:]
if arguments[0] != 'install' or arguments[arguments.index('--globalconfig') + 1] != config \
        or not arguments[-1].startswith('deno@^2.'):
    print('npm error the update tool called npm wrongly: ' + ' '.join(arguments), file=sys.stderr)
    sys.exit(1)
if behaviour == 'fails':
    print('npm error code ENOTFOUND\nnpm error syscall getaddrinfo\nnpm error errno ENOTFOUND\n'
          'npm error network request to https://npm.invalid/deno failed, reason: getaddrinfo '
          'ENOTFOUND npm.invalid\nnpm error A complete log of this run can be found in: /x.log',
          file=sys.stderr)
    sys.exit(1)
if behaviour == 'hangs':
    child = subprocess.Popen([sys.executable, '-c', 'import time; time.sleep(30)'])
    with open(os.path.join(os.environ['HOME'], 'started'), 'w') as file:
        file.write(f'{os.getpid()} {child.pid}')
    time.sleep(30)
prefix = arguments[arguments.index('--prefix') + 1]
deno = os.path.join(prefix, 'node_modules', '.bin', 'deno')
os.makedirs(os.path.dirname(deno), exist_ok=True)
with open(deno, 'w') as file:
    file.write('#!/bin/sh\necho "deno 2.9.6 (stable, release, x86_64-unknown-linux-gnu)"\n')
os.chmod(deno, 0o755)
)py";
    QVERIFY(write_file(home_->filePath(QStringLiteral("npm/npm")),
                       QByteArray(script).replace("BEHAVIOUR", behaviour.toUtf8()), true));
}

void UpdateEngineTest::updates_yt_dlp_data()
{
    QTest::addColumn<Case>("row");
    const QString left = QStringLiteral(", so the installed yt-dlp was left as it was.");
    const QString after = QStringLiteral("yt-dlp after: %1 (TARGET)").arg(new_version);
    const QString in_place = QStringLiteral("yt-dlp %1 is in place (TARGET), but ").arg(new_version);
    const QStringList impatient{QStringLiteral("--download-grace"), QStringLiteral("1"),
                                QStringLiteral("--rate-floor"), QStringLiteral("1000")};
    const QString posix_signals =
        QStringLiteral("POSIX signals; Windows has Ctrl-Break and closing the console");
    const QString windows_console = QStringLiteral("a Windows console's events; Linux has SIGINT and SIGHUP");
    const QString npm_deno =
        QStringLiteral("npm installs deno on Linux only; on Windows deno.exe comes with the installer");

    // What a release page may serve.
    QTest::newRow("good release replaces the old one")
        << Case{.release = u"good"_s,
                .sentence = after,
                .line = u"yt-dlp before: 2023.03.04 (TARGET)"_s,
                .installed = new_version};
    QTest::newRow("good release into a new folder") << Case{.release = u"good"_s,
                                                            .old_engine = false,
                                                            .sentence = after,
                                                            .line = u"yt-dlp before: none in BIN"_s,
                                                            .installed = new_version};
    QTest::newRow("good release over https")
        << Case{.release = u"https:good"_s, .sentence = after, .installed = new_version};
    QTest::newRow("wrong checksum") << Case{
        .release = u"wrong-checksum"_s,
        .exit_code = 1,
        .sentence = u"The downloaded yt-dlp does not match the release's checksum (SHA-256 "_s};
    QTest::newRow("download breaks off")
        << Case{.release = u"cut"_s,
                .exit_code = 1,
                .sentence = u"The download of http://127.0.0.1:PORT/cut/RELEASE broke off after "_s};
    QTest::newRow("connection refused")
        << Case{.release = u"refused"_s,
                .exit_code = 1,
                .sentence = u"Could not reach 127.0.0.1:REFUSED (the connection was refused)"_s + left};
    QTest::newRow("no such release") << Case{
        .release = u"missing"_s,
        .exit_code = 1,
        .sentence =
            u"127.0.0.1:PORT answered \"404 Not Found\" for http://127.0.0.1:PORT/missing/SHA2-256SUMS"_s +
            left};
    QTest::newRow("server error") << Case{
        .release = u"error"_s,
        .exit_code = 1,
        .sentence =
            u"127.0.0.1:PORT answered \"500 Internal Server Error\" for http://127.0.0.1:PORT/error/SHA2-256SUMS"_s +
            left};
    QTest::newRow("trickle") << Case{
        .release = u"trickle"_s,
        .arguments = impatient,
        .exit_code = 1,
        .sentence = u"The download of http://127.0.0.1:PORT/trickle/RELEASE was too slow: "_s};
    QTest::newRow("endless checksum list") << Case{
        .release = u"endless"_s,
        .exit_code = 1,
        .sentence =
            u"http://127.0.0.1:PORT/endless/SHA2-256SUMS sent more than 65,536 bytes, more than a checksum list can be"_s +
            left};
    QTest::newRow("release of 4 GB") << Case{
        .release = u"huge"_s,
        .exit_code = 1,
        .sentence =
            u"http://127.0.0.1:PORT/huge/RELEASE would be 4096 MB, more than the 32 MB that a yt-dlp release can be"_s +
            left};
    QTest::newRow("not a web server") << Case{
        .release = u"not-http"_s,
        .exit_code = 1,
        .sentence =
            u"Could not reach 127.0.0.1:PORT (the server closed the connection without answering)"_s + left};
    QTest::newRow("header over 64 KB") << Case{
        .release = u"long-header"_s,
        .exit_code = 1,
        .sentence =
            u"The checksum list http://127.0.0.1:PORT/long-header/SHA2-256SUMS has no line for RELEASE"_s +
            left};
    QTest::newRow("https redirected to http") << Case{
        .release = u"https:to-http"_s,
        .exit_code = 1,
        .sentence =
            u"127.0.0.1:TLS redirected https://127.0.0.1:TLS/to-http/SHA2-256SUMS to http://127.0.0.1:PORT/good/SHA2-256SUMS, which is not HTTPS (the release is taken over HTTPS only)"_s +
            left};
    QTest::newRow("redirect loop") << Case{
        .release = u"loop"_s,
        .exit_code = 1,
        .sentence =
            u"127.0.0.1:PORT redirected http://127.0.0.1:PORT/loop/SHA2-256SUMS more than 10 times (last to http://127.0.0.1:PORT/loop/SHA2-256SUMS)"_s +
            left};
    QTest::newRow("web page with status 200") << Case{
        .release = u"web-page"_s,
        .exit_code = 1,
        .sentence =
            u"http://127.0.0.1:PORT/web-page/SHA2-256SUMS is a web page, not a checksum list (a network that wants a sign-in first answers like that)"_s +
            left};

    // Checksum lists.
    QTest::newRow("checksum list without the file") << Case{
        .release = u"no-line"_s,
        .exit_code = 1,
        .sentence =
            u"The checksum list http://127.0.0.1:PORT/no-line/SHA2-256SUMS has no line for RELEASE"_s + left};
    QTest::newRow("checksum list with CRLF")
        << Case{.release = u"crlf"_s, .sentence = after, .installed = new_version};
    QTest::newRow("checksum list with *name")
        << Case{.release = u"binary-mark"_s, .sentence = after, .installed = new_version};
    QTest::newRow("checksum list in uppercase")
        << Case{.release = u"uppercase"_s, .sentence = after, .installed = new_version};
    QTest::newRow("checksum list with two lines for the file") << Case{
        .release = u"two-lines"_s,
        .exit_code = 1,
        .sentence =
            u"The checksum list http://127.0.0.1:PORT/two-lines/SHA2-256SUMS gives RELEASE 2 different checksums"_s +
            left};

    // What the new release says when it runs.
    QTest::newRow("release does not run") << Case{
        .release = u"does-not-run"_s,
        .exit_code = 1,
        .sentence =
            u"The downloaded yt-dlp failed \"yt-dlp --version\" with exit code 1: ModuleNotFoundError: No module named 'yt_dlp.networking_is_not_in_this_zip'"_s +
            left,
        .windows_sentence = u"The downloaded yt-dlp cannot be run ("_s};
    QTest::newRow("release hangs on --version") << Case{
        .release = u"hangs"_s,
        .arguments = {u"--run-timeout"_s, u"2"_s},
        .exit_code = 1,
        .sentence = u"The downloaded yt-dlp did not answer \"RELEASE --version\" within 2 seconds"_s + left};
    QTest::newRow("\"Hello, world\" as its version") << Case{
        .release = u"hello"_s,
        .exit_code = 1,
        .sentence =
            u"The downloaded yt-dlp answers \"Hello, world\" to --version, which is not a yt-dlp version"_s +
            left};
    QTest::newRow("downgrade") << Case{
        .release = u"older"_s,
        .exit_code = 1,
        .sentence =
            u"The latest release, 2020.01.01, is older than the installed yt-dlp 2023.03.04 (--allow-downgrade installs it anyway)"_s +
            left};
    QTest::newRow("downgrade asked for")
        << Case{.release = u"older"_s,
                .arguments = {u"--allow-downgrade"_s},
                .sentence = u"yt-dlp after: 2020.01.01 (TARGET)"_s,
                .line = u"Downgrade: 2023.03.04 to 2020.01.01, as --allow-downgrade asks"_s,
                .installed = u"2020.01.01"_s};

    // What the user or the machine does meanwhile.
    QTest::newRow("SIGHUP during the download") << Case{
        .release = u"trickle"_s,
        .event = u"SIGHUP"_s,
        .exit_code = 129,
        .sentence = u"Stopped by SIGHUP (the terminal closed); the installed yt-dlp was left as it was."_s,
        .linux_only = posix_signals};
    QTest::newRow("SIGTERM during the download")
        << Case{.release = u"trickle"_s,
                .event = u"SIGTERM"_s,
                .exit_code = 143,
                .sentence = u"Stopped by SIGTERM; the installed yt-dlp was left as it was."_s,
                .linux_only = posix_signals};
    QTest::newRow("Ctrl-C during the download")
        << Case{.release = u"trickle"_s,
                .event = u"SIGINT"_s,
                .exit_code = 130,
                .sentence = u"Stopped by Ctrl-C; the installed yt-dlp was left as it was."_s,
                .linux_only = posix_signals};
    // Windows sends a console's programs Ctrl-Break as it does Ctrl-C, and to a process group too.
    QTest::newRow("Ctrl-Break during the download")
        << Case{.release = u"trickle"_s,
                .event = u"Ctrl-Break"_s,
                .exit_code = 130,
                .sentence = u"Stopped by Ctrl-C; the installed yt-dlp was left as it was."_s,
                .windows_only = windows_console};
    // 129 for a closed console, as for a closed terminal on Linux (the help's exit statuses).
    QTest::newRow("console closed during the download")
        << Case{.release = u"trickle"_s,
                .event = u"console closed"_s,
                .exit_code = 129,
                .sentence = u"Stopped by closing the console; the installed yt-dlp was left as it was."_s,
                .windows_only = windows_console};
    // A run that is killed cannot clean up; the next one does.
    QTest::newRow("temporary file of a killed run")
        << Case{.release = u"good"_s,
                .event = u"killed"_s,
                .sentence = after,
                .line = u"Removed what an earlier, interrupted update left in BIN: LEFTOVER"_s,
                .installed = new_version};
    QTest::newRow("temporary file of a run whose job object was ended")
        << Case{.release = u"good"_s,
                .event = u"job ended"_s,
                .sentence = after,
                .line = u"Removed what an earlier, interrupted update left in BIN: LEFTOVER"_s,
                .installed = new_version,
                .windows_only = u"job objects are Windows'; on Linux SIGKILL ends a run as abruptly"_s};
    QTest::newRow("standard output closed") << Case{
        .release = u"good"_s,
        .event = u"closed stdout"_s,
        .exit_code = 1,
        .sentence =
            u"Standard output is closed or full, so the update stopped; the installed yt-dlp was left as it was."_s,
        .linux_only = u"the closed pipe and /dev/full are made with POSIX calls"_s};
    QTest::newRow("standard output full") << Case{
        .release = u"good"_s,
        .event = u"full stdout"_s,
        .exit_code = 1,
        .sentence =
            u"Standard output is closed or full, so the update stopped; the installed yt-dlp was left as it was."_s,
        .linux_only = u"the closed pipe and /dev/full are made with POSIX calls"_s};
    QTest::newRow("folder that Pellivant does not search") << Case{
        .release = u"good"_s,
        .old_engine = false,
        .bin = u"tools"_s,
        .sentence = u"yt-dlp after: 2099.01.02 (TARGET)"_s,
        .line =
            u"Warning: Pellivant does not look for yt-dlp in BIN (it looks beside itself, on PATH and in USERBIN)"_s,
        .installed = new_version};

    // The JavaScript runtime: deno as new as the new yt-dlp asks for (2.1.0 in "good").
    QTest::newRow("deno new enough") << Case{.release = u"good"_s,
                                             .js_runtime = true,
                                             .deno = u"2.5.0 own"_s,
                                             .sentence = u"JavaScript runtime: deno 2.5.0 at BIN/deno"_s,
                                             .installed = new_version,
                                             .linux_only = npm_deno};
    QTest::newRow("npm installs deno") << Case{
        .release = u"good"_s,
        .js_runtime = true,
        .npm = u"works"_s,
        .sentence = u"JavaScript runtime: deno 2.9.6 at BIN/deno"_s,
        .line =
            u"JavaScript runtime: installing deno@^2.1.0 with npm into HOME/.local/share/pellivant-deno, linked as BIN/deno (npm configuration: HOME/npm-system/npmrc; up to 15 minutes)"_s,
        .installed = new_version,
        .linux_only = npm_deno};
    QTest::newRow("old deno of this command's is updated") << Case{
        .release = u"good"_s,
        .js_runtime = true,
        .deno = u"2.0.5 ours"_s,
        .npm = u"works"_s,
        .sentence = u"JavaScript runtime: deno 2.9.6 at BIN/deno"_s,
        .line =
            u"JavaScript runtime: BIN/deno is deno 2.0.5, older than the 2.1.0 that yt-dlp needs (as this yt-dlp says); updating it"_s,
        .installed = new_version,
        .linux_only = npm_deno};
    QTest::newRow("old deno where yt-dlp does not say") << Case{
        .release = u"no-minimum"_s,
        .js_runtime = true,
        .deno = u"2.2.0 ours"_s,
        .npm = u"works"_s,
        .sentence = u"JavaScript runtime: deno 2.9.6 at BIN/deno"_s,
        .line =
            u"JavaScript runtime: BIN/deno is deno 2.2.0, older than the 2.3.0 that yt-dlp needs (yt-dlp's documented minimum); updating it"_s,
        .installed = new_version,
        .linux_only = npm_deno};
    QTest::newRow("old deno of the user's own") << Case{
        .release = u"good"_s,
        .js_runtime = true,
        .deno = u"1.46.3 own"_s,
        .npm = u"works"_s,
        .exit_code = 3,
        .sentence =
            in_place +
            u"BIN/deno is deno 1.46.3, older than the 2.1.0 that yt-dlp needs (as this yt-dlp says), and it was left alone because this command did not put it there (update it with \"deno upgrade\", or move it away and run this again)."_s,
        .installed = new_version,
        .linux_only = npm_deno};
    QTest::newRow("npm fails") << Case{
        .release = u"good"_s,
        .js_runtime = true,
        .npm = u"fails"_s,
        .exit_code = 3,
        .sentence =
            in_place +
            u"npm could not install deno@^2.1.0: network request to https://npm.invalid/deno failed, reason: getaddrinfo ENOTFOUND npm.invalid."_s,
        .installed = new_version,
        .linux_only = npm_deno};
    QTest::newRow("npm hangs") << Case{.release = u"good"_s,
                                       .arguments = {u"--npm-timeout"_s, u"3"_s},
                                       .js_runtime = true,
                                       .npm = u"hangs"_s,
                                       .exit_code = 3,
                                       .sentence =
                                           in_place + u"npm did not install deno@^2.1.0 within 3 seconds."_s,
                                       .installed = new_version,
                                       .linux_only = npm_deno};
    QTest::newRow("SIGTERM while npm installs") << Case{
        .release = u"good"_s,
        .js_runtime = true,
        .npm = u"hangs"_s,
        .event = u"SIGTERM"_s,
        .exit_code = 143,
        .sentence =
            u"Stopped by SIGTERM; yt-dlp 2099.01.02 is in place (TARGET), but deno was not put in place."_s,
        .installed = new_version,
        .linux_only = npm_deno};
    QTest::newRow("no npm") << Case{
        .release = u"good"_s,
        .js_runtime = true,
        .exit_code = 3,
        .sentence =
            in_place +
            u"no deno 2.1.0 or newer runs, and npm is not there to install one (install npm with \"apt install npm\" and run this again, or put deno from https://deno.com on PATH)."_s,
        .installed = new_version,
        .linux_only = npm_deno};

    // On Windows deno comes beside the program; the update checks that one runs.
    const QString deno_exe =
        QStringLiteral("deno.exe comes with the installer on Windows; npm installs deno on Linux");
    QTest::newRow("deno.exe beside yt-dlp runs")
        << Case{.release = u"good"_s,
                .js_runtime = true,
                .deno = u"2.5.0 own"_s,
                .sentence = u"JavaScript runtime: deno 2.5.0 at BIN\\deno.exe"_s,
                .installed = new_version,
                .windows_only = deno_exe};
    QTest::newRow("no deno.exe anywhere") << Case{
        .release = u"good"_s,
        .js_runtime = true,
        .exit_code = 3,
        .sentence =
            in_place +
            u"no deno.exe is beside Pellivant or on PATH, and YouTube needs it (get deno from https://deno.com and put deno.exe beside Pellivant)."_s,
        .installed = new_version,
        .windows_only = deno_exe};
}

// Starts the updater for row and, once its download is under way (or npm runs), does to it what
// row.event says; a run that is killed is waited for.
void UpdateEngineTest::start_and_stop(QProcess& process, const Case& row, const QString& bin)
{
#ifdef Q_OS_WIN
    if (row.event == u"Ctrl-Break" || row.event == u"console closed") {
        // A console of its own, so that its events reach the updater and not this test.
        process.setCreateProcessArgumentsModifier(
            [](QProcess::CreateProcessArguments* arguments) { arguments->flags |= CREATE_NEW_CONSOLE; });
    }
#endif
#ifdef Q_OS_WIN
    if (row.event == u"console closed" && under_wine()) {
        not_here_ = QStringLiteral("Wine 8's console ends its programs at once when its window closes, with "
                                   "no CTRL_CLOSE_EVENT for them to clean up on, as Windows sends");
        return;
    }
#endif
    process.start(tool_, arguments(row));
    QVERIFY2(process.waitForStarted(), qPrintable(process.errorString()));
    const qint64 pid = process.processId();
#ifdef Q_OS_WIN
    // A job of its own, which this test ends as Windows ends a job: every process in it at once, with no
    // notice. The updater starts nothing before the download, so nothing escapes the job.
    const auto job =
        std::unique_ptr<void, decltype(&CloseHandle)>(CreateJobObjectW(nullptr, nullptr), CloseHandle);
    if (row.event == u"job ended") {
        const auto handle = std::unique_ptr<void, decltype(&CloseHandle)>(
            OpenProcess(PROCESS_SET_QUOTA | PROCESS_TERMINATE, FALSE, DWORD(pid)), CloseHandle);
        QVERIFY2(job && handle && AssignProcessToJobObject(job.get(), handle.get()),
                 qPrintable(QStringLiteral("no job for the updater (error %1)").arg(GetLastError())));
    }
#endif

    const QDeadlineTimer deadline(30000);
    const auto under_way = [&] {
        if (!row.npm.isEmpty())
            return QFileInfo::exists(home_->filePath(QStringLiteral("started")));
        return !temporaries(bin).isEmpty();
    };
    while (!under_way() && !deadline.hasExpired() && process.state() == QProcess::Running)
        QThread::msleep(50);
    QVERIFY2(under_way(), qPrintable(QStringLiteral("the download never started: ") +
                                     QString::fromUtf8(process.readAll())));
    QVERIFY(process.state() == QProcess::Running);

#ifdef Q_OS_WIN
    if (row.event == u"killed") {
        // TerminateProcess.
        process.kill();
    } else if (row.event == u"job ended") {
        QVERIFY(TerminateJobObject(job.get(), 1));
    } else {
        // The updater's console, reached by joining it for a moment. This test has no console of its
        // own to lose: under CTest its output goes to pipes.
        FreeConsole();
        QVERIFY2(AttachConsole(DWORD(pid)), qPrintable(QStringLiteral("error %1").arg(GetLastError())));
        if (row.event == u"Ctrl-Break") {
            // Sent to every process on the console, this test too, which lets it pass.
            SetConsoleCtrlHandler([](DWORD) -> BOOL { return TRUE; }, TRUE);
            const bool sent = GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, 0);
            const DWORD error = GetLastError();
            FreeConsole();
            if (!sent && under_wine()) {
                process.kill();
                not_here_ =
                    QStringLiteral("Wine 8 cannot send a console's programs Ctrl-Break or Ctrl-C from "
                                   "outside (GenerateConsoleCtrlEvent fails with error %1 after "
                                   "AttachConsole)")
                        .arg(error);
                return;
            }
            QVERIFY2(sent, qPrintable(QStringLiteral("error %1").arg(error)));
        } else {
            // Closing the window sends every process on the console CTRL_CLOSE_EVENT: this test leaves
            // the console first.
            const HWND window = GetConsoleWindow();
            FreeConsole();
            if (!window) {
                process.kill();
                not_here_ = QStringLiteral("the updater's console has no window to close here");
                return;
            }
            PostMessageW(window, WM_CLOSE, 0, 0);
        }
    }
#else
    const int signal = row.event == u"SIGHUP"    ? SIGHUP
                       : row.event == u"SIGTERM" ? SIGTERM
                       : row.event == u"SIGINT"  ? SIGINT
                                                 : SIGKILL;
    // Never kill(0): that would be this test's own process group.
    QVERIFY(pid > 0);
    ::kill(pid_t(pid), signal);
#endif
    if (row.event == u"killed" || row.event == u"job ended")
        QVERIFY(process.waitForFinished(30000));
}

void UpdateEngineTest::run_with_event(const Case& row, const QString& bin, Run* result)
{
    const QProcessEnvironment environment = this->environment({home_->filePath(QStringLiteral("npm"))});
    QProcess process;
    process.setProcessEnvironment(environment);
#ifndef Q_OS_WIN
    if (row.event.endsWith(QStringLiteral(" stdout"))) {
        if (row.event == u"closed stdout") {
            // Standard output is a pipe whose reading end is gone, as after "| head -n 1".
            process.setChildProcessModifier([] {
                int ends[2];
                if (::pipe(ends) == 0) {
                    ::dup2(ends[1], STDOUT_FILENO);
                    ::close(ends[0]);
                    ::close(ends[1]);
                }
            });
        } else {
            process.setStandardOutputFile(QStringLiteral("/dev/full"));
        }
        process.start(tool_, arguments(row));
        // The sentence goes to standard error; standard output is gone.
        process.setReadChannel(QProcess::StandardError);
        *result = finish(process);
        return;
    }
#endif
    process.setProcessChannelMode(QProcess::MergedChannels);
    if (row.event == u"killed" || row.event == u"job ended") {
        // A first run against the trickling release, ended in the middle of its download with no chance
        // to clean up, leaves its temporary file; this run removes it.
        Case first = row;
        first.release = QStringLiteral("trickle");
        start_and_stop(process, first, bin);
        if (QTest::currentTestFailed())
            return;
        const QStringList left = temporaries(bin);
        QVERIFY2(left.size() == 1, qPrintable(left.join(u' ') + u' ' + QString::fromUtf8(process.readAll())));
        leftover_ = left.first();
        *result = run(tool_, arguments(row), environment);
        return;
    }
    start_and_stop(process, row, bin);
    if (QTest::currentTestFailed() || !not_here_.isEmpty())
        return;
    *result = finish(process, 30000);
}

void UpdateEngineTest::updates_yt_dlp()
{
    QFETCH(Case, row);
#ifdef Q_OS_WIN
    if (!row.linux_only.isEmpty())
        QSKIP(qPrintable(QStringLiteral("Linux only: ") + row.linux_only));
#else
    if (!row.windows_only.isEmpty())
        QSKIP(qPrintable(QStringLiteral("Windows only: ") + row.windows_only));
#endif
    const QString bin = home_->filePath(row.bin);
    const QString engine = bin + u'/' + release_name;
    const QByteArray old_content = old_engine();
    if (row.old_engine)
        QVERIFY(write_file(engine, old_content, true));
    QByteArray deno_content;
#ifdef Q_OS_WIN
    if (!row.deno.isEmpty()) {
        // The stand-in engine answers --version with the version at its end.
        deno_content = read_file(program_in_build(QStringLiteral("stand_in_engine.exe"))) +
                       "\nstand-in-version=deno " + row.deno.section(u' ', 0, 0).toUtf8() + " (stable)\n";
        QVERIFY(write_file(bin + QStringLiteral("/deno.exe"), deno_content, true));
    }
#else
    if (!row.deno.isEmpty()) {
        const QStringList deno = row.deno.split(u' ');
        deno_content =
            "#!/bin/sh\necho 'deno " + deno[0].toUtf8() + " (stable, release, x86_64-unknown-linux-gnu)'\n";
        if (deno[1] == u"ours") {
            const QString installed =
                home_->filePath(QStringLiteral(".local/share/pellivant-deno/node_modules/.bin/deno"));
            QVERIFY(write_file(installed, deno_content, true));
            QDir().mkpath(bin);
            QVERIFY(QFile::link(installed, bin + QStringLiteral("/deno")));
        } else {
            QVERIFY(write_file(bin + QStringLiteral("/deno"), deno_content, true));
        }
    }
#endif
    if (!row.npm.isEmpty())
        make_npm(row.npm);

    QElapsedTimer clock;
    clock.start();
    Run result;
    if (row.event.isEmpty())
        result = run(tool_, arguments(row), environment({home_->filePath(QStringLiteral("npm"))}));
    else
        run_with_event(row, bin, &result);
    if (QTest::currentTestFailed())
        return;
    if (!not_here_.isEmpty())
        QSKIP(qPrintable(not_here_));
    const qint64 seconds = clock.elapsed() / 1000;

    // One sentence, never a traceback, and the exit code that says what happened.
    const QString output = result.output.trimmed();
    QVERIFY2(!output.contains(QStringLiteral("Traceback")), qPrintable(output));
    QVERIFY2(result.exit_code == row.exit_code,
             qPrintable(QStringLiteral("exit code %1: %2").arg(result.exit_code).arg(output)));
    const QString last_line = output.section(u'\n', -1);
#ifdef Q_OS_WIN
    const QString sentence = row.windows_sentence.isEmpty() ? row.sentence : row.windows_sentence;
#else
    const QString sentence = row.sentence;
#endif
    QVERIFY2(last_line.contains(fill(sentence, bin)), qPrintable(output));
    if (!row.line.isEmpty())
        QVERIFY2(output.contains(fill(row.line, bin)), qPrintable(output));
    // No run outlasts its limits: the test's ones are all a few seconds, the rest a minute.
    QVERIFY2(seconds < 20, qPrintable(QStringLiteral("%1 s: %2").arg(seconds).arg(output)));

    // The old yt-dlp stays byte for byte, or the new release is there; no temporary file is left.
    if (row.installed.isEmpty()) {
        QCOMPARE(read_file(engine), row.old_engine ? old_content : QByteArray());
    } else {
        QVERIFY(read_file(engine) == releases_.value(row.release.section(u':', -1)));
        QCOMPARE(run(engine, {QStringLiteral("--version")}, environment()).output.trimmed(), row.installed);
    }
    QCOMPARE(temporaries(bin), QStringList());

    // deno: a user's own stays as it was; one that npm installed is linked beside yt-dlp.
    const QFileInfo deno(bin + QStringLiteral("/deno") + QString::fromLatin1(executable_suffix));
    if (row.deno.endsWith(QStringLiteral(" own")))
        QCOMPARE(read_file(deno.filePath()), deno_content);
    if (result.exit_code == 0 && row.npm == u"works") {
        QVERIFY(deno.isSymLink());
        QCOMPARE(deno.symLinkTarget(),
                 home_->filePath(QStringLiteral(".local/share/pellivant-deno/node_modules/.bin/deno")));
    }
#ifndef Q_OS_WIN
    // Programs that hung were ended with what they started.
    for (const QByteArray& pid : read_file(home_->filePath(QStringLiteral("started"))).split(' '))
        if (!pid.isEmpty())
            QTRY_VERIFY2(!alive(pid.toLongLong()), pid.constData());
#endif
}

void UpdateEngineTest::installed_yt_dlp_is_found_first()
{
    // An older yt-dlp comes first on the search path, as Debian's /usr/bin/yt-dlp or a Python's
    // Scripts folder does; after one update the program's engine search picks the release in the bin
    // folder.
#ifdef Q_OS_WIN
    const QString search_dir = home_->filePath(QStringLiteral("Python/Scripts"));
    const QString other_folders = {};
#else
    // The releases run on the tools' python3.
    const QString search_dir = home_->filePath(QStringLiteral("usr/bin"));
    const QString other_folders = u':' + work_.filePath(QStringLiteral("tools"));
#endif
    QVERIFY(write_file(search_dir + u'/' + release_name, old_engine(), true));
    const Run result = run(tool_, arguments(Case{.release = u"good"_s}), environment({search_dir}));
    QVERIFY2(result.exit_code == 0, qPrintable(result.output));
    const QString installed = QDir(bin_dir()).filePath(release_name);
    QVERIFY2(result.output.contains(QStringLiteral("yt-dlp before: none in %1; %2 is %3")
                                        .arg(QDir::toNativeSeparators(bin_dir()),
                                             QDir::toNativeSeparators(search_dir + u'/' + release_name),
                                             old_version)),
             qPrintable(result.output));

    const QString search_path = QDir::toNativeSeparators(search_dir) + other_folders;
    const QString found = find_yt_dlp(home_->filePath(QStringLiteral("program")), search_path, bin_dir());
    QCOMPARE(QDir::toNativeSeparators(found), QDir::toNativeSeparators(installed));
    QCOMPARE(run(found, {QStringLiteral("--version")}, environment()).output.trimmed(), new_version);
}

void UpdateEngineTest::running_yt_dlp_is_left_in_place()
{
#ifndef Q_OS_WIN
    QSKIP("Windows only: Linux replaces a running program's file by a rename, and the running one goes on "
          "with the old file");
#endif
    // Windows keeps a running program's file from being replaced: the update says so and changes nothing.
    const QString engine = QDir(bin_dir()).filePath(release_name);
    const QByteArray old_content = old_engine();
    QVERIFY(write_file(engine, old_content));
    QProcess running;
    running.start(engine, {QStringLiteral("sleep"), QStringLiteral("60")});
    QVERIFY(running.waitForStarted());
    const Run result = run(tool_, arguments(Case{.release = u"good"_s}), environment());
    running.kill();
    running.waitForFinished();
    if (result.exit_code == 0)
        QSKIP("this system lets a running program's file be replaced (Wine does); nothing to check");
    QVERIFY2(result.exit_code == 1, qPrintable(result.output));
    QVERIFY2(result.output.contains(QStringLiteral("is it running?")), qPrintable(result.output));
    QCOMPARE(read_file(engine), old_content);
    QCOMPARE(temporaries(bin_dir()), QStringList());
}

QTEST_GUILESS_MAIN(UpdateEngineTest)
#include "test_update_engine.moc"
