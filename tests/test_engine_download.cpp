/*
 * Runs whole downloads through make_media_engine and judges them by the returned Result, the files
 * left on disk and the local server's list of requests. Data slots supply the rows, mostly one set
 * per engine form, and each test builds its own temporary folder, engine and request. The server
 * and the sample clip are started and read once in initTestCase and shared, so tests mark their
 * links with tags or variants to find their own requests again. The exFAT mount is also shared: it
 * is made when a row first needs it and taken down in cleanupTestCase, after the engines have
 * ended.
 */
#include "engine/download_watch.h"
#include "engine/engine.h"
#include "engine/engine_locator.h"
#include "logic/download_options.h"
#include "support/backports_yt_dlp.h"
#include "support/engine_helper.h"
#include "support/environment_override.h"
#include "support/local_server.h"

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>
#include <map>
#include <unistd.h>

// Qt Test stores column values as QVariant, so the enum must be a known metatype before addColumn
// and QFETCH can carry it.
Q_DECLARE_METATYPE(EngineForm)

namespace {

// Serves the tests that vary in nothing but the engine form. A test that needs further columns
// declares "form" itself, because all columns must exist before the first row is added.
void add_form_rows()
{
    QTest::addColumn<EngineForm>("form");
    QTest::newRow("long-lived") << EngineForm::LongLived;
    QTest::newRow("per-call") << EngineForm::PerCall;
}

// Every file under folder, as paths relative to it.
QStringList files_under(const QString& folder)
{
    // Hidden files are included so that leftovers with a leading dot are noticed. Folders are not
    // listed, so an empty one does not show up in a comparison.
    QStringList files;
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        files.append(QDir(folder).relativeFilePath(it.next()));
    // QDirIterator promises no order, and callers compare the list with a fixed one.
    files.sort();
    return files;
}

// A file that cannot be opened gives the same empty array as an empty file, so a caller that needs
// to tell them apart must check that the bytes are not empty.
QByteArray file_bytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Creates the parent folders first, so callers can plant files at nested paths. QVERIFY here marks
// the test as failed but returns only from this helper, and the calling test goes on.
void write_text(const QString& path, const QString& text)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Text));
    file.write(text.toUtf8());
}

// Restores the working directory when a test that changed it ends.
class WorkingDirectoryOverride {
public:
    // The old folder is read in the initialiser, before the body changes it. The working directory
    // belongs to the whole process, so without the destructor later tests would resolve relative
    // paths in a folder that has been deleted.
    explicit WorkingDirectoryOverride(const QString& folder) : saved_(QDir::currentPath())
    {
        QDir::setCurrent(folder);
    }
    ~WorkingDirectoryOverride() { QDir::setCurrent(saved_); }

private:
    QString saved_;
};

} // namespace

// Downloads through the real yt-dlp and FFmpeg from the local server, on both engine forms.
class EngineDownloadTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void downloads_a_clip_with_progress_data() { add_form_rows(); }
    void downloads_a_clip_with_progress();
    void fails_with_the_engines_error_data() { add_form_rows(); }
    void fails_with_the_engines_error();
    void extracts_mp3_audio_at_320k_data() { add_form_rows(); }
    void extracts_mp3_audio_at_320k();
    void links_that_look_like_options_run_nothing_data();
    void links_that_look_like_options_run_nothing();
    void configuration_files_change_nothing_data() { add_form_rows(); }
    void configuration_files_change_nothing();
    void save_folder_is_taken_literally_data();
    void save_folder_is_taken_literally();
    void missing_yt_dlp_is_explained_data() { add_form_rows(); }
    void missing_yt_dlp_is_explained();
    void missing_ffmpeg_fails_before_downloading_data();
    void missing_ffmpeg_fails_before_downloading();
    void automatic_form_falls_back_to_per_call_data();
    void automatic_form_falls_back_to_per_call();
    void each_file_holds_its_own_video_data();
    void each_file_holds_its_own_video();
    void quiet_work_around_a_transfer_is_no_stall_data();
    void quiet_work_around_a_transfer_is_no_stall();
    void cleanupTestCase();

private:
    // The tag changes nothing but the query, so the file is still named clip.mp4 while the request
    // can be found in the server's list by its tag.
    QString clip_url(const QString& tag) const
    {
        return server_.url(QStringLiteral("/clip.mp4?v=youtube.com&n=%1").arg(tag));
    }

    // The bytes the local server sends for a clip of this variant.
    QByteArray variant_bytes(const QString& variant) const { return clip_variant(clip_, variant); }

    // A video page titled title whose clip is of this variant.
    QString variant_page(const QString& title, const QString& variant) const
    {
        // The clip's link is itself a value inside the page's link, so its ? and & are
        // percent-encoded; otherwise "&variant=" would become a parameter of the page. Both values
        // go to a single arg() call, which does not search inserted text for place markers: a
        // title "a/b" becomes "a%2Fb", whose %2 a second arg() call would replace.
        return server_.url(QStringLiteral("/page.html?v=youtube.com&title=%1&video=%2")
                               .arg(QString::fromLatin1(QUrl::toPercentEncoding(title)),
                                    QString::fromLatin1(QUrl::toPercentEncoding(
                                        QStringLiteral("/clip.mp4?v=youtube.com&variant=") + variant))));
    }

    // A case-insensitive file system without extended attributes: an exFAT image through FUSE.
    bool mount_exfat();

    LocalServer server_;
    // The sample clip as it lies in the test data. Plain clip links are compared with it directly,
    // and variant_bytes derives the expected bytes of a variant from it.
    QByteArray clip_;
    // Holds both the image file and the mount point, so it must outlive the mount. As a member it
    // is removed after cleanupTestCase has unmounted.
    QTemporaryDir exfat_base_;
    QString exfat_loop_;
    // Stays empty unless the mount succeeded, and so also serves as the answer to whether exFAT
    // rows can run.
    QString exfat_mount_;
    // Why the mount could not be made, for the skip message of the exFAT rows.
    QString exfat_unavailable_;
    bool exfat_tried_ = false;
};

