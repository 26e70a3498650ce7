// pellivant-update-engine against a local stand-in for yt-dlp's release page.
#include "engine/engine_locator.h"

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
#include <csignal>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

const QString old_version = QStringLiteral("2023.03.04");
const QString new_version = QStringLiteral("2099.01.02");

struct Run {
    int exit_code = -1;
    QString output;
};

bool write_file(const QString& path, const QByteArray& content, bool executable = false)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size())
        return false;
    file.close();
    return !executable || file.setPermissions(file.permissions() | QFileDevice::ExeOwner);
}

QByteArray read_file(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

Run finish(QProcess& process, int timeout_ms = 120000)
{
    if (!process.waitForFinished(timeout_ms)) {
        process.kill();
        process.waitForFinished();
        return {-1, QStringLiteral("timed out: ") + QString::fromLocal8Bit(process.readAll())};
    }
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
            QString::fromLocal8Bit(process.readAll())};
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

// Whether a process runs; a zombie that nobody has reaped yet does not.
bool alive(qint64 pid)
{
    const QByteArray stat = read_file(QStringLiteral("/proc/%1/stat").arg(pid));
    const qsizetype end = stat.lastIndexOf(')');
    return end > 0 && stat.mid(end + 2, 1) != "Z";
}

// release_server.py serving one folder on 127.0.0.1 until the object goes.
class ReleaseServer {
public:
    ~ReleaseServer() { stop(); }

    bool start(const QString& python, const QString& root, const QStringList& tls = {})
    {
        process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process_.start(python,
                       QStringList{QStringLiteral(PELLIVANT_TEST_SUPPORT "/release_server.py"), root} + tls);
        const QDeadlineTimer deadline(30000);
        while (!process_.canReadLine() && !deadline.hasExpired() && process_.waitForReadyRead(1000)) {
        }
        port_ = process_.readLine().trimmed().toInt();
        return port_ > 0;
    }

    void stop()
    {
        if (process_.state() == QProcess::NotRunning)
            return;
        process_.closeWriteChannel();
        if (!process_.waitForFinished(3000)) {
            process_.kill();
            process_.waitForFinished();
        }
    }

    int port() const { return port_; }

private:
    QProcess process_;
    int port_ = 0;
};

// One run of the updater and what it must come to. Placeholders in the texts: PORT and TLS are the
// release server's ports (plain and HTTPS), REFUSED a port nobody listens on, BIN the bin folder
// and HOME the home folder.
struct Case {
    QString release = {};                       // the folder on the release server; "https:NAME" over TLS
    bool old_engine = true;                     // an old yt-dlp is there before
    QStringList arguments = {};                 // more arguments
    QString bin = QStringLiteral(".local/bin"); // --bin-dir, in HOME
    bool js_runtime = false;                    // without it, --no-js-runtime
    QString deno = {};                          // "" none; "VERSION own": a deno of the user's beside yt-dlp;
                                                // "VERSION ours": one this command installed earlier
    QString npm = {};   // "" none; or how the stand-in for npm behaves: works, fails, hangs
    QString event = {}; // "" none; SIGHUP, SIGTERM, SIGINT during the download (or during
                        // npm with "npm hangs"); "stale temporary"; "closed stdout"; "full stdout"
    int exit_code = 0;
    QString sentence = {};  // what the last line of the output holds
    QString line = {};      // another line the output holds
    QString installed = {}; // the version in place afterwards; empty: the old yt-dlp, unchanged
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

private:
    QByteArray release_file(const QString& name, const QByteArray& main_py,
                            const QByteArray& deno_minimum = {});
    void add_release(const QString& name, const QByteArray& release, const QByteArray& sums = {},
                     const QString& mode = {});
    void add_file(const QString& path, const QByteArray& content);
    QByteArray sums_line(const QByteArray& release) const;
    QString fill(QString text, const QString& bin) const;
    QProcessEnvironment environment(const QStringList& extra_path = {}) const;
    QStringList arguments(const Case& row) const;
    QString bin_dir() const { return home_->filePath(QStringLiteral(".local/bin")); }
    void make_npm(const QString& behaviour);
    Run run_with_event(const Case& row, const QString& bin);

    QString python_;
    QString tool_;
    QTemporaryDir work_;
    QString certificate_;
    ReleaseServer server_;
    ReleaseServer tls_server_;
    int refused_port_ = 0;
    QByteArray good_;
    std::unique_ptr<QTemporaryDir> home_;
};

void UpdateEngineTest::initTestCase()
{
#ifdef Q_OS_WIN
    QSKIP("tests the Python update tool of Linux; test_update_engine_windows tests the Windows one");
#endif
    QVERIFY(work_.isValid());
    // The real interpreter, not a wrapper on PATH: the tool and the releases run with a PATH that
    // holds only what each test gives them.
    const Run where = run(QStringLiteral("python3"),
                          {QStringLiteral("-c"), QStringLiteral("import sys; print(sys.executable)")});
    QCOMPARE(where.exit_code, 0);
    python_ = where.output.trimmed();
    QVERIFY(QDir().mkpath(work_.filePath(QStringLiteral("tools"))));
    QVERIFY(QFile::link(python_, work_.filePath(QStringLiteral("tools/python3"))));
    tool_ = QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("pellivant-update-engine"));
    QVERIFY(QFileInfo(tool_).isExecutable());

    // A throwaway certificate for 127.0.0.1, trusted by the tool through SSL_CERT_FILE.
    certificate_ = work_.filePath(QStringLiteral("certificate.pem"));
    const QString key = work_.filePath(QStringLiteral("key.pem"));
    const Run openssl = run(
        QStringLiteral("openssl"),
        {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"), QStringLiteral("ec"),
         QStringLiteral("-pkeyopt"), QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes"),
         QStringLiteral("-keyout"), key, QStringLiteral("-out"), certificate_, QStringLiteral("-days"),
         QStringLiteral("2"), QStringLiteral("-subj"), QStringLiteral("/CN=127.0.0.1"),
         QStringLiteral("-addext"), QStringLiteral("subjectAltName=IP:127.0.0.1")});
    QVERIFY2(openssl.exit_code == 0, qPrintable(openssl.output));

    const QByteArray prints_version = "import sys\nfrom yt_dlp.version import __version__\n"
                                      "if '--version' in sys.argv:\n    print(__version__)\n";
    good_ = release_file(QStringLiteral("good"), prints_version, "(2, 1, 0)");
    QVERIFY(!good_.isEmpty());
    add_release(QStringLiteral("good"), good_);
    add_release(QStringLiteral("wrong-checksum"), good_, sums_line(good_ + "x"));
    add_release(QStringLiteral("cut"), good_, {}, QStringLiteral("cut"));
    add_release(QStringLiteral("trickle"), good_, {}, QStringLiteral("trickle"));
    add_release(QStringLiteral("huge"), good_, {}, QStringLiteral("huge"));
    add_release(
        QStringLiteral("does-not-run"),
        release_file(QStringLiteral("does-not-run"), "import yt_dlp.networking_is_not_in_this_zip\n"));
    add_release(QStringLiteral("older"),
                release_file(QStringLiteral("older"),
                             QByteArray(prints_version).replace("__version__)", "'2020.01.01')")));
    add_release(QStringLiteral("hello"), release_file(QStringLiteral("hello"), "print('Hello, world')\n"));
    // Its child keeps the answer's pipe open: only ending both ends the wait.
    add_release(
        QStringLiteral("hangs"),
        release_file(QStringLiteral("hangs"),
                     "import os, subprocess, sys, time\n"
                     "child = subprocess.Popen([sys.executable, '-c', 'import time; time.sleep(30)'])\n"
                     "with open(os.path.join(os.environ['HOME'], 'started'), 'w') as file:\n"
                     "    file.write(f'{os.getpid()} {child.pid}')\n"
                     "time.sleep(30)\n"));
    // A release without yt-dlp's runtime module: the documented minimum for deno applies.
    add_release(QStringLiteral("no-minimum"), release_file(QStringLiteral("no-minimum"), prints_version));

    // Checksum lists as servers may write them.
    const QByteArray checksum = QCryptographicHash::hash(good_, QCryptographicHash::Sha256).toHex();
    add_release(QStringLiteral("crlf"), good_, "0123abcd  yt-dlp.exe\r\n" + checksum + "  yt-dlp\r\n");
    add_release(QStringLiteral("binary-mark"), good_, checksum + " *yt-dlp\n");
    add_release(QStringLiteral("uppercase"), good_, checksum.toUpper() + "  yt-dlp\n");
    add_release(QStringLiteral("no-line"), good_, checksum + "  yt-dlp.exe\n");
    add_release(QStringLiteral("two-lines"), good_,
                checksum + "  yt-dlp\n" + QByteArray(64, 'a') + "  yt-dlp\n");
    add_release(QStringLiteral("web-page"), good_,
                "<!DOCTYPE html>\n<html><body>Sign in to continue</body></html>\n");

    // Servers that misbehave.
    add_file(QStringLiteral("endless/SHA2-256SUMS.endless"), sums_line(good_));
    add_file(QStringLiteral("not-http/SHA2-256SUMS.raw"), "SSH-2.0-OpenSSH_9.2p1\r\n");
    add_file(QStringLiteral("long-header/SHA2-256SUMS.raw"),
             "HTTP/1.1 200 OK\r\nX-Padding: " + QByteArray(70000, 'a') + "\r\n\r\n");
    add_file(QStringLiteral("error/SHA2-256SUMS.status"), "500\n");

    QVERIFY(server_.start(python_, work_.filePath(QStringLiteral("releases"))));
    QVERIFY(tls_server_.start(python_, work_.filePath(QStringLiteral("releases")),
                              {QStringLiteral("--tls"), certificate_, key}));
    add_file(QStringLiteral("to-http/SHA2-256SUMS.redirect"),
             fill(QStringLiteral("http://127.0.0.1:PORT/good/SHA2-256SUMS"), {}).toUtf8());
    add_file(QStringLiteral("loop/SHA2-256SUMS.redirect"),
             fill(QStringLiteral("http://127.0.0.1:PORT/loop/SHA2-256SUMS"), {}).toUtf8());
    // A port that was just given up refuses connections.
    ReleaseServer gone;
    QVERIFY(gone.start(python_, work_.filePath(QStringLiteral("releases"))));
    refused_port_ = gone.port();
}

