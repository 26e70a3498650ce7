/*
 * Runs real engine processes and checks how their output is read, how they are grouped and that
 * nothing survives their end. The first cases drive EngineProcess directly with a small fixture
 * program. The later ones go through make_media_engine and download(), and count or kill processes
 * from the progress hook or from a watcher thread while that call blocks. What counts as an engine
 * comes from a fresh process listing compared with the test's own process id, so leftovers of one
 * case would disturb the next; cleanup() ends warm engines after each. Windows and the other
 * platforms have separate helpers with the same names, which lets several cases share their body.
 */
#include "engine/engine.h"
#include "engine/engine_host.h"
#include "engine/engine_process.h"
#include "logic/download_options.h"
#include "support/backports_yt_dlp.h"
#include "support/engine_helper.h"
#include "support/local_server.h"

#include <QDir>
#include <QFile>
#include <QSet>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <atomic>
#include <thread>

#ifdef Q_OS_WIN
#include "support/windows_processes.h"

#include <QCoreApplication>
#include <windows.h>
#else
#include <signal.h>
#include <unistd.h>
#endif

using OptionalLink = std::optional<QString>;
// Qt Test stores data columns by metatype, so addColumn and QFETCH need both types known to that
// system.
Q_DECLARE_METATYPE(EngineForm)
Q_DECLARE_METATYPE(OptionalLink)

namespace {

// Two _data slots share these rows; their cases fetch the column under the name "form".
void add_form_rows()
{
    QTest::addColumn<EngineForm>("form");
    QTest::newRow("long-lived") << EngineForm::LongLived;
    QTest::newRow("one process for a run") << EngineForm::OneProcess;
    QTest::newRow("per-call") << EngineForm::PerCall;
}

#ifndef Q_OS_WIN
// One process as /proc shows it.
struct ProcessEntry {
    qint64 pid = 0;
    qint64 parent = 0;
    // Equals pid for the process that leads the group; engine_children() relies on this.
    qint64 group = 0;
    char state = '?';
    QString name;
};

// Takes a snapshot by reading each numeric folder of /proc. A process can end between the listing
// and the opening of its stat file; the open then fails and the entry is skipped. Zombies are left
// out too, so a killed process counts as gone even before its parent has collected it.
QList<ProcessEntry> live_processes()
{
    QList<ProcessEntry> entries;
    const QStringList names = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& name : names) {
        bool numeric = false;
        const qint64 pid = name.toLongLong(&numeric);
        QFile stat(QStringLiteral("/proc/%1/stat").arg(name));
        if (!numeric || !stat.open(QIODevice::ReadOnly))
            continue;
        // "pid (name) state parent group ...": the name itself may hold spaces and parentheses.
        const QByteArray text = stat.readAll();
        // The first '(' and the last ')' enclose the name whatever it contains. With "42 (a) b) S
        // 1 42", open is 3 and close is 8, the name is the 4 characters "a) b", and the text from
        // close + 2 splits into state "S", parent 1 and group 42.
        const qsizetype open = text.indexOf('('), close = text.lastIndexOf(')');
        const QList<QByteArray> fields = text.mid(close + 2).split(' ');
        // The size test has to stand before fields[0], because splitting a truncated line can give
        // fewer than the three fields used below.
        if (open < 0 || close < open || fields.size() < 3 || fields[0] == "Z")
            continue;
        entries.append({pid, fields[1].toLongLong(), fields[2].toLongLong(), fields[0].at(0),
                        QString::fromUtf8(text.mid(open + 1, close - open - 1))});
    }
    return entries;
}

// A group id stays in use as long as one member lives, even when its leader is dead. An empty list
// therefore means that the whole group has ended, zombies aside.
QList<qint64> group_members(qint64 group)
{
    QList<qint64> members;
    for (const ProcessEntry& entry : live_processes()) {
        if (entry.group == group)
            members.append(entry.pid);
    }
    return members;
}

// The engine processes this test started: its children that lead a process group of their own.
QList<qint64> engine_children()
{
    QList<qint64> engines;
    for (const ProcessEntry& entry : live_processes()) {
        // The parent test leaves out what the engines start themselves, and the group test leaves
        // out children that stayed in the test's own group. A pid returned here can be passed to
        // group_members() as a group id.
        if (entry.parent == ::getpid() && entry.group == entry.pid)
            engines.append(entry.pid);
    }
    return engines;
}