void EngineDownloadTest::initTestCase()
{
#ifdef Q_OS_WIN
    QSKIP("end-to-end with the real yt-dlp and FFmpeg against a local Python server: no Windows yt-dlp or "
          "Python can be had here (on Windows the engine runs on a stand-in in test_engine_process, "
          "test_shutdown and test_engine_windows)");
#endif
    // These checks stop the whole run early: when initTestCase fails, Qt Test runs none of the
    // test slots.
    QVERIFY2(!find_yt_dlp().isEmpty(), "yt-dlp is needed for these tests");
    QVERIFY2(server_.start(), qPrintable(server_.error()));
    clip_ = file_bytes(QStringLiteral(PELLIVANT_TEST_DATA "/media/clip.mp4"));
    // An unreadable clip would give empty bytes, and the later comparisons would then be made
    // against nothing.
    QVERIFY(!clip_.isEmpty());
}

void EngineDownloadTest::downloads_a_clip_with_progress()
{
    QFETCH(EngineForm, form);
    QTemporaryDir base;
    // Neither "new" nor "folder" exists yet, so a successful download also shows that missing
    // parent folders are created.
    const QString folder = base.filePath(QStringLiteral("new/folder"));
    QList<QJsonObject> reports;
    const auto engine = make_media_engine(form, find_yt_dlp(), engine_helper_script());
    const Result<void> outcome = engine->download(
        clip_url(QStringLiteral("progress")),
        make_download_request(QStringLiteral("best"), folder,
                              [&reports](const QJsonObject& report) { reports.append(report); }));
    QVERIFY2(outcome.has_value(), qPrintable(outcome.error()));
    QCOMPARE(files_under(folder), QStringList{QStringLiteral("clip.mp4")});
    QCOMPARE(file_bytes(QDir(folder).filePath(QStringLiteral("clip.mp4"))), clip_);

    QVERIFY(!reports.isEmpty());
    // The sample is one file that needs no joining or conversion, so the last report is the end of
    // the transfer.
    QCOMPARE(reports.last().value(u"status").toString(), QStringLiteral("finished"));
    const auto downloading = std::find_if(reports.cbegin(), reports.cend(), [](const QJsonObject& report) {
        return report.value(u"status").toString() == u"downloading";
    });
    QVERIFY(downloading != reports.cend());
    // The three texts must arrive as JSON strings. Their contents depend on the speed of the
    // machine and are not compared.
    for (const char* text : {"_percent_str", "_speed_str", "_eta_str"})
        QVERIFY2(downloading->value(QLatin1String(text)).isString(), text);
}

void EngineDownloadTest::fails_with_the_engines_error()
{
    QFETCH(EngineForm, form);
    QTemporaryDir folder;
    const auto engine = make_media_engine(form, find_yt_dlp(), engine_helper_script());
    const Result<void> outcome =
        engine->download(server_.url(QStringLiteral("/missing.mp4?v=youtube.com")),
                         make_download_request(QStringLiteral("best"), folder.path(), {}));
    QVERIFY(!outcome.has_value());
    QVERIFY2(outcome.error().contains(u"HTTP Error 404"), qPrintable(outcome.error()));
    // The user sees the reason alone: the prefix, the request to report a bug, the update hint and
    // any further lines that yt-dlp prints around it must be gone.
    for (const char* unwanted : {"ERROR:", "report this issue", "yt-dlp -U", "\n"})
        QVERIFY2(!outcome.error().contains(QLatin1String(unwanted)), qPrintable(outcome.error()));
    // A failed download leaves nothing behind, not even an empty or partial file.
    QVERIFY(files_under(folder.path()).isEmpty());
}

void EngineDownloadTest::extracts_mp3_audio_at_320k()
{
    QFETCH(EngineForm, form);
    QTemporaryDir folder;
    const auto engine = make_media_engine(form, find_yt_dlp(), engine_helper_script());
    const Result<void> outcome = engine->download(
        clip_url(QStringLiteral("audio")), make_download_request(QStringLiteral("audio"), folder.path(), {}));
    QVERIFY2(outcome.has_value(), qPrintable(outcome.error()));
    QCOMPARE(files_under(folder.path()), QStringList{QStringLiteral("clip.mp3")});

    QProcess probe;
    // ffprobe reads the finished file independently of the engine. With "csv=p=0" it leaves out
    // the section name and prints just the two values, so MP3 at 320 kbit/s reads "mp3,320000",
    // the rate being in bits per second.
    probe.start(QStandardPaths::findExecutable(QStringLiteral("ffprobe")),
                {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-show_entries"),
                 QStringLiteral("stream=codec_name,bit_rate"), QStringLiteral("-of"),
                 QStringLiteral("csv=p=0"), folder.filePath(QStringLiteral("clip.mp3"))});
    QVERIFY(probe.waitForFinished(30000));
    QCOMPARE(probe.readAllStandardOutput().trimmed(), QByteArray("mp3,320000"));
}

void EngineDownloadTest::links_that_look_like_options_run_nothing_data()
{
    QTest::addColumn<EngineForm>("form");
    QTest::addColumn<QString>("link");
    // Relative names resolve in the save folder, which holds the planted files and is the engine's
    // working directory; "evil" links are what the planted files would have the engine fetch.
    const QStringList links{
        QStringLiteral("--exec=touch MARKER youtube.com"),
        QStringLiteral("--version youtube.com"),
        QStringLiteral("--config-location=evil.conf"),
        QStringLiteral("--batch-file=evil-links.txt"),
        QStringLiteral("-aevil-links.txt"),
    };
    // Five links on two forms make ten rows. The link is part of the row's name, so a failure
    // shows which option got through.
    for (const auto& [name, form] :
         {std::pair{"long-lived", EngineForm::LongLived}, {"per-call", EngineForm::PerCall}}) {
        for (const QString& link : links)
            QTest::addRow("%s %s", name, qPrintable(link)) << form << link;
    }
}

