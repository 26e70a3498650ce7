// Each download's work folder in the save folder belongs to that download alone: nothing planted there
// or left there by a program that ended mid batch is ever taken for a video, yt-dlp never writes
// through a link put in its place, two programs downloading into one folder save each video once, and
// nothing is left behind. Real yt-dlp (both versions) and FFmpeg against the local server.
#include "engine/engine.h"
#include "engine/work_folder.h"
#include "logic/download_options.h"
#include "support/backports_yt_dlp.h"
#include "support/engine_helper.h"
#include "support/engine_processes.h"
#include "support/local_server.h"

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>
#include <QUuid>
#include <algorithm>
#include <csignal>
#include <memory>
#include <unistd.h>

Q_DECLARE_METATYPE(EngineForm)

namespace {

QByteArray file_bytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Every entry under folder, hidden ones and those inside subfolders included, relative to it.
QStringList everything_under(const QString& folder)
{
    QStringList entries;
    // Hidden entries have to be included because the work folders' names begin with a dot; System
    // adds links whose target is gone. Without these flags a leftover could go unnoticed.
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        entries.append(QDir(folder).relativeFilePath(it.next()));
    // The iterator promises no order, and the tests compare the result with sorted lists.
    entries.sort();
    return entries;
}

QStringList work_folders_in(const QString& folder)
{
    return QDir(folder).entryList({QStringLiteral(".pellivant-*")},
                                  QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}

// The length of a media file in seconds as ffprobe reads it; -1 when it cannot.
double duration_of(const QString& file)
{
    QProcess probe;
    // Asks for the bare number, such as "240.05", without the section's name in front of it, so
    // that the whole output can be converted at once.
    probe.start(QStringLiteral("ffprobe"),
                {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-show_entries"),
                 QStringLiteral("format=duration"), QStringLiteral("-of"), QStringLiteral("csv=p=0"), file});
    if (!probe.waitForFinished(30000) || probe.exitCode() != 0)
        return -1;
    bool number = false;
    const double seconds = probe.readAllStandardOutput().trimmed().toDouble(&number);
    // Output that is no number, such as "N/A", also gives -1, which is far from any length the
    // tests expect.
    return number ? seconds : -1;
}

bool run_tool(const QString& program, const QStringList& arguments, QString* output = nullptr)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    const bool ok = process.waitForFinished(60000) && process.exitStatus() == QProcess::NormalExit &&
                    process.exitCode() == 0;
    // Set on failure too, because callers quote the tool's own words when they fail or skip.
    if (output)
        *output = QString::fromLocal8Bit(process.readAll()).trimmed();
    return ok;
}

// The whole program running one batch of two videos (the link, and the link with "&n=2"), as a user
// runs it: pellivant_driver on the named engine form and yt-dlp version. It closes its window when told.
class Program {
public:
    Program(const QString& link, const QString& folder, const QString& quality, const QString& form,
            bool newer)
    {
        // Child processes inherit the environment, so the helper, yt-dlp and FFmpeg all carry this
        // marker and can be found even after the program itself has died. The fresh UUID keeps two
        // programs of one test apart, and it has no "=" that would upset the split below.
        marker_ = "PELLIVANT_WORK_FOLDER_MARKER=" + QUuid::createUuid().toByteArray(QUuid::WithoutBraces);
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QString::fromLatin1(marker_.split('=').at(0)),
                           QString::fromLatin1(marker_.split('=').at(1)));
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        // The program looks for yt-dlp on PATH: the newer one is found first there.
        if (newer) {
            environment.insert(QStringLiteral("PATH"), QFileInfo(backports_yt_dlp()).path() + u':' +
                                                           environment.value(QStringLiteral("PATH")));
        }
        process.setProcessEnvironment(environment);
        process.start(QCoreApplication::applicationDirPath() + QStringLiteral("/pellivant_driver"),
                      {QStringLiteral("batch"), link, folder, quality, QStringLiteral("-1"), form});
    }
    ~Program()
    {
        // Reached with the program still running when a failed check leaves a test early; without
        // this it would go on working in a folder that is about to be deleted.
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished();
        }
    }

    QStringList family() const { return processes_with(marker_); }

    // Waits for a line that starts so; what the program wrote is kept.
    bool wait_for_line(const QString& start, int timeout_ms)
    {
        return QTest::qWaitFor(
            [&] {
                // Adds to what came before and searches the whole text again, so a line is found
                // whether it arrived before the wait or in two pieces: "box Comp" matches nothing
                // yet, and the next read completes it. The text waited for is escaped and tied to
                // the start of a line.
                output_ += QString::fromLocal8Bit(process.readAllStandardOutput());
                return output_.split(u'\n')
                           .filter(QRegularExpression(u'^' + QRegularExpression::escape(start)))
                           .size() > 0;
            },
            timeout_ms);
    }

    // Closes the window and returns the rows' statuses it printed.
    QStringList close()
    {
        // The wait also sends the command, which QProcess has only buffered so far. The output is
        // read once more afterwards, because the rows are printed on closing.
        process.write("close\n");
        process.waitForFinished(20000);
        output_ += QString::fromLocal8Bit(process.readAllStandardOutput());
        return output_.split(u'\n').filter(QRegularExpression(QStringLiteral("^row ")));
    }

    // Ends it as a crash or a kill from outside does: no clean-up runs.
    bool kill_and_wait_for_its_processes()
    {
        ::kill(pid_t(process.processId()), SIGKILL);
        process.waitForFinished(10000);
        // The signal reaches only the program, so its helper, yt-dlp and FFmpeg have to end by
        // themselves. The test goes on only when none of them is left, or they could still write
        // into the folder while the second program works there.
        return QTest::qWaitFor([&] { return family().isEmpty(); }, 20000);
    }

    const QString& output() const { return output_; }

    QProcess process;