// Empty when no sh is on the PATH; initTestCase() checks for that before a case uses it.
QString shell()
{
    return QStandardPaths::findExecutable(QStringLiteral("sh"));
}

// A process fixture: sh running script.
std::pair<QString, QStringList> fixture(const char*, const QString& script)
{
    // The mode is ignored here and the script is what runs; the Windows fixture does the reverse.
    // Callers pass both, and the two must produce the same output for the shared checks to hold.
    return {shell(), {QStringLiteral("-c"), script}};
}
#else
// No Windows yt-dlp or Python can be had here: the engine cases run on a stand-in for yt-dlp and FFmpeg
// that is itself a Windows program (programs/stand_in_engine.cpp), on the per-call engine.
const char* const no_windows_python =
    "the long-lived engine needs a Python that imports yt_dlp, and no Windows Python can be had here";

// Looked up beside the test program, which needs a running QCoreApplication; the main macro at the
// end creates one.
QString stand_in_program()
{
    return QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("stand_in_engine.exe"));
}

// The stand-in as yt-dlp.exe with ffmpeg.exe beside it, in a folder of its own.
class StandInEngine {
public:
    // Stops at the first failure and returns false. QFile::copy does not replace an existing file,
    // so this can succeed only once per object.
    bool make()
    {
        return folder_.isValid() && QFile::copy(stand_in_program(), yt_dlp()) &&
               QFile::copy(stand_in_program(), folder_.filePath(QStringLiteral("ffmpeg.exe")));
    }
    QString yt_dlp() const { return folder_.filePath(QStringLiteral("yt-dlp.exe")); }

private:
    // Deletes the folder with both programs when the object goes, so the object has to outlive the
    // engines started from it.
    QTemporaryDir folder_;
};

// The query goes after an existing parameter, so callers pass "name=value" pairs joined by '&'
// without a leading one. The .invalid domain is reserved and never resolves to a real host.
QString stand_in_link(const QString& query)
{
    return QStringLiteral("https://stand-in.invalid/watch?v=youtube.com&") + query;
}

// The engine processes this test started: its own children.
QList<qint64> engine_children()
{
    QList<qint64> engines;
    for (const WindowsProcess& process : windows_processes()) {
        // No process groups are compared here: a direct child counts as an engine, while deeper
        // processes such as ffmpeg.exe do not.
        if (process.parent == qint64(GetCurrentProcessId()) && process.pid != qint64(GetCurrentProcessId()))
            engines.append(process.pid);
    }
    return engines;
}

// A process fixture: the stand-in in one of its plain modes.
std::pair<QString, QStringList> fixture(const char* mode, const QString&)
{
    return {stand_in_program(), {QString::fromLatin1(mode)}};
}
#endif

} // namespace

// How engine processes are read, grouped and ended, alone and inside the engines.
class EngineProcessTest : public QObject {
    Q_OBJECT

private slots:
    // Every case starts without a warm engine, so that it sees only the processes it started.
    void cleanup() { EngineHost::end_all(EngineHost::Afterwards::Reopened); }
    void initTestCase();
    void reads_lines_across_pieces();
    void keeps_the_end_of_a_long_error_output();
    void ending_a_group_ends_its_grandchildren_data();
    void ending_a_group_ends_its_grandchildren();
    void long_lived_engine_serves_a_batch_with_one_process();
    void one_process_serves_a_run_until_something_changes_data();
    void one_process_serves_a_run_until_something_changes();
    void link_absent_or_empty_starts_nothing_data();
    void link_absent_or_empty_starts_nothing();
    void engine_killed_mid_video_fails_and_next_video_works_data() { add_form_rows(); }
    void engine_killed_mid_video_fails_and_next_video_works();
    void kill_all_during_conversion_leaves_no_process_data() { add_form_rows(); }
    void kill_all_during_conversion_leaves_no_process();

private:
    // Started in initTestCase() on the platforms other than Windows only; the Windows cases use
    // stand_in_link() instead.
    LocalServer server_;
#ifdef Q_OS_WIN
    StandInEngine stand_in_;
#endif
};

// When a check fails here, Qt Test runs none of the cases, so they can take the fixtures as
// present.
void EngineProcessTest::initTestCase()
{
#ifdef Q_OS_WIN
    QVERIFY2(stand_in_.make(), "the stand-in engine is needed for the process fixtures");
#else
    QVERIFY2(!shell().isEmpty(), "sh is needed for the process fixtures");
    QVERIFY2(!find_yt_dlp().isEmpty(), "yt-dlp is needed for the end-to-end cases");
    QVERIFY2(server_.start(), qPrintable(server_.error()));
#endif
}