void EngineDownloadTest::links_that_look_like_options_run_nothing()
{
    QFETCH(EngineForm, form);
    QFETCH(QString, link);
    QTemporaryDir folder;
    const QString evil_link = clip_url(QStringLiteral("evil"));
    // If the option were obeyed, this file would both create MARKER and fetch the evil clip, so
    // either trace gives it away.
    write_text(folder.filePath(QStringLiteral("evil.conf")),
               QStringLiteral("--exec \"touch MARKER\"\n%1\n").arg(evil_link));
    write_text(folder.filePath(QStringLiteral("evil-links.txt")), evil_link + u'\n');
    // Taken before the download, so the comparison afterwards catches a MARKER, a downloaded clip
    // or a removed file alike.
    const QStringList planted = files_under(folder.path());

    const auto engine = make_media_engine(form, find_yt_dlp(), engine_helper_script());
    const Result<void> outcome =
        engine->download(link, make_download_request(QStringLiteral("best"), folder.path(), {}));
    QVERIFY(!outcome.has_value());
    QVERIFY(!outcome.error().isEmpty());
    QCOMPARE(files_under(folder.path()), planted);
    // The folder alone would not show a clip that was fetched and saved elsewhere or deleted
    // again, so the server's list is checked as well.
    QVERIFY(!server_.requests().contains(QStringLiteral("/clip.mp4?v=youtube.com&n=evil")));
}

void EngineDownloadTest::configuration_files_change_nothing()
{
    QFETCH(EngineForm, form);
    QTemporaryDir root;
    const QDir base(root.path());
    const QString folder = base.filePath(QStringLiteral("save"));
    const QString home = base.filePath(QStringLiteral("home"));
    const QString elsewhere = base.filePath(QStringLiteral("elsewhere"));
    // Three settings with visible effects: another output folder and name, a command that creates
    // MARKER, and -x, which keeps only the sound. arg() fills in %1 and %2 and leaves %(title)s
    // alone, as no digit follows its percent sign.
    const QString config = QStringLiteral("-o \"%1/%(title)s.%(ext)s\"\n--exec \"touch %2/MARKER\"\n-x\n")
                               .arg(elsewhere, base.path());
    // Every place where yt-dlp looks for a configuration of its own accord.
    for (const QString& place :
         {folder + QStringLiteral("/yt-dlp.conf"), home + QStringLiteral("/yt-dlp.conf"),
          home + QStringLiteral("/.config/yt-dlp/config"), home + QStringLiteral("/.yt-dlp/config"),
          home + QStringLiteral("/.config/yt-dlp.conf")})
        write_text(place, config);
    EnvironmentOverride environment;
    environment.set("HOME", home);
    // yt-dlp prefers XDG_CONFIG_HOME to ~/.config. A value inherited from the user's session would
    // lead it away from the planted files, and the test would then prove nothing.
    environment.set("XDG_CONFIG_HOME", home + QStringLiteral("/.config"));

    const auto engine = make_media_engine(form, find_yt_dlp(), engine_helper_script());
    const Result<void> outcome = engine->download(clip_url(QStringLiteral("config")),
                                                  make_download_request(QStringLiteral("best"), folder, {}));
    QVERIFY2(outcome.has_value(), qPrintable(outcome.error()));
    // The planted yt-dlp.conf is still there beside the clip. The name clip.mp4 shows that neither
    // -x nor the planted output template took effect.
    QCOMPARE(files_under(folder), (QStringList{QStringLiteral("clip.mp4"), QStringLiteral("yt-dlp.conf")}));
    QVERIFY(!QFileInfo::exists(elsewhere));
    QVERIFY(!QFileInfo::exists(base.filePath(QStringLiteral("MARKER"))));
}

void EngineDownloadTest::save_folder_is_taken_literally_data()
{
    QTest::addColumn<EngineForm>("form");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<bool>("absolute");
    // Each name means something else to a shell, to home folder expansion or to yt-dlp's output
    // template. In the last one, "%%" would shrink to a single percent sign if the folder went
    // through the template unescaped.
    const QStringList names{QStringLiteral("$HOME"),     QStringLiteral("${HOME}"),
                            QStringLiteral("%(title)s"), QStringLiteral("~"),
                            QStringLiteral("~/inner"),   QStringLiteral("x $HOME y"),
                            QStringLiteral("100%% ~ $")};
    for (const auto& [name, form] :
         {std::pair{"long-lived", EngineForm::LongLived}, {"per-call", EngineForm::PerCall}}) {
        for (const QString& typed : names)
            QTest::addRow("%s %s", name, qPrintable(typed)) << form << typed << false;
        // An absolute path may take another route through the code than a relative one, so it has
        // a row of its own. With the seven relative names that makes eight rows per form.
        QTest::addRow("%s absolute", name) << form << QStringLiteral("a/$HOME/~/%(id)s") << true;
    }
}

void EngineDownloadTest::save_folder_is_taken_literally()
{
    QFETCH(EngineForm, form);
    QFETCH(QString, typed);
    QFETCH(bool, absolute);
    QTemporaryDir root;
    const QDir base(root.path());
    const QString home = base.filePath(QStringLiteral("home"));
    const QString work = base.filePath(QStringLiteral("work"));
    QVERIFY(QDir().mkpath(home) && QDir().mkpath(work));
    EnvironmentOverride environment;
    // The home folder lies beside the work folder under the same root. An expanded ~ or $HOME
    // would therefore put the clip where the listing of the root finds it.
    environment.set("HOME", home);
    // Declared after the temporary root, so it is destroyed first and the process has left the
    // folder before that is deleted.
    WorkingDirectoryOverride working_directory(work);

    const QString folder = absolute ? QDir(work).filePath(typed) : typed;
    const auto engine = make_media_engine(form, find_yt_dlp(), engine_helper_script());
    const Result<void> outcome = engine->download(clip_url(QStringLiteral("literal")),
                                                  make_download_request(QStringLiteral("best"), folder, {}));
    QVERIFY2(outcome.has_value(), qPrintable(outcome.error()));
    // Listing the whole root proves both that the clip is in the right place and that nothing was
    // written elsewhere. For "~/inner" the one file is work/~/inner/clip.mp4.
    QCOMPARE(files_under(base.path()), QStringList{QStringLiteral("work/%1/clip.mp4").arg(typed)});
}

