/*
 * Makes sure that yt-dlp has a deno it can use, with one ensure() for Windows and one for other
 * systems. The Windows one takes the first candidate that runs and reports a version, and installs
 * nothing. The other learns the minimum version from the yt-dlp in place, then judges the deno
 * beside yt-dlp, or the one on PATH when none is there, and calls install_deno() when that will
 * not do. A deno beside yt-dlp that is_ours() does not recognize is not replaced: it meets the
 * minimum or ends in a RuntimeFailure.
 */
#include "engine/update/javascript_runtime.h"

#include "engine/readable_text.h"
#include "engine/update/deno_install.h"
#include "engine/update/update_programs.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

#ifdef Q_OS_WIN

// deno comes with the installer, beside the program; the update checks that it runs.
void JavaScriptRuntime::ensure()
{
    // Set before anything can fail, so that it stays true when a RuntimeFailure leaves the
    // function.
    unfinished_ = true;
    // The order is the preference: beside the program, beside yt-dlp, then PATH, since the loop
    // stops at the first one that works.
    QStringList candidates{QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("deno.exe")),
                           QDir(context_.bin_dir).filePath(QStringLiteral("deno.exe"))};
    const QString on_path = find_program(QStringLiteral("deno"));
    if (!on_path.isEmpty())
        candidates.append(on_path);
    QStringList failures;
    for (const QString& candidate : candidates) {
        if (!QFileInfo::exists(candidate))
            continue;
        const ProgramResult result = ask_version(context_, candidate);
        // Only the start of the line is matched, so "deno 2.3.1 (stable)" gives 2.3.1. The number
        // is for the message; no minimum is compared here.
        static const QRegularExpression version(QStringLiteral("^deno (\\d+\\.\\d+\\.\\d+)"));
        const QRegularExpressionMatch match = version.match(result.first_line());
        if (result.ok() && match.hasMatch()) {
            context_.step(QStringLiteral("JavaScript runtime: deno %1 at %2")
                              .arg(match.captured(1), native(candidate)));
            unfinished_ = false;
            return;
        }
        // A candidate that is there but does not work does not end the search. Its reason is kept
        // for the message in case no later one works either.
        failures.append(QStringLiteral("%1 %2").arg(
            native(candidate), describe_failed_run(context_, result, QStringLiteral("deno"))));
    }
    if (!failures.isEmpty())
        throw RuntimeFailure{
            failures.join(QStringLiteral("; ")) +
            QStringLiteral(" (get deno from https://deno.com and put deno.exe beside Pellivant)")};
    throw RuntimeFailure{
        QStringLiteral("no deno.exe is beside Pellivant or on PATH, and YouTube needs it "
                       "(get deno from https://deno.com and put deno.exe beside Pellivant)")};
}

#else

namespace {

// yt-dlp names the oldest deno it accepts in its source (DenoJsRuntime.MIN_SUPPORTED_VERSION in
// yt_dlp/utils/_jsruntime.py); this is for a release where that cannot be read.
const QVersionNumber deno_documented_minimum(2, 3, 0);

// Whether link is one that this update (or scripts/setup.sh) makes: a symbolic link into a
// pellivant-deno npm prefix.
bool is_ours(const QString& link)
{
    // Looks at the link itself, not at what it leads to, so a dangling link can still be ours and
    // be replaced. A target such as /home/user/pellivant-deno/node_modules/.bin/deno matches; a
    // plain file does not.
    const QFileInfo info(link);
    return info.isSymLink() &&
           QFile::symLinkTarget(link).endsWith(QStringLiteral("/pellivant-deno/node_modules/.bin/deno"));
}

// Reads the minimum out of the release: a release is a zip archive after a #! line, read here with the
// Python that runs it.
const char* const minimum_script = R"py(
import re, sys, zipfile
try:
    with zipfile.ZipFile(sys.argv[1]) as archive:
        names = [n for n in archive.namelist() if n.startswith('yt_dlp/') and n.endswith('.py') and 'runtime' in n]
        names.sort(key=lambda n: n != 'yt_dlp/utils/_jsruntime.py')
        for name in names:
            if archive.getinfo(name).file_size > 1024 * 1024:
                continue
            text = archive.read(name).decode('utf-8', 'replace')
            deno = re.search(r'^class DenoJsRuntime\b.*?(?=^class |\Z)', text, re.M | re.S)
            line = deno and re.search(r'MIN_SUPPORTED_VERSION\s*=\s*\(\s*(\d+)\s*,\s*(\d+)\s*(?:,\s*(\d+)\s*)?,?\s*\)', deno.group(0))
            if line:
                print('.'.join(part or '0' for part in line.groups()))
                break
except Exception:
    pass
)py";

} // namespace

