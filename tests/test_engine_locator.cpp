/*
 * Builds small folder trees of fake yt-dlp programs and checks which one find_yt_dlp picks, then
 * which Python launcher_interpreter reads from a launcher's first lines. The choice goes by
 * version first and by search order on a tie, and it must notice a file that is put in place
 * later. Each data row works in its own temporary folder, where the test body turns the row's
 * short notation into files before it calls the locator. The shell script cases skip on Windows
 * and the yt-dlp.exe cases skip elsewhere, while one test compares two real yt-dlp programs.
 */
#include "engine/engine_locator.h"
#include "support/backports_yt_dlp.h"
#include "support/environment_override.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QHash>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Makes the missing parent folders first, so callers can name a path in a folder that does not
// exist yet. A failed QVERIFY here marks the test as failed but returns only from this function,
// not from the caller.
void write_file(const QString& path, const QByteArray& content, bool executable)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(content);
    file.close();
    if (executable)
        file.setPermissions(file.permissions() | QFileDevice::ExeOwner);
}

#ifdef Q_OS_WIN
// Used by the _data functions: a QSKIP there skips the whole test, so its body never runs on
// Windows.
const char* const shell_stand_ins =
    "its stand-in programs are POSIX shell scripts; the Windows cases use yt-dlp.exe";

// The stand-in engine (programs/stand_in_engine.cpp) at path, reporting version.
void place_engine(const QString& path, const QString& version)
{
    QFile stand_in(
        QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("stand_in_engine.exe")));
    QVERIFY(stand_in.open(QIODevice::ReadOnly));
    write_file(path, stand_in.readAll() + "\nstand-in-version=" + version.toUtf8() + "\n", false);
}

#endif

} // namespace

// Where the program finds yt-dlp, and which interpreter can load it as a library.
class EngineLocatorTest : public QObject {
    Q_OBJECT

private slots:
    void init();
    void finds_yt_dlp_data();
    void finds_yt_dlp();
    void newest_real_yt_dlp_wins();
    void newest_yt_dlp_wins_data();
    void newest_yt_dlp_wins();
    void yt_dlp_put_in_place_later_is_chosen_data();
    void yt_dlp_put_in_place_later_is_chosen();
    void finds_the_launchers_interpreter_data();
    void finds_the_launchers_interpreter();
    void finds_yt_dlp_where_windows_users_have_it_data();
    void finds_yt_dlp_where_windows_users_have_it();
    void finds_the_interpreter_of_pips_launcher_data();
    void finds_the_interpreter_of_pips_launcher();

private:
    std::unique_ptr<QTemporaryDir> root_;
};

// Runs before every data row, not just once per test, so files made for one row cannot be found by
// the next. Assigning the new folder destroys the previous QTemporaryDir, which removes its files.
void EngineLocatorTest::init()
{
    root_ = std::make_unique<QTemporaryDir>();
    QVERIFY(root_->isValid());
}

void EngineLocatorTest::finds_yt_dlp_data()
{
#ifdef Q_OS_WIN
    QSKIP(shell_stand_ins);
#endif
    // Files to make ("*" marks an executable one), the search path, and the expected find.
    QTest::addColumn<QStringList>("files");
    QTest::addColumn<QString>("search_path");
    QTest::addColumn<QString>("expected");
    const QStringList both{QStringLiteral("program/yt-dlp*"), QStringLiteral("bin/yt-dlp*")};
    QTest::newRow("beside the program first")
        << both << QStringLiteral("bin") << QStringLiteral("program/yt-dlp");
    // The first folder of this path exists but holds no yt-dlp, so the search has to go on to the
    // second.
    QTest::newRow("on the path") << QStringList{QStringLiteral("bin/yt-dlp*")} << QStringLiteral("empty:bin")
                                 << QStringLiteral("bin/yt-dlp");
    // The file beside the program has the right name but no executable mark, so it must be passed
    // over for the one in bin.
    QTest::newRow("beside but not a program")
        << QStringList{QStringLiteral("program/yt-dlp"), QStringLiteral("bin/yt-dlp*")}
        << QStringLiteral("bin") << QStringLiteral("bin/yt-dlp");
    QTest::newRow("nowhere") << QStringList{QStringLiteral("bin/other*")} << QStringLiteral("bin")
                             << QString();
    // An empty path has to mean no folders at all. QStandardPaths::findExecutable, given no
    // folders, searches the PATH of the process instead, and would find a yt-dlp installed on the
    // machine.
    QTest::newRow("empty path searches nowhere") << QStringList{} << QString() << QString();
}