void EngineDownloadTest::missing_yt_dlp_is_explained()
{
    QFETCH(EngineForm, form);
    QTemporaryDir program_dir;
    // The folder searched is new and empty, so the result is the empty path that the program
    // itself would pass on when it finds no yt-dlp.
    const QString missing = find_yt_dlp(program_dir.path(), QString());
    QVERIFY(missing.isEmpty());
    const QString folder = program_dir.filePath(QStringLiteral("save"));
    const auto engine = make_media_engine(form, missing, engine_helper_script());
    const Result<void> outcome = engine->download(clip_url(QStringLiteral("missing")),
                                                  make_download_request(QStringLiteral("best"), folder, {}));
    QVERIFY(!outcome.has_value());
    QCOMPARE(outcome.error(), missing_yt_dlp_description());
    QVERIFY(outcome.error().contains(u"yt-dlp") && outcome.error().contains(u"install"));
    // The missing program is noticed before the save folder is made, so the failure leaves no
    // trace on disk.
    QVERIFY(!QFileInfo::exists(folder));
}

void EngineDownloadTest::missing_ffmpeg_fails_before_downloading_data()
{
    // An empty error column means that the download is expected to succeed. Otherwise the message
    // must match word for word.
    QTest::addColumn<EngineForm>("form");
    QTest::addColumn<QStringList>("on_path");
    QTest::addColumn<QString>("quality");
    QTest::addColumn<QString>("error");
    const QString advice = QStringLiteral("FFmpeg was not found, and Audio Only (MP3) needs it to make MP3 "
                                          "files: install it (Debian or Ubuntu: "
                                          "apt install ffmpeg) and start the batch again");
    const QString audio = QStringLiteral("audio");
    const QStringList ffprobe{QStringLiteral("ffprobe")};
    QTest::newRow("long-lived, no FFmpeg") << EngineForm::LongLived << QStringList() << audio << advice;
    QTest::newRow("per-call, no FFmpeg") << EngineForm::PerCall << QStringList() << audio << advice;
    // ffprobe can read a file but not convert it, so its presence must not count as having FFmpeg.
    QTest::newRow("per-call, ffprobe without ffmpeg") << EngineForm::PerCall << ffprobe << audio << advice;
    // yt-dlp reads the codec through ffmpeg when there is no ffprobe.
    QTest::newRow("per-call, ffmpeg without ffprobe")
        << EngineForm::PerCall << QStringList{QStringLiteral("ffmpeg")} << audio << QString();
    // Every video quality asks yt-dlp to join the picture and sound that YouTube sends apart; the local
    // clip is one file, so with ffmpeg there it downloads.
    const QString join_advice = QStringLiteral(
        "FFmpeg is needed to join the video's picture and sound, which YouTube sends apart for this quality, "
        "and it was not found: install it (Debian or Ubuntu: apt install ffmpeg) and start the batch again");
    QTest::newRow("per-call, a video without FFmpeg")
        << EngineForm::PerCall << QStringList() << QStringLiteral("best") << join_advice;
    QTest::newRow("one process for a run, a video without FFmpeg")
        << EngineForm::OneProcess << QStringList() << QStringLiteral("720") << join_advice;
    QTest::newRow("per-call, a video with ffmpeg alone")
        << EngineForm::PerCall << QStringList{QStringLiteral("ffmpeg")} << QStringLiteral("best")
        << QString();
}

void EngineDownloadTest::missing_ffmpeg_fails_before_downloading()
{
    QFETCH(EngineForm, form);
    QFETCH(QStringList, on_path);
    QFETCH(QString, quality);
    QFETCH(QString, error);
    // A PATH with yt-dlp on it, and of FFmpeg only what the row names.
    QTemporaryDir root;
    const QDir base(root.path());
    QVERIFY(base.mkdir(QStringLiteral("bin")) && base.mkdir(QStringLiteral("save")));
    const QString yt_dlp = base.filePath(QStringLiteral("bin/yt-dlp"));
    // The new PATH has a single folder, so yt-dlp and the chosen tools are linked into it. A
    // wanted tool that is not installed fails here and not later as a puzzling download error.
    QVERIFY(QFile::link(find_yt_dlp(), yt_dlp));
    for (const QString& program : on_path)
        QVERIFY(QFile::link(QStandardPaths::findExecutable(program),
                            base.filePath(QStringLiteral("bin/") + program)));
    EnvironmentOverride environment;
    // Set only after the links are made, because findExecutable searches the PATH that is in force
    // when it is called.
    environment.set("PATH", base.filePath(QStringLiteral("bin")));

    const QString folder = base.filePath(QStringLiteral("save"));
    // The row's name becomes the tag, which keeps the requests of the rows apart in the shared
    // list. It contains spaces and commas, so it is percent-encoded to be a valid part of the
    // link.
    const QString tag =
        QString::fromLatin1(QUrl::toPercentEncoding(QString::fromLatin1(QTest::currentDataTag())));
    const QString link = clip_url(tag);
    const Result<void> outcome = make_media_engine(form, yt_dlp, engine_helper_script())
                                     ->download(link, make_download_request(quality, folder, {}));
    if (error.isEmpty()) {
        QVERIFY2(outcome.has_value(), qPrintable(outcome.error()));
        QCOMPARE(files_under(folder),
                 QStringList{quality == u"audio" ? QStringLiteral("clip.mp3") : QStringLiteral("clip.mp4")});
        return;
    }
    QVERIFY(!outcome.has_value());
    QCOMPARE(outcome.error(), error);
    QCOMPARE(files_under(folder), QStringList());
    // The error must come before any transfer. This checks the server's side, since a clip that
    // was downloaded and then deleted would leave the folder just as empty.
    QVERIFY(!server_.requests().contains(QStringLiteral("/clip.mp4?v=youtube.com&n=") + tag));
}

