// Downloads on Windows, through the per-call engine and a stand-in for yt-dlp and FFmpeg that is itself
// a Windows program (no Windows yt-dlp or Python can be had here): the names Windows accepts, folders
// with drive letters, backslashes and non-ASCII names, and where FFmpeg is found.
#include "engine/download_target.h"
#include "engine/engine.h"
#include "engine/engine_arguments.h"
#include "logic/download_options.h"
#include "support/engine_helper.h"
#include "support/environment_override.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>
#include <cstring>
#include <memory>
#include <optional>
#include <windows.h>
// After windows.h, which it needs.
#include <tlhelp32.h>

namespace {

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

QString stand_in_link(const QString& query)
{
    return QStringLiteral("https://stand-in.invalid/watch?v=youtube.com&") + query;
}

QString title_query(const QString& title)
{
    return QStringLiteral("title=") + QString::fromLatin1(QUrl::toPercentEncoding(title));
}

// How many processes run the program of this file name.
int processes_named(const wchar_t* name)
{
    int count = 0;
    const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE)
        return -1;
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof(entry);
    for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry)) {
        if (_wcsicmp(entry.szExeFile, name) == 0)
            ++count;
    }
    CloseHandle(snapshot);
    return count;
}

} // namespace

class EngineWindowsTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void downloads_with_progress();
    void fails_with_the_engines_error();
    void names_windows_accepts_data();
    void names_windows_accepts();
    void long_titles_keep_the_path_within_limits_data();
    void long_titles_keep_the_path_within_limits();
    void save_folders_data();
    void save_folders();
    void engine_in_a_folder_with_a_non_ascii_name();
    void finds_ffmpeg_data();
    void finds_ffmpeg();
    void hands_the_deno_beside_the_program_to_yt_dlp();
    void one_process_run_stopped_midway();

private:
    // The stand-in as yt-dlp.exe in folder (with ffmpeg.exe beside it unless told otherwise).
    QString place_engine(const QString& folder, bool with_ffmpeg = true) const;
    Result<void> download(const QString& yt_dlp, const QString& link, const QString& folder,
                          const QString& quality = QStringLiteral("best")) const;

    QTemporaryDir engines_;
    QString yt_dlp_;
};

QString EngineWindowsTest::place_engine(const QString& folder, bool with_ffmpeg) const
{
    const QString stand_in =
        QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("stand_in_engine.exe"));
    QDir().mkpath(folder);
    const QString yt_dlp = QDir(folder).filePath(QStringLiteral("yt-dlp.exe"));
    QFile::copy(stand_in, yt_dlp);
    if (with_ffmpeg)
        QFile::copy(stand_in, QDir(folder).filePath(QStringLiteral("ffmpeg.exe")));
    return yt_dlp;
}

Result<void> EngineWindowsTest::download(const QString& yt_dlp, const QString& link, const QString& folder,
                                         const QString& quality) const
{
    const auto engine = make_media_engine(EngineForm::PerCall, yt_dlp, engine_helper_script());
    return engine->download(link, make_download_request(quality, folder, {}));
}

void EngineWindowsTest::initTestCase()
{
    QVERIFY(engines_.isValid());
    yt_dlp_ = place_engine(engines_.filePath(QStringLiteral("plain")));
    QVERIFY(QFileInfo::exists(yt_dlp_));
}

void EngineWindowsTest::downloads_with_progress()
{
    QTemporaryDir base;
    const QString folder = base.filePath(QStringLiteral("new/folder"));
    QList<QJsonObject> reports;
    const auto engine = make_media_engine(EngineForm::PerCall, yt_dlp_, engine_helper_script());
    const Result<void> outcome = engine->download(
        stand_in_link(QStringLiteral("seconds=1")),
        make_download_request(QStringLiteral("best"), folder,
                              [&reports](const QJsonObject& report) { reports.append(report); }));
    QVERIFY2(outcome.has_value(), qPrintable(outcome.error()));
    QCOMPARE(files_under(folder), QStringList{QStringLiteral("clip.mp4")});
    QVERIFY(reports.size() >= 2);
    QCOMPARE(reports.first().value(u"status").toString(), QStringLiteral("downloading"));
    QCOMPARE(reports.last().value(u"status").toString(), QStringLiteral("finished"));
}