void UpdateEngineTest::init()
{
    home_ = std::make_unique<QTemporaryDir>();
    QVERIFY(home_->isValid());
}

QByteArray UpdateEngineTest::release_file(const QString& name, const QByteArray& main_py,
                                          const QByteArray& deno_minimum)
{
    const QDir source(work_.filePath(QStringLiteral("sources/") + name));
    // Laid out as a real release: the yt_dlp package with its version module, its JavaScript
    // runtimes' module when it names a minimum for deno, and a __main__.
    if (!write_file(source.filePath(QStringLiteral("yt_dlp/__init__.py")), "") ||
        !write_file(source.filePath(QStringLiteral("yt_dlp/version.py")),
                    "__version__ = '" + new_version.toUtf8() + "'\n") ||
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
    const Run zip =
        run(python_, {QStringLiteral("-m"), QStringLiteral("zipapp"), source.path(), QStringLiteral("-o"),
                      zip_file, QStringLiteral("-p"), QStringLiteral("/usr/bin/env python3")});
    const QByteArray content = read_file(zip_file);
    return zip.exit_code == 0 && content.startsWith("#!/usr/bin/env python3\nPK") ? content : QByteArray();
}

QByteArray UpdateEngineTest::sums_line(const QByteArray& release) const
{
    return "0123abcd  yt-dlp.exe\n" + QCryptographicHash::hash(release, QCryptographicHash::Sha256).toHex() +
           "  yt-dlp\n";
}

// A release folder: the release file (served as release_server.py's mode says) and its checksum list.
void UpdateEngineTest::add_release(const QString& name, const QByteArray& release, const QByteArray& sums,
                                   const QString& mode)
{
    QVERIFY(!release.isEmpty());
    add_file(name + QStringLiteral("/yt-dlp") + (mode.isEmpty() ? QString() : u'.' + mode), release);
    add_file(name + QStringLiteral("/SHA2-256SUMS"), sums.isEmpty() ? sums_line(release) : sums);
}

void UpdateEngineTest::add_file(const QString& path, const QByteArray& content)
{
    QVERIFY(write_file(work_.filePath(QStringLiteral("releases/") + path), content));
}

QString UpdateEngineTest::fill(QString text, const QString& bin) const
{
    return text.replace(QStringLiteral("REFUSED"), QString::number(refused_port_))
        .replace(QStringLiteral("PORT"), QString::number(server_.port()))
        .replace(QStringLiteral("TLS"), QString::number(tls_server_.port()))
        .replace(QStringLiteral("BIN"), bin)
        .replace(QStringLiteral("HOME"), home_ ? home_->path() : QString());
}

QProcessEnvironment UpdateEngineTest::environment(const QStringList& extra_path) const
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char* proxy :
         {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY", "no_proxy"})
        environment.remove(QString::fromLatin1(proxy));
    environment.insert(QStringLiteral("HOME"), home_->path());
    environment.insert(QStringLiteral("SSL_CERT_FILE"), certificate_);
    // ~/.local/bin is on PATH, as Debian's login shell puts it there once it exists.
    environment.insert(
        QStringLiteral("PATH"),
        (extra_path + QStringList{bin_dir(), work_.filePath(QStringLiteral("tools"))}).join(u':'));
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
        QStringLiteral("--bin-dir"),     home_->filePath(row.bin),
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
    const QString after = QStringLiteral("yt-dlp after: %1 (BIN/yt-dlp)").arg(new_version);
    const QString in_place = QStringLiteral("yt-dlp %1 is in place (BIN/yt-dlp), but ").arg(new_version);
    const QStringList impatient{QStringLiteral("--download-grace"), QStringLiteral("1"),
                                QStringLiteral("--rate-floor"), QStringLiteral("1000")};

    // What a release page may serve.
    QTest::newRow("good release replaces the old one")
        << Case{.release = u"good"_s,
                .sentence = after,
                .line = u"yt-dlp before: 2023.03.04 (BIN/yt-dlp)"_s,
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
                .sentence = u"The download of http://127.0.0.1:PORT/cut/yt-dlp broke off after "_s};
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
        .sentence = u"The download of http://127.0.0.1:PORT/trickle/yt-dlp was too slow: "_s};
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
            u"http://127.0.0.1:PORT/huge/yt-dlp would be 4096 MB, more than the 32 MB that a yt-dlp release can be"_s +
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
            u"The checksum list http://127.0.0.1:PORT/long-header/SHA2-256SUMS has no line for yt-dlp"_s +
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
            u"The checksum list http://127.0.0.1:PORT/no-line/SHA2-256SUMS has no line for yt-dlp"_s + left};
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
            u"The checksum list http://127.0.0.1:PORT/two-lines/SHA2-256SUMS gives yt-dlp 2 different checksums"_s +
            left};

    // What the new release says when it runs.
    QTest::newRow("release does not run") << Case{
        .release = u"does-not-run"_s,
        .exit_code = 1,
        .sentence =
            u"The downloaded yt-dlp failed \"yt-dlp --version\" with exit code 1: ModuleNotFoundError: No module named 'yt_dlp.networking_is_not_in_this_zip'"_s +
            left};
    QTest::newRow("release hangs on --version") << Case{
        .release = u"hangs"_s,
        .arguments = {u"--run-timeout"_s, u"2"_s},
        .exit_code = 1,
        .sentence = u"The downloaded yt-dlp did not answer \"yt-dlp --version\" within 2 seconds"_s + left};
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
                .sentence = u"yt-dlp after: 2020.01.01 (BIN/yt-dlp)"_s,
                .line = u"Downgrade: 2023.03.04 to 2020.01.01, as --allow-downgrade asks"_s,
                .installed = u"2020.01.01"_s};

    // What the user or the machine does meanwhile.
    QTest::newRow("SIGHUP during the download") << Case{
        .release = u"trickle"_s,
        .event = u"SIGHUP"_s,
        .exit_code = 129,
        .sentence = u"Stopped by SIGHUP (the terminal closed); the installed yt-dlp was left as it was."_s};
    QTest::newRow("SIGTERM during the download")
        << Case{.release = u"trickle"_s,
                .event = u"SIGTERM"_s,
                .exit_code = 143,
                .sentence = u"Stopped by SIGTERM; the installed yt-dlp was left as it was."_s};
    QTest::newRow("Ctrl-C during the download")
        << Case{.release = u"trickle"_s,
                .event = u"SIGINT"_s,
                .exit_code = 130,
                .sentence = u"Stopped by Ctrl-C; the installed yt-dlp was left as it was."_s};
    QTest::newRow("temporary file of a killed run")
        << Case{.release = u"good"_s,
                .event = u"stale temporary"_s,
                .sentence = after,
                .line = u"Removed what an earlier, interrupted update left in BIN: .yt-dlp-update-k1ll3d"_s,
                .installed = new_version};
    QTest::newRow("standard output closed") << Case{
        .release = u"good"_s,
        .event = u"closed stdout"_s,
        .exit_code = 1,
        .sentence =
            u"Standard output is closed or full, so the update stopped; the installed yt-dlp was left as it was."_s};
    QTest::newRow("standard output full") << Case{
        .release = u"good"_s,
        .event = u"full stdout"_s,
        .exit_code = 1,
        .sentence =
            u"Standard output is closed or full, so the update stopped; the installed yt-dlp was left as it was."_s};
    QTest::newRow("folder that Pellivant does not search") << Case{
        .release = u"good"_s,
        .old_engine = false,
        .bin = u"tools"_s,
        .sentence = u"yt-dlp after: 2099.01.02 (BIN/yt-dlp)"_s,
        .line =
            u"Warning: Pellivant does not look for yt-dlp in BIN (it looks beside itself, on PATH and in ~/.local/bin)"_s,
        .installed = new_version};

    // The JavaScript runtime: deno as new as the new yt-dlp asks for (2.1.0 in "good").
    QTest::newRow("deno new enough") << Case{.release = u"good"_s,
                                             .js_runtime = true,
                                             .deno = u"2.5.0 own"_s,
                                             .sentence = u"JavaScript runtime: deno 2.5.0 at BIN/deno"_s,
                                             .installed = new_version};
    QTest::newRow("npm installs deno") << Case{
        .release = u"good"_s,
        .js_runtime = true,
        .npm = u"works"_s,
        .sentence = u"JavaScript runtime: deno 2.9.6 at BIN/deno"_s,
        .line =
            u"JavaScript runtime: installing deno@^2.1.0 with npm into HOME/.local/share/pellivant-deno, linked as BIN/deno (npm configuration: HOME/npm-system/npmrc; up to 15 minutes)"_s,
        .installed = new_version};
    QTest::newRow("old deno of this command's is updated") << Case{
        .release = u"good"_s,
        .js_runtime = true,
        .deno = u"2.0.5 ours"_s,
        .npm = u"works"_s,
        .sentence = u"JavaScript runtime: deno 2.9.6 at BIN/deno"_s,
        .line =
            u"JavaScript runtime: BIN/deno is deno 2.0.5, older than the 2.1.0 that yt-dlp needs (as this yt-dlp says); updating it"_s,
        .installed = new_version};
    QTest::newRow("old deno where yt-dlp does not say") << Case{
        .release = u"no-minimum"_s,
        .js_runtime = true,
        .deno = u"2.2.0 ours"_s,
        .npm = u"works"_s,
        .sentence = u"JavaScript runtime: deno 2.9.6 at BIN/deno"_s,
        .line =
            u"JavaScript runtime: BIN/deno is deno 2.2.0, older than the 2.3.0 that yt-dlp needs (yt-dlp's documented minimum); updating it"_s,
        .installed = new_version};
    QTest::newRow("old deno of the user's own") << Case{
        .release = u"good"_s,
        .js_runtime = true,
        .deno = u"1.46.3 own"_s,
        .npm = u"works"_s,
        .exit_code = 3,
        .sentence =
            in_place +
            u"BIN/deno is deno 1.46.3, older than the 2.1.0 that yt-dlp needs (as this yt-dlp says), and it was left alone because this command did not put it there (update it with \"deno upgrade\", or move it away and run this again)."_s,
        .installed = new_version};
    QTest::newRow("npm fails") << Case{
        .release = u"good"_s,
        .js_runtime = true,
        .npm = u"fails"_s,
        .exit_code = 3,
        .sentence =
            in_place +
            u"npm could not install deno@^2.1.0: network request to https://npm.invalid/deno failed, reason: getaddrinfo ENOTFOUND npm.invalid."_s,
        .installed = new_version};
    QTest::newRow("npm hangs") << Case{.release = u"good"_s,
                                       .arguments = {u"--npm-timeout"_s, u"3"_s},
                                       .js_runtime = true,
                                       .npm = u"hangs"_s,
                                       .exit_code = 3,
                                       .sentence =
                                           in_place + u"npm did not install deno@^2.1.0 within 3 seconds."_s,
                                       .installed = new_version};
    QTest::newRow("SIGTERM while npm installs") << Case{
        .release = u"good"_s,
        .js_runtime = true,
        .npm = u"hangs"_s,
        .event = u"SIGTERM"_s,
        .exit_code = 143,
        .sentence =
            u"Stopped by SIGTERM; yt-dlp 2099.01.02 is in place (BIN/yt-dlp), but deno was not put in place."_s,
        .installed = new_version};
    QTest::newRow("no npm") << Case{
        .release = u"good"_s,
        .js_runtime = true,
        .exit_code = 3,
        .sentence =
            in_place +
            u"no deno 2.1.0 or newer runs, and npm is not there to install one (install npm with \"apt install npm\" and run this again, or put deno from https://deno.com on PATH)."_s,
        .installed = new_version};
}

