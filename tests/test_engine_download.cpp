#include "engine/engine.h"
#include "engine/engine_locator.h"
#include "logic/download_options.h"
#include "support/engine_helper.h"
#include "support/local_server.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

Q_DECLARE_METATYPE(EngineForm)

namespace {

void add_form_rows()
{
    QTest::addColumn<EngineForm>("form");
    QTest::newRow("long-lived") << EngineForm::LongLived;
    QTest::newRow("per-call") << EngineForm::PerCall;
}

// Every file under folder, as paths relative to it.
QStringList files_under(const QString& folder)
{
    QStringList files;
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        files.append(QDir(folder).relativeFilePath(it.next()));
    files.sort();
    return files;
}

QByteArray file_bytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void write_text(const QString& path, const QString& text)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Text));
    file.write(text.toUtf8());
}

// Sets environment variables for one test and puts the old values back afterwards.
class EnvironmentOverride {
public:
    void set(const char* name, const QString& value)
    {
        saved_.append({name, qEnvironmentVariableIsSet(name), qgetenv(name)});
        qputenv(name, QFile::encodeName(value));
    }
    ~EnvironmentOverride()
    {
        while (!saved_.isEmpty()) {
            const Saved saved = saved_.takeLast();
            if (saved.was_set)
                qputenv(saved.name, saved.value);
            else
                qunsetenv(saved.name);
        }
    }

private:
    struct Saved {
        const char* name;
        bool was_set;
        QByteArray value;
    };
    QList<Saved> saved_;
};

// Restores the working directory when a test that changed it ends.
class WorkingDirectoryOverride {
public:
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

private:
    QString clip_url(const QString& tag) const
    {
        return server_.url(QStringLiteral("/clip.mp4?v=youtube.com&n=%1").arg(tag));
    }

    LocalServer server_;
    QByteArray clip_;
};

void EngineDownloadTest::initTestCase()
{
    QVERIFY2(!find_yt_dlp().isEmpty(), "yt-dlp is needed for these tests");
    QVERIFY2(server_.start(), qPrintable(server_.error()));
    clip_ = file_bytes(QStringLiteral(PELLIVANT_TEST_DATA "/media/clip.mp4"));
    QVERIFY(!clip_.isEmpty());
}

void EngineDownloadTest::downloads_a_clip_with_progress()
{
    QFETCH(EngineForm, form);
    QTemporaryDir base;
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
    QCOMPARE(reports.last().value(u"status").toString(), QStringLiteral("finished"));
    const auto downloading = std::find_if(reports.cbegin(), reports.cend(), [](const QJsonObject& report) {
        return report.value(u"status").toString() == u"downloading";
    });
    QVERIFY(downloading != reports.cend());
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
    for (const char* unwanted : {"ERROR:", "report this issue", "yt-dlp -U", "\n"})
        QVERIFY2(!outcome.error().contains(QLatin1String(unwanted)), qPrintable(outcome.error()));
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
    write_text(folder.filePath(QStringLiteral("evil.conf")),
               QStringLiteral("--exec \"touch MARKER\"\n%1\n").arg(evil_link));
    write_text(folder.filePath(QStringLiteral("evil-links.txt")), evil_link + u'\n');
    const QStringList planted = files_under(folder.path());

    const auto engine = make_media_engine(form, find_yt_dlp(), engine_helper_script());
    const Result<void> outcome =
        engine->download(link, make_download_request(QStringLiteral("best"), folder.path(), {}));
    QVERIFY(!outcome.has_value());
    QVERIFY(!outcome.error().isEmpty());
    QCOMPARE(files_under(folder.path()), planted);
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
    environment.set("XDG_CONFIG_HOME", home + QStringLiteral("/.config"));

    const auto engine = make_media_engine(form, find_yt_dlp(), engine_helper_script());
    const Result<void> outcome = engine->download(clip_url(QStringLiteral("config")),
                                                  make_download_request(QStringLiteral("best"), folder, {}));
    QVERIFY2(outcome.has_value(), qPrintable(outcome.error()));
    QCOMPARE(files_under(folder), (QStringList{QStringLiteral("clip.mp4"), QStringLiteral("yt-dlp.conf")}));
    QVERIFY(!QFileInfo::exists(elsewhere));
    QVERIFY(!QFileInfo::exists(base.filePath(QStringLiteral("MARKER"))));
}

