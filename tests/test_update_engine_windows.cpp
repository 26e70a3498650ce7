// pellivant-update-engine.exe, the engine update on Windows, against a local stand-in for yt-dlp's
// release page. The releases are copies of the stand-in engine that report their own versions.
#include "engine/engine_locator.h"
#include "support/windows_release_server.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

namespace {

const QString old_version = QStringLiteral("2023.03.04");
const QString new_version = QStringLiteral("2099.01.02");

struct Run {
    // -1 means there is no exit code to report: run gives it for a timeout and for a crash. The
    // failure rows accept any code but 0, so it is the sentences they look for in output that tell
    // a refused update from a crashed one.
    int exit_code = -1;
    QString output;
};

QString program_in_build(const QString& name)
{
    return QDir(QCoreApplication::applicationDirPath()).filePath(name);
}

QByteArray read_file(const QString& path)
{
    QFile file(path);
    // A file that cannot be opened reads as empty. The comparisons below still notice a missing
    // engine, because what engine_release returns has at least the version line in it.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool write_file(const QString& path, const QByteArray& content)
{
    // Each test starts with an empty home, so the folder has to be made first. The result can be
    // ignored: without the folder, open fails and the function returns false.
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

// The stand-in engine, reporting version.
QByteArray engine_release(const QString& version)
{
    // Windows runs a program with extra bytes after its image, so the copy still starts while its
    // content and checksum depend on the version.
    return read_file(program_in_build(QStringLiteral("stand_in_engine.exe"))) +
           "\nstand-in-version=" + version.toUtf8() + "\n";
}

Run run(const QString& program, const QStringList& arguments)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    if (!process.waitForFinished(120000)) {
        process.kill();
        process.waitForFinished();
        return {-1, QStringLiteral("timed out: ") + QString::fromUtf8(process.readAll())};
    }
    // exitCode means something only after a normal exit. Line ends become "\n" because some
    // expected sentences include one, such as "yt-dlp before: 2023.03.04 (path)\n".
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
            QString::fromUtf8(process.readAll()).replace(QStringLiteral("\r\n"), QStringLiteral("\n"))};
}

} // namespace

// Installing and updating yt-dlp.exe: only a verified release that runs replaces the old one.
class UpdateEngineWindowsTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void updates_yt_dlp_data();
    void updates_yt_dlp();
    void running_yt_dlp_is_left_in_place();
    void installed_yt_dlp_is_found();

private:
    QString release_url(const QString& name) const
    {
        return QStringLiteral("http://127.0.0.1:%1/%2/")
            .arg(name == u"refused" ? refused_port_ : server_.port())
            .arg(name);
    }
    // Native separators matter here: the tests look for this path, and for engine(), word for word
    // in what the update prints.
    QString bin_dir() const
    {
        return QDir::toNativeSeparators(home_->filePath(QStringLiteral("Pellivant\\bin")));
    }
    QString engine() const
    {
        return QDir::toNativeSeparators(QDir(bin_dir()).filePath(QStringLiteral("yt-dlp.exe")));
    }
    Run update(const QString& release) const
    {
        return run(program_in_build(QStringLiteral("pellivant-update-engine.exe")),
                   {QStringLiteral("--release-url"), release_url(release), QStringLiteral("--bin-dir"),
                    bin_dir(), QStringLiteral("--no-js-runtime")});
    }

    WindowsReleaseServer server_;
    int refused_port_ = 0;
    std::unique_ptr<QTemporaryDir> home_;
};

void UpdateEngineWindowsTest::initTestCase()
{
    QVERIFY(QFileInfo::exists(program_in_build(QStringLiteral("pellivant-update-engine.exe"))));
    QVERIFY(server_.start());
    const QByteArray good = engine_release(new_version);
    // The list names two files, and "yt-dlp" is the beginning of "yt-dlp.exe". An update that took
    // the first line, or matched only the start of a name, would compare against 0123abcd and fail
    // the good rows.
    const auto sums = [](const QByteArray& content) {
        return "0123abcd  yt-dlp\n" + QCryptographicHash::hash(content, QCryptographicHash::Sha256).toHex() +
               "  yt-dlp.exe\n";
    };
    server_.serve(QStringLiteral("/good/yt-dlp.exe"), good);
    server_.serve(QStringLiteral("/good/SHA2-256SUMS"), sums(good));
    server_.serve(QStringLiteral("/wrong-checksum/yt-dlp.exe"), good);
    // The sum is that of the release plus one byte, so the download arrives whole and only the
    // comparison can reject it.
    server_.serve(QStringLiteral("/wrong-checksum/SHA2-256SUMS"), sums(good + "x"));
    // The list holds the sum of the whole file, yet the row expects the words about a broken
    // transfer, not those about a checksum.
    server_.serve(QStringLiteral("/cut/yt-dlp.exe"), good, true);
    server_.serve(QStringLiteral("/cut/SHA2-256SUMS"), sums(good));
    // Its sum in the list is correct, so this release passes the checksum and is rejected only
    // when it is run.
    const QByteArray broken = "MZ, but no program follows";
    server_.serve(QStringLiteral("/does-not-run/yt-dlp.exe"), broken);
    server_.serve(QStringLiteral("/does-not-run/SHA2-256SUMS"), sums(broken));
    server_.serve(QStringLiteral("/missing/SHA2-256SUMS"), sums(good));
    // A port that was just given up refuses connections.
    WindowsReleaseServer gone;
    QVERIFY(gone.start());
    // Only the number is kept. The server had to start to be given a port, and it ends with this
    // function, before the first row uses the number.
    refused_port_ = gone.port();
}