// The word "two" arrives in two pieces 0.3 seconds apart, one line ends in "\r\n" and the last has
// no line end at all. The expected list shows that pieces are joined, the carriage return is
// dropped and an unfinished last line is still delivered.
void EngineProcessTest::reads_lines_across_pieces()
{
    EngineProcess process;
    const auto [program, arguments] =
        fixture("lines", QStringLiteral(R"(printf 'one\ntw'; sleep 0.3; printf 'o\r\nthree')"));
    QVERIFY(process.start(program, arguments, QDir::tempPath()));
    QList<QByteArray> lines;
    for (bool more = true; more;) {
        more = process.wait_for_output(1000);
        // Lines are taken after the final wait as well, the one that returned false. Leaving the
        // loop before this step would lose what came with the end of the output, here "three".
        lines += process.take_lines();
    }
    QCOMPARE(lines, (QList<QByteArray>{"one", "two", "three"}));
    QVERIFY(process.succeeded());
}

// The child writes its noise to standard error, a single "out" to standard output, and leaves with
// code 3. This checks in one run that the streams stay apart, that the newest error text is kept
// and that the exit code is reported.
void EngineProcessTest::keeps_the_end_of_a_long_error_output()
{
    EngineProcess process;
    // Far more than a pipe holds, so the child blocks for good unless standard error is drained.
    const QString script = QStringLiteral(
        R"(i=0; while [ $i -lt 4000 ]; do echo "noise line $i ....................................................." >&2; i=$((i+1)); done; echo 'ERROR: the last word' >&2; echo out; exit 3)");
    const auto [program, arguments] = fixture("noise", script);
    QVERIFY(process.start(program, arguments, QDir::tempPath()));
    QList<QByteArray> lines;
    for (bool more = true; more;) {
        more = process.wait_for_output(1000);
        lines += process.take_lines();
    }
    QCOMPARE(lines, QList<QByteArray>{"out"});
    // Trimmed because echo ends the line with a newline, which would defeat endsWith.
    QVERIFY(process.error_output().trimmed().endsWith("ERROR: the last word"));
    QVERIFY(process.error_output().size() < 300 * 1000);
    QVERIFY(!process.succeeded());
    QCOMPARE(process.exit_description(), QStringLiteral("exit code 3"));
}

// The first row ends the group through the process object, the second through the function that
// takes no process and has to find it by itself.
void EngineProcessTest::ending_a_group_ends_its_grandchildren_data()
{
    QTest::addColumn<bool>("kill_all");
    QTest::newRow("its own group") << false;
    QTest::newRow("every engine") << true;
}

void EngineProcessTest::ending_a_group_ends_its_grandchildren()
{
    QFETCH(bool, kill_all);
    EngineProcess process;
#ifdef Q_OS_WIN
    // Two children that sleep, each printing its process id; the job holds them, and ending it ends them.
    QVERIFY(process.start(stand_in_program(), {QStringLiteral("tree")}, QDir::tempPath()));
    // Filled while the processes still run, so that their end can be watched afterwards.
    HeldProcesses family;
    QVERIFY(family.hold(process.process().processId()));
    QList<QByteArray> lines;
    // Each pass waits up to 100 ms and adds to lines, since the two ids need not arrive together.
    // After 10 seconds without both, the case fails.
    QVERIFY(QTest::qWaitFor(
        [&] {
            process.wait_for_output(100);
            lines += process.take_lines();
            return lines.size() == 2;
        },
        10000));
    for (const QByteArray& line : lines)
        QVERIFY2(family.hold(line.toLongLong()), line.constData());
    // The started program and its two children; without this count the later check for an empty
    // list could pass with a process that was never held.
    QCOMPARE(family.running().size(), 3);
    if (kill_all)
        kill_all_engine_processes();
    else
        process.kill_group();
    QTRY_VERIFY_WITH_TIMEOUT(family.running().isEmpty(), 5000);
#else
    // The shell waits for both sleeps, and 300 seconds is far beyond the 5 second limit below, so
    // the group cannot empty by running out on its own.
    QVERIFY(process.start(shell(), {QStringLiteral("-c"), QStringLiteral("sleep 300 & sleep 300 & wait")},
                          QDir::tempPath()));
    // Read while the process runs, because the same number is needed after the group has been
    // ended.
    const qint64 group = process.group();
    // The shell, its two children, and the guard that ends the group if the program dies.
    QTRY_COMPARE(group_members(group).size(), 4);
    QVERIFY(group_members(group).contains(group));
    if (kill_all)
        kill_all_engine_processes();
    else
        process.kill_group();
    // Signals take effect a little later than the call that sends them, so the check is repeated
    // instead of made once.
    QTRY_VERIFY_WITH_TIMEOUT(group_members(group).isEmpty(), 5000);
#endif
}