// Success gives a version and an empty clause, failure a null version and a clause, so callers
// test isNull(). The clause has no subject because ensure() puts it after "a deno that".
std::pair<QVersionNumber, QString> deno_version(const UpdateContext& context, const QString& path)
{
    const ProgramResult result = ask_version(context, path);
    if (!result.ok())
        return {{}, describe_failed_run(context, result, QStringLiteral("deno"))};
    static const QRegularExpression pattern(QStringLiteral("^deno (\\d+)\\.(\\d+)\\.(\\d+)"));
    const QRegularExpressionMatch match = pattern.match(result.first_line());
    if (!match.hasMatch()) {
        return {{},
                QStringLiteral("answers \"%1\" to --version, not a deno version")
                    .arg(quoted(result.first_line(), 40))};
    }
    // Has three segments, as the result of deno_minimum() does. QVersionNumber ranks 2.3 below
    // 2.3.0, so a dropped zero would make a deno that just meets the minimum look too old.
    return {QVersionNumber(match.captured(1).toInt(), match.captured(2).toInt(), match.captured(3).toInt()),
            {}};
}

// Runs minimum_script on context_.target, so the answer belongs to the release that is there at
// the time of the call. Without python3, or without a usable answer, the built-in minimum is
// returned, and the second value tells messages which of the two it was.
std::pair<QVersionNumber, QString> JavaScriptRuntime::deno_minimum() const
{
    const QString python = find_program(QStringLiteral("python3"));
    if (!python.isEmpty()) {
        const ProgramResult result = run_program(
            context_, python, {QStringLiteral("-c"), QString::fromLatin1(minimum_script), context_.target},
            context_.options.run_timeout);
        const QVersionNumber minimum = QVersionNumber::fromString(result.first_line());
        // The script swallows its own errors and then prints nothing, so a good exit alone proves
        // no answer; an empty line parses to no segments. A tuple (2, 3) is printed as 2.3.0 and
        // passes.
        if (result.ok() && minimum.segmentCount() == 3)
            return {minimum, QStringLiteral("as this yt-dlp says")};
    }
    return {deno_documented_minimum, QStringLiteral("yt-dlp's documented minimum")};
}

void JavaScriptRuntime::note_path(const QString& program) const
{
    const QString& bin_dir = context_.bin_dir;
    // Both conditions are needed: the program lies directly in bin_dir, and bin_dir is missing
    // from PATH.
    if (QFileInfo(program).path() == QDir::cleanPath(bin_dir) &&
        !path_folders().contains(QDir::cleanPath(bin_dir))) {
        context_.step(QStringLiteral(
                          "Note: %1 is not on PATH, and yt-dlp run by hand finds deno only there; Pellivant "
                          "hands it the deno beside yt-dlp (on Debian, logging in again puts ~/.local/bin on "
                          "PATH when it exists).")
                          .arg(bin_dir));
    }
}

void JavaScriptRuntime::ensure()
{
    unfinished_ = true;
    const auto [minimum, source] = deno_minimum();
    const QString need = minimum.toString();
    const QString link = QDir(context_.bin_dir).filePath(QStringLiteral("deno"));
    const QFileInfo link_info(link);

    // For a dangling link exists() is false. isSymLink() brings it into this branch, where it is
    // judged as a deno that does not run instead of being passed over for the one on PATH.
    if (link_info.exists() || link_info.isSymLink()) {
        const auto [version, why] = deno_version(context_, link);
        // Segments compare as numbers: with a minimum of 2.3.0, 2.10.1 passes and 2.2.9 does not.
        // The isNull() test keeps a deno that gave no version out of the comparison.
        if (!version.isNull() && version >= minimum) {
            context_.step(QStringLiteral("JavaScript runtime: deno %1 at %2").arg(version.toString(), link));
            note_path(link);
            return;
        }
        const QString state = !version.isNull()
                                  ? QStringLiteral("deno %1, older than the %2 that yt-dlp needs (%3)")
                                        .arg(version.toString(), need, source)
                                  : QStringLiteral("a deno that %1").arg(why);
        if (!is_ours(link)) {
            throw RuntimeFailure{
                QStringLiteral("%1 is %2, and it was left alone because this command did not put it "
                               "there (update it with \"deno upgrade\", or move it away and run this "
                               "again)")
                    .arg(link, state)};
        }
        context_.step(QStringLiteral("JavaScript runtime: %1 is %2; updating it").arg(link, state));
    } else if (const QString on_path = find_program(QStringLiteral("deno")); !on_path.isEmpty()) {
        const auto [version, why] = deno_version(context_, on_path);
        // A deno on PATH is left as it is either way. When it is too old or does not run, control
        // goes on to install_deno() below, as it does when none was found.
        if (!version.isNull() && version >= minimum) {
            context_.step(
                QStringLiteral("JavaScript runtime: deno %1 at %2").arg(version.toString(), on_path));
            return;
        }
        const QString state =
            !version.isNull()
                ? QStringLiteral("deno %1, older than the %2 that yt-dlp needs").arg(version.toString(), need)
                : QStringLiteral("a deno that %1").arg(why);
        context_.step(
            QStringLiteral(
                "JavaScript runtime: %1 is %2; it stays, and a newer deno goes beside yt-dlp, where "
                "Pellivant looks first")
                .arg(on_path, state));
    }
    // Reached with an unfit link of ours, with an unfit deno on PATH, or with no deno at all. The
    // new one goes to link in each case.
    const QVersionNumber installed = install_deno(context_, link, minimum);
    unfinished_ = false;
    context_.step(QStringLiteral("JavaScript runtime: deno %1 at %2").arg(installed.toString(), link));
    note_path(link);
}

#endif