void EngineDownloadTest::save_folder_is_taken_literally_data()
{
    QTest::addColumn<EngineForm>("form");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<bool>("absolute");
    const QStringList names{QStringLiteral("$HOME"),     QStringLiteral("${HOME}"),
                            QStringLiteral("%(title)s"), QStringLiteral("~"),
                            QStringLiteral("~/inner"),   QStringLiteral("x $HOME y"),
                            QStringLiteral("100%% ~ $")};
    for (const auto& [name, form] :
         {std::pair{"long-lived", EngineForm::LongLived}, {"per-call", EngineForm::PerCall}}) {
        for (const QString& typed : names)
            QTest::addRow("%s %s", name, qPrintable(typed)) << form << typed << false;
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
    environment.set("HOME", home);
    WorkingDirectoryOverride working_directory(work);

    const QString folder = absolute ? QDir(work).filePath(typed) : typed;
    const auto engine = make_media_engine(form, find_yt_dlp(), engine_helper_script());
    const Result<void> outcome = engine->download(clip_url(QStringLiteral("literal")),
                                                  make_download_request(QStringLiteral("best"), folder, {}));
    QVERIFY2(outcome.has_value(), qPrintable(outcome.error()));
    QCOMPARE(files_under(base.path()), QStringList{QStringLiteral("work/%1/clip.mp4").arg(typed)});
}

void EngineDownloadTest::missing_yt_dlp_is_explained()
{
    QFETCH(EngineForm, form);
    QTemporaryDir program_dir;
    const QString missing = find_yt_dlp(program_dir.path(), QString());
    QVERIFY(missing.isEmpty());
    const QString folder = program_dir.filePath(QStringLiteral("save"));
    const auto engine = make_media_engine(form, missing, engine_helper_script());
    const Result<void> outcome = engine->download(clip_url(QStringLiteral("missing")),
                                                  make_download_request(QStringLiteral("best"), folder, {}));
    QVERIFY(!outcome.has_value());
    QCOMPARE(outcome.error(), missing_yt_dlp_description());
    QVERIFY(outcome.error().contains(u"yt-dlp") && outcome.error().contains(u"install"));
    QVERIFY(!QFileInfo::exists(folder));
}

void EngineDownloadTest::missing_ffmpeg_fails_before_downloading_data()
{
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
    QTest::newRow("per-call, ffprobe without ffmpeg") << EngineForm::PerCall << ffprobe << audio << advice;
    // yt-dlp reads the codec through ffmpeg when there is no ffprobe.
    QTest::newRow("per-call, ffmpeg without ffprobe")
        << EngineForm::PerCall << QStringList{QStringLiteral("ffmpeg")} << audio << QString();
    QTest::newRow("per-call, a video needs no FFmpeg")
        << EngineForm::PerCall << QStringList() << QStringLiteral("best") << QString();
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
    QVERIFY(QFile::link(find_yt_dlp(), yt_dlp));
    for (const QString& program : on_path)
        QVERIFY(QFile::link(QStandardPaths::findExecutable(program),
                            base.filePath(QStringLiteral("bin/") + program)));
    EnvironmentOverride environment;
    environment.set("PATH", base.filePath(QStringLiteral("bin")));

    const QString folder = base.filePath(QStringLiteral("save"));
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
    QVERIFY(!server_.requests().contains(QStringLiteral("/clip.mp4?v=youtube.com&n=") + tag));
}

void EngineDownloadTest::automatic_form_falls_back_to_per_call_data()
{
    QTest::addColumn<bool>("python_launcher");
    QTest::addColumn<bool>("version_differs");
    QTest::addColumn<QString>("long_lived_error");
    QTest::newRow("launcher is not a Python script") << false << false << QStringLiteral("library");
    QTest::newRow("interpreter cannot import yt_dlp") << true << false << QStringLiteral("library");
    // The engine can load a yt_dlp, but not provably the one the launcher runs: never a mix of two.
    QTest::newRow("launcher's version differs from the loaded library")
        << false << true << QStringLiteral("helper loaded yt-dlp");
}

void EngineDownloadTest::automatic_form_falls_back_to_per_call()
{
    QFETCH(bool, python_launcher);
    QFETCH(bool, version_differs);
    QFETCH(QString, long_lived_error);
    QTemporaryDir root;
    const QDir base(root.path());
    const QString real_yt_dlp = find_yt_dlp();
    const QString real_python = launcher_interpreter(real_yt_dlp, qEnvironmentVariable("PATH"));
    QVERIFY(!real_python.isEmpty());
    const QString launcher = base.filePath(QStringLiteral("yt-dlp"));
    if (python_launcher) {
        // An interpreter that runs yt-dlp as a program but whose module search leaves the library out,
        // as a second Python installation would.
        const QString python = base.filePath(QStringLiteral("python3"));
        write_text(python,
                   QStringLiteral("#!/usr/bin/env sh\ncase \"$1\" in *pellivant_engine.py) exec \"%1\" -S "
                                  "\"$@\";; esac\nexec \"%1\" \"$@\"\n")
                       .arg(real_python));
        write_text(launcher,
                   QStringLiteral("#!%1\nimport runpy, sys\nsys.argv[0] = '%2'\nrunpy.run_path('%2', "
                                  "run_name='__main__')\n")
                       .arg(python, real_yt_dlp));
        QFile(python).setPermissions(QFile(python).permissions() | QFileDevice::ExeOwner);
    } else if (version_differs) {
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
    QVERIFY2(automatic.has_value(), qPrintable(automatic.error()));
    QVERIFY(QFileInfo::exists(QDir(folder).filePath(QStringLiteral("clip.mp4"))));

    const Result<void> long_lived = make_media_engine(EngineForm::LongLived, launcher, engine_helper_script())
                                        ->download(clip_url(QStringLiteral("fallback")), request);
    QVERIFY(!long_lived.has_value());
    QVERIFY2(long_lived.error().contains(long_lived_error), qPrintable(long_lived.error()));
}

QTEST_GUILESS_MAIN(EngineDownloadTest)
#include "test_engine_download.moc"