void EngineWindowsTest::fails_with_the_engines_error()
{
    QTemporaryDir folder;
    const Result<void> outcome = download(
        yt_dlp_, stand_in_link(QStringLiteral("fail=Unable%20to%20download%20webpage")), folder.path());
    QVERIFY(!outcome.has_value());
    QVERIFY2(outcome.error().contains(u"Unable to download webpage"), qPrintable(outcome.error()));
    QVERIFY2(!outcome.error().contains(u"ERROR:"), qPrintable(outcome.error()));
    QVERIFY(files_under(folder.path()).isEmpty());
}

void EngineWindowsTest::names_windows_accepts_data()
{
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("file");
    QTest::newRow("device name") << QStringLiteral("CON") << QStringLiteral("_CON.mp4");
    QTest::newRow("device name in lower case with an extension")
        << QStringLiteral("nul.txt") << QStringLiteral("_nul.txt.mp4");
    QTest::newRow("numbered device, superscript digit")
        << QStringLiteral("COM\u00B9") << QStringLiteral("_COM\u00B9.mp4");
    QTest::newRow("device name then a blank") << QStringLiteral("Aux .x") << QStringLiteral("_Aux .x.mp4");
    QTest::newRow("a word that starts like one")
        << QStringLiteral("Console wars") << QStringLiteral("Console wars.mp4");
    QTest::newRow("characters Windows refuses")
        << QStringLiteral("a<b>c:d\"e/f\\g|h?i*j")
        << QStringLiteral("a\uFF1Cb\uFF1Ec\uFF1Ad\uFF02e\u29F8f\u29F9g\uFF5Ch\uFF1Fi\uFF0Aj.mp4");
}

void EngineWindowsTest::names_windows_accepts()
{
    // Windows opens the console for "CON.mp4" and refuses the others outright.
    QFETCH(QString, title);
    QFETCH(QString, file);
    QTemporaryDir folder;
    const Result<void> outcome = download(yt_dlp_, stand_in_link(title_query(title)), folder.path());
    QVERIFY2(outcome.has_value(), qPrintable(outcome.error()));
    QCOMPARE(files_under(folder.path()), QStringList{file});
}

void EngineWindowsTest::long_titles_keep_the_path_within_limits_data()
{
    QTest::addColumn<int>("folder_length");
    QTest::addColumn<QString>("title");
    QTest::addColumn<int>("form");
    const QString ascii = QString(300, u'x');
    const QString accented = QString(300, u'\u00E9');
    const QString astral = QString::fromUtf8("\xF0\x9F\x8E\xB5").repeated(150);
    for (const int length : {80, 140, 150, 200}) {
        QTest::addRow("ascii, folder of %d", length) << length << ascii << int(EngineForm::PerCall);
        QTest::addRow("accented, folder of %d", length) << length << accented << int(EngineForm::PerCall);
        QTest::addRow("outside the BMP, folder of %d", length)
            << length << astral << int(EngineForm::PerCall);
    }
    // The one-process form works a level deeper, in a folder of the video's own within the run's.
    QTest::addRow("ascii, folder of 150, one process") << 150 << ascii << int(EngineForm::OneProcess);
    QTest::addRow("outside the BMP, folder of 150, one process")
        << 150 << astral << int(EngineForm::OneProcess);
}

