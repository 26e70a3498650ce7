// Closing the window ends the program at once with exit code 0, whatever is running, and leaves no
// engine process behind. The program runs as its own process here, watched from outside.
#include "support/local_server.h"

#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QUuid>
#include <signal.h>

namespace {

// Every process whose environment holds the marker, that is the driver and all it started.
QStringList processes_with(const QByteArray& marker)
{
    QStringList found;
    const QStringList pids = QDir(QStringLiteral("/proc")).entryList({QStringLiteral("[0-9]*")}, QDir::Dirs);
    for (const QString& pid : pids) {
        QFile environ(QStringLiteral("/proc/%1/environ").arg(pid));
        if (!environ.open(QIODevice::ReadOnly) || !environ.readAll().contains(marker))
            continue;
        QFile comm(QStringLiteral("/proc/%1/comm").arg(pid));
        comm.open(QIODevice::ReadOnly);
        found.append(pid + u' ' + QString::fromLocal8Bit(comm.readAll()).trimmed());
    }
    return found;
}

class Driver {
public:
    explicit Driver(const QStringList& arguments)
    {
        marker_ = "PELLIVANT_SHUTDOWN_MARKER=" + QUuid::createUuid().toByteArray(QUuid::WithoutBraces);
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QString::fromLatin1(marker_.split('=').at(0)),
                           QString::fromLatin1(marker_.split('=').at(1)));
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        process.setProcessEnvironment(environment);
        process.start(QCoreApplication::applicationDirPath() + QStringLiteral("/pellivant_driver"),
                      arguments);
    }
    ~Driver()
    {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished();
        }
    }

    QStringList family() const { return processes_with(marker_); }

    bool wait_for_process(const QString& name, int timeout_ms)
    {
        return QTest::qWaitFor(
            [&] {
                for (const QString& process : family())
                    if (process.section(u' ', 1) == name)
                        return true;
                return false;
            },
            timeout_ms);
    }

    // Closes the window and measures how long the program takes to end.
    qint64 close_and_wait()
    {
        QElapsedTimer timer;
        timer.start();
        process.write("close\n");
        if (!process.waitForFinished(10000))
            return -1;
        return timer.elapsed();
    }

    QProcess process;

private:
    QByteArray marker_;
};

} // namespace

class TestShutdown : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { QVERIFY(server_.start()); }

    void closing_an_idle_window()
    {
        Driver driver({QStringLiteral("open"), QStringLiteral("-1")});
        QVERIFY(driver.process.waitForStarted());
        QTest::qWait(300);
        QVERIFY(driver.close_and_wait() >= 0);
        QCOMPARE(driver.process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(driver.process.exitCode(), 0);
    }

    void closing_during_work_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("busy_process"); // what must be running when the window closes
        QTest::newRow("during a listing")
            << QStringList{QStringLiteral("fetch"),
                           server_url(QStringLiteral("/slow/clip.mp4?seconds=60&v=youtube.com")),
                           QStringLiteral("-1")}
            << QStringLiteral("yt-dlp");
        QTest::newRow("during a slow download")
            << QStringList{QStringLiteral("batch"),
                           server_url(QStringLiteral("/slow/clip.mp4?seconds=60&v=youtube.com")),
                           QStringLiteral("SLOW_FOLDER"), QStringLiteral("best"), QStringLiteral("-1")}
            << QStringLiteral("python3");
        QTest::newRow("during the MP3 conversion")
            << QStringList{QStringLiteral("batch"),
                           server_url(QStringLiteral("/long.wav?seconds=3000&v=youtube.com")),
                           QStringLiteral("SLOW_FOLDER"), QStringLiteral("audio"), QStringLiteral("-1")}
            << QStringLiteral("ffmpeg");
    }

    void closing_during_work()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, busy_process);
        QTemporaryDir folder;
        arguments.replaceInStrings(QStringLiteral("SLOW_FOLDER"), folder.path());
        Driver driver(arguments);
        QVERIFY(driver.process.waitForStarted());
        QVERIFY2(driver.wait_for_process(busy_process, 30000), qPrintable(driver.family().join(u',')));
        if (arguments.first() == u"batch") {
            // The download has begun: its partial file is there, in the video's hidden work folder.
            QVERIFY(QTest::qWaitFor(
                [&] {
                    return !QDir(folder.path())
                                .isEmpty(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
                },
                30000));
        }

        const qint64 took = driver.close_and_wait();
        QVERIFY2(took >= 0, "the program did not end after its window closed");
        QVERIFY2(took < 3000, qPrintable(QString::number(took)));
        QCOMPARE(driver.process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(driver.process.exitCode(), 0);
        // Give a killed tree a moment to be reaped, then nothing of it may remain.
        QTRY_COMPARE_WITH_TIMEOUT(driver.family(), QStringList(), 2000);
    }

    void program_dying_takes_the_engine_along_data()
    {
        // The signal that ends the program, the engine form, the quality, and what must be running.
        QTest::addColumn<int>("signal_number");
        QTest::addColumn<QString>("form");
        QTest::addColumn<QString>("quality");
        QTest::addColumn<QString>("busy_process");
        const QList<std::pair<int, const char*>> signals_{
            {SIGKILL, "SIGKILL"}, {SIGTERM, "SIGTERM"}, {SIGINT, "SIGINT"}};
        const QList<std::pair<QString, QString>> forms{
            {QStringLiteral("long-lived"), QStringLiteral("python3")},
            {QStringLiteral("per-call"), QStringLiteral("yt-dlp")}};
        for (const auto& [number, name] : signals_) {
            for (const auto& [form, downloader] : forms) {
                QTest::addRow("%s, %s, downloading", name, qPrintable(form))
                    << number << form << QStringLiteral("best") << downloader;
                QTest::addRow("%s, %s, making the MP3", name, qPrintable(form))
                    << number << form << QStringLiteral("audio") << QStringLiteral("ffmpeg");
            }
        }
    }

    void program_dying_takes_the_engine_along()
    {
        // However the program ends, it cannot be trusted to clean up: the engine's group goes with it.
        QFETCH(int, signal_number);
        QFETCH(QString, form);
        QFETCH(QString, quality);
        QFETCH(QString, busy_process);
        const QString link = quality == u"audio"
                                 ? server_url(QStringLiteral("/long.wav?seconds=3000&v=youtube.com"))
                                 : server_url(QStringLiteral("/slow/clip.mp4?seconds=60&v=youtube.com"));
        QTemporaryDir folder;
        Driver driver({QStringLiteral("batch"), link, folder.path(), quality, QStringLiteral("-1"), form});
        QVERIFY(driver.process.waitForStarted());
        QVERIFY2(driver.wait_for_process(busy_process, 30000), qPrintable(driver.family().join(u',')));
        QVERIFY(QTest::qWaitFor(
            [&] {
                return !QDir(folder.path()).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
            },
            30000));
        ::kill(pid_t(driver.process.processId()), signal_number);
        QVERIFY(driver.process.waitForFinished(5000));
        QTRY_COMPARE_WITH_TIMEOUT(driver.family(), QStringList(), 3000);
    }

private:
    QString server_url(const QString& path) const { return server_.url(path); }

    LocalServer server_;
};

QTEST_GUILESS_MAIN(TestShutdown)
#include "test_shutdown.moc"