void EngineProcessTest::long_lived_engine_serves_a_batch_with_one_process()
{
#ifdef Q_OS_WIN
    QSKIP(no_windows_python);
#else
    QTemporaryDir folder;
    // A set, because the hook can run many times per video. One entry after three downloads means
    // that the same process served them all; no entry would mean the hook never saw an engine.
    QSet<qint64> engines_seen;
    auto engine = make_media_engine(EngineForm::LongLived, find_yt_dlp(), engine_helper_script());
    for (int n = 1; n <= 3; ++n) {
        auto request = make_download_request(QStringLiteral("best"), folder.filePath(QString::number(n)),
                                             [&engines_seen](const QJsonObject&) {
                                                 for (const qint64 pid : engine_children())
                                                     engines_seen.insert(pid);
                                             });
        // The changing n makes three different links, and each video has its own folder, so no
        // download can be satisfied by the file of an earlier one.
        const Result<void> outcome =
            engine->download(server_.url(QStringLiteral("/clip.mp4?v=youtube.com&n=%1").arg(n)), request);
        QVERIFY2(outcome.has_value(), qPrintable(outcome.error()));
    }
    QCOMPARE(engines_seen.size(), 1);
    const qint64 helper = *engines_seen.cbegin();
    // The engine stays warm for the next batch and listing, and goes when the program ends it.
    engine.reset();
    QVERIFY(!group_members(helper).isEmpty());
    EngineHost::end_all(EngineHost::Afterwards::Reopened);
    QTRY_VERIFY_WITH_TIMEOUT(group_members(helper).isEmpty(), 5000);
#endif
}

void EngineProcessTest::one_process_serves_a_run_until_something_changes_data()
{
    QTest::addColumn<bool>("newer_engine");
    QTest::newRow("yt-dlp") << false;
#ifndef Q_OS_WIN
    QTest::newRow("newer yt-dlp") << true;
#endif
}