void EngineLocatorTest::finds_yt_dlp()
{
    QFETCH(QStringList, files);
    QFETCH(QString, search_path);
    QFETCH(QString, expected);
    const QDir root(root_->path());
    for (QString file : files) {
        const bool executable = file.endsWith(u'*');
        file.remove(u'*');
        // The script is a bare first line that prints no version, so two of them tie and the
        // search order alone decides, as in "beside the program first".
        write_file(root.filePath(file), "#!/usr/bin/env python3\n", executable);
    }
    QDir().mkpath(root.filePath(QStringLiteral("empty")));
    QStringList folders;
    // The colon is the notation of the rows, not the platform's separator: "empty:bin" becomes two
    // absolute folders, joined again with QDir::listSeparator(). Without SkipEmptyParts an empty
    // path would give one empty name, which filePath() turns into the root folder.
    for (const QString& folder : search_path.split(u':', Qt::SkipEmptyParts))
        folders.append(root.filePath(folder));
    const QString found =
        find_yt_dlp(root.filePath(QStringLiteral("program")), folders.join(QDir::listSeparator()));
    // An empty expectation is compared as an empty string, because root.filePath() of an empty
    // name gives the root folder.
    QCOMPARE(found, expected.isEmpty() ? QString() : root.filePath(expected));
}

void EngineLocatorTest::newest_real_yt_dlp_wins()
{
#ifdef Q_OS_WIN
    QSKIP("needs Debian's yt-dlp and its backports one: no Windows yt-dlp can be had here");
#endif
    // Debian's yt-dlp and the newer one from its backports suite, in either order.
    REQUIRE_BACKPORTS_YT_DLP();
    const QString debian = QStandardPaths::findExecutable(QStringLiteral("yt-dlp"));
    QVERIFY(!debian.isEmpty());
    const QString debian_dir = QFileInfo(debian).path();
    const QString newer_dir = QFileInfo(backports_yt_dlp()).path();
    // The checks below mean something only if the two versions really differ; with equal ones the
    // first found would win and the order would show.
    QVERIFY(version_number(yt_dlp_version(debian)) < version_number(yt_dlp_version(backports_yt_dlp())));
    QCOMPARE(find_yt_dlp(debian_dir, newer_dir), backports_yt_dlp());
    QCOMPARE(find_yt_dlp(newer_dir, debian_dir), backports_yt_dlp());
    // Here the newer program is in the per-user folder, the third argument, and nothing is beside
    // the program.
    QCOMPARE(find_yt_dlp(QString(), debian_dir, newer_dir), backports_yt_dlp());
}

