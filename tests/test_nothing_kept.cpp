// The program keeps nothing between runs: used through both choosers on a real X server, it leaves
// the user's home and XDG folders as they were.
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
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

} // namespace

class TestNothingKept : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void choosers_leave_no_settings_or_history()
    {
        const QString xvfb_run = QStandardPaths::findExecutable(QStringLiteral("xvfb-run"));
        if (xvfb_run.isEmpty())
            QSKIP("xvfb-run is not installed");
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
        program.setProcessEnvironment(environment);
        program.setWorkingDirectory(base.filePath(QStringLiteral("work")));
        program.start(xvfb_run, {QStringLiteral("-a"),
                                 QCoreApplication::applicationDirPath() + QStringLiteral("/pellivant_driver"),
                                 QStringLiteral("choose"), csv_file, folder});
        QVERIFY(program.waitForFinished(60000));
        const QString output = QString::fromLocal8Bit(program.readAllStandardOutput());
        QVERIFY2(program.exitStatus() == QProcess::NormalExit && program.exitCode() == 0,
                 qPrintable(output + QString::fromLocal8Bit(program.readAllStandardError())));

        QCOMPARE(output.split(u'\n', Qt::SkipEmptyParts),
                 (QStringList{
                     QStringLiteral("chooser Select CSV File | CSV Files (*.csv);;All Files (*) | Qt's own"),
                     QStringLiteral("csv_path ") + csv_file, QStringLiteral("rows 1"),
                     QStringLiteral("chooser Select Save Location | folders | Qt's own"),
                     QStringLiteral("save_path ") + folder}));
        QCOMPARE(snapshot(user_folders).join(u'\n'), before.join(u'\n'));
    }
};

QTEST_GUILESS_MAIN(TestNothingKept)
#include "test_nothing_kept.moc"