// Each row is a launcher that works as a program but that the long-lived form must refuse. The
// last column is a part of that refusal's message, so a row cannot pass by failing for some other
// reason.
void EngineDownloadTest::automatic_form_falls_back_to_per_call_data()
{
    QTest::addColumn<bool>("python_launcher");
    QTest::addColumn<bool>("version_differs");
    QTest::addColumn<bool>("hands_over");
    QTest::addColumn<QString>("long_lived_error");
    QTest::newRow("launcher is not a Python script") << false << false << false << QStringLiteral("library");
    QTest::newRow("interpreter cannot import yt_dlp") << true << false << false << QStringLiteral("library");
    // The engine can load a yt_dlp, but not provably the one the launcher runs: never a mix of two.
    QTest::newRow("launcher's version differs from the loaded library")
        << false << true << false << QStringLiteral("helper loaded yt-dlp");
    // Run for its imports, it would put yt-dlp in the helper's place.
    QTest::newRow("launcher hands over with os.execv") << false << false << true << QStringLiteral("library");
}

void EngineDownloadTest::automatic_form_falls_back_to_per_call()
{
    QFETCH(bool, python_launcher);
    QFETCH(bool, version_differs);
    QFETCH(bool, hands_over);
    QFETCH(QString, long_lived_error);
    QTemporaryDir root;
    const QDir base(root.path());
    const QString real_yt_dlp = find_yt_dlp();
    // The scripts below need the Python that really runs yt-dlp, since another one on the PATH
    // might not have its library.
    const QString real_python = launcher_interpreter(real_yt_dlp, qEnvironmentVariable("PATH"));
    QVERIFY(!real_python.isEmpty());
    const QString launcher = base.filePath(QStringLiteral("yt-dlp"));
    if (python_launcher) {
        // An interpreter that runs yt-dlp as a program but whose module search leaves the library out,
        // as a second Python installation would.
        const QString python = base.filePath(QStringLiteral("python3"));
        // A shell script that poses as Python. When its first argument ends in pellivant_engine.py
        // it adds -S, which keeps site-packages off the module search path; other calls go through
        // unchanged, so yt-dlp still runs as a program.
        write_text(python,
                   QStringLiteral("#!/usr/bin/env sh\ncase \"$1\" in *pellivant_engine.py) exec \"%1\" -S "
                                  "\"$@\";; esac\nexec \"%1\" \"$@\"\n")
                       .arg(real_python));
        // Its first line names the posing interpreter. It sets sys.argv[0] and runs the real
        // script under the name __main__, so yt-dlp behaves as if it had been started directly.
        write_text(launcher,
                   QStringLiteral("#!%1\nimport runpy, sys\nsys.argv[0] = '%2'\nrunpy.run_path('%2', "
                                  "run_name='__main__')\n")
                       .arg(python, real_yt_dlp));
        // write_text makes a plain file, and the system refuses to start a script without the
        // execute permission. The launcher gets it below for the same reason.
        QFile(python).setPermissions(QFile(python).permissions() | QFileDevice::ExeOwner);
    } else if (hands_over) {
        // os.execv replaces the running process and does not return, so whatever ran this script
        // would be gone, too.
        write_text(launcher,
                   QStringLiteral("#!%1\nimport os, sys\nos.execv('%1', ['%1', '%2'] + sys.argv[1:])\n")
                       .arg(real_python, real_yt_dlp));
    } else if (version_differs) {
        // Only the answer to --version is false, while other calls reach the real yt-dlp. The
        // loaded library reports its real version, and the difference from 2001.01.01 is what the
        // helper must notice.
        write_text(launcher,
                   QStringLiteral("#!%1\nimport sys\nif '--version' in sys.argv:\n    print('2001.01.01')\n"
                                  "    sys.exit(0)\nimport runpy\nsys.argv[0] = '%2'\n"
                                  "runpy.run_path('%2', run_name='__main__')\n")
                       .arg(real_python, real_yt_dlp));
    } else {
        write_text(launcher, QStringLiteral("#!/usr/bin/env sh\nexec \"%1\" \"$@\"\n").arg(real_yt_dlp));
    }
    QFile(launcher).setPermissions(QFile(launcher).permissions() | QFileDevice::ExeOwner);

    const QString folder = base.filePath(QStringLiteral("save"));
    const auto request = make_download_request(QStringLiteral("best"), folder, {});
    const Result<void> automatic = make_media_engine(EngineForm::Automatic, launcher, engine_helper_script())
                                       ->download(clip_url(QStringLiteral("fallback")), request);
    // The user sees a normal download. The failure of the long-lived form with the same launcher,
    // tested next, shows that this success needed the fallback.
    QVERIFY2(automatic.has_value(), qPrintable(automatic.error()));
    QVERIFY(QFileInfo::exists(QDir(folder).filePath(QStringLiteral("clip.mp4"))));

    // Into a folder of its own: the first folder holds the video already, so nothing would run.
    const Result<void> long_lived =
        make_media_engine(EngineForm::LongLived, launcher, engine_helper_script())
            ->download(
                clip_url(QStringLiteral("fallback")),
                make_download_request(QStringLiteral("best"), base.filePath(QStringLiteral("save-2")), {}));
    QVERIFY(!long_lived.has_value());
    QVERIFY2(long_lived.error().contains(long_lived_error), qPrintable(long_lived.error()));
}

