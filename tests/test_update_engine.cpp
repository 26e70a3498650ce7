// pellivant-update-engine against a local stand-in for yt-dlp's release page.
#include "engine/engine_locator.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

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

Run run(const QString& program, const QStringList& arguments,
        const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment())
{
    QProcess process;
    process.setProcessEnvironment(environment);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    if (!process.waitForFinished(120000)) {
        process.kill();
        process.waitForFinished();
        return {-1, QStringLiteral("timed out: ") + QString::fromLocal8Bit(process.readAll())};
    }
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
            QString::fromLocal8Bit(process.readAll())};
}

// release_server.py serving one folder on 127.0.0.1 until the object goes.
class ReleaseServer {
public:
    ~ReleaseServer() { stop(); }

    bool start(const QString& python, const QString& root)
    {
        process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process_.start(python, {QStringLiteral(PELLIVANT_TEST_SUPPORT "/release_server.py"), root});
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

} // namespace

// Installing and updating yt-dlp: only a verified release that runs replaces the old one.
class UpdateEngineTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void updates_yt_dlp_data();
    void updates_yt_dlp();
    void installed_yt_dlp_is_found_first();
    void installs_a_javascript_runtime_data();
    void installs_a_javascript_runtime();

private:
    // A release folder on the stand-in: a zip program printing version (or failing with
    // does_not_run), its checksum list, and optionally a wrong checksum or a download cut in half.
    void make_release(const QString& name, const QString& version, bool does_not_run = false,
                      bool wrong_checksum = false, bool cut = false);
    QString release_url(const QString& name) const;
    QProcessEnvironment environment(const QStringList& extra_path = {}) const;
    Run update(const QString& release, const QStringList& extra_arguments = {},
               const QStringList& extra_path = {}) const;
    QString bin_dir() const { return home_->filePath(QStringLiteral(".local/bin")); }

    QString python_;
    QString tool_;
    QTemporaryDir work_;
    ReleaseServer server_;
    int refused_port_ = 0;
    std::unique_ptr<QTemporaryDir> home_;
};