void EngineLocatorTest::newest_yt_dlp_wins_data()
{
#ifdef Q_OS_WIN
    QSKIP(shell_stand_ins);
#endif
    // Programs to make as "folder=version" (an empty version prints nothing, "!" fails to run); the
    // search order is program, bin, other, home.
    QTest::addColumn<QStringList>("programs");
    QTest::addColumn<QString>("expected");
    QTest::newRow("newer on the path beats the one beside the program")
        << QStringList{QStringLiteral("program=2023.03.04"), QStringLiteral("bin=2025.04.30")}
        << QStringLiteral("bin");
    QTest::newRow("the per-user folder counts")
        << QStringList{QStringLiteral("program=2023.03.04"), QStringLiteral("bin=2024.01.01"),
                       QStringLiteral("home=2026.11.02")}
        << QStringLiteral("home");
    // The nightly has the same first three numbers and a fourth one, so the longer number must
    // rank above its own beginning.
    QTest::newRow("a nightly is newer than its release")
        << QStringList{QStringLiteral("bin=2025.04.30"), QStringLiteral("other=2025.04.30.232801")}
        << QStringLiteral("other");
    // Only a strictly newer version may replace the one found earlier, so bin, searched before
    // other, keeps its place.
    QTest::newRow("equal versions: the first found")
        << QStringList{QStringLiteral("bin=2025.04.30"), QStringLiteral("other=2025.04.30")}
        << QStringLiteral("bin");
    // Both programs that come first in the search order give no version, yet even an old readable
    // one must beat them.
    QTest::newRow("unreadable versions rank last")
        << QStringList{QStringLiteral("program="), QStringLiteral("bin=!"),
                       QStringLiteral("other=2021.01.01")}
        << QStringLiteral("other");
    QTest::newRow("none readable: the first found")
        << QStringList{QStringLiteral("bin=not a version"), QStringLiteral("other=")}
        << QStringLiteral("bin");
}

void EngineLocatorTest::newest_yt_dlp_wins()
{
    QFETCH(QStringList, programs);
    QFETCH(QString, expected);
    const QDir root(root_->path());
    for (const QString& program : programs) {
        const QString folder = program.section(u'=', 0, 0);
        const QString version = program.section(u'=', 1);
        // The two unreadable kinds fail differently: an empty version prints a blank line and
        // exits with 0, while "!" prints nothing and exits with 3. For "bin=2025.04.30" the script
        // echoes 2025.04.30.
        const QByteArray body =
            version == u"!" ? QByteArray("exit 3\n") : "echo '" + version.toUtf8() + "'\n";
        write_file(root.filePath(folder + QStringLiteral("/yt-dlp")), "#!/bin/sh\n" + body, true);
    }
    const QString search_path =
        root.filePath(QStringLiteral("bin")) + QDir::listSeparator() + root.filePath(QStringLiteral("other"));
    // Every row passes all three places, though it may fill only some; a folder that was never
    // made is simply passed over.
    QCOMPARE(find_yt_dlp(root.filePath(QStringLiteral("program")), search_path,
                         root.filePath(QStringLiteral("home"))),
             root.filePath(expected + QStringLiteral("/yt-dlp")));
}

// An update puts yt-dlp into the per-user folder while the program runs, new or over the one there in
// one rename; the next search finds it without a restart, although the choice among the same files
// is made once.
void EngineLocatorTest::yt_dlp_put_in_place_later_is_chosen_data()
{
#ifdef Q_OS_WIN
    QSKIP(shell_stand_ins);
#endif
    // "folder=version" as in newest_yt_dlp_wins; the search order is bin, then home.
    QTest::addColumn<QStringList>("before");
    QTest::addColumn<QString>("chosen_before");
    QTest::addColumn<QString>("put_in_home");
    // The first search finds nothing, and that empty result must not be kept for the second.
    QTest::newRow("the only one") << QStringList{} << QString() << QStringLiteral("2025.04.30");
    QTest::newRow("beside an older one on the path") << QStringList{QStringLiteral("bin=2023.03.04")}
                                                     << QStringLiteral("bin") << QStringLiteral("2025.04.30");
    // The paths are the same before and after; only the file behind home/yt-dlp changes. A choice
    // remembered by path alone would still answer bin, since 2024.06.01 beat the old 2024.01.01
    // there.
    QTest::newRow("over an older one that lost to the path")
        << QStringList{QStringLiteral("bin=2024.06.01"), QStringLiteral("home=2024.01.01")}
        << QStringLiteral("bin") << QStringLiteral("2025.04.30");
}