// Builds the file system in steps: look for the tools, check for root, make and format an image,
// attach it to a loop device and mount it. The first step that fails stores its reason in
// exfat_unavailable_ and returns false, which makes the caller skip the row and not fail it.
bool EngineDownloadTest::mount_exfat()
{
    // std::exchange returns the old value and sets the flag, so the work is done on the first call
    // only. Later calls repeat its outcome, which saves each exFAT row a new image or another
    // failing attempt.
    if (std::exchange(exfat_tried_, true))
        return !exfat_mount_.isEmpty();
#ifdef Q_OS_WIN
    exfat_unavailable_ = QStringLiteral("an exFAT image is mounted with Linux tools");
    return false;
#else
    // A program that does not start, runs longer than 30 seconds, crashes or exits with an error
    // counts as failed alike. The output is passed on only after success.
    const auto run = [](const QString& program, const QStringList& arguments, QString* output = nullptr) {
        QProcess process;
        process.start(program, arguments);
        if (!process.waitForFinished(30000) || process.exitStatus() != QProcess::NormalExit ||
            process.exitCode() != 0)
            return false;
        if (output)
            *output = QString::fromLocal8Bit(process.readAllStandardOutput()).trimmed();
        return true;
    };
    for (const char* tool : {"mkfs.exfat", "losetup", "mount.exfat-fuse"}) {
        if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty() &&
            !QFileInfo::exists(QStringLiteral("/usr/sbin/") + QString::fromLatin1(tool))) {
            exfat_unavailable_ =
                QString::fromLatin1(tool) + QStringLiteral(" is missing (packages exfatprogs, "
                                                           "exfat-fuse)");
            return false;
        }
    }
    if (::geteuid() != 0) {
        exfat_unavailable_ = QStringLiteral("mounting an exFAT image needs root");
        return false;
    }
    const QString image = exfat_base_.filePath(QStringLiteral("exfat.img"));
    const QString mount = exfat_base_.filePath(QStringLiteral("mnt"));
    QFile file(image);
    if (!file.open(QIODevice::WriteOnly) || !file.resize(64 * 1024 * 1024) || !QDir().mkpath(mount)) {
        exfat_unavailable_ = QStringLiteral("the image could not be made");
        return false;
    }
    // The 64 MiB image is closed before mkfs.exfat, a separate process, writes to it.
    file.close();
    QString loop;
    // With -f and --show, losetup picks a free device and prints its path. That path is needed for
    // the mount and again for detaching.
    if (!run(QStringLiteral("mkfs.exfat"), {image}) ||
        !run(QStringLiteral("losetup"), {QStringLiteral("-f"), QStringLiteral("--show"), image}, &loop)) {
        exfat_unavailable_ = QStringLiteral("mkfs.exfat or losetup failed: no loop device here");
        return false;
    }
    // Stored before the mount is tried, so that cleanupTestCase detaches the device even if
    // mounting fails.
    exfat_loop_ = loop;
    if (!run(QStringLiteral("mount.exfat-fuse"), {loop, mount})) {
        exfat_unavailable_ = QStringLiteral("mount.exfat-fuse failed: no FUSE here");
        return false;
    }
    exfat_mount_ = mount;
    return true;
#endif
}

void EngineDownloadTest::cleanupTestCase()
{
    // The long-lived helper may still stand in a folder of the mount.
    end_engines();
    // Unmounting comes before detaching, since the loop device is in use for as long as it is
    // mounted. Each step depends on its own member, so a mount that got only halfway is undone
    // just as far.
    if (!exfat_mount_.isEmpty())
        QProcess::execute(QStringLiteral("umount"), {exfat_mount_});
    if (!exfat_loop_.isEmpty())
        QProcess::execute(QStringLiteral("losetup"), {QStringLiteral("-d"), exfat_loop_});
}

void EngineDownloadTest::each_file_holds_its_own_video_data()
{
    // videos: key=title; each key is a video page of its own clip. planted and files:
    // name=what, where what is a key (that video's clip), half:key (its first half), text:TEXT,
    // and @key after it records that video's page with the file; a name work:key/NAME lies in the
    // folder where that video's partial files are kept. runs: one engine per run, as one program run
    // each, downloading the keys in order. requests: key=how many times its clip was fetched in all.
    QTest::addColumn<int>("form");
    QTest::addColumn<bool>("newer");
    QTest::addColumn<bool>("exfat");
    QTest::addColumn<QStringList>("videos");
    QTest::addColumn<QStringList>("planted");
    QTest::addColumn<QStringList>("runs");
    QTest::addColumn<QStringList>("files");
    QTest::addColumn<QStringList>("requests");
    using Texts = std::vector<const char*>;
    // The tables use C strings to stay readable, and texts() turns them into the QStringList
    // values of the columns.
    struct Case {
        const char* name;
        bool exfat;
        Texts videos, planted, runs, files, requests;
    };
    const auto texts = [](const Texts& list) {
        QStringList converted;
        for (const char* text : list)
            converted.append(QString::fromUtf8(text));
        return converted;
    };
    // In the first case Intro.mp4 holds the right clip for i but no recorded page, so it is not
    // taken for i's file. Intro (2).mp4 is recorded as o's, which leaves Intro (3).mp4 for i. The
    // second run finds both by their pages and fetches nothing, hence one request for i and none
    // for o. The partial files of o and the loose one in the folder must stay as they were.
    const QList<Case> cases{
        {"same title: another video's file from an earlier batch, a file put there by hand, another "
         "video's partial files",
         false,
         {"i=Intro", "o=Intro"},
         {"Intro.mp4=i", "Intro (2).mp4=o@o", "Intro.mp4.part=half:o", "work:o/Intro.mp4.part=half:o"},
         {"i", "o i"},
         {"Intro (2).mp4=o", "Intro (3).mp4=i", "Intro.mp4=i", "Intro.mp4.part=half:o",
          "work:o/Intro.mp4.part=half:o"},
         {"i=1", "o=0"}},
        {"same list again: reordered, cut, merged, a link twice",
         false,
         {"a=Alpha", "s=Same", "t=Same", "m=Merged"},
         {},
         {"a s t", "t s a", "s", "m a t m"},
         {"Alpha.mp4=a", "Merged.mp4=m", "Same (2).mp4=t", "Same.mp4=s"},
         {"a=1", "s=1", "t=1", "m=1"}},
        {"Intro and intro, case-sensitive file system",
         false,
         {"u=Intro", "l=intro"},
         {},
         {"u l u", "l u"},
         {"Intro.mp4=u", "intro.mp4=l"},
         {"u=1", "l=1"}},
        // exFAT keeps no page with a file: a later run cannot know the files and saves beside them.
        {"Intro and intro, exFAT",
         true,
         {"u=Intro", "l=intro"},
         {},
         {"u l u", "l u"},
         {"Intro (4).mp4=u", "Intro.mp4=u", "intro (2).mp4=l", "intro (3).mp4=l"},
         {"u=2", "l=2"}},
        {"a title starting with a dot and one with a right-to-left override",
         false,
         {"d=.hidden", "r=harmless\xE2\x80\xAEgpj.exe"},
         {},
         {"d r"},
         {"harmlessgpj.exe.mp4=r", "hidden.mp4=d"},
         {"d=1", "r=1"}},
    };
    for (const auto& [tag, form] :
         {std::pair{"long-lived", EngineForm::LongLived}, {"per-call", EngineForm::PerCall}}) {
        // Two forms, two yt-dlp versions and five cases make twenty rows. Saving and recognising
        // files has to give the same names in all of them.
        for (const bool newer : {false, true}) {
            for (const Case& c : cases) {
                // The form travels as an int here and is turned back into an EngineForm where the
                // engine is made.
                QTest::addRow("%s%s: %s", tag, newer ? ", newer yt-dlp" : "", c.name)
                    << int(form) << newer << c.exfat << texts(c.videos) << texts(c.planted) << texts(c.runs)
                    << texts(c.files) << texts(c.requests);
            }
        }
    }
}