// Feeds six videos to one engine, announcing the remaining links before each download, and counts
// the distinct processes seen so far. A change of folder or a link too long for a run has to show
// up as one more process. A seventh video then checks what is left when the engine goes while a
// further one is under way.
void EngineProcessTest::one_process_serves_a_run_until_something_changes()
{
    QFETCH(bool, newer_engine);
    if (newer_engine)
        REQUIRE_BACKPORTS_YT_DLP();
    QTemporaryDir base;
    const QString folder = base.filePath(QStringLiteral("videos"));
    const QString other_folder = base.filePath(QStringLiteral("other"));
#ifdef Q_OS_WIN
    const QString yt_dlp = stand_in_.yt_dlp();
    // Each takes a second, so that its process is seen while it reports.
    const auto link = [](const QString& title) {
        return stand_in_link(QStringLiteral("seconds=1&title=") + title);
    };
    // At 30 seconds it is still unfinished when the short seventh video is done, which is the
    // state the last part needs.
    const QString slow = stand_in_link(QStringLiteral("title=Slow&seconds=30"));
#else
    const QString yt_dlp = newer_engine ? backports_yt_dlp() : find_yt_dlp();
    const auto link = [this](const QString& title) {
        return server_.url(QStringLiteral("/v/%1.mp4?v=youtube.com").arg(title));
    };
    const QString slow = server_.url(QStringLiteral("/slow/Slow.mp4?seconds=30&v=youtube.com"));
#endif
    // Six videos: four in one folder, one in another, and one whose link is too long for a run.
    const QString long_link = link(QStringLiteral("Six")) + QStringLiteral("&pad=") + QString(2100, u'x');
    // The order matters, as the expected process counts are tied to the position of each video.
    const QList<std::pair<QString, QString>> videos{
        {link(QStringLiteral("One")), folder},        {link(QStringLiteral("Two")), folder},
        {link(QStringLiteral("Three")), folder},      {link(QStringLiteral("Four")), folder},
        {link(QStringLiteral("Five")), other_folder}, {long_link, other_folder}};
    auto engine = make_media_engine(EngineForm::OneProcess, yt_dlp, engine_helper_script());
    // Holds each process id once, across all six videos. The expected size is 2 while i is 0 to 3,
    // then i - 1: 3 for the fifth video (i = 4) and 4 for the sixth (i = 5).
    QList<qint64> engines;
    for (qsizetype i = 0; i < videos.size(); ++i) {
        const auto request =
            make_download_request(QStringLiteral("best"), videos[i].second, [&engines](const QJsonObject&) {
                for (const qint64 pid : engine_children()) {
                    if (!engines.contains(pid))
                        engines.append(pid);
                }
            });
        // The links after the current one, in order: five for the first video and none for the
        // last.
        QList<std::optional<QString>> later;
        for (qsizetype j = i + 1; j < videos.size(); ++j)
            later.append(videos[j].first);
        // Comes before download() and with the same request, so that the engine knows what follows
        // when it starts the current video.
        engine->look_ahead(UpcomingLinks::of(later), request);
        const Result<void> outcome = engine->download(videos[i].first, request);
        QVERIFY2(outcome.has_value(), qPrintable(outcome.error()));
        // Two processes take turns at the first four; the fifth starts a run of its own in its folder,
        // and the sixth gets a process of its own.
        QCOMPARE(engines.size(), i < 4 ? 2 : i - 1);
    }
    // Hidden entries and folders are included so that leftover partial files or work folders would
    // make the comparison fail.
    const QDir::Filters everything = QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot;
    QCOMPARE(QDir(folder).entryList(everything, QDir::Name),
             (QStringList{QStringLiteral("Four.mp4"), QStringLiteral("One.mp4"), QStringLiteral("Three.mp4"),
                          QStringLiteral("Two.mp4")}));

    // The batch ends while the run has begun its next video: nothing of it stays, nor any process.
    const auto request = make_download_request(QStringLiteral("best"), other_folder, {});
    engine->look_ahead(UpcomingLinks::of({slow}), request);
    const Result<void> seven = engine->download(link(QStringLiteral("Seven")), request);
    QVERIFY2(seven.has_value(), qPrintable(seven.error()));
    // Destroying the engine is what ends the run, so it comes before the checks. These are made
    // once, without a retry: the process and its partial files must be gone when the destructor
    // returns.
    engine.reset();
    QVERIFY(engine_children().isEmpty());
    QCOMPARE(
        QDir(other_folder).entryList(everything, QDir::Name),
        (QStringList{QStringLiteral("Five.mp4"), QStringLiteral("Seven.mp4"), QStringLiteral("Six.mp4")}));
}

void EngineProcessTest::link_absent_or_empty_starts_nothing_data()
{
    QTest::addColumn<EngineForm>("form");
    QTest::addColumn<OptionalLink>("url");
    // The first pair is written with its type so that the type of the whole list can be deduced;
    // the other two take it over. Three forms with three links each give nine rows.
    for (const auto& [name, form] : {std::pair{"long-lived", EngineForm::LongLived},
                                     {"one process for a run", EngineForm::OneProcess},
                                     {"per-call", EngineForm::PerCall}}) {
        QTest::addRow("%s, absent", name) << form << OptionalLink();
        // An optional that holds a null string, which differs from the row above, where the
        // optional holds nothing.
        QTest::addRow("%s, empty", name) << form << OptionalLink(QString());
        QTest::addRow("%s, blank", name) << form << OptionalLink(QStringLiteral("  "));
    }
}

void EngineProcessTest::link_absent_or_empty_starts_nothing()
{
    QFETCH(EngineForm, form);
    QFETCH(OptionalLink, url);
    QTemporaryDir base;
    // Only named, not created, so its existence after the call would show that the engine had
    // begun work.
    const QString folder = base.filePath(QStringLiteral("never"));
#ifdef Q_OS_WIN
    auto engine = make_media_engine(form, stand_in_.yt_dlp(), engine_helper_script());
#else
    auto engine = make_media_engine(form, find_yt_dlp(), engine_helper_script());
#endif
    const Result<void> outcome =
        engine->download(url, make_download_request(QStringLiteral("best"), folder, {}));
    QVERIFY(!outcome.has_value());
    // The message has to mention the link, so that a failure for another cause, such as a missing
    // program, does not pass for the expected one.
    QVERIFY2(outcome.error().contains(u"link"), qPrintable(outcome.error()));
    QVERIFY(engine_children().isEmpty());
    QVERIFY(!QFileInfo::exists(folder));
}