Run UpdateEngineTest::run_with_event(const Case& row, const QString& bin)
{
#ifdef Q_OS_WIN
    // The whole test skips on Windows: the tool it runs is the Linux one.
    Q_UNUSED(row);
    Q_UNUSED(bin);
    return {};
#else
    QProcess process;
    process.setProcessEnvironment(environment({home_->filePath(QStringLiteral("npm"))}));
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
    } else if (row.event == u"full stdout") {
        process.setStandardOutputFile(QStringLiteral("/dev/full"));
    } else if (row.event.startsWith(QStringLiteral("SIG"))) {
        process.setProcessChannelMode(QProcess::MergedChannels);
    }
    process.start(tool_, arguments(row));
    if (!row.event.startsWith(QStringLiteral("SIG"))) {
        // The sentence goes to standard error; standard output is gone.
        process.setReadChannel(QProcess::StandardError);
        return finish(process);
    }
    if (!process.waitForStarted())
        return {};

    // The signal comes once the download is under way, or once npm runs.
    const QDeadlineTimer deadline(30000);
    const auto under_way = [&] {
        if (!row.npm.isEmpty())
            return QFileInfo::exists(home_->filePath(QStringLiteral("started")));
        return !QDir(bin)
                    .entryList({QStringLiteral(".yt-dlp-update-*")}, QDir::Files | QDir::Hidden)
                    .isEmpty();
    };
    while (!under_way() && !deadline.hasExpired() && process.state() == QProcess::Running)
        QThread::msleep(50);
    const int signal = row.event == u"SIGHUP" ? SIGHUP : row.event == u"SIGTERM" ? SIGTERM : SIGINT;
    // Never kill(0): that would be this test's own process group.
    if (const qint64 pid = process.processId(); pid > 0 && process.state() == QProcess::Running)
        ::kill(pid_t(pid), signal);
    return finish(process, 30000);