void EngineLocatorTest::yt_dlp_put_in_place_later_is_chosen()
{
    QFETCH(QStringList, before);
    QFETCH(QString, chosen_before);
    QFETCH(QString, put_in_home);
    const QDir root(root_->path());
    const auto stand_in = [](const QString& version) {
        return "#!/bin/sh\necho '" + version.toUtf8() + "'\n";
    };
    for (const QString& program : before) {
        write_file(root.filePath(program.section(u'=', 0, 0) + QStringLiteral("/yt-dlp")),
                   stand_in(program.section(u'=', 1)), true);
    }
    const QString bin = root.filePath(QStringLiteral("bin"));
    const QString home = root.filePath(QStringLiteral("home"));
    // This search has to come before the update, so that a choice has already been made from the
    // old files when the new one arrives.
    const QString chosen = find_yt_dlp(QString(), bin, home);
    QCOMPARE(chosen,
             chosen_before.isEmpty() ? QString() : root.filePath(chosen_before + QStringLiteral("/yt-dlp")));

    // The temporary file lies in the same folder as its target, so the rename stays within one
    // file system. Writing it also makes the home folder in the rows that start without one.
    const QString temporary = root.filePath(QStringLiteral("home/.yt-dlp-update-1"));
    write_file(temporary, stand_in(put_in_home), true);
    const QString installed = root.filePath(QStringLiteral("home/yt-dlp"));
    // QFile::rename does not overwrite an existing file, so the old one goes first. Where there is
    // none, remove() just returns false.
    QFile::remove(installed);
    QVERIFY(QFile::rename(temporary, installed));
    QCOMPARE(find_yt_dlp(QString(), bin, home), installed);
    // The version must also be that of the new file, not one read earlier from the same path.
    QCOMPARE(yt_dlp_version(installed), put_in_home);
}

void EngineLocatorTest::finds_the_launchers_interpreter_data()
{
#ifdef Q_OS_WIN
    QSKIP(shell_stand_ins);
#endif
    // "ROOT" in the launcher stands for the temporary folder, which holds bin/python3 and bin/sh.
    QTest::addColumn<QByteArray>("launcher");
    QTest::addColumn<bool>("on_path");
    QTest::addColumn<QString>("expected");
    const QString python = QStringLiteral("bin/python3");
    // An absolute interpreter needs no search path, so this row gives none.
    QTest::newRow("absolute interpreter")
        << QByteArray("#!ROOT/bin/python3\nimport yt_dlp\n") << false << python;
    QTest::newRow("through env") << QByteArray("#!/usr/bin/env python3\n") << true << python;
    // The reader has to step over -S and the PYTHONUTF8=1 setting to reach python3, and cope with
    // the options after it and a carriage return at the end of the line.
    QTest::newRow("env with options and settings")
        << QByteArray("#!/usr/bin/env -S PYTHONUTF8=1 python3 -X utf8\r\n") << true << python;
    // The length is given because the zip bytes contain zeros, where a plain C string would end.
    // The first line takes 23 of the 30 bytes and the zip begins right after it.
    QTest::newRow("zip release") << QByteArray("#!/usr/bin/env python3\nPK\x03\x04\x14\x00\x00\x00", 30)
                                 << true << python;
    // Without a search path env has nowhere to look, and the Python of the machine running the
    // test must not be found instead.
    QTest::newRow("env without a path") << QByteArray("#!/usr/bin/env python3\n") << false << QString();
    QTest::newRow("missing interpreter") << QByteArray("#!ROOT/bin/python9\n") << true << QString();
    // bin/sh exists and is executable, so only its not being a Python can rule it out.
    QTest::newRow("shell script") << QByteArray("#!ROOT/bin/sh\nexec yt-dlp \"$@\"\n") << true << QString();
    // The literal is split because a hex escape takes in every hex digit after it, and the E of
    // ELF is one.
    QTest::newRow("compiled program") << QByteArray("\x7f"
                                                    "ELF\x02\x01\x01\x00",
                                                    8)
                                      << true << QString();
    QTest::newRow("empty file") << QByteArray() << true << QString();
}