void EngineDownloadTest::each_file_holds_its_own_video()
{
    QFETCH(int, form);
    QFETCH(bool, newer);
    QFETCH(bool, exfat);
    QFETCH(QStringList, videos);
    QFETCH(QStringList, planted);
    QFETCH(QStringList, runs);
    QFETCH(QStringList, files);
    QFETCH(QStringList, requests);
    if (newer)
        REQUIRE_BACKPORTS_YT_DLP();
    if (exfat && !mount_exfat())
        QSKIP(qPrintable(QStringLiteral("no exFAT file system to test on (%1); names are compared by "
                                        "asking the folder's own file system, so there is nothing to "
                                        "compare without one")
                             .arg(exfat_unavailable_)));
    const QString yt_dlp = newer ? backports_yt_dlp() : find_yt_dlp();

    // Static, because the slot is called anew for each row. The number makes variants such as r1-u
    // and r2-u, so rows have different clips and their requests can be counted apart in a list
    // that is never cleared between them.
    static int row_number = 0;
    const QString row = QStringLiteral("r%1").arg(++row_number);
    // An exFAT row needs its folder on the mounted image, as names are compared by the file system
    // that holds them.
    QTemporaryDir base(exfat ? exfat_mount_ + QStringLiteral("/case-XXXXXX") : QString());
    QVERIFY(base.isValid());
    const QString folder = base.path();

    std::map<QString, QString> title_of;
    for (const QString& video : videos)
        title_of[video.section(u'=', 0, 0)] = video.section(u'=', 1);
    const auto variant = [&](const QString& key) { return row + u'-' + key; };
    const auto page_of = [&](const QString& key) { return variant_page(title_of.at(key), variant(key)); };
    // Translates a name from the table into a real path. For "work:o/Intro.mp4.part" the key is o,
    // and the folder name is computed from o's page. That page contains the server's address and
    // the row number, so the table cannot spell the folder out.
    const auto path_of = [&](const QString& name) {
        if (!name.startsWith(QStringLiteral("work:")))
            return name;
        return partial_folder_name(page_of(name.section(u':', 1).section(u'/', 0, 0))) + u'/' +
               name.section(u'/', 1);
    };
    // Gives the bytes that a table entry stands for. "half:o" is the first half of o's clip, the
    // state in which an interrupted transfer would leave it.
    const auto bytes_of = [&](const QString& what) {
        if (what.startsWith(QStringLiteral("text:")))
            return what.mid(5).toUtf8();
        if (what.startsWith(QStringLiteral("half:"))) {
            const QByteArray whole = variant_bytes(variant(what.mid(5)));
            return whole.left(whole.size() / 2);
        }
        return variant_bytes(variant(what));
    };
    // Takes an entry apart: "Intro (2).mp4=o@o" gives the name before the equals sign, the
    // contents o, and after the @ the key whose page is recorded.
    for (const QString& plant : planted) {
        const QString path = QDir(folder).filePath(path_of(plant.section(u'=', 0, 0)));
        const QString what = plant.section(u'=', 1).section(u'@', 0, 0);
        QVERIFY(QDir().mkpath(QFileInfo(path).path()));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(bytes_of(what));
        // Closing writes out the buffered bytes, so the file is complete before a page is recorded
        // with it.
        file.close();
        if (plant.contains(u'@'))
            QVERIFY(record_page(path, page_of(plant.section(u'@', 1))).has_value());
    }

    const auto request = make_download_request(QStringLiteral("best"), folder, {});
    for (const QString& run : runs) {
        // A new engine knows of earlier downloads only through what is on disk. In the exFAT case,
        // the second u of "u l u" adds no file, but the next run saves l as intro (3).mp4 and u as
        // Intro (4).mp4.
        const auto engine = make_media_engine(EngineForm(form), yt_dlp, engine_helper_script());
        for (const QString& key : run.split(u' ')) {
            const Result<void> outcome = engine->download(page_of(key), request);
            QVERIFY2(outcome.has_value(), qPrintable(key + QStringLiteral(": ") + outcome.error()));
            // Completed only with a file that holds this video.
            const QStringList holding = QDir(folder).entryList(QDir::Files);
            // Checked after each download, as a later one could hide a gap by the end. Any name
            // will do here, since the number in it depends on what was saved before; the exact
            // names are compared after the last run.
            QVERIFY2(std::any_of(holding.cbegin(), holding.cend(),
                                 [&](const QString& name) {
                                     return file_bytes(QDir(folder).filePath(name)) == bytes_of(key);
                                 }),
                     qPrintable(key + QStringLiteral(" is completed without its file")));
        }
    }

    QStringList expected_names;
    for (const QString& file : files)
        expected_names.append(path_of(file.section(u'=', 0, 0)));
    // Sorted after the translation, because a "work:" name turns into a folder name that may
    // belong elsewhere in the order of files_under.
    expected_names.sort();
    QCOMPARE(files_under(folder), expected_names);
    for (const QString& file : files) {
        const QString name = path_of(file.section(u'=', 0, 0));
        // Names alone would not reveal two videos that had swapped files, so the contents are
        // compared under each name.
        QVERIFY2(file_bytes(QDir(folder).filePath(name)) == bytes_of(file.section(u'=', 1)),
                 qPrintable(name));
    }
    for (const QString& count : requests) {
        const QString clip =
            QStringLiteral("/clip.mp4?v=youtube.com&variant=") + variant(count.section(u'=', 0, 0));
        // The exact count matters in both directions: a higher one means that a saved video was
        // fetched again, and a lower one that a file was wrongly taken for the video. An expected
        // 0 shows that a recorded file was enough.
        QCOMPARE(server_.requests().count(clip), qsizetype(count.section(u'=', 1).toInt()));
    }
}

