// What the warm helper does wrong, and what a caller sees: every call returns within a bound and says
// why, and the next call works where it can. A scripted stand-in runs the real helper with a fake
// yt_dlp that misbehaves on cue; the end-to-end rows kill the real helper, or the yt-dlp run for one
// video, in the middle of a batch.
#include "engine/engine.h"
#include "engine/engine_host.h"
#include "engine/long_lived_engine.h"
#include "engine/program_facts.h"
#include "logic/download_options.h"
#include "support/console_capture.h"
#include "support/engine_helper.h"
#include "support/engine_processes.h"
#include "support/local_server.h"
#include "support/modal_catcher.h"
#include "support/test_files.h"
#include "support/window_recorder.h"
#include "window/youtube_downloader.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QMainWindow>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <signal.h>
#include <thread>
#include <unistd.h>

Q_DECLARE_METATYPE(EngineForm)

namespace {

// The real helper, with its yt_dlp replaced by a fake that misbehaves as STANDIN_FAULT says, on the
// requests (or helper starts, for a late hello) that STANDIN_ON numbers, counted across restarts.
constexpr char stand_in[] = R"(import importlib.util, json, os, signal, sys, time, types, urllib.parse
spec = importlib.util.spec_from_file_location('pellivant_engine', REAL_HELPER)
engine = importlib.util.module_from_spec(spec)
spec.loader.exec_module(engine)
fault = os.environ.get('STANDIN_FAULT', '')
on = {int(n) for n in os.environ.get('STANDIN_ON', '').split(',') if n}
state = os.environ['STANDIN_STATE']

def count(name):
    path = os.path.join(state, name)
    n = int(open(path).read()) + 1 if os.path.exists(path) else 1
    with open(path, 'w') as f:
        f.write(str(n))
    return n

def query(url, name, default):
    return urllib.parse.parse_qs(urllib.parse.urlsplit(url).query).get(name, [default])[0]

class FakeYoutubeDL:
    def __init__(self, params=None, auto_init=True):
        self.params = params or {}
    def __enter__(self):
        return self
    def __exit__(self, *args):
        return False
    def to_stdout(self, message, *args, **kwargs):
        pass
    def extract_info(self, url, download=False, process=False):
        if url.startswith('file:'):
            raise ValueError('Unsupported URL')  # the helper's warm-up looks at a page of its own
        kind = 'run' if self.params.get('progress_hooks') else 'look-ahead'
        with open(os.path.join(state, 'extractions'), 'a') as log:
            log.write('%s %s\n' % (kind, url))
        time.sleep(int(query(url, 'extract_ms', '0')) / 1000)
        if count('requests') in on:
            if fault == 'die':
                os.kill(os.getpid(), signal.SIGKILL)
            if fault == 'garbage':
                engine.protocol_out.write('not json\n')
                engine.protocol_out.flush()
                time.sleep(3600)
            if fault == 'close':
                # The pipe closes, and what the helper writes from now on goes nowhere.
                os.dup2(os.open(os.devnull, os.O_WRONLY), engine.protocol_out.fileno())
                time.sleep(3600)
            if fault == 'exit':
                raise SystemExit(3)
            if fault == 'hang':
                time.sleep(3600)
        return {'id': url, 'title': query(url, 'title', 'Video'), 'webpage_url': url}
    def process_ie_result(self, info, download=True):
        for hook in self.params.get('progress_hooks', []):
            hook({'status': 'downloading', '_percent_str': '50%'})
            hook({'status': 'finished'})
        name = self.params['outtmpl'].replace('%(title,id).200B', info['title']).replace('%(ext)s', 'mp4')
        # Saved where the template says, inside the folder the run entered, as yt-dlp would.
        if os.path.dirname(name):
            os.makedirs(os.path.dirname(name), exist_ok=True)
        with open(name, 'wb') as saved:
            saved.write(info['webpage_url'].encode())
        self.to_stdout('[pellivant-file]' + json.dumps({'filepath': name, 'webpage_url': info['webpage_url']}))
        return info

def parse_options(args):
    return types.SimpleNamespace(ydl_opts={'outtmpl': args[args.index('-o') + 1]}, urls=[args[-1]])

def load(launcher):
    starts = count('starts')
    if fault == 'no_hello':
        time.sleep(3600)
    if fault == 'late_hello' and starts in on:
        time.sleep(4)
    return types.SimpleNamespace(YoutubeDL=FakeYoutubeDL, parse_options=parse_options), '2001.01.01'

engine.load_yt_dlp = load
engine.main()
)";