// The kill happens inside the progress hook, when the engine has started and is reporting on a
// video. The same engine object is then used again and has to recover with a new process.
void EngineProcessTest::engine_killed_mid_video_fails_and_next_video_works()
{
    QFETCH(EngineForm, form);
    QTemporaryDir folder;
#ifdef Q_OS_WIN
    // Ended from outside as the Task Manager ends a program: TerminateProcess with exit code 1.
    if (form == EngineForm::LongLived)
        QSKIP(no_windows_python);
    auto engine = make_media_engine(form, stand_in_.yt_dlp(), engine_helper_script());
    qint64 killed = 0;
    auto request =
        make_download_request(QStringLiteral("best"), folder.path(), [&killed](const QJsonObject&) {
            const QList<qint64> engines = engine_children();
            // Zero means that nothing was killed yet, so later reports do not kill a second
            // process. With more or fewer than one engine the hook waits for a later report, as it
            // could not tell which one to end.
            if (killed == 0 && engines.size() == 1) {
                killed = engines.first();
                if (HANDLE handle = OpenProcess(PROCESS_TERMINATE, FALSE, DWORD(killed))) {
                    TerminateProcess(handle, 1);
                    CloseHandle(handle);
                }
            }
        });
    const Result<void> failed = engine->download(stand_in_link(QStringLiteral("seconds=20")), request);
    QVERIFY(killed != 0);
    QVERIFY(!failed.has_value());
    // The code given to TerminateProcess has to reach the error text.
    QVERIFY2(failed.error().contains(u"exit code 1"), qPrintable(failed.error()));
    qint64 next_engine = 0;
    // The request is reused but its hook replaced; this one only notes which process serves the
    // second video.
    request.progress_hook = [&next_engine](const QJsonObject&) {
        if (const QList<qint64> engines = engine_children(); engines.size() == 1)
            next_engine = engines.first();
    };
    // Long enough for its process to be seen while it reports.
    const Result<void> next = engine->download(stand_in_link(QStringLiteral("n=after&seconds=1")), request);
    QVERIFY2(next.has_value(), qPrintable(next.error()));
    QVERIFY(QFileInfo::exists(folder.filePath(QStringLiteral("clip.mp4"))));
    QVERIFY(next_engine != 0 && next_engine != killed);
#else
    auto engine = make_media_engine(form, find_yt_dlp(), engine_helper_script());
    qint64 killed = 0;
    auto request =
        make_download_request(QStringLiteral("best"), folder.path(), [&killed](const QJsonObject&) {
            const QList<qint64> engines = engine_children();
            // Kills at most once, and only when a single engine is seen, so the target is certain.
            if (killed == 0 && engines.size() == 1) {
                killed = engines.first();
                ::kill(pid_t(killed), SIGKILL);
            }
        });
    const Result<void> failed =
        engine->download(server_.url(QStringLiteral("/slow/clip.mp4?v=youtube.com")), request);
    QVERIFY(killed != 0);
    QVERIFY(!failed.has_value());
    // SIGKILL cannot be caught, so the engine has no chance to report an error itself; the message
    // has to come from how the process ended.
    QVERIFY2(failed.error().contains(u"stopped unexpectedly") && failed.error().contains(u"signal 9"),
             qPrintable(failed.error()));

    qint64 next_engine = 0;
    request.progress_hook = [&next_engine](const QJsonObject&) {
        if (const QList<qint64> engines = engine_children(); engines.size() == 1)
            next_engine = engines.first();
    };
    const Result<void> next =
        engine->download(server_.url(QStringLiteral("/clip.mp4?v=youtube.com&n=after")), request);
    QVERIFY2(next.has_value(), qPrintable(next.error()));
    QVERIFY(QFileInfo::exists(folder.filePath(QStringLiteral("clip.mp4"))));
    // A different, non-zero id shows that the second video was served by a fresh process and that
    // its hook did see it.
    QVERIFY(next_engine != 0 && next_engine != killed);
#endif
}

