// Installs the build into a temporary prefix and starts the installed program from there.
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

namespace {

struct Run {
    int exit_code;
    QString output;
};

Run run(const QString& program, const QStringList& arguments, int timeout_ms = 60000)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    if (!process.waitForFinished(timeout_ms)) {
        process.kill();
        process.waitForFinished();
        return {-1, QStringLiteral("timed out: ") + QString::fromLocal8Bit(process.readAll())};
    }
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
            QString::fromLocal8Bit(process.readAll())};
}

} // namespace

class TestInstall : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
#ifdef Q_OS_WIN
        QSKIP("checks the Linux install tree; scripts/windows.sh package installs the Windows package under "
              "Wine and checks it");
#endif
        QVERIFY(prefix_.isValid());
        const Run install = run(QStringLiteral(PELLIVANT_CMAKE_COMMAND),
                                {QStringLiteral("--install"), QStringLiteral(PELLIVANT_BUILD_DIR),
                                 QStringLiteral("--prefix"), prefix_.path()});
        QVERIFY2(install.exit_code == 0, qPrintable(install.output));
        // The driver is the program with one probe added; beside the installed program it sees the
        // installed layout exactly as the program does.
        QVERIFY(QFile::copy(QCoreApplication::applicationDirPath() + QStringLiteral("/pellivant_driver"),
                            prefix_.filePath(QStringLiteral("bin/pellivant_driver"))));
    }

    void installed_files_are_in_place()
    {
        const QStringList expected{
            QStringLiteral("bin/pellivant"),
            QStringLiteral("bin/pellivant-update-engine"),
            QStringLiteral("bin/pellivant-turn"),
            QStringLiteral("share/pellivant/assets/app_icon.ico"),
            QStringLiteral("share/pellivant/assets/logo_small.png"),
            QStringLiteral("share/pellivant/assets/logo_hires.png"),
            QStringLiteral("share/pellivant/assets/logo.png"),
            QStringLiteral("share/pellivant/engine/pellivant_engine.py"),
            QStringLiteral("share/applications/io.kestrane.Pellivant.desktop"),
            QStringLiteral("share/metainfo/io.kestrane.Pellivant.metainfo.xml"),
            QStringLiteral("share/icons/hicolor/48x48/apps/io.kestrane.Pellivant.png"),
            QStringLiteral("share/icons/hicolor/256x256/apps/io.kestrane.Pellivant.png"),
        };
        for (const QString& file : expected)
            QVERIFY2(QFileInfo(prefix_.filePath(file)).isFile(), qPrintable(file));
    }

    void installed_program_finds_its_files()
    {
        const Run probe =
            run(prefix_.filePath(QStringLiteral("bin/pellivant_driver")), {QStringLiteral("probe")});
        QCOMPARE(probe.exit_code, 0);
        const QString engine =
            QDir::cleanPath(prefix_.filePath(QStringLiteral("share/pellivant/engine/pellivant_engine.py")));
        QVERIFY2(probe.output.contains(QStringLiteral("logo 55x55\n")), qPrintable(probe.output));
        QVERIFY2(probe.output.contains(QStringLiteral("icon set\n")), qPrintable(probe.output));
        QVERIFY2(probe.output.contains(QStringLiteral("engine ") + engine + QStringLiteral(" found\n")),
                 qPrintable(probe.output));
        QVERIFY2(!probe.output.contains(QStringLiteral("Could not")), qPrintable(probe.output));
    }

    void installed_update_tool_runs()
    {
        // Installed as a program, not as a plain file, and runs from where it was put.
        const QString tool = prefix_.filePath(QStringLiteral("bin/pellivant-update-engine"));
        QVERIFY(QFileInfo(tool).isExecutable());
        const Run help = run(tool, {QStringLiteral("--help")});
        QVERIFY2(help.exit_code == 0, qPrintable(help.output));
        QVERIFY2(help.output.contains(QStringLiteral("--bin-dir")), qPrintable(help.output));
    }

    void installed_program_starts()
    {
        QProcess program;
        program.start(prefix_.filePath(QStringLiteral("bin/pellivant")), {});
        QVERIFY(program.waitForStarted());
        // Still up after a while: it opened its window and waits for the user.
        QVERIFY(!program.waitForFinished(1500));
        program.kill();
        program.waitForFinished();
        // Nothing on standard output: no picture or icon failed to load.
        QCOMPARE(QString::fromLocal8Bit(program.readAllStandardOutput()), QString());
    }

    void desktop_files_validate_data()
    {
        QTest::addColumn<QString>("tool");
        QTest::addColumn<QStringList>("arguments");
        QTest::newRow("desktop entry")
            << QStringLiteral("desktop-file-validate")
            << QStringList{QStringLiteral("share/applications/io.kestrane.Pellivant.desktop")};
        QTest::newRow("metainfo") << QStringLiteral("appstreamcli")
                                  << QStringList{
                                         QStringLiteral("validate"), QStringLiteral("--no-net"),
                                         QStringLiteral("share/metainfo/io.kestrane.Pellivant.metainfo.xml")};
    }

    void desktop_files_validate()
    {
        QFETCH(QString, tool);
        QFETCH(QStringList, arguments);
        const QString program = QStandardPaths::findExecutable(tool);
        if (program.isEmpty())
            QSKIP(qPrintable(tool + QStringLiteral(" is not installed")));
        QStringList absolute;
        for (const QString& argument : arguments)
            absolute.append(argument.startsWith(u'-') || !argument.contains(u'/')
                                ? argument
                                : prefix_.filePath(argument));
        const Run check = run(program, absolute);
        QVERIFY2(check.exit_code == 0, qPrintable(check.output));
    }

private:
    QTemporaryDir prefix_;
};

QTEST_GUILESS_MAIN(TestInstall)
#include "test_install.moc"