constexpr char fake_launcher[] = "#!/usr/bin/python3\nimport sys\nif '--version' in sys.argv:\n"
                                 "    print('2001.01.01')\n";

} // namespace

// Qt Test runs init() and cleanup() around each data row, not just around each test method, so
// every row starts with empty counters and default limits. The helper script, the launcher and the
// server are made once and shared.
class EngineFaultsTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY2(server_.start(), qPrintable(server_.error()));
        QVERIFY(root_.isValid());
        helper_ = root_.filePath(QStringLiteral("stand_in.py"));
        QByteArray text = stand_in;
        // The placeholder stands bare in the Python text, so the quotes put in here are what makes
        // the path a string literal.
        text.replace("REAL_HELPER", '\'' + QFile::encodeName(engine_helper_script()) + '\'');
        write_program(helper_, text);
        launcher_ = root_.filePath(QStringLiteral("yt-dlp"));
        write_program(launcher_, fake_launcher);
    }

    void init()
    {
        // emplace() destroys the previous folder, and its files with it, before making a new one.
        // The counters therefore begin at 1 in each row, which the request numbers in STANDIN_ON
        // rely on.
        QVERIFY(state_.emplace().isValid());
        qputenv("STANDIN_STATE", QFile::encodeName(state_->path()));
    }

    void cleanup()
    {
        // A plain end_all() stays in force for the rest of the process, as one test here shows.
        // Reopened lifts that, so later tests can start helpers again.
        EngineHost::end_all(EngineHost::Afterwards::Reopened);
        // The limits are process-wide. Left at the 1 or 2 seconds some tests set, they would also
        // bind the later rows that run the real yt-dlp.
        EngineHost::set_hello_time_limit(std::chrono::seconds(60));
        EngineHost::set_answer_time_limit(std::chrono::seconds(30));
        set_probe_time_limit(default_probe_time_limit);
        qunsetenv("STANDIN_FAULT");
        qunsetenv("STANDIN_ON");
        // Nothing of the stand-in outlives its host.
        QTRY_VERIFY_WITH_TIMEOUT(processes_running(QFile::encodeName(helper_)).isEmpty(), 5000);
    }

    // Each row pairs a fault with one expected outcome per call and the number of helper starts in
    // total. With one request per call, the numbers in "on" are also call numbers counted from 1,
    // while "outcomes" is indexed from 0.
    void every_call_returns_and_says_why_data()
    {
        QTest::addColumn<QByteArray>("fault");
        QTest::addColumn<QByteArray>("on");
        // Per call: "ok", or a text its failure holds.
        QTest::addColumn<QStringList>("outcomes");
        QTest::addColumn<int>("starts");
        const QString ok = QStringLiteral("ok");
        const QString killed = QStringLiteral("Pellivant's yt-dlp helper stopped unexpectedly (signal 9)");
        // The 2 in this text comes from the hello limit the test sets; change both together.
        const QString no_hello = QStringLiteral("Pellivant's yt-dlp helper did not start within 2 seconds");
        // Request 1 succeeds, request 2 kills its helper, and call 3 gets a fresh one. The count
        // file has reached 3 by then, which is not in "on", so that call succeeds: two starts for
        // three calls.
        QTest::newRow("dies on request 2")
            << QByteArray("die") << QByteArray("2") << QStringList{ok, killed, ok} << 2;
        QTest::newRow("dies twice in one run")
            << QByteArray("die") << QByteArray("2,4") << QStringList{ok, killed, ok, killed, ok} << 3;
        // Three deaths in a row must not make the engine give up: the fourth call still starts a
        // fourth helper and succeeds.
        QTest::newRow("dies three times in a row")
            << QByteArray("die") << QByteArray("1,2,3") << QStringList{killed, killed, killed, ok} << 4;
        // This fault ignores "on" and strikes at each start, so both calls wait out the limit and
        // each accounts for one start.
        QTest::newRow("never says hello")
            << QByteArray("no_hello") << QByteArray() << QStringList{no_hello, no_hello} << 2;
        // Here "on" numbers starts, not requests. The first helper sleeps 4 seconds against a
        // limit of 2 and is given up; the second reads start number 2 and greets at once.
        QTest::newRow("says hello after the limit")
            << QByteArray("late_hello") << QByteArray("1") << QStringList{no_hello, ok} << 2;
        QTest::newRow("writes a garbage line")
            << QByteArray("garbage") << QByteArray("1")
            << QStringList{QStringLiteral("helper wrote a line that is not an answer: not json"), ok} << 2;
        // Putting the null device over the output descriptor gives the caller an end of file while
        // the process is still alive. The second start shows that such a helper is replaced, not
        // reused.
        QTest::newRow("its output closes and it lives on")
            << QByteArray("close") << QByteArray("1")
            << QStringList{QStringLiteral("Pellivant's yt-dlp helper stopped answering"), ok} << 2;
        // The same helper goes on serving.
        QTest::newRow("SystemExit in a request thread")
            << QByteArray("exit") << QByteArray("1") << QStringList{QStringLiteral("SystemExit: 3"), ok} << 1;
    }

    void every_call_returns_and_says_why()
    {
        QFETCH(QByteArray, fault);
        QFETCH(QByteArray, on);
        QFETCH(QStringList, outcomes);
        QFETCH(int, starts);
        // Set before the engine is made, since a helper sees only the environment it was started
        // with.
        qputenv("STANDIN_FAULT", fault);
        qputenv("STANDIN_ON", on);
        // Short limits keep the rows that have to wait well inside the ten seconds allowed per
        // call below.
        EngineHost::set_hello_time_limit(std::chrono::seconds(2));
        EngineHost::set_answer_time_limit(std::chrono::seconds(1));
        QTemporaryDir folder;
        const auto engine = make_media_engine(EngineForm::LongLived, launcher_, helper_);
        // One engine serves all calls of a row, so a call after a failure proves that the same
        // object recovers. Each call has its own title, which keeps a file saved by an earlier
        // call from taking its name.
        for (qsizetype call = 0; call < outcomes.size(); ++call) {
            QElapsedTimer timer;
            timer.start();
            const Result<void> outcome =
                engine->download(QStringLiteral("http://127.0.0.1:9/v?title=Video%1").arg(call),
                                 make_download_request(QStringLiteral("best"), folder.path(), {}));
            QVERIFY2(timer.elapsed() < 10000,
                     qPrintable(QStringLiteral("call %1 took %2 ms").arg(call).arg(timer.elapsed())));
            if (outcomes[call] == u"ok") {
                QVERIFY2(outcome.has_value(),
                         qPrintable(QStringLiteral("call %1: %2").arg(call).arg(outcome.error())));
            } else {
                QVERIFY2(!outcome.has_value() && outcome.error().contains(outcomes[call]),
                         qPrintable(QStringLiteral("call %1: %2").arg(call).arg(outcome.error())));
                // The failure text has to speak of the yt-dlp helper; the internal word "engine",
                // in lower case, must not show up in it.
                QVERIFY(!outcome.error().contains(u"engine"));
            }
        }
        QFile started(QDir(state_->path()).filePath(QStringLiteral("starts")));
        QVERIFY(started.open(QIODevice::ReadOnly));
        QCOMPARE(started.readAll().toInt(), starts);
    }

    // Ends the helpers from one thread while another waits in a download that would otherwise hang
    // for an hour, then tries once more with a new engine.
    void ending_the_helpers_ends_every_waiting_call_and_stays_in_force()
    {
        qputenv("STANDIN_FAULT", "hang");
        qputenv("STANDIN_ON", "1");
        QTemporaryDir folder;
        Result<void> outcome;
        // The call blocks, so it needs its own thread. That thread writes outcome, which may be
        // read only after join().
        std::thread batch([&] {
            outcome = make_media_engine(EngineForm::LongLived, launcher_, helper_)
                          ->download(QStringLiteral("http://127.0.0.1:9/v"),
                                     make_download_request(QStringLiteral("best"), folder.path(), {}));
        });
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(QDir(state_->path()).filePath(QStringLiteral("requests"))),
                                 10000);
        QElapsedTimer timer;
        timer.start();
        EngineHost::end_all();
        batch.join();
        QVERIFY(timer.elapsed() < 5000);
        QVERIFY2(!outcome.has_value() && outcome.error().contains(u"Pellivant's yt-dlp helper was ended"),
                 qPrintable(outcome.error()));
        // A worker that comes later starts nothing.
        const Result<void> later =
            make_media_engine(EngineForm::LongLived, launcher_, helper_)
                ->download(QStringLiteral("http://127.0.0.1:9/v"),
                           make_download_request(QStringLiteral("best"), folder.path(), {}));
        // This would be request 2, which the fault leaves alone, so a helper would have answered
        // it. The failure can only come from the earlier end_all(), which therefore outlasts the
        // engine object it interrupted.
        QVERIFY2(!later.has_value() && later.error().contains(u"was ended"), qPrintable(later.error()));
        QVERIFY(processes_running(QFile::encodeName(helper_)).isEmpty());
    }

    // The first two videos share a title, so the second finds its file name taken and has to run
    // again. The extraction log then shows whether that retry, with a look-ahead for the third
    // still under way, extracted anything twice.
    void same_title_retry_keeps_the_look_ahead()
    {
        QTemporaryDir folder;
        const auto engine = make_media_engine(EngineForm::LongLived, launcher_, helper_);
        const auto request = make_download_request(QStringLiteral("best"), folder.path(), {});
        // The 150 ms matter: after a quick extraction the engine stops looking ahead, as the next
        // test shows, and the third video would then be extracted in its own run.
        const QString first = QStringLiteral("http://127.0.0.1:9/a?title=Same&extract_ms=150");
        const QString second = QStringLiteral("http://127.0.0.1:9/b?title=Same&extract_ms=150");
        // Still being looked ahead at when its own download comes.
        const QString third = QStringLiteral("http://127.0.0.1:9/c?title=Other&extract_ms=1500");
        QVERIFY(engine->download(first, request).has_value());
        engine->look_ahead(UpcomingLinks::of({third}), request);
        QVERIFY(engine->download(second, request).has_value());
        QVERIFY(engine->download(third, request).has_value());
        QFile log(QDir(state_->path()).filePath(QStringLiteral("extractions")));
        QVERIFY(log.open(QIODevice::ReadOnly));
        const QStringList extractions = QString::fromUtf8(log.readAll()).trimmed().split(u'\n');
        // The second video, run again under a new number once its first name turned out to be taken,
        // went on from the information kept...
        QCOMPARE(extractions.filter(QStringLiteral("/b?")).size(), 1);
        // ...and the third was extracted once, by its look-ahead, which its run took over.
        QCOMPARE(extractions.filter(QStringLiteral("/c?")),
                 QStringList{QStringLiteral("look-ahead ") + third});
    }

    void look_ahead_stops_once_extracting_is_quick()
    {
        QTemporaryDir folder;
        const auto engine = make_media_engine(EngineForm::LongLived, launcher_, helper_);
        const auto request = make_download_request(QStringLiteral("best"), folder.path(), {});
        // Only the first link asks for a delay; the others extract at once. That makes the
        // engine's judgement change between the first and the second video.
        const QList<std::optional<QString>> links = {
            QStringLiteral("http://127.0.0.1:9/a?title=A&extract_ms=300"),
            QStringLiteral("http://127.0.0.1:9/b?title=B"),
            QStringLiteral("http://127.0.0.1:9/c?title=C"),
            QStringLiteral("http://127.0.0.1:9/d?title=D"),
        };
        // As the batch does: the links that follow, then the video.
        for (qsizetype i = 0; i < links.size(); ++i) {
            // For the last video mid() gives an empty list, so look_ahead() is also called with
            // nothing to come.
            engine->look_ahead(UpcomingLinks::of(links.mid(i + 1)), request);
            QVERIFY(engine->download(links[i], request).has_value());
        }
        QFile log(QDir(state_->path()).filePath(QStringLiteral("extractions")));
        QVERIFY(log.open(QIODevice::ReadOnly));
        const QStringList extractions = QString::fromUtf8(log.readAll()).trimmed().split(u'\n');
        // The slow first extraction has the second video looked ahead at; the second's run, which
        // took that look-ahead over, tells how quick it was, so the rest extract in their own runs:
        // a look-ahead with nothing to overlap only competes with the download.
        QCOMPARE(extractions.filter(QStringLiteral("/b?")),
                 QStringList{QStringLiteral("look-ahead ") + *links[1]});
        // A "look-ahead" line here would mean that the quick second extraction was not taken into
        // account.
        QCOMPARE(extractions.filter(QStringLiteral("/c?")), QStringList{QStringLiteral("run ") + *links[2]});
        QCOMPARE(extractions.filter(QStringLiteral("/d?")), QStringList{QStringLiteral("run ") + *links[3]});
    }

    // Both rows make the exec fail, but in the second the file exists and is executable; only the
    // interpreter in its first line is missing. A check that the program exists would not catch
    // that one.
    void failed_exec_leaves_no_process_data()
    {
        QTest::addColumn<bool>("broken_launcher");
        QTest::newRow("no such program") << false;
        QTest::newRow("launcher of a removed interpreter") << true;
    }

    void failed_exec_leaves_no_process()
    {
        QFETCH(bool, broken_launcher);
        QTemporaryDir base;
        QString program = base.filePath(QStringLiteral("missing"));
        if (broken_launcher) {
            program = base.filePath(QStringLiteral("yt-dlp"));
            write_program(program,
                          "#!" + QFile::encodeName(base.filePath(QStringLiteral("venv/bin/python3"))) + "\n");
        }
        // Until its exec succeeds, a forked child still carries this test's command line, so a
        // leftover one is found under this name.
        const QByteArray own_name = QFile::encodeName(QCoreApplication::applicationFilePath());
        // The list already holds this test itself, so the later check compares with it and does
        // not expect an empty list.
        const QList<qint64> before = processes_running(own_name);
        EngineProcess process;
        const Result<void> started = process.start(program, {}, QDir::tempPath());
        QVERIFY(!started.has_value());
        // The message must be fit for a user and not name the system call that failed.
        QVERIFY2(!started.error().contains(u"execvp"), qPrintable(started.error()));
        // The guard, a copy of this test until it would have run the program, is gone too.
        QTRY_COMPARE_WITH_TIMEOUT(processes_running(own_name), before, 5000);
    }

    void retry_after_a_failed_run_requests_the_page_again_data() { engine_forms(); }

    // Information kept from an extraction may serve a retry for a taken name, but not one after a
    // failed download. The page loads and its video answers 404, so each attempt must fetch the
    // page afresh.
    void retry_after_a_failed_run_requests_the_page_again()
    {
        QFETCH(EngineForm, form);
        QTemporaryDir folder;
        const auto engine = make_media_engine(form, find_yt_dlp(), engine_helper_script());
        const auto request = make_download_request(QStringLiteral("best"), folder.path(), {});
        const QString link =
            server_.url(QStringLiteral("/page.html?title=Gone&video=/missing.mp4&n=retry%1").arg(int(form)));
        // The server and its counts are shared by both rows, so only the increase counts: one more
        // request after the first attempt, two after the second.
        const int before = server_.request_count(QStringLiteral("/page.html"));
        for (int attempt = 1; attempt <= 2; ++attempt) {
            const Result<void> outcome = engine->download(link, request);
            QVERIFY2(!outcome.has_value() && outcome.error().contains(u"404"), qPrintable(outcome.error()));
            QCOMPARE(server_.request_count(QStringLiteral("/page.html")), before + attempt);
        }
    }

    // The first candidate never answers the probe, so the search has to give it up after the
    // limit, report it, go on to the second and leave no process behind.
    void hanging_candidate_is_passed_over_within_its_bound()
    {
        QTemporaryDir base;
        const QDir dir(base.path());
        QVERIFY(dir.mkdir(QStringLiteral("hangs")) && dir.mkdir(QStringLiteral("answers")));
        const QString hanging = dir.filePath(QStringLiteral("hangs/yt-dlp"));
        write_program(hanging, "#!/bin/sh\nsleep 600\n");
        const QString answering = dir.filePath(QStringLiteral("answers/yt-dlp"));
        write_program(answering, fake_launcher);
        // The notice expected below quotes this value as "1 seconds".
        set_probe_time_limit(std::chrono::seconds(1));
        QStringList notices;
        QElapsedTimer timer;
        timer.start();
        const QString chosen =
            find_yt_dlp(dir.filePath(QStringLiteral("hangs")), dir.filePath(QStringLiteral("answers")), {},
                        [&notices](const QString& notice) { notices.append(notice); });
        QVERIFY2(timer.elapsed() < 5000, qPrintable(QString::number(timer.elapsed())));
        QCOMPARE(chosen, answering);
        // Exactly one notice, naming the hanging program, shows that it was tried first and that
        // the answering one was accepted without remark.
        QCOMPARE(
            notices,
            QStringList{
                QStringLiteral("Passed over yt-dlp at %1: it did not answer within 1 seconds").arg(hanging)});
        // The shell running the script has its path on the command line, so this finds a probe
        // that was passed over but left running.
        QTRY_VERIFY_WITH_TIMEOUT(processes_running(QFile::encodeName(hanging)).isEmpty(), 5000);
    }

    // The two forms must name different culprits: the shared helper in one, the video's own yt-dlp
    // in the other.
    void engine_killed_twice_in_a_batch_data()
    {
        QTest::addColumn<EngineForm>("form");
        QTest::addColumn<QString>("reason");
        QTest::newRow("the warm helper")
            << EngineForm::LongLived
            << QStringLiteral("Pellivant's yt-dlp helper stopped unexpectedly (signal 9)");
        QTest::newRow("yt-dlp run per video")
            << EngineForm::PerCall << QStringLiteral("yt-dlp stopped unexpectedly (signal 9)");
    }

    // The real yt-dlp in a batch of five, its process (the warm helper, or the video's own yt-dlp)
    // killed during the second video and again during the fourth.
    void engine_killed_twice_in_a_batch()
    {
        QFETCH(EngineForm, form);
        QFETCH(QString, reason);
        QMainWindow window;
        // Held in an optional so that reset() can destroy it, as closing the program would, while
        // the test goes on to look for leftover processes.
        std::optional<YouTubeDownloader> app(std::in_place, &window);
        QTemporaryDir folder;
        app->save_path.set(folder.path());
        // Fixes the engine form for the row; it has to be in place before start_download().
        app->engine_factory = [form] {
            return make_media_engine(form, find_yt_dlp(), engine_helper_script());
        };
        auto videos = std::make_shared<VideoList>();
        for (int n = 1; n <= 5; ++n) {
            videos->append(
                VideoItem{QString::number(n), QStringLiteral("Video %1").arg(n),
                          server_.url(QStringLiteral("/slow/clip.mp4?v=youtube.com&ms=1500&n=%1").arg(n))});
        }
        app->_update_video_list(videos);
        ConsoleCapture console;
        ModalCatcher catcher;
        // Made before the batch starts, so that the history of each row is complete.
        WindowRecorder recorder(*app);
        // Ids of the killed processes. They are used later as process group ids, to find children
        // that outlived their leader.
        QSet<qint64> groups;
        // Kills the helper once video 2, and later video 4, reports its progress: in the middle of its run.
        QList<int> victims{1, 3};
        QString label_at_start;
        bool started = false;
        QTimer killer;
        // Works in two steps per victim. First it waits until the row has shown "Downloading..."
        // and notes the label; on later ticks it waits for a different label that begins with
        // "Progress:". Without the noted text, a progress line left from the previous video would
        // set off the kill before this one was under way.
        QObject::connect(&killer, &QTimer::timeout, [&] {
            if (victims.isEmpty())
                return;
            const int victim = victims.first();
            if (!started) {
                started = recorder.row_history.value(victim).contains(QStringLiteral("Downloading..."));
                label_at_start = app->current_label->text();
                return;
            }
            const QString label = app->current_label->text();
            if (label == label_at_start || !label.startsWith(u"Progress:"))
                return;
            for (const qint64 engine : own_engines()) {
                groups.insert(engine);
                ::kill(pid_t(engine), SIGKILL);
            }
            // Dropping the victim and clearing the flag makes the next tick start over with the
            // following row, so each victim is struck once.
            victims.removeFirst();
            started = false;
        });
        // The timer fires while the wait below spins the event loop, in the window's own thread,
        // so the lambda can read the label directly.
        killer.start(10);
        app->start_download();
        // A message box marks the end of the batch. The catcher records it, and the wait ends with
        // the first one.
        QTRY_VERIFY_WITH_TIMEOUT(!catcher.boxes.isEmpty(), 120000);
        killer.stop();
        // Videos 3 and 5 must complete, which shows that a killed engine costs only the video it
        // was working on.
        const QStringList expected{QStringLiteral("Completed"), QStringLiteral("Failed"),
                                   QStringLiteral("Completed"), QStringLiteral("Failed"),
                                   QStringLiteral("Completed")};
        for (int row = 0; row < 5; ++row)
            QCOMPARE(recorder.row_history.value(row).last(), expected[row]);
        const QStringList lines = console.lines().filter(QStringLiteral("Error downloading"));
        QCOMPARE(lines.size(), 2);
        for (const QString& line : lines)
            QVERIFY2(line.contains(reason), qPrintable(line));
        // Two different ids mean that the second kill hit a newly started process, and that each
        // kill found just one engine running.
        QCOMPARE(groups.size(), 2);
        // The program closes: its helper and everything of the killed ones are gone.
        app.reset();
        // In the warm helper's row a healthy helper may still be waiting after video 5, so
        // destroying the window object has to end that one as well.
        QTRY_VERIFY_WITH_TIMEOUT(engine_group_members(groups).isEmpty(), 5000);
        QTRY_VERIFY_WITH_TIMEOUT(own_engines().isEmpty(), 5000);
    }

private:
    // Shared rows for tests that must hold for both forms. The column name has to match the
    // variable in QFETCH, which looks it up by name.
    static void engine_forms()
    {
        QTest::addColumn<EngineForm>("form");
        QTest::newRow("warm helper") << EngineForm::LongLived;
        QTest::newRow("yt-dlp per video") << EngineForm::PerCall;
    }

    LocalServer server_;
    QTemporaryDir root_;
    QString helper_;
    QString launcher_;
    // Optional so that init() can replace the folder for each row.
    std::optional<QTemporaryDir> state_;
};

// Supplies main() with an application object that can show widgets. The .moc include after it is
// needed because the Q_OBJECT class is defined in a source file, not in a header.
QTEST_MAIN(EngineFaultsTest)
#include "test_engine_faults.moc"