void EngineLocatorTest::finds_the_launchers_interpreter()
{
    QFETCH(QByteArray, launcher);
    QFETCH(bool, on_path);
    QFETCH(QString, expected);
    const QDir root(root_->path());
    write_file(root.filePath(QStringLiteral("bin/python3")), "#!/usr/bin/env sh\n", true);
    write_file(root.filePath(QStringLiteral("bin/sh")), "", true);
    const QString launcher_path = root.filePath(QStringLiteral("yt-dlp"));
    // The path is put in as encoded file name bytes, the form in which the system reads a
    // launcher's first line.
    write_file(launcher_path, launcher.replace("ROOT", QFile::encodeName(root.path())), true);
    const QString interpreter =
        launcher_interpreter(launcher_path, on_path ? root.filePath(QStringLiteral("bin")) : QString());
    QCOMPARE(interpreter, expected.isEmpty() ? QString() : root.filePath(expected));
}

void EngineLocatorTest::finds_yt_dlp_where_windows_users_have_it_data()
{
    // yt-dlp.exe programs to make as "place=version", and the place of the one found. The places: bin
    // (on PATH), pip (pip install --user), python (pip of a Python installed for one user), tool (what
    // pellivant-update-engine installs).
    QTest::addColumn<QStringList>("programs");
    QTest::addColumn<QString>("expected");
#ifndef Q_OS_WIN
    QSKIP("the places of a Windows user's yt-dlp.exe");
#endif
    QTest::newRow("on PATH") << QStringList{QStringLiteral("bin=2025.01.01")} << QStringLiteral("bin");
    QTest::newRow("pip install --user, off PATH")
        << QStringList{QStringLiteral("pip=2025.01.01")} << QStringLiteral("pip");
    QTest::newRow("pip of a Python for one user, off PATH")
        << QStringList{QStringLiteral("python=2025.01.01")} << QStringLiteral("python");
    QTest::newRow("the update tool's")
        << QStringList{QStringLiteral("tool=2025.01.01")} << QStringLiteral("tool");
    // The newest is neither first nor last in the list, and the other three places all hold older
    // ones.
    QTest::newRow("the newest of all")
        << QStringList{QStringLiteral("bin=2023.03.04"), QStringLiteral("pip=2024.08.06"),
                       QStringLiteral("tool=2099.01.02"), QStringLiteral("python=2024.01.01")}
        << QStringLiteral("tool");
    // A lone yt-dlp.exe is never asked, so a start that would take minutes does not keep it out.
    QTest::newRow("the only one, which never answers")
        << QStringList{QStringLiteral("tool=hang")} << QStringLiteral("tool");
    QTest::newRow("nowhere") << QStringList{} << QString();
}

void EngineLocatorTest::finds_yt_dlp_where_windows_users_have_it()
{
#ifdef Q_OS_WIN
    // This body is built only on Windows, where place_engine exists; elsewhere the _data function
    // has already skipped the test.
    QFETCH(QStringList, programs);
    QFETCH(QString, expected);
    const QDir root(root_->path());
    // Only bin is on PATH. The pip folder is reached through APPDATA, python and tool through
    // LOCALAPPDATA, so those variables are pointed at Roaming and Local under the root below.
    const QHash<QString, QString> folders{
        {QStringLiteral("bin"), root.filePath(QStringLiteral("bin"))},
        {QStringLiteral("pip"), root.filePath(QStringLiteral("Roaming/Python/Python312/Scripts"))},
        {QStringLiteral("python"), root.filePath(QStringLiteral("Local/Programs/Python/Python311/Scripts"))},
        {QStringLiteral("tool"), root.filePath(QStringLiteral("Local/Pellivant/bin"))}};
    for (const QString& program : programs)
        place_engine(folders[program.section(u'=', 0, 0)] + QStringLiteral("/yt-dlp.exe"),
                     program.section(u'=', 1));
    // Folders of other Pythons, without yt-dlp, are passed over.
    QVERIFY(root.mkpath(QStringLiteral("Roaming/Python/Python39/Scripts")));
    EnvironmentOverride environment;
    environment.set("PATH", QDir::toNativeSeparators(folders[QStringLiteral("bin")]));
    environment.set("APPDATA", QDir::toNativeSeparators(root.filePath(QStringLiteral("Roaming"))));
    environment.set("LOCALAPPDATA", QDir::toNativeSeparators(root.filePath(QStringLiteral("Local"))));
    const QString calls = root.filePath(QStringLiteral("calls.txt"));
    environment.set("PELLIVANT_STAND_IN_LOG", QDir::toNativeSeparators(calls));
    // Called without arguments, so the places come from the environment set just above.
    const QString found = find_yt_dlp();
    QCOMPARE(QDir::cleanPath(found),
             expected.isEmpty() ? QString() : folders[expected] + QStringLiteral("/yt-dlp.exe"));
    // With one candidate there is no version to compare, so the log must not exist. With several,
    // their versions have to be asked for, and the check does not apply.
    if (programs.size() == 1)
        QVERIFY2(!QFile::exists(calls), "a lone yt-dlp.exe was run to be chosen");
#endif
}