void EngineProcessTest::kill_all_during_conversion_leaves_no_process()
{
    QFETCH(EngineForm, form);
    QTemporaryDir folder;
#ifdef Q_OS_WIN
    if (form == EngineForm::LongLived)
        QSKIP(no_windows_python);
    HeldProcesses family;
    // Shared by two threads, hence atomic. It lets the watcher leave its loop when the download
    // ends before a conversion was seen.
    std::atomic<bool> download_over{false};
    // Watches from outside the blocked download call, as the window's closing would.
    std::thread watcher([&family, &download_over] {
        while (!download_over) {
            for (const qint64 engine : engine_children()) {
                const QList<WindowsProcess> below = descendants_of(engine);
                const bool converting =
                    std::any_of(below.cbegin(), below.cend(), [](const WindowsProcess& process) {
                        return process.name.compare(u"ffmpeg.exe", Qt::CaseInsensitive) == 0;
                    });
                if (converting) {
                    // The engine and everything below it are held before the kill, since the
                    // family can no longer be gathered from a listing once it has ended.
                    family.hold(engine);
                    for (const WindowsProcess& process : below)
                        family.hold(process.pid);
                    kill_all_engine_processes();
                    return;
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    });
    auto engine = make_media_engine(form, stand_in_.yt_dlp(), engine_helper_script());
    // The conversion would take 1200 seconds, so the call can return early only through a failure
    // or the watcher's kill.
    const Result<void> outcome =
        engine->download(stand_in_link(QStringLiteral("convert_seconds=1200")),
                         make_download_request(QStringLiteral("audio"), folder.path(), {}));
    // Set before the join, or a watcher that never saw a conversion would loop for ever. The join
    // in turn precedes the checks, because a failing check returns at once and destroying an
    // unjoined thread ends the program.
    download_over = true;
    watcher.join();
    // At least the engine and one process below it; a smaller family means the watcher never acted
    // and the checks below would prove nothing.
    QVERIFY2(family.size() >= 2, "ffmpeg.exe was never seen below the engine");
    QVERIFY(!outcome.has_value());
    QVERIFY2(outcome.error().contains(u"stopped unexpectedly (status 0xC000013A)"),
             qPrintable(outcome.error()));
    QTRY_VERIFY_WITH_TIMEOUT(family.running().isEmpty(), 5000);
#else
    // Stays 0 until the watcher has found a conversion, which tells a real kill apart from a
    // download that failed for another reason.
    std::atomic<qint64> group{0};
    std::atomic<bool> download_over{false};
    // Watches from outside the blocked download call, as the window's closing would.
    std::thread watcher([&group, &download_over] {
        while (!download_over) {
            // One listing serves the search for FFmpeg, while engine_children() makes its own a
            // moment later. A process that appears between the two is found on the next pass, 10
            // ms on.
            const QList<ProcessEntry> processes = live_processes();
            for (const qint64 engine : engine_children()) {
                const bool converting =
                    std::any_of(processes.cbegin(), processes.cend(), [engine](const ProcessEntry& entry) {
                        // Matching by group finds FFmpeg however deep below the engine it was
                        // started.
                        return entry.group == engine && entry.name == u"ffmpeg";
                    });
                if (converting) {
                    // Stored before the kill, because the blocked download may return as soon as
                    // the engine dies.
                    group = engine;
                    kill_all_engine_processes();
                    return;
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    });
    auto engine = make_media_engine(form, find_yt_dlp(), engine_helper_script());
    const Result<void> outcome =
        engine->download(server_.url(QStringLiteral("/long.wav?seconds=1200&v=youtube.com")),
                         make_download_request(QStringLiteral("audio"), folder.path(), {}));
    // The flag, the join and the checks must keep this order: the flag releases a watcher that is
    // still looking, and the join makes its result final before group is read.
    download_over = true;
    watcher.join();
    QVERIFY2(group != 0, "FFmpeg was never seen in the engine's process group");
    QVERIFY(!outcome.has_value());
    QVERIFY2(outcome.error().contains(u"stopped unexpectedly"), qPrintable(outcome.error()));
    QTRY_VERIFY_WITH_TIMEOUT(group_members(group).isEmpty(), 5000);
#endif
}

// Creates a QCoreApplication without a GUI. The moc file is included below it because the test
// class, with its Q_OBJECT macro, is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(EngineProcessTest)
#include "test_engine_process.moc"