void UpdateEngineWindowsTest::init()
{
    // Runs before each row, so no row sees what another installed; the assignment also deletes the
    // previous row's folder.
    home_ = std::make_unique<QTemporaryDir>();
    QVERIFY(home_->isValid());
}

void UpdateEngineWindowsTest::updates_yt_dlp_data()
{
    QTest::addColumn<QString>("release");
    QTest::addColumn<bool>("old_engine");
    // An empty sentence means that the update must succeed. Any other is looked for in the output
    // of an update that must fail, after PORT has been replaced by refused_port_, which is known
    // only at run time.
    QTest::addColumn<QString>("sentence");
    QTest::newRow("good release replaces the old one") << QStringLiteral("good") << true << QString();
    QTest::newRow("good release into a new folder") << QStringLiteral("good") << false << QString();
    QTest::newRow("wrong checksum") << QStringLiteral("wrong-checksum") << true
                                    << QStringLiteral(
                                           "The downloaded yt-dlp does not match the release's checksum");
    QTest::newRow("truncated download")
        << QStringLiteral("cut") << true << QStringLiteral("/cut/yt-dlp.exe broke off after");
    QTest::newRow("refused connection")
        << QStringLiteral("refused") << true
        << QStringLiteral(
               "Could not reach the yt-dlp release page at 127.0.0.1:PORT: the connection was refused. "
               "Check the network connection and try again.");
    QTest::newRow("release does not run")
        << QStringLiteral("does-not-run") << true
        << QStringLiteral("The downloaded yt-dlp does not run (\"yt-dlp.exe --version\" failed)");
    QTest::newRow("no such release") << QStringLiteral("missing") << true
                                     << QStringLiteral("The release page answered \"404 Not Found\"");
}

void UpdateEngineWindowsTest::updates_yt_dlp()
{
    QFETCH(QString, release);
    QFETCH(bool, old_engine);
    QFETCH(QString, sentence);
    // The failure branch compares the engine with these bytes, so a row that expects a failure
    // needs old_engine to be true.
    const QByteArray old_content = engine_release(old_version);
    if (old_engine)
        QVERIFY(write_file(engine(), old_content));

    const Run result = update(release);
    if (sentence.isEmpty()) {
        QVERIFY2(result.exit_code == 0, qPrintable(result.output));
        QVERIFY2(result.output.contains(
                     old_engine ? QStringLiteral("yt-dlp before: %1 (%2)\n").arg(old_version, engine())
                                : QStringLiteral("yt-dlp before: none in ") + bin_dir()),
                 qPrintable(result.output));
        QVERIFY2(result.output.contains(QStringLiteral("yt-dlp after: %1 (%2)\n").arg(new_version, engine())),
                 qPrintable(result.output));
        QCOMPARE(read_file(engine()), engine_release(new_version));
        QCOMPARE(run(engine(), {QStringLiteral("--version")}).output.trimmed(), new_version);
        // Once more: the file is the current release already, and nothing is fetched but the list.
        const Run again = update(release);
        QVERIFY2(again.output.contains(
                     QStringLiteral("yt-dlp after: %1, already the current release").arg(new_version)),
                 qPrintable(again.output));
    } else {
        QVERIFY2(result.exit_code != 0, qPrintable(result.output));
        QVERIFY2(
            result.output.contains(sentence.replace(QStringLiteral("PORT"), QString::number(refused_port_))),
            qPrintable(result.output));
        QVERIFY2(result.output.contains(QStringLiteral("The installed yt-dlp was left as it was.")),
                 qPrintable(result.output));
        QCOMPARE(read_file(engine()), old_content);
    }
    // No temporary file is left behind, whatever happened.
    QCOMPARE(QDir(bin_dir()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
             QStringList{QStringLiteral("yt-dlp.exe")});
}

void UpdateEngineWindowsTest::running_yt_dlp_is_left_in_place()
{
    // Windows keeps a running program's file from being replaced: the update says so and changes nothing.
    const QByteArray old_content = engine_release(old_version);
    QVERIFY(write_file(engine(), old_content));
    QProcess running;
    running.start(engine(), {QStringLiteral("sleep"), QStringLiteral("60")});
    // The update may start only once the old engine runs; before that, nothing would hold its
    // file.
    QVERIFY(running.waitForStarted());
    const Run result = update(QStringLiteral("good"));
    // Ended before the result is looked at, since QSKIP and a failed check leave the function at
    // once.
    running.kill();
    running.waitForFinished();
    if (result.exit_code == 0)
        QSKIP("this system lets a running program's file be replaced (Wine does); nothing to check");
    QVERIFY2(result.output.contains(QStringLiteral("is it running?")), qPrintable(result.output));
    QCOMPARE(read_file(engine()), old_content);
}

void UpdateEngineWindowsTest::installed_yt_dlp_is_found()
{
    // An older yt-dlp.exe on PATH; after one update the program's engine search picks the release.
    const QString search_dir = home_->filePath(QStringLiteral("Python\\Scripts"));
    QVERIFY(write_file(QDir(search_dir).filePath(QStringLiteral("yt-dlp.exe")), engine_release(old_version)));
    const Run result = update(QStringLiteral("good"));
    QVERIFY2(result.exit_code == 0, qPrintable(result.output));
    // The search path is passed in, so the PATH of this machine plays no part. Both folders hold a
    // yt-dlp.exe by now, the old one in search_dir and the release in bin_dir(), and the second
    // must win.
    const QString found = find_yt_dlp(home_->filePath(QStringLiteral("program")), search_dir, bin_dir());
    QCOMPARE(QDir::toNativeSeparators(found), engine());
}

QTEST_GUILESS_MAIN(UpdateEngineWindowsTest)
#include "test_update_engine_windows.moc"
