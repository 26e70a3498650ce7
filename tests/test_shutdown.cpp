// Closing the window ends the program at once with exit code 0, whatever is running, and leaves no
// engine process behind. The program runs as its own process here, watched from outside.
#include "support/engine_processes.h"
#include "support/local_server.h"

#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QUuid>

#ifdef Q_OS_WIN
#include "support/windows_processes.h"

#include <QCoreApplication>
#include <QHash>
#include <windows.h>
#else
#include <signal.h>
#endif

namespace {

#ifdef Q_OS_WIN
// No Windows yt-dlp or Python can be had here: the driver's engine is the stand-in for yt-dlp and
// FFmpeg (programs/stand_in_engine.cpp), found first on its PATH, and runs on the per-call engine.
class StandInEngine {
public:
    // One program is copied under both names, so the process list shows "yt-dlp.exe" and
    // "ffmpeg.exe", the names the tests wait for. The result is false when the folder could not be
    // made or either copy fails.
    bool make()
    {
        const QString program =
            QCoreApplication::applicationDirPath() + QStringLiteral("/stand_in_engine.exe");
        return folder_.isValid() && QFile::copy(program, folder_.filePath(QStringLiteral("yt-dlp.exe"))) &&
               QFile::copy(program, folder_.filePath(QStringLiteral("ffmpeg.exe")));
    }
    QString folder() const { return QDir::toNativeSeparators(folder_.path()); }

private:
    // Removed together with this object, which must therefore outlive every driver that has the
    // folder on its PATH.
    QTemporaryDir folder_;
};

// The driver and every process below it, each held from the moment it is seen, so that it can be
// checked after the driver is gone and whatever the ids become.
class Family {
public:
    // Adds whatever runs below the driver at this moment to what is already held. It has to be
    // called repeatedly while the driver lives, because a process that comes and goes between two
    // calls is not seen.
    void look(qint64 driver)
    {
        held_.hold(driver);
        for (const WindowsProcess& process : descendants_of(driver)) {
            if (held_.hold(process.pid))
                names_.insert(process.pid, process.name);
        }
    }
    // Looks only at held processes that still run, so a name noted earlier does not count once its
    // process has ended. Case is ignored, as Windows does for file names.
    bool has(const QString& name) const
    {
        for (const qint64 pid : held_.running()) {
            if (names_.value(pid).compare(name, Qt::CaseInsensitive) == 0)
                return true;
        }
        return false;
    }
    QStringList running() const
    {
        QStringList found;
        // The driver itself is held without a name, which is why the fallback "driver" appears for
        // it. An entry reads like "4120 yt-dlp.exe".
        for (const qint64 pid : held_.running())
            found.append(QString::number(pid) + u' ' + names_.value(pid, QStringLiteral("driver")));
        found.sort();
        return found;
    }

private:
    HeldProcesses held_;
    QHash<qint64, QString> names_;
};

class Driver {
public:
    Driver(const QStringList& arguments, const QString& engine_folder)
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        environment.insert(QStringLiteral("PATH"),
                           engine_folder + u';' + environment.value(QStringLiteral("PATH")));
        process.setProcessEnvironment(environment);
        process.start(QCoreApplication::applicationDirPath() + QStringLiteral("/pellivant_driver.exe"),
                      arguments);
    }
    // A check that fails leaves the test function early, with the driver perhaps still running. It
    // is killed and waited for here, so that it does not run on into the next row.
    ~Driver()
    {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished();
        }
    }

    // New processes are looked for only while the driver runs. Afterwards its id may belong to
    // another process, so the answer comes from those already held.
    QStringList family()
    {
        if (process.state() != QProcess::NotRunning)
            family_.look(process.processId());
        return family_.running();
    }

    bool wait_for_process(const QString& name, int timeout_ms)
    {
        return QTest::qWaitFor(
            [&] {
                // Called for its side effect: each poll takes hold of processes that have appeared
                // since the last one, and has() then searches them.
                family();
                return family_.has(name);
            },
            timeout_ms);
    }

    // Asks the driver, through its standard input, to close its window and returns the
    // milliseconds until it ended. The result is -1 when it is still running after ten seconds,
    // and also when QProcess had already seen it end before the call.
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
    Family family_;
};
#else

// Finds its processes by a mark in their environment. Children inherit the environment, so the
// engine's processes can still be found after the driver has died and they have another parent.
class Driver {
public:
    explicit Driver(const QStringList& arguments)
    {
        // A new id for each driver keeps leftovers of an earlier row, or a second run of the tests
        // at the same time, out of this driver's family.
        marker_ = "PELLIVANT_SHUTDOWN_MARKER=" + QUuid::createUuid().toByteArray(QUuid::WithoutBraces);
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // The id consists of hex digits and hyphens, so the only "=" is the one after the
        // variable's name and the split gives exactly name and value.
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
                // Each entry is a first field, a blank and the process name. Section 1 onwards is
                // all that follows the first blank, so a name with blanks in it is compared whole.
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
        // Ten seconds is only the point at which waiting stops; the callers set their own tighter
        // limit on the time returned.
        if (!process.waitForFinished(10000))
            return -1;
        return timer.elapsed();
    }