#endif
}

void UpdateEngineTest::updates_yt_dlp()
{
    QFETCH(Case, row);
    const QString bin = home_->filePath(row.bin);
    const QString engine = bin + QStringLiteral("/yt-dlp");
    const QByteArray old_content = "#!/bin/sh\necho " + old_version.toUtf8() + "\n";
    if (row.old_engine)
        QVERIFY(write_file(engine, old_content, true));
    if (row.event == u"stale temporary")
        QVERIFY(write_file(bin + QStringLiteral("/.yt-dlp-update-k1ll3d"), good_.left(100)));
    QByteArray deno_content;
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
    if (!row.npm.isEmpty())
        make_npm(row.npm);

    QElapsedTimer clock;
    clock.start();
    const bool plain_run = row.event.isEmpty() || row.event == u"stale temporary";
    const Run result = plain_run
                           ? run(tool_, arguments(row), environment({home_->filePath(QStringLiteral("npm"))}))
                           : run_with_event(row, bin);
    const qint64 seconds = clock.elapsed() / 1000;

    // One sentence, never a traceback, and the exit code that says what happened.
    const QString output = result.output.trimmed();
    QVERIFY2(!output.contains(QStringLiteral("Traceback")), qPrintable(output));
    QVERIFY2(result.exit_code == row.exit_code,
             qPrintable(QStringLiteral("exit code %1: %2").arg(result.exit_code).arg(output)));
    const QString last_line = output.section(u'\n', -1);
    QVERIFY2(last_line.contains(fill(row.sentence, bin)), qPrintable(output));
    if (!row.line.isEmpty())
        QVERIFY2(output.contains(fill(row.line, bin)), qPrintable(output));
    // No run outlasts its limits: the test's ones are all a few seconds, the rest a minute.
    QVERIFY2(seconds < 20, qPrintable(QStringLiteral("%1 s: %2").arg(seconds).arg(output)));

    // The old yt-dlp stays byte for byte, or the new release is there; no temporary file is left.
    if (row.installed.isEmpty()) {
        QCOMPARE(read_file(engine), row.old_engine ? old_content : QByteArray());
    } else {
        QVERIFY(read_file(engine).startsWith("#!/usr/bin/env python3\nPK"));
        QCOMPARE(run(engine, {QStringLiteral("--version")}, environment()).output.trimmed(), row.installed);
    }
    QCOMPARE(QDir(bin).entryList({QStringLiteral(".yt-dlp-update-*")},
                                 QDir::AllEntries | QDir::Hidden | QDir::System),
             QStringList());

    // deno: a user's own stays as it was; one that npm installed is linked beside yt-dlp.
    const QFileInfo deno(bin + QStringLiteral("/deno"));
    if (row.deno.endsWith(QStringLiteral(" own")))
        QCOMPARE(read_file(deno.filePath()), deno_content);
    if (result.exit_code == 0 && row.npm == u"works") {
        QVERIFY(deno.isSymLink());
        QCOMPARE(deno.symLinkTarget(),
                 home_->filePath(QStringLiteral(".local/share/pellivant-deno/node_modules/.bin/deno")));
    }
    // Programs that hung were ended with what they started.
    for (const QByteArray& pid : read_file(home_->filePath(QStringLiteral("started"))).split(' '))
        if (!pid.isEmpty())
            QTRY_VERIFY2(!alive(pid.toLongLong()), pid.constData());
}