void EngineLocatorTest::finds_the_interpreter_of_pips_launcher_data()
{
    // pip's yt-dlp.exe: a launcher program, a line naming its Python, then a zip of the script. PYTHON
    // stands for a python.exe in a folder without blanks, SPACED_PYTHON for one in a folder with them,
    // which pip quotes.
    QTest::addColumn<QByteArray>("launcher");
    QTest::addColumn<bool>("found");
#ifndef Q_OS_WIN
    QSKIP("pip's launcher programs are Windows programs");
#endif
    // The launcher code holds a "#!" of its own, so a reader that stops at the first one would
    // take the wrong line. The bytes 0x90 and 0 are added one by one because a zero inside a
    // literal would end it.
    const QByteArray program = QByteArray("MZ") + char(0x90) + char(0) + " launcher code #! not this one\n";
    const QByteArray zip = QByteArray("PK\x03\x04\x14") + QByteArray(3, '\0') + "__main__.py";
    QTest::newRow("plain path") << program + "#!PYTHON\n" + zip << true;
    QTest::newRow("quoted path with blanks") << program + "#!\"SPACED_PYTHON\"\r\n" + zip << true;
    // There is no interpreter line and no zip here, only the "#!" inside the launcher code, which
    // must not count.
    QTest::newRow("standalone yt-dlp.exe") << program + QByteArray(4096, 'x') << false;
    QTest::newRow("interpreter missing") << program + "#!C:\\Nowhere\\python.exe\n" + zip << false;
    // The name alone must rule this program out, even where the file exists.
    QTest::newRow("not a Python") << program + "#!C:\\Windows\\notepad.exe\n" + zip << false;
}

void EngineLocatorTest::finds_the_interpreter_of_pips_launcher()
{
#ifdef Q_OS_WIN
    QFETCH(QByteArray, launcher);
    QFETCH(bool, found);
    const QDir root(root_->path());
    const QString python = QDir::toNativeSeparators(root.filePath(QStringLiteral("Python312/python.exe")));
    const QString spaced =
        QDir::toNativeSeparators(root.filePath(QStringLiteral("Program Files/Python 3.12/python.exe")));
    // Both files must exist to be found, but two bytes are enough, since the test expects a path
    // and not a working Python.
    write_file(python, "MZ", false);
    write_file(spaced, "MZ", false);
    // Read before the replacement below, which removes the placeholder.
    const bool quoted = launcher.contains("SPACED_PYTHON");
    // SPACED_PYTHON contains PYTHON, so the longer name must be replaced first. The other way
    // round would leave "SPACED_" in front of the wrong path.
    launcher.replace("SPACED_PYTHON", spaced.toUtf8()).replace("PYTHON", python.toUtf8());
    const QString launcher_path = root.filePath(QStringLiteral("Scripts/yt-dlp.exe"));
    write_file(launcher_path, launcher, false);
    const QString expected = !found ? QString() : quoted ? spaced : python;
    QCOMPARE(QDir::toNativeSeparators(launcher_interpreter(launcher_path, QString())), expected);
#endif
}

QTEST_GUILESS_MAIN(EngineLocatorTest)
#include "test_engine_locator.moc"