    QProcess process;

private:
    QByteArray marker_;
};
#endif

} // namespace

class TestShutdown : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
#ifdef Q_OS_WIN
        QVERIFY(stand_in_.make());
#else
        // The data functions build their links from this server, so it must be up before them. Qt
        // Test runs initTestCase first, and runs none of the tests if it fails.
        QVERIFY(server_.start());
#endif
    }

    void closing_an_idle_window()
    {
#ifdef Q_OS_WIN
        Driver driver({QStringLiteral("open"), QStringLiteral("-1")}, stand_in_.folder());
#else
        Driver driver({QStringLiteral("open"), QStringLiteral("-1")});
#endif
        QVERIFY(driver.process.waitForStarted());
        // Gives the program time to show its window, so that the close meets an idle program and
        // not one that is still starting.
        QTest::qWait(300);
        QVERIFY(driver.close_and_wait() >= 0);
        QCOMPARE(driver.process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(driver.process.exitCode(), 0);
    }

    // Each row pairs a command for the driver with the process that proves the work is under way.
    // The work is made to last far longer than the three seconds allowed for closing, so a program
    // that waited for its engine would fail.
    void closing_during_work_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("busy_process"); // what must be running when the window closes
#ifdef Q_OS_WIN
        QTest::newRow("during a listing")
            << QStringList{QStringLiteral("fetch"), stand_in_link(QStringLiteral("seconds=60")),
                           QStringLiteral("-1")}
            << QStringLiteral("yt-dlp.exe");
        // SLOW_FOLDER is a placeholder: the temporary folder exists only inside the test function,
        // which puts its path in.
        QTest::newRow("during a slow download")
            << QStringList{QStringLiteral("batch"), stand_in_link(QStringLiteral("seconds=60")),
                           QStringLiteral("SLOW_FOLDER"), QStringLiteral("best"), QStringLiteral("-1")}
            << QStringLiteral("yt-dlp.exe");
        QTest::newRow("during the MP3 conversion")
            << QStringList{QStringLiteral("batch"), stand_in_link(QStringLiteral("convert_seconds=3000")),
                           QStringLiteral("SLOW_FOLDER"), QStringLiteral("audio"), QStringLiteral("-1")}
            << QStringLiteral("ffmpeg.exe");
        // The rows below need the local server, which is not started on Windows.
        return;
#endif
        QTest::newRow("during a listing")
            << QStringList{QStringLiteral("fetch"),
                           server_url(QStringLiteral("/slow/clip.mp4?seconds=60&v=youtube.com")),
                           QStringLiteral("-1")}
            << QStringLiteral("yt-dlp");
        // No engine form is given here, and the download is expected in a process named python3,
        // as in the long-lived rows of the other test.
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

    // The close is sent only after the busy process has been seen and, for a batch, something has
    // been written to the folder. Closing earlier could pass without any work having been
    // interrupted.
    void closing_during_work()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, busy_process);
        QTemporaryDir folder;
        arguments.replaceInStrings(QStringLiteral("SLOW_FOLDER"), folder.path());
#ifdef Q_OS_WIN
        Driver driver(arguments, stand_in_.folder());
#else
        Driver driver(arguments);