void EngineWindowsTest::long_titles_keep_the_path_within_limits()
{
    // The whole path, and the longest name yt-dlp works under, stay within Windows' 259 characters.
    QFETCH(int, folder_length);
    QFETCH(QString, title);
    QFETCH(int, form);
    QTemporaryDir base;
    QString folder = QDir::toNativeSeparators(base.path());
    QVERIFY(folder.size() < folder_length);
    folder += u'\\' + QString(folder_length - int(folder.size()) - 1, u'f');
    QCOMPARE(folder.size(), folder_length);
    // Every file yt-dlp works on, with the path it works under (its work folder included).
    const QString working_paths = base.filePath(QStringLiteral("working-paths.txt"));
    qputenv("PELLIVANT_STAND_IN_PATHS", QFile::encodeName(QDir::toNativeSeparators(working_paths)));
    auto engine = make_media_engine(EngineForm(form), yt_dlp_, engine_helper_script());
    const Result<void> outcome = engine->download(stand_in_link(title_query(title)),
                                                  make_download_request(QStringLiteral("best"), folder, {}));
    // The batch's end: a one-process run's own folder goes with it.
    engine.reset();
    qunsetenv("PELLIVANT_STAND_IN_PATHS");
    QVERIFY2(outcome.has_value(), qPrintable(outcome.error()));
    const QStringList files = files_under(folder);
    QCOMPARE(files.size(), 1);
    const QString saved = QDir::toNativeSeparators(QDir(folder).filePath(files.first()));
    const QString working_suffix = QStringLiteral(" (99).f137-drc.webm.part-Frag12345.part");
    QVERIFY2(saved.size() - 4 + working_suffix.size() <= 259, qPrintable(QString::number(saved.size())));
    // The paths yt-dlp works under hold the longest name it uses while it works, as the folder allows.
    QFile paths(working_paths);
    QVERIFY(paths.open(QIODevice::ReadOnly));
    const QList<QByteArray> worked_on = paths.readAll().trimmed().split('\n');
    QVERIFY(!worked_on.isEmpty() && !worked_on.first().isEmpty());
    if (folder_length <= 150) {
        for (const QByteArray& line : worked_on) {
            const QString path = QString::fromUtf8(line);
            // The working file's ".mp4.part" stands for the longest working name there is.
            const qsizetype longest =
                path.size() - qsizetype(std::strlen(".mp4.part")) + working_suffix.size();
            QVERIFY2(longest <= 259, qPrintable(QStringLiteral("%1 characters: %2").arg(longest).arg(path)));
        }
    }
    // The title is cut on a character boundary, and only as far as it must.
    const QString kept = QFileInfo(saved).completeBaseName();
    QVERIFY(title.startsWith(kept));
    QVERIFY(!kept.isEmpty() && !kept.back().isHighSurrogate());
    const qsizetype budget = windows_title_budget(folder);
    QVERIFY(budget <= title_byte_budget);
    QVERIFY2(
        kept.toUtf8().size() <= budget && kept.toUtf8().size() > budget - 4,
        qPrintable(QStringLiteral("%1 bytes kept of a budget of %2").arg(kept.toUtf8().size()).arg(budget)));
}

void EngineWindowsTest::save_folders_data()
{
    // The folder as typed, relative to a base (BASE, on C: like the temporary folder, or OTHER, a
    // folder on the drive Z:, which Wine maps to the Linux root) and what it must become.
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("expected");
    QTest::newRow("backslashes") << QStringLiteral("BASE\\one\\two") << QStringLiteral("BASE/one/two");
    QTest::newRow("forward slashes") << QStringLiteral("BASE/one/two") << QStringLiteral("BASE/one/two");
    QTest::newRow("dot segments") << QStringLiteral("BASE\\one\\..\\two") << QStringLiteral("BASE/two");
    QTest::newRow("non-ASCII names") << QStringLiteral("BASE\\Zo\u00EB \u2713\\\u6771\u4EAC")
                                     << QStringLiteral("BASE/Zo\u00EB \u2713/\u6771\u4EAC");
    QTest::newRow("another drive") << QStringLiteral("OTHER\\videos") << QStringLiteral("OTHER/videos");
}