void UpdateEngineTest::initTestCase()
{
    QVERIFY(work_.isValid());
    // The real interpreter, not a wrapper on PATH: the tool and the releases run with a PATH that
    // holds only what each test gives them.
    const Run where = run(QStringLiteral("python3"),
                          {QStringLiteral("-c"), QStringLiteral("import sys; print(sys.executable)")});
    QCOMPARE(where.exit_code, 0);
    python_ = where.output.trimmed();
    QVERIFY(QDir().mkpath(work_.filePath(QStringLiteral("tools"))));
    QVERIFY(QFile::link(python_, work_.filePath(QStringLiteral("tools/python3"))));
    tool_ = QDir::cleanPath(QStringLiteral(PELLIVANT_TEST_SUPPORT "/../../dist/pellivant-update-engine"));
    QVERIFY(QFileInfo(tool_).isExecutable());

    make_release(QStringLiteral("good"), new_version);
    make_release(QStringLiteral("wrong-checksum"), new_version, false, true);
    make_release(QStringLiteral("cut"), new_version, false, false, true);
    make_release(QStringLiteral("does-not-run"), new_version, true);
    QVERIFY(server_.start(python_, work_.filePath(QStringLiteral("releases"))));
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

void UpdateEngineTest::make_release(const QString& name, const QString& version, bool does_not_run,
                                    bool wrong_checksum, bool cut)
{
    const QDir source(work_.filePath(QStringLiteral("sources/") + name));
    // Laid out as a real release: the yt_dlp package with its version module, and a __main__.
    QVERIFY(write_file(source.filePath(QStringLiteral("yt_dlp/__init__.py")), ""));
    QVERIFY(write_file(source.filePath(QStringLiteral("yt_dlp/version.py")),
                       "__version__ = '" + version.toUtf8() + "'\n"));
    const QByteArray main_py = does_not_run
                                   ? QByteArray("import yt_dlp.networking_is_not_in_this_zip\n")
                                   : QByteArray("import sys\nfrom yt_dlp.version import __version__\n"
                                                "if '--version' in sys.argv:\n    print(__version__)\n");
    QVERIFY(write_file(source.filePath(QStringLiteral("__main__.py")), main_py));
    // Like a real release: a zip archive after a "#!/usr/bin/env python3" line.
    const QString release = work_.filePath(QStringLiteral("releases/") + name + QStringLiteral("/yt-dlp"));
    QDir().mkpath(QFileInfo(release).path());
    const Run zip =
        run(python_, {QStringLiteral("-m"), QStringLiteral("zipapp"), source.path(), QStringLiteral("-o"),
                      release, QStringLiteral("-p"), QStringLiteral("/usr/bin/env python3")});
    QVERIFY2(zip.exit_code == 0, qPrintable(zip.output));
    const QByteArray content = read_file(release);
    QVERIFY(content.startsWith("#!/usr/bin/env python3\nPK"));
    const QByteArray checksum =
        QCryptographicHash::hash(wrong_checksum ? content + "x" : content, QCryptographicHash::Sha256)
            .toHex();
    QVERIFY(write_file(QFileInfo(release).path() + QStringLiteral("/SHA2-256SUMS"),
                       "0123abcd  yt-dlp.exe\n" + checksum + "  yt-dlp\n"));
    if (cut)
        QVERIFY(QFile::rename(release, release + QStringLiteral(".cut")));
}

QString UpdateEngineTest::release_url(const QString& name) const
{
    const int port = name == u"refused" ? refused_port_ : server_.port();
    return QStringLiteral("http://127.0.0.1:%1/%2/").arg(port).arg(name);
}

QProcessEnvironment UpdateEngineTest::environment(const QStringList& extra_path) const
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char* proxy :
         {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
        environment.remove(QString::fromLatin1(proxy));
    environment.insert(QStringLiteral("HOME"), home_->path());
    environment.insert(QStringLiteral("PATH"),
                       (extra_path + QStringList{work_.filePath(QStringLiteral("tools"))}).join(u':'));
    return environment;
}

Run UpdateEngineTest::update(const QString& release, const QStringList& extra_arguments,
                             const QStringList& extra_path) const
{
    return run(tool_,
               QStringList{QStringLiteral("--release-url"), release_url(release), QStringLiteral("--bin-dir"),
                           bin_dir()} +
                   extra_arguments,
               environment(extra_path));
}

void UpdateEngineTest::updates_yt_dlp_data()
{
    QTest::addColumn<QString>("release");
    QTest::addColumn<bool>("old_engine");
    QTest::addColumn<QString>("sentence");
    QTest::newRow("good release replaces the old one") << QStringLiteral("good") << true << QString();
    QTest::newRow("good release into a new folder") << QStringLiteral("good") << false << QString();
    QTest::newRow("wrong checksum") << QStringLiteral("wrong-checksum") << true
                                    << QStringLiteral(
                                           "The downloaded yt-dlp does not match the release's checksum");
    QTest::newRow("truncated download")
        << QStringLiteral("cut") << true << QStringLiteral("/cut/yt-dlp broke off after");
    QTest::newRow("refused connection")
        << QStringLiteral("refused") << true
        << QStringLiteral(
               "Could not reach the yt-dlp release page at 127.0.0.1:PORT: the connection was refused. "
               "Check the network connection and try again.");
    QTest::newRow("release does not run")
        << QStringLiteral("does-not-run") << true
        << QStringLiteral("The downloaded yt-dlp does not run (\"yt-dlp --version\" failed)");
    QTest::newRow("no such release") << QStringLiteral("missing") << true
                                     << QStringLiteral("The release page answered \"404 Not Found\"");
}

void UpdateEngineTest::updates_yt_dlp()
{
    QFETCH(QString, release);
    QFETCH(bool, old_engine);
    QFETCH(QString, sentence);
    const QString engine = QDir(bin_dir()).filePath(QStringLiteral("yt-dlp"));
    const QByteArray old_content = "#!/bin/sh\necho " + old_version.toUtf8() + "\n";
    if (old_engine)
        QVERIFY(write_file(engine, old_content, true));

    const Run result = update(release, {QStringLiteral("--no-js-runtime")});
    if (sentence.isEmpty()) {
        QVERIFY2(result.exit_code == 0, qPrintable(result.output));
        QVERIFY2(result.output.contains(
                     old_engine ? QStringLiteral("yt-dlp before: %1 (%2)\n").arg(old_version, engine)
                                : QStringLiteral("yt-dlp before: none in ") + bin_dir()),
                 qPrintable(result.output));
        QVERIFY2(result.output.contains(QStringLiteral("yt-dlp after: %1 (%2)\n").arg(new_version, engine)),
                 qPrintable(result.output));
        QCOMPARE(read_file(engine), read_file(work_.filePath(QStringLiteral("releases/good/yt-dlp"))));
        QCOMPARE(run(engine, {QStringLiteral("--version")}, environment()).output.trimmed(), new_version);
    } else {
        QVERIFY2(result.exit_code != 0, qPrintable(result.output));
        QVERIFY2(
            result.output.contains(sentence.replace(QStringLiteral("PORT"), QString::number(refused_port_))),
            qPrintable(result.output));
        QVERIFY2(result.output.contains(QStringLiteral("The installed yt-dlp was left as it was.")),
                 qPrintable(result.output));
        QCOMPARE(read_file(engine), old_content);
    }
    // No temporary file is left behind, whatever happened.
    QCOMPARE(QDir(bin_dir()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList{QStringLiteral("yt-dlp")});
}

void UpdateEngineTest::installed_yt_dlp_is_found_first()
{
    // An older yt-dlp comes first on the search path, as Debian's /usr/bin/yt-dlp does; after one
    // update the program's engine search picks the release in ~/.local/bin.
    const QString search_dir = home_->filePath(QStringLiteral("usr/bin"));
    QVERIFY(write_file(search_dir + QStringLiteral("/yt-dlp"),
                       "#!/bin/sh\necho " + old_version.toUtf8() + "\n", true));
    const Run result = update(QStringLiteral("good"), {QStringLiteral("--no-js-runtime")}, {search_dir});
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

void UpdateEngineTest::installs_a_javascript_runtime_data()
{
    // What stands in for npm ("" for none; the fake one never reaches a registry), whether a deno
    // already runs beside yt-dlp, the expected exit code and a line of the output.
    QTest::addColumn<QString>("npm");
    QTest::addColumn<bool>("deno_there");
    QTest::addColumn<int>("exit_code");
    QTest::addColumn<QString>("line");
    QTest::newRow("deno already there")
        << QStringLiteral("works") << true << 0
        << QStringLiteral("JavaScript runtime: deno at BIN/deno, deno 2.0.0\n");
    QTest::newRow("npm installs deno")
        << QStringLiteral("works") << false << 0
        << QStringLiteral("JavaScript runtime: deno at BIN/deno, deno 2.9.6 (stable");
    QTest::newRow("npm fails")
        << QStringLiteral("fails") << false << 1
        << QStringLiteral(
               "JavaScript runtime: deno could not be installed (npm error network request failed). "
               "yt-dlp is updated");
    QTest::newRow("no npm") << QString() << false << 0
                            << QStringLiteral("JavaScript runtime: none found, and npm is not there to "
                                              "install deno. YouTube needs one: install npm");
}

void UpdateEngineTest::installs_a_javascript_runtime()
{
    QFETCH(QString, npm);
    QFETCH(bool, deno_there);
    QFETCH(int, exit_code);
    QFETCH(QString, line);
    QStringList extra_path;
    if (!npm.isEmpty()) {
        // Writes what the registry's deno package leaves: node_modules/.bin/deno under the prefix.
        const QByteArray fake_npm = npm == u"works" ? QByteArray(R"py(#!/usr/bin/env python3
import os, sys
prefix = sys.argv[sys.argv.index('--prefix') + 1]
assert sys.argv[1] == 'install' and sys.argv[-1] == 'deno', sys.argv
os.makedirs(os.path.join(prefix, 'node_modules', '.bin'))
deno = os.path.join(prefix, 'node_modules', '.bin', 'deno')
with open(deno, 'w') as file:
    file.write('#!/bin/sh\necho "deno 2.9.6 (stable, release, x86_64-unknown-linux-gnu)"\n')
os.chmod(deno, 0o755)
)py")
                                                    : QByteArray("#!/bin/sh\necho 'npm error code "
                                                                 "ENOTFOUND' >&2\necho 'npm error network "
                                                                 "request failed' >&2\nexit 1\n");
        const QString npm_dir = home_->filePath(QStringLiteral("npm"));
        QVERIFY(write_file(npm_dir + QStringLiteral("/npm"), fake_npm, true));
        extra_path.append(npm_dir);
    }
    if (deno_there)
        QVERIFY(write_file(bin_dir() + QStringLiteral("/deno"), "#!/bin/sh\necho 'deno 2.0.0'\n", true));

    const Run result = update(QStringLiteral("good"), {}, extra_path);
    QVERIFY2(result.exit_code == exit_code, qPrintable(result.output));
    QVERIFY2(result.output.contains(line.replace(QStringLiteral("BIN"), bin_dir())),
             qPrintable(result.output));
    // The engine is updated whatever happens to the runtime.
    QVERIFY2(result.output.contains(QStringLiteral("yt-dlp after: ") + new_version),
             qPrintable(result.output));
    if (npm == u"works" && !deno_there) {
        const QFileInfo link(bin_dir() + QStringLiteral("/deno"));
        QVERIFY(link.isSymLink());
        QCOMPARE(link.symLinkTarget(),
                 home_->filePath(QStringLiteral(".local/share/pellivant-deno/node_modules/.bin/deno")));
    }
}

QTEST_GUILESS_MAIN(UpdateEngineTest)
#include "test_update_engine.moc"