#endif
        QVERIFY(driver.process.waitForStarted());
        QVERIFY2(driver.wait_for_process(busy_process, 30000), qPrintable(driver.family().join(u',')));
        // A listing writes nothing to the folder, so only a batch can be waited for in this way.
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
        // This must come before the time limit: -1, for a program that did not end, would pass the
        // check for less than 3000.
        QVERIFY2(took >= 0, "the program did not end after its window closed");
        QVERIFY2(took < 3000, qPrintable(QString::number(took)));
        // An exit code of 0 means something only after a normal exit, so both are checked: a crash
        // on the way out must not count as closing.
        QCOMPARE(driver.process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(driver.process.exitCode(), 0);
        // Give a killed tree a moment to be reaped, then nothing of it may remain.
        QTRY_COMPARE_WITH_TIMEOUT(driver.family(), QStringList(), 2000);
    }

    void program_dying_takes_the_engine_along_data()
    {
#ifdef Q_OS_WIN
        // Windows has no signals: a program ends from outside by TerminateProcess, as the Task Manager
        // ends it, and a crash ends it the same way for what it leaves (no code of its own runs).
        QTest::addColumn<QString>("form");
        QTest::addColumn<QString>("quality");
        QTest::addColumn<QString>("busy_process");
        QTest::newRow("ended from outside, one process for a run, downloading")
            << QStringLiteral("one-process") << QStringLiteral("best") << QStringLiteral("yt-dlp.exe");
        QTest::newRow("ended from outside, per-call, downloading")
            << QStringLiteral("per-call") << QStringLiteral("best") << QStringLiteral("yt-dlp.exe");
        QTest::newRow("ended from outside, per-call, making the MP3")
            << QStringLiteral("per-call") << QStringLiteral("audio") << QStringLiteral("ffmpeg.exe");
#else
        // The signal that ends the program, the engine form, the quality, and what must be running.
        QTest::addColumn<int>("signal_number");
        QTest::addColumn<QString>("form");
        QTest::addColumn<QString>("quality");
        QTest::addColumn<QString>("busy_process");
        // SIGKILL can't be caught, so no code of the program runs after it. The other two could be
        // handled, yet the outcome must be the same.
        const QList<std::pair<int, const char*>> signals_{
            {SIGKILL, "SIGKILL"}, {SIGTERM, "SIGTERM"}, {SIGINT, "SIGINT"}};
        // Each engine form with the name its downloading process shows. With three signals, three
        // forms and two kinds of work, the loops make 18 rows.
        const QList<std::pair<QString, QString>> forms{
            {QStringLiteral("long-lived"), QStringLiteral("python3")},
            {QStringLiteral("one-process"), QStringLiteral("yt-dlp")},
            {QStringLiteral("per-call"), QStringLiteral("yt-dlp")}};
        for (const auto& [number, name] : signals_) {
            for (const auto& [form, downloader] : forms) {
                QTest::addRow("%s, %s, downloading", name, qPrintable(form))
                    << number << form << QStringLiteral("best") << downloader;
                // Whatever the form, the conversion runs in ffmpeg, so that is the process to wait
                // for.
                QTest::addRow("%s, %s, making the MP3", name, qPrintable(form))
                    << number << form << QStringLiteral("audio") << QStringLiteral("ffmpeg");
            }
        }
#endif
    }

    void program_dying_takes_the_engine_along()
    {
        // However the program ends, it cannot be trusted to clean up: the engine's group goes with it.
#ifdef Q_OS_WIN
        QFETCH(QString, form);
        QFETCH(QString, quality);
        QFETCH(QString, busy_process);
        // The quality picks the slow part: for audio the conversion is drawn out, otherwise the
        // download.
        const QString link = quality == u"audio" ? stand_in_link(QStringLiteral("convert_seconds=3000"))
                                                 : stand_in_link(QStringLiteral("seconds=60"));
        QTemporaryDir folder;
        Driver driver({QStringLiteral("batch"), link, folder.path(), quality, QStringLiteral("-1"), form},
                      stand_in_.folder());
        QVERIFY(driver.process.waitForStarted());
        QVERIFY2(driver.wait_for_process(busy_process, 30000), qPrintable(driver.family().join(u',')));
        // Wine, like the file system on Linux, takes a name that begins with a dot for a hidden one.
        QVERIFY(QTest::qWaitFor(
            [&] {
                return !QDir(folder.path()).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
            },
            30000));
        // The handle is asked for the right to terminate and nothing more; OpenProcess gives null
        // when it fails.
        HANDLE handle = OpenProcess(PROCESS_TERMINATE, FALSE, DWORD(driver.process.processId()));
        QVERIFY(handle);
        QVERIFY(TerminateProcess(handle, 1));
        CloseHandle(handle);
        // TerminateProcess may return before the process is gone. Once the end has been seen here,
        // family() stops looking below the driver's id and reports only the processes held while
        // it lived.
        QVERIFY(driver.process.waitForFinished(5000));
        QTRY_COMPARE_WITH_TIMEOUT(driver.family(), QStringList(), 3000);
        return;
#else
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
                // Hidden entries must be counted because the work folder's name begins with a dot,
                // and "." and ".." must not be, or the folder would look filled from the start.
                return !QDir(folder.path()).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
            },
            30000));
        ::kill(pid_t(driver.process.processId()), signal_number);
        // Waiting also collects the dead child, which would otherwise stay in the process table.
        // Its exit status is not checked, since it was ended by force.
        QVERIFY(driver.process.waitForFinished(5000));
        // The engine's processes may need a moment to follow, so the family is asked again for up
        // to three seconds until it is empty.
        QTRY_COMPARE_WITH_TIMEOUT(driver.family(), QStringList(), 3000);
#endif
    }

private:
    QString server_url(const QString& path) const
    {
        return server_.url(path);
    }
#ifdef Q_OS_WIN
    // The top-level name "invalid" is reserved and does not resolve, so the link leads to no real
    // site. The query is added as a further parameter: "seconds=60" follows the v parameter after
    // an "&".
    static QString stand_in_link(const QString& query)
    {
        return QStringLiteral("https://stand-in.invalid/watch?v=youtube.com&") + query;
    }
    StandInEngine stand_in_;
#endif

    // Shared by all rows and started once in initTestCase; on Windows it is created but not
    // started.
    LocalServer server_;
};

// The window belongs to the driver's process, so the test itself needs no GUI application.
QTEST_GUILESS_MAIN(TestShutdown)
#include "test_shutdown.moc"