void EngineWindowsTest::save_folders()
{
    QFETCH(QString, typed);
    QFETCH(QString, expected);
    QTemporaryDir base;
    std::unique_ptr<QTemporaryDir> other;
    if (typed.startsWith(u"OTHER")) {
        // Wine maps Z: to the Linux root; on Windows itself another drive would serve.
        const QString other_root = QStringLiteral("Z:/tmp");
        if (!QFileInfo(other_root).isDir())
            QSKIP("there is no Z:\\tmp to serve as a second drive here");
        other = std::make_unique<QTemporaryDir>(other_root + QStringLiteral("/pellivant-test-XXXXXX"));
        QVERIFY(other->isValid());
        QCOMPARE(QDir(base.path()).absolutePath().front().toUpper(), QChar(u'C'));
    }
    const auto resolve = [&](QString text) {
        text.replace(QStringLiteral("BASE"), QDir::toNativeSeparators(base.path()));
        if (other)
            text.replace(QStringLiteral("OTHER"), QDir::toNativeSeparators(other->path()));
        return text;
    };
    const QString folder = resolve(typed);
    const QString expected_folder = QDir::cleanPath(resolve(expected).replace(u'\\', u'/'));
    QCOMPARE(absolute_save_folder(folder), expected_folder);
    const Result<void> outcome =
        download(yt_dlp_, stand_in_link(title_query(QStringLiteral("Caf\u00E9"))), folder);
    QVERIFY2(outcome.has_value(), qPrintable(outcome.error()));
    QCOMPARE(files_under(expected_folder), QStringList{QStringLiteral("Caf\u00E9.mp4")});
}

void EngineWindowsTest::engine_in_a_folder_with_a_non_ascii_name()
{
    // As under a user whose name is not ASCII: C:\Users\Zoë\AppData\Local\Pellivant\bin\yt-dlp.exe.
    const QString yt_dlp = place_engine(
        engines_.filePath(QStringLiteral("Users/Zo\u00EB \u6771\u4EAC/AppData/Local/Pellivant/bin")));
    QVERIFY(QFileInfo::exists(yt_dlp));
    QCOMPARE(yt_dlp_version(yt_dlp), QStringLiteral("2025.06.30"));
    QTemporaryDir folder;
    const Result<void> outcome =
        download(yt_dlp, stand_in_link(QStringLiteral("n=1")), folder.path(), QStringLiteral("audio"));
    QVERIFY2(outcome.has_value(), qPrintable(outcome.error()));
    QCOMPARE(files_under(folder.path()), QStringList{QStringLiteral("clip.mp3")});
}

void EngineWindowsTest::finds_ffmpeg_data()
{
    // Where ffmpeg.exe is: on PATH, beside yt-dlp.exe, beside pellivant.exe, or nowhere; then whether
    // the batch may start and whether yt-dlp must be told where it is.
    QTest::addColumn<QString>("place");
    QTest::addColumn<bool>("found");
    QTest::addColumn<bool>("told");
    QTest::newRow("on PATH") << QStringLiteral("path") << true << false;
    QTest::newRow("beside yt-dlp.exe") << QStringLiteral("engine") << true << false;
    QTest::newRow("beside pellivant.exe") << QStringLiteral("program") << true << true;
    QTest::newRow("nowhere") << QString() << false << false;
}

void EngineWindowsTest::finds_ffmpeg()
{
    QFETCH(QString, place);
    QFETCH(bool, found);
    QFETCH(bool, told);
    QTemporaryDir base;
    const QDir root(base.path());
    const QString yt_dlp = place_engine(root.filePath(QStringLiteral("engine")), place == u"engine");
    for (const QString& folder : {QStringLiteral("path"), QStringLiteral("program")}) {
        QVERIFY(root.mkpath(folder));
        if (place == folder)
            QVERIFY(QFile::copy(yt_dlp, root.filePath(folder + QStringLiteral("/ffmpeg.exe"))));
    }
    const QString search_path = QDir::toNativeSeparators(root.filePath(QStringLiteral("path")));
    const QString program_dir = QDir::toNativeSeparators(root.filePath(QStringLiteral("program")));

    const Result<void> ffmpeg = find_ffmpeg(ffmpeg_search_path(yt_dlp, program_dir, search_path));
    QCOMPARE(bool(ffmpeg), found);
    if (!found)
        QVERIFY2(ffmpeg.error().contains(u"ffmpeg.exe"), qPrintable(ffmpeg.error()));
    const QStringList arguments = ffmpeg_location_arguments(yt_dlp, program_dir, search_path);
    const QStringList expected =
        told ? QStringList{QStringLiteral("--ffmpeg-location"), program_dir} : QStringList();
    QCOMPARE(arguments, expected);
}