private:
    QByteArray marker_;
    QString output_;
};

// Both rows in the order of the list, as close() returns them.
const QStringList both_completed{QStringLiteral("row 1 Completed"), QStringLiteral("row 2 Completed")};

} // namespace

class WorkFolderTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void nothing_but_its_own_download_is_taken_data();
    void nothing_but_its_own_download_is_taken();
    void killed_during_mp3_conversion_then_the_same_list_data();
    void killed_during_mp3_conversion_then_the_same_list();
    void closed_mid_run_then_the_same_list_data();
    void closed_mid_run_then_the_same_list();
    void two_programs_one_folder_data();
    void two_programs_one_folder();
    void save_folder_can_be_unmounted_after_the_batch();

private:
    QByteArray variant_bytes(const QString& variant) const { return clip_variant(clip_, variant); }

    static void add_program_rows(bool per_call)
    {
        QTest::addColumn<QString>("form");
        QTest::addColumn<bool>("newer");
        // Two forms with two yt-dlp versions make four rows, and six with per-call. A row's name
        // reads, for example, "one-process, newer yt-dlp".
        QStringList forms{QStringLiteral("long-lived"), QStringLiteral("one-process")};
        if (per_call)
            forms << QStringLiteral("per-call");
        for (const QString& form : forms) {
            for (const bool newer : {false, true})
                QTest::addRow("%s%s", qPrintable(form), newer ? ", newer yt-dlp" : "") << form << newer;
        }
    }

    LocalServer server_;
    QByteArray clip_;
};

void WorkFolderTest::initTestCase()
{
    SKIP_END_TO_END_ON_WINDOWS();
    QVERIFY2(!find_yt_dlp().isEmpty(), "yt-dlp is needed for these tests");
    QVERIFY2(server_.start(), qPrintable(server_.error()));
    // The reference for every comparison of a saved MP4: variant_bytes derives from it the exact
    // content expected for a variant.
    clip_ = file_bytes(QStringLiteral(PELLIVANT_TEST_DATA "/media/clip.mp4"));
    QVERIFY(!clip_.isEmpty());
}

void WorkFolderTest::nothing_but_its_own_download_is_taken_data()
{
    // planted: what waits where the video's work folder goes ("file": that folder holding a short file
    // under the video's name; "link": a link to a folder elsewhere); media: "whole" or "missing" (404).
    QTest::addColumn<EngineForm>("form");
    QTest::addColumn<bool>("newer");
    QTest::addColumn<QString>("planted");
    QTest::addColumn<QString>("media");
    const std::pair<const char*, EngineForm> forms[]{{"long-lived", EngineForm::LongLived},
                                                     {"one-process", EngineForm::OneProcess},
                                                     {"per-call", EngineForm::PerCall}};
    for (const auto& [tag, form] : forms) {
        for (const bool newer : {false, true}) {
            const QByteArray prefix = QByteArray(tag) + (newer ? ", newer yt-dlp" : "");
            QTest::newRow(prefix + ": a file planted in the work folder") << form << newer << "file"
                                                                          << "whole";
            QTest::newRow(prefix + ": a link planted as the work folder") << form << newer << "link"
                                                                          << "whole";
            QTest::newRow(prefix + ": media that answers 404") << form << newer << ""
                                                               << "missing";
        }
    }
}