// Creates a QCoreApplication without a display and runs the slots in the order in which the class
// declares them. The last test's functions are defined below but take part like the others, since
// the class declares them.
QTEST_GUILESS_MAIN(EngineDownloadTest)
#include "test_engine_download.moc"

void EngineDownloadTest::quiet_work_around_a_transfer_is_no_stall_data()
{
    // span: the stretch of the call that takes longer than the stall limit, as the reports show it:
    // before the first report (extraction), from the first report to "finished" (the transfer), or
    // after "finished" (FFmpeg's conversion).
    QTest::addColumn<int>("form");
    QTest::addColumn<bool>("newer");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("quality");
    QTest::addColumn<QString>("span");
    QTest::addColumn<int>("limit_ms");
    // Each limit is shorter than the stretch it is meant for: a page held back 2500 ms against
    // 1000 ms, and a transfer of 5 seconds against 2500 ms. The second limit still leaves room for
    // the pause of about a second between two reports.
    const struct {
        const char* name;
        const char* path;
        const char* quality;
        const char* span;
        int limit_ms;
    } cases[] = {
        {"a page that answers late", "/page.html?v=youtube.com&title=Late&delay_ms=2500", "best", "before",
         1000},
        // yt-dlp sizes its reads to about a second of data, so such a transfer reports about once a second.
        {"a slow transfer whose data keeps coming", "/slow/clip.mp4?v=youtube.com&seconds=5", "best",
         "during", 2500},
        {"a long conversion to MP3", "/long.wav?seconds=900&v=youtube.com", "audio", "after", 1000},
    };
    // Three forms, two versions and three cases make eighteen rows. The one-process form is
    // included because its calls are watched as well.
    for (const auto& [tag, form] : {std::pair{"long-lived", EngineForm::LongLived},
                                    {"one-process", EngineForm::OneProcess},
                                    {"per-call", EngineForm::PerCall}}) {
        for (const bool newer : {false, true}) {
            for (const auto& c : cases) {
                QTest::addRow("%s%s: %s", tag, newer ? ", newer yt-dlp" : "", c.name)
                    << int(form) << newer << QString::fromLatin1(c.path) << QString::fromLatin1(c.quality)
                    << QString::fromLatin1(c.span) << c.limit_ms;
            }
        }
    }
}

// What reports nothing for a while without being stalled is left to finish: the extraction before the
// transfer and the post-processing after it, and a transfer that takes longer than the limit in all.
// Stop is pressed throughout, which must not end any of them either.
void EngineDownloadTest::quiet_work_around_a_transfer_is_no_stall()
{
    QFETCH(int, form);
    QFETCH(bool, newer);
    QFETCH(QString, path);
    QFETCH(QString, quality);
    QFETCH(QString, span);
    QFETCH(int, limit_ms);
    if (newer)
        REQUIRE_BACKPORTS_YT_DLP();
    const std::chrono::milliseconds limit(limit_ms);
    // The limits are static and so hold for the whole process. They are set before the download
    // starts, both to the same value, so that pressing stop does not bring a different wait into
    // the test.
    DownloadWatch::set_time_limits(limit, limit);
    // A failing QVERIFY returns from the slot at once, so a guard puts the normal limits back on
    // every way out. Otherwise later rows would start with this row's short ones.
    const auto restore = qScopeGuard([] {
        DownloadWatch::set_time_limits(DownloadWatch::stall_limit, DownloadWatch::stall_at_stop_limit);
    });
    QTemporaryDir folder;
    QElapsedTimer clock;
    // -1 means that no such report has come yet, as 0 is a possible time on this clock.
    qint64 first_report_ms = -1;
    qint64 finished_ms = -1;
    const auto engine = make_media_engine(EngineForm(form), newer ? backports_yt_dlp() : find_yt_dlp(),
                                          engine_helper_script());
    // Static like the row number above, so each row asks for a link of its own.
    static int made = 0;
    clock.start();
    const Result<void> outcome =
        engine->download(server_.url(path + QStringLiteral("&n=quiet%1").arg(++made)),
                         make_download_request(
                             quality, folder.path(),
                             [&](const QJsonObject& report) {
                                 // Keeps the time of the first report of any kind. The time of
                                 // "finished" is overwritten instead, so the last one counts
                                 // should several come.
                                 if (first_report_ms < 0)
                                     first_report_ms = clock.elapsed();
                                 if (report.value(u"status").toString() == u"finished")
                                     finished_ms = clock.elapsed();
                             },
                             [] { return true; }));
    const qint64 end_ms = clock.elapsed();
    QVERIFY2(outcome.has_value(), qPrintable(outcome.error()));
    // The video is saved (a one-process run's own work folder stays while its engine does).
    QCOMPARE(QDir(folder.path()).entryList(QDir::Files).size(), 1);
    qInfo("first report after %lld ms, finished after %lld ms, done after %lld ms", first_report_ms,
          finished_ms, end_ms);
    // Both reports must have come, and in this order, before their times are subtracted; a
    // leftover -1 would give a meaningless stretch.
    QVERIFY(first_report_ms >= 0 && finished_ms >= first_report_ms);
    // The case holds only where that stretch outlasted the limit.
    const qint64 span_ms = span == u"before"   ? first_report_ms
                           : span == u"during" ? finished_ms - first_report_ms
                                               : end_ms - finished_ms;
    // Without this check a fast machine could pass the row without testing anything. If the
    // conversion took 800 ms against a limit of 1000 ms, for example, no stall could have been
    // suspected, so the row fails and shows that its case needs to be longer.
    QVERIFY2(span_ms > limit.count(),
             qPrintable(QStringLiteral("%1 ms %2 the transfer").arg(span_ms).arg(span)));
}