// The installer puts deno.exe beside pellivant.exe, and a yt-dlp.exe that takes --js-runtimes is handed
// that one, also when its first start is slow (the whole program runs here from such a folder, with the
// yt-dlp.exe beside it, on its own choice of engine form). The program only looks for deno.exe and never
// runs it, so the deno.exe here is any Windows program: Wine 8 cannot run the real one (it exits with
// 53), and whether the real yt-dlp then solves YouTube's challenges with it cannot be shown here.
void EngineWindowsTest::hands_the_deno_beside_the_program_to_yt_dlp()
{
    QTemporaryDir base;
    const QDir root(base.path());
    const QDir build(QCoreApplication::applicationDirPath());
    const QString program_dir = root.filePath(QStringLiteral("Pellivant"));
    QVERIFY(root.mkpath(QStringLiteral("Pellivant")) && root.mkpath(QStringLiteral("empty")) &&
            root.mkpath(QStringLiteral("videos")));
    for (const QString& program :
         {QStringLiteral("pellivant_driver.exe"), QStringLiteral("pellivant-turn.exe")})
        QVERIFY(QFile::copy(build.filePath(program), QDir(program_dir).filePath(program)));
    const QString deno = QDir(program_dir).filePath(QStringLiteral("deno.exe"));
    QVERIFY(QFile::copy(build.filePath(QStringLiteral("stand_in_engine.exe")), deno));
    // A release that offers --js-runtimes.
    QFile yt_dlp(place_engine(program_dir));
    QVERIFY(yt_dlp.open(QIODevice::Append));
    yt_dlp.write("\nstand-in-version=2025.11.12\n");
    yt_dlp.close();

    const QString record = root.filePath(QStringLiteral("calls.txt"));
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Qt's libraries and plugins stay in the build's folder; no other yt-dlp is anywhere the program looks.
    environment.insert(QStringLiteral("PATH"), QDir::toNativeSeparators(build.path()) + u';' +
                                                   environment.value(QStringLiteral("PATH")));
    environment.insert(QStringLiteral("QT_PLUGIN_PATH"), QDir::toNativeSeparators(build.path()));
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    environment.insert(QStringLiteral("APPDATA"),
                       QDir::toNativeSeparators(root.filePath(QStringLiteral("empty"))));
    environment.insert(QStringLiteral("LOCALAPPDATA"),
                       QDir::toNativeSeparators(root.filePath(QStringLiteral("empty"))));
    environment.insert(QStringLiteral("PELLIVANT_STAND_IN_LOG"), QDir::toNativeSeparators(record));
    environment.insert(QStringLiteral("PELLIVANT_STAND_IN_SLOW_START"), QStringLiteral("15"));
    QProcess program;
    program.setProcessEnvironment(environment);
    program.start(QDir(program_dir).filePath(QStringLiteral("pellivant_driver.exe")),
                  {QStringLiteral("batch"), stand_in_link(QStringLiteral("title=Runtime")),
                   root.filePath(QStringLiteral("videos")), QStringLiteral("best"), QStringLiteral("-1")});
    QVERIFY2(program.waitForStarted(), qPrintable(program.errorString()));
    QByteArray output;
    QVERIFY(QTest::qWaitFor(
        [&] {
            output += program.readAllStandardOutput();
            return output.contains("box ") || program.state() == QProcess::NotRunning;
        },
        120000));
    program.write("close\n");
    QVERIFY(program.waitForFinished(30000));
    output += program.readAllStandardOutput();
    const QString shown = QString::fromLocal8Bit(output).remove(u'\r');
    QVERIFY2(shown.contains(QStringLiteral("row 1 Completed\nrow 2 Completed\n")), qPrintable(shown));

    QFile calls(record);
    QVERIFY(calls.open(QIODevice::ReadOnly | QIODevice::Text));
    QList<QStringList> downloads;
    for (const QString& line : QString::fromUtf8(calls.readAll()).split(u'\n', Qt::SkipEmptyParts)) {
        if (const QStringList call = line.split(u'\t'); call.contains(QStringLiteral("--")))
            downloads.append(call);
    }
    QVERIFY(!downloads.isEmpty());
    for (const QStringList& call : downloads) {
        const qsizetype option = call.indexOf(QStringLiteral("--js-runtimes"));
        QVERIFY2(option >= 0, qPrintable(call.join(u' ')));
        QVERIFY2(call.value(option + 1).startsWith(QStringLiteral("deno:")), qPrintable(call.join(u' ')));
        QCOMPARE(QFileInfo(call.value(option + 1).mid(5)).canonicalFilePath(),
                 QFileInfo(deno).canonicalFilePath());
    }
}

