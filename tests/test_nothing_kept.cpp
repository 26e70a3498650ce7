// The program keeps nothing between runs: used through both choosers on a real X server, it leaves
// the user's home and XDG folders as they were.
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Every entry under the folders, with its size and time of change, so that a created or a changed
// file shows.
QStringList snapshot(const QStringList& folders)
{
    QStringList entries;
    for (const QString& folder : folders) {
        QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            it.next();
            const QFileInfo info = it.fileInfo();
            entries.append(QStringLiteral("%1 %2 %3")
                               .arg(info.filePath())
                               .arg(info.isDir() ? -1 : info.size())
                               .arg(info.lastModified().toMSecsSinceEpoch()));
        }
    }
    entries.sort();
    return entries;
}

// Every value under the user's Qt key of the registry (HKEY_CURRENT_USER\Software\QtProject on
// Windows), where Qt's chooser keeps its history there; empty elsewhere and when the key is absent.
QStringList registry_snapshot()
{
#ifdef Q_OS_WIN
    QSettings settings(QStringLiteral("HKEY_CURRENT_USER\\Software\\QtProject"), QSettings::NativeFormat);
    QStringList values;
    for (const QString& key : settings.allKeys())
        values.append(key + u'=' + settings.value(key).toString());
    values.sort();
    return values;
#else
    return {};
#endif
}

} // namespace

class TestNothingKept : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void choosers_leave_no_settings_or_history()
    {
#ifndef Q_OS_WIN
        // (Windows: the user's profile folders, and the registry where Qt's chooser writes.)
        const QString xvfb_run = QStandardPaths::findExecutable(QStringLiteral("xvfb-run"));
        if (xvfb_run.isEmpty())
            QSKIP("xvfb-run is not installed");
#endif
        QTemporaryDir root;
        const QDir base(root.path());
        // The user's folders, each with a file already in it, and a place for what the user chooses.
        const QStringList names{QStringLiteral("home"), QStringLiteral("config"), QStringLiteral("data"),
                                QStringLiteral("cache"), QStringLiteral("state")};
        QStringList user_folders;
        for (const QString& name : names) {
            user_folders.append(base.filePath(name));
            QVERIFY(base.mkpath(name));
            QFile existing(base.filePath(name + QStringLiteral("/existing.txt")));
            QVERIFY(existing.open(QIODevice::WriteOnly));
            existing.write("here before\n");
        }
        QVERIFY(base.mkpath(QStringLiteral("runtime")) && base.mkpath(QStringLiteral("work/save")));
        QFile(base.filePath(QStringLiteral("runtime")))
            .setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        const QString csv_file = base.filePath(QStringLiteral("work/videos.csv"));
        QFile csv(csv_file);
        QVERIFY(csv.open(QIODevice::WriteOnly));
        csv.write("#,title,videoUrl\n1,Harbour walk,https://www.youtube.com/watch?v=abcdefghijk\n");
        csv.close();
        const QString folder = base.filePath(QStringLiteral("work/save"));
        const QStringList before = snapshot(user_folders);
        const QStringList registry_before = registry_snapshot();

        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // A real X server, not the offscreen platform the other tests use.
        environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
        environment.insert(QStringLiteral("HOME"), user_folders[0]);
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), user_folders[1]);
        environment.insert(QStringLiteral("XDG_DATA_HOME"), user_folders[2]);
        environment.insert(QStringLiteral("XDG_CACHE_HOME"), user_folders[3]);
        environment.insert(QStringLiteral("XDG_STATE_HOME"), user_folders[4]);
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), base.filePath(QStringLiteral("runtime")));
        QProcess program;
#ifdef Q_OS_WIN
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        environment.insert(QStringLiteral("USERPROFILE"), user_folders[0]);
        environment.insert(QStringLiteral("APPDATA"), user_folders[1]);
        environment.insert(QStringLiteral("LOCALAPPDATA"), user_folders[2]);
        environment.insert(QStringLiteral("TEMP"), user_folders[3]);
        environment.insert(QStringLiteral("TMP"), user_folders[3]);
        program.setProcessEnvironment(environment);
        program.setWorkingDirectory(base.filePath(QStringLiteral("work")));
        program.start(QCoreApplication::applicationDirPath() + QStringLiteral("/pellivant_driver.exe"),
                      {QStringLiteral("choose"), csv_file, folder});
#else
        program.setProcessEnvironment(environment);
        program.setWorkingDirectory(base.filePath(QStringLiteral("work")));
        program.start(xvfb_run, {QStringLiteral("-a"),
                                 QCoreApplication::applicationDirPath() + QStringLiteral("/pellivant_driver"),
                                 QStringLiteral("choose"), csv_file, folder});
#endif
        QVERIFY(program.waitForFinished(60000));
        const QString output = QString::fromLocal8Bit(program.readAllStandardOutput()).remove(u'\r');
        QVERIFY2(program.exitStatus() == QProcess::NormalExit && program.exitCode() == 0,
                 qPrintable(output + QString::fromLocal8Bit(program.readAllStandardError())));

        QCOMPARE(output.split(u'\n', Qt::SkipEmptyParts),
                 (QStringList{
                     QStringLiteral("chooser Select CSV File | CSV Files (*.csv);;All Files (*) | Qt's own"),
                     QStringLiteral("csv_path ") + csv_file, QStringLiteral("rows 1"),
                     QStringLiteral("chooser Select Save Location | folders | Qt's own"),
                     QStringLiteral("save_path ") + folder}));
        QCOMPARE(snapshot(user_folders).join(u'\n'), before.join(u'\n'));
        QCOMPARE(registry_snapshot(), registry_before);
    }
};

QTEST_GUILESS_MAIN(TestNothingKept)
#include "test_nothing_kept.moc"