void UpdateEngineTest::installed_yt_dlp_is_found_first()
{
    // An older yt-dlp comes first on the search path, as Debian's /usr/bin/yt-dlp does; after one
    // update the program's engine search picks the release in ~/.local/bin.
    const QString search_dir = home_->filePath(QStringLiteral("usr/bin"));
    QVERIFY(write_file(search_dir + QStringLiteral("/yt-dlp"),
                       "#!/bin/sh\necho " + old_version.toUtf8() + "\n", true));
    const Run result = run(tool_, arguments(Case{.release = u"good"_s}), environment({search_dir}));
    QVERIFY2(result.exit_code == 0, qPrintable(result.output));
    const QString installed = QDir(bin_dir()).filePath(QStringLiteral("yt-dlp"));
    QVERIFY2(result.output.contains(QStringLiteral("yt-dlp before: none in %1; %2/yt-dlp is %3")
                                        .arg(bin_dir(), search_dir, old_version)),
             qPrintable(result.output));

    const QString search_path = QStringList{search_dir, work_.filePath(QStringLiteral("tools"))}.join(u':');
    const QString found = find_yt_dlp(home_->filePath(QStringLiteral("program")), search_path, bin_dir());
    QCOMPARE(found, installed);
    QCOMPARE(run(found, {QStringLiteral("--version")}, environment()).output.trimmed(), new_version);
}

QTEST_GUILESS_MAIN(UpdateEngineTest)
#include "test_update_engine.moc"