QTEST_GUILESS_MAIN(EngineWindowsTest)
void EngineWindowsTest::one_process_run_stopped_midway()
{
    // Five videos as a batch gives them to one-process runs. The stand-in runs each "--exec before_dl:"
    // as yt-dlp does on Windows (cmd.exe through CreateProcessW, no handles inherited, a hidden
    // window), so the turn program it starts has none of the program's handles. Stop comes while the
    // second video downloads: that one finishes, and the batch ends.
    QTemporaryDir base;
    const QString folder = base.filePath(QStringLiteral("videos"));
    const QString downloads = base.filePath(QStringLiteral("downloads.txt"));
    EnvironmentOverride environment;
    environment.set("PELLIVANT_STAND_IN_DOWNLOADS", QDir::toNativeSeparators(downloads));
    const int shells_before = processes_named(L"cmd.exe");
    QList<std::optional<QString>> links;
    for (const char* title : {"One", "Two", "Three", "Four", "Five"})
        links.append(stand_in_link(QStringLiteral("seconds=2&") + title_query(QString::fromLatin1(title))));
    auto engine = make_media_engine(EngineForm::OneProcess, yt_dlp_, engine_helper_script());
    bool stop = false;
    qsizetype done = 0;
    for (qsizetype i = 0; i < links.size() && !stop; ++i) {
        const auto request =
            make_download_request(QStringLiteral("best"), folder, [&stop, i](const QJsonObject&) {
                if (i == 1)
                    stop = true;
            });
        engine->look_ahead(UpcomingLinks::of(links.mid(i + 1)), request);
        const Result<void> outcome = engine->download(links[i], request);
        QVERIFY2(outcome.has_value(), qPrintable(outcome.error()));
        ++done;
    }
    QCOMPARE(done, qsizetype(2));
    // The run's other process has the third video's information and waits for its turn.
    QTRY_VERIFY_WITH_TIMEOUT(processes_named(L"pellivant-turn.exe") >= 1, 10000);

    engine.reset();
    // One download at a time, and nothing of the third after Stop.
    QFile log(downloads);
    QVERIFY(log.open(QIODevice::ReadOnly));
    QCOMPARE(QString::fromUtf8(log.readAll()).split(u'\n', Qt::SkipEmptyParts),
             (QStringList{QStringLiteral("begin One"), QStringLiteral("end One"), QStringLiteral("begin Two"),
                          QStringLiteral("end Two")}));
    QCOMPARE(QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name),
             (QStringList{QStringLiteral("One.mp4"), QStringLiteral("Two.mp4")}));
    // No process of the run is left: yt-dlp, its shells and the turn programs.
    QTRY_COMPARE_WITH_TIMEOUT(processes_named(L"pellivant-turn.exe"), 0, 5000);
    QTRY_COMPARE_WITH_TIMEOUT(processes_named(L"yt-dlp.exe"), 0, 5000);
    QTRY_COMPARE_WITH_TIMEOUT(processes_named(L"cmd.exe"), shells_before, 5000);
}

#include "test_engine_windows.moc"