void WorkFolderTest::nothing_but_its_own_download_is_taken()
{
    QFETCH(EngineForm, form);
    QFETCH(bool, newer);
    QFETCH(QString, planted);
    QFETCH(QString, media);
    if (newer)
        REQUIRE_BACKPORTS_YT_DLP();
    static int row_number = 0;
    // Each row asks for a variant of its own, w1, w2 and so on, so a file that belongs to another
    // row cannot pass the byte comparison.
    const QString variant = QStringLiteral("w%1").arg(++row_number);
    const QString video = media == u"missing" ? QStringLiteral("/missing.mp4")
                                              : QStringLiteral("/clip.mp4?v=youtube.com&variant=") + variant;
    // The video's address has its own "?" and "&" and has to be encoded to fit into the page's
    // address: "/clip.mp4?v=" becomes "%2Fclip.mp4%3Fv%3D". Otherwise "&variant=w1" would count as
    // a parameter of the page.
    const QString page = server_.url(QStringLiteral("/page.html?v=youtube.com&title=Planted&video=") +
                                     QString::fromLatin1(QUrl::toPercentEncoding(video)));
    QTemporaryDir save;
    QTemporaryDir elsewhere;
    QVERIFY(save.isValid() && elsewhere.isValid());
    // The folder's name follows from the page's address alone, so the test can work it out
    // beforehand and put something in its place.
    const QString work = save.filePath(partial_folder_name(page_address_of_link(page)));
    if (planted == u"file") {
        QVERIFY(QDir().mkdir(work));
        QFile file(QDir(work).filePath(QStringLiteral("Planted.mp4")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        // The file has the very name the video will get, so a check of names alone would accept
        // it. Only the comparison of the bytes below shows that it was not taken for the download.
        file.write("23 bytes, not the video");
    } else if (planted == u"link") {
        QVERIFY(QFile::link(elsewhere.path(), work));
    }

    auto engine = make_media_engine(form, newer ? backports_yt_dlp() : find_yt_dlp(), engine_helper_script());
    const Result<void> outcome =
        engine->download(page, make_download_request(QStringLiteral("best"), save.path(), {}));
    // The end of the batch.
    engine.reset();

    QStringList expected;
    if (media == u"missing") {
        // The download has to fail, and expected stays empty: not even a work folder may remain
        // after a 404.
        QVERIFY(!outcome.has_value());
    } else {
        QVERIFY2(outcome.has_value(), qPrintable(outcome.error()));
        QCOMPARE(file_bytes(save.filePath(QStringLiteral("Planted.mp4"))), variant_bytes(variant));
        expected << QStringLiteral("Planted.mp4");
    }
    // The planted link is someone else's and stays; nothing was written through it.
    if (planted == u"link")
        expected << QFileInfo(work).fileName();
    expected.sort();
    QCOMPARE(everything_under(save.path()), expected);
    // Had yt-dlp followed the planted link, its files would lie here.
    QCOMPARE(everything_under(elsewhere.path()), QStringList());
}

void WorkFolderTest::killed_during_mp3_conversion_then_the_same_list_data()
{
    add_program_rows(false);
}

void WorkFolderTest::killed_during_mp3_conversion_then_the_same_list()
{
    QFETCH(QString, form);
    QFETCH(bool, newer);
    if (newer)
        REQUIRE_BACKPORTS_YT_DLP();
    // Long enough for the kill to fall in the middle of the conversion, and the length each
    // finished MP3 is measured against.
    constexpr int seconds = 240;
    const QString link = server_.url(QStringLiteral("/long.wav?seconds=%1&v=youtube.com").arg(seconds));
    QTemporaryDir save;
    QVERIFY(save.isValid());
    {
        Program first(link, save.path(), QStringLiteral("audio"), form, newer);
        QVERIFY(first.process.waitForStarted());
        // Waits for FFmpeg to appear among the program's processes, which means that the download
        // is over and the conversion has begun.
        QVERIFY2(QTest::qWaitFor(
                     [&] {
                         const QStringList family = first.family();
                         return std::any_of(family.cbegin(), family.cend(), [](const QString& process) {
                             return process.endsWith(QStringLiteral(" ffmpeg"));
                         });
                     },
                     120000),
                 qPrintable(first.output()));
        // A moment into the conversion, so that a part of the MP3 is written.
        QTest::qWait(700);
        QVERIFY(first.kill_and_wait_for_its_processes());
    }
    // Without a leftover, the second run would start in an empty folder and pass without testing
    // anything.
    QVERIFY2(!work_folders_in(save.path()).isEmpty(), "the killed program left nothing to test with");

    Program second(link, save.path(), QStringLiteral("audio"), form, newer);
    QVERIFY2(second.wait_for_line(QStringLiteral("box Complete: All downloads finished!"), 240000),
             qPrintable(second.output()));
    QCOMPARE(second.close(), both_completed);
    const QStringList files = QDir(save.path()).entryList(QDir::Files | QDir::Hidden);
    QCOMPARE(files.size(), 2);
    for (const QString& file : files) {
        QVERIFY2(file.endsWith(QStringLiteral(".mp3")), qPrintable(file));
        const double duration = duration_of(save.filePath(file));
        // An MP3 cut off by the kill would be shorter than 240 s: one of 90 s is 150 s off. A file
        // that ffprobe cannot read gives -1 and is 241 s off, so it fails here too.
        QVERIFY2(qAbs(duration - seconds) < 1.0, qPrintable(file + QStringLiteral(": %1 s").arg(duration)));
    }
    QCOMPARE(work_folders_in(save.path()), QStringList());
}

void WorkFolderTest::closed_mid_run_then_the_same_list_data()
{
    add_program_rows(true);
}

void WorkFolderTest::closed_mid_run_then_the_same_list()
{
    QFETCH(QString, form);
    QFETCH(bool, newer);
    if (newer)
        REQUIRE_BACKPORTS_YT_DLP();
    // The server spreads the clip over several seconds, which leaves time to close the program in
    // the middle of the download.
    const QString link = server_.url(QStringLiteral("/slow/clip.mp4?seconds=5&variant=closed&v=youtube.com"));
    QTemporaryDir save;
    QVERIFY(save.isValid());
    {
        Program first(link, save.path(), QStringLiteral("best"), form, newer);
        QVERIFY(first.process.waitForStarted());
        // Closed once the first video's partial file is written.
        QVERIFY(QTest::qWaitFor(
            [&] {
                const QStringList all = everything_under(save.path());
                // yt-dlp writes an unfinished download under a name that ends in ".part", so this
                // entry shows that the transfer is running.
                return std::any_of(all.cbegin(), all.cend(), [](const QString& entry) {
                    return entry.endsWith(QStringLiteral(".part"));
                });
            },
            60000));
        QTest::qWait(500);
        first.close();
        // The second program may start only when nothing of the first is left that could still
        // write into the folder.
        QVERIFY(QTest::qWaitFor([&] { return first.family().isEmpty(); }, 20000));
    }
    QVERIFY2(!work_folders_in(save.path()).isEmpty(), "the closed program left nothing to test with");

    Program second(link, save.path(), QStringLiteral("best"), form, newer);
    QVERIFY2(second.wait_for_line(QStringLiteral("box Complete: All downloads finished!"), 120000),
             qPrintable(second.output()));
    QCOMPARE(second.close(), both_completed);
    const QStringList files = QDir(save.path()).entryList(QDir::Files | QDir::Hidden);
    // Both videos have the name "clip", so one is saved with " (2)". It is listed first because a
    // space sorts before a dot.
    QCOMPARE(files, (QStringList{QStringLiteral("clip (2).mp4"), QStringLiteral("clip.mp4")}));
    for (const QString& file : files)
        QCOMPARE(file_bytes(save.filePath(file)), variant_bytes(QStringLiteral("closed")));
    // files holds only the files directly in the save folder, while this list also has folders and
    // what is in them. They are equal only if every work folder is gone.
    QCOMPARE(everything_under(save.path()), files);
}

void WorkFolderTest::two_programs_one_folder_data()
{
    add_program_rows(false);
}

void WorkFolderTest::two_programs_one_folder()
{
    QFETCH(QString, form);
    QFETCH(bool, newer);
    if (newer)
        REQUIRE_BACKPORTS_YT_DLP();
    static int row_number = 0;
    // A new variant for each row, two1, two2 and so on, so that the bytes compared at the end can
    // only come from this row's downloads.
    const QString variant = QStringLiteral("two%1").arg(++row_number);
    const QString link =
        server_.url(QStringLiteral("/slow/clip.mp4?seconds=3&variant=%1&v=youtube.com").arg(variant));
    QTemporaryDir save;
    QVERIFY(save.isValid());
    Program one(link, save.path(), QStringLiteral("best"), form, newer);
    // Started before the first one is waited for, and the clip takes some seconds to arrive, so
    // both programs work on the same videos at the same time.
    Program other(link, save.path(), QStringLiteral("best"), form, newer);
    for (Program* program : {&one, &other}) {
        QVERIFY2(program->wait_for_line(QStringLiteral("box Complete: All downloads finished!"), 120000),
                 qPrintable(program->output()));
    }
    // Both programs have to report success, including the one that finds a video already saved by
    // the other.
    QCOMPARE(one.close(), both_completed);
    QCOMPARE(other.close(), both_completed);
    // Each video once, whole.
    const QStringList files = QDir(save.path()).entryList(QDir::Files | QDir::Hidden);
    // Two programs with two videos each could have saved four files, up to "clip (4).mp4". Exactly
    // two may be there.
    QCOMPARE(files, (QStringList{QStringLiteral("clip (2).mp4"), QStringLiteral("clip.mp4")}));
    for (const QString& file : files)
        QCOMPARE(file_bytes(save.filePath(file)), variant_bytes(variant));
    QCOMPARE(everything_under(save.path()), files);
}

void WorkFolderTest::save_folder_can_be_unmounted_after_the_batch()
{
    if (::geteuid() != 0)
        QSKIP("mounting a file system image needs root");
    QTemporaryDir base;
    QVERIFY(base.isValid());
    const QString image = base.filePath(QStringLiteral("stick.img"));
    const QString mount = base.filePath(QStringLiteral("stick"));
    QFile file(image);
    // Gives the image its size, 16 MiB or 16,777,216 bytes, without writing any content. It is
    // closed before mkfs.ext4 opens it.
    QVERIFY(file.open(QIODevice::WriteOnly) && file.resize(16 * 1024 * 1024));
    file.close();
    QVERIFY(QDir().mkpath(mount));
    QString said;
    // -F is needed because the target is an ordinary file and not a device, which mkfs.ext4 would
    // otherwise ask about.
    QVERIFY2(
        run_tool(QStringLiteral("mkfs.ext4"), {QStringLiteral("-q"), QStringLiteral("-F"), image}, &said),
        qPrintable(said));
    if (!run_tool(QStringLiteral("mount"), {QStringLiteral("-o"), QStringLiteral("loop"), image, mount},
                  &said))
        QSKIP(qPrintable(QStringLiteral("no loop device to mount an image on: ") + said));
    // Made after base, so it runs before base is deleted, which could not succeed with the image
    // still mounted inside. The -l detaches the mount even when it is busy, after a failed check
    // for instance. After a successful test nothing is mounted any more, and the failure of this
    // call is ignored.
    const auto unmount = qScopeGuard([&] {
        run_tool(QStringLiteral("umount"), {QStringLiteral("-l"), mount});
    });

    // The long-lived helper outlives the batch: it must not stay in the folder.
    auto engine = make_media_engine(EngineForm::LongLived, find_yt_dlp(), engine_helper_script());
    const QString link = server_.url(QStringLiteral("/clip.mp4?v=youtube.com&variant=stick"));
    const Result<void> outcome =
        engine->download(link, make_download_request(QStringLiteral("best"), mount, {}));
    QVERIFY2(outcome.has_value(), qPrintable(outcome.error()));
    engine.reset();
    // mkfs.ext4 creates lost+found itself, so the video is the only thing the download may have
    // added.
    QCOMPARE(everything_under(mount),
             (QStringList{QStringLiteral("clip.mp4"), QStringLiteral("lost+found")}));
    // The real check: without -l, umount refuses as long as any process has a file open there or
    // works in the folder.
    QVERIFY2(run_tool(QStringLiteral("umount"), {mount}, &said), qPrintable(said));
}

// No window is opened in this process, so a core application is enough. It has to exist all the
// same, because Program finds the driver through applicationDirPath.
QTEST_GUILESS_MAIN(WorkFolderTest)
#include "test_work_folder.moc"
