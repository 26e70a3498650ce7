#include "engine/engine_locator.h"

#include "engine/program_facts.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStandardPaths>
#include <algorithm>
#include <functional>
#include <future>
#include <vector>

namespace {

QString yt_dlp_file_name()
{
#ifdef Q_OS_WIN
    return QStringLiteral("yt-dlp.exe");
#else
    return QStringLiteral("yt-dlp");
#endif
}

bool is_program(const QString& path)
{
    const QFileInfo info(path);
    return info.isFile() && info.isExecutable();
}

#ifdef Q_OS_WIN
// Where a Windows user's yt-dlp is when it is not on PATH: pip's Scripts folders, which Python's
// installer leaves off PATH unless asked, for "pip install --user" (%APPDATA%\Python\Python3XX\Scripts)
// and for a Python installed for one user (%LOCALAPPDATA%\Programs\Python\Python3XX\Scripts), the
// newest Python first.
QStringList pip_script_folders()
{
    QStringList folders;
    const QList<std::pair<const char*, QString>> roots{{"APPDATA", QStringLiteral("Python")},
                                                       {"LOCALAPPDATA", QStringLiteral("Programs/Python")}};
    for (const auto& [variable, below] : roots) {
        const QString root = qEnvironmentVariable(variable);
        if (root.isEmpty())
            continue;
        const QDir pythons(QDir(root).filePath(below));
        QStringList versions =
            pythons.entryList({QStringLiteral("Python3*")}, QDir::Dirs | QDir::NoDotAndDotDot);
        // "Python39" and "Python312": by their minor number, not by name.
        std::sort(versions.begin(), versions.end(),
                  [](const QString& a, const QString& b) { return a.mid(7).toInt() > b.mid(7).toInt(); });
        for (const QString& version : versions)
            folders.append(QDir::toNativeSeparators(pythons.filePath(version + QStringLiteral("/Scripts"))));
    }
    return folders;
}

// pip installs yt-dlp on Windows as yt-dlp.exe: a small launcher program followed by a line naming the
// Python that runs it ("#!C:\Python312\python.exe", quoted when the path holds blanks) and a zip of the
// script. A standalone yt-dlp.exe carries a Python of its own and has no such line.
QString exe_launcher_interpreter(QFile& launcher)
{
    // The line and the zip after it are a few hundred bytes at the end of the file.
    constexpr qint64 tail_size = 64 * 1024;
    if (!launcher.seek(std::max<qint64>(0, launcher.size() - tail_size)))
        return {};
    const QByteArray tail = launcher.read(tail_size);
    static const QRegularExpression shebang(
        QStringLiteral(R"re(#!(?:"([^"\r\n]+)"|([^\s"]+))[^\r\n]*\r?\nPK\x03\x04)re"));
    QRegularExpressionMatchIterator matches = shebang.globalMatch(QString::fromLatin1(tail));
    QString interpreter;
    while (matches.hasNext()) {
        const QRegularExpressionMatch match = matches.next();
        interpreter = match.captured(1).isEmpty() ? match.captured(2) : match.captured(1);
    }
    // The bytes are the path in UTF-8 (pip writes it so); Latin-1 above only kept them apart.
    return QString::fromUtf8(interpreter.toLatin1());
}
#endif

} // namespace

QString find_program_in(const QString& name, const QStringList& folders)
{
    // findExecutable() searches the process's own PATH when given no folders.
    if (folders.isEmpty())
        return {};
    const QString found = QStandardPaths::findExecutable(name, folders);
    return found.isEmpty() ? found : QFileInfo(found).absoluteFilePath();
}

QString find_on_path(const QString& name, const QString& search_path)
{
    return find_program_in(name, search_path.split(QDir::listSeparator(), Qt::SkipEmptyParts));
}

QStringList yt_dlp_candidates(const QString& program_dir, const QString& search_path,
                              const QString& user_bin_dir)
{
    QStringList folders;
    if (!program_dir.isEmpty())
        folders.append(program_dir);
    folders += search_path.split(QDir::listSeparator(), Qt::SkipEmptyParts);
    if (!user_bin_dir.isEmpty())
        folders.append(user_bin_dir);

    QStringList found;
    QStringList seen; // canonical paths: a folder named twice, or a link to another candidate, counts once
    for (const QString& folder : folders) {
        const QString candidate = QDir(folder).absoluteFilePath(yt_dlp_file_name());
        if (!is_program(candidate))
            continue;
        const QString canonical = QFileInfo(candidate).canonicalFilePath();
        if (seen.contains(canonical))
            continue;
        seen.append(canonical);
        found.append(candidate);
    }
    return found;
}

QString find_yt_dlp(const QString& program_dir, const QString& search_path, const QString& user_bin_dir,
                    const std::function<void(const QString& notice)>& on_passed_over)
{
    const QStringList candidates = yt_dlp_candidates(program_dir, search_path, user_bin_dir);
    if (candidates.size() < 2)
        return candidates.value(0);
    // The same files give the same choice for the whole run; a candidate that did not answer is not
    // waited for again by every batch.
    QStringList identities;
    for (const QString& candidate : candidates)
        identities.append(file_identity(candidate));
    const QString choice_topic = QStringLiteral("yt-dlp choice|") + identities.join(u'\n');
    const Result<QString> chosen = remembered_answer(choice_topic, QString(), [&] {
        // Asking a program for its version costs up to half a second (a release zip compiles its
        // modules first), and many seconds for a yt-dlp.exe whose start an antivirus scans, so all are
        // asked at once. The newest is the one the user put there to be used: a slow answer is waited
        // for rather than lose to a quicker, older program for the whole run. The warm-up at start
        // normally makes this choice before any batch needs it.
        std::vector<std::future<Result<QString>>> versions;
        for (const QString& candidate : candidates) {
            versions.push_back(
                std::async(std::launch::async, [candidate] { return yt_dlp_version_probe(candidate); }));
        }
        qsizetype best = -1;
        QVersionNumber best_version;
        for (qsizetype i = 0; i < candidates.size(); ++i) {
            const Result<QString> answer = versions[std::size_t(i)].get();
            if (!answer) {
                if (on_passed_over) {
                    on_passed_over(QStringLiteral("Passed over yt-dlp at %1: %2")
                                       .arg(QDir::toNativeSeparators(candidates[i]), answer.error()));
                }
                continue;
            }
            const QVersionNumber version = version_number(*answer);
            if (best < 0 || (!version.isNull() && (best_version.isNull() || best_version < version))) {
                best = i;
                best_version = version;
            }
        }
        return Result<QString>(candidates[qMax<qsizetype>(best, 0)]);
    });
    return *chosen;
}

QString find_yt_dlp(const std::function<void(const QString& notice)>& on_passed_over)
{
    const QString program_dir =
        QCoreApplication::instance() ? QCoreApplication::applicationDirPath() : QString();
#ifdef Q_OS_WIN
    // pellivant-update-engine.exe installs into %LOCALAPPDATA%\Pellivant\bin.
    const QString search_path = (QStringList{qEnvironmentVariable("PATH")} + pip_script_folders()).join(u';');
    const QString local = qEnvironmentVariable("LOCALAPPDATA");
    return find_yt_dlp(program_dir, search_path,
                       local.isEmpty() ? QString() : QDir(local).filePath(QStringLiteral("Pellivant/bin")),
                       on_passed_over);
#else
    const QString home = QDir::homePath();
    return find_yt_dlp(program_dir, qEnvironmentVariable("PATH"),
                       home.isEmpty() ? QString() : QDir(home).filePath(QStringLiteral(".local/bin")),
                       on_passed_over);
#endif
}

Result<QString> yt_dlp_version_probe(const QString& program)
{
    return remembered_answer(yt_dlp_version_topic(), program, [&program]() -> Result<QString> {
        const Result<QString> output =
            program_output(program, {QStringLiteral("--ignore-config"), QStringLiteral("--version")});
        if (!output)
            return output;
        // A program that answers without a version is still yt-dlp enough to be asked; it ranks last.
        const QString version = output->trimmed();
        return version_number(version).isNull() ? QString() : version;
    });
}

QString yt_dlp_version(const QString& program)
{
    const Result<QString> version = yt_dlp_version_probe(program);
    return version ? *version : QString();
}

QString known_yt_dlp_version(const QString& program)
{
    return known_answer(yt_dlp_version_topic(), program).value_or(QString());
}

QString yt_dlp_version_topic()
{
    return QStringLiteral("yt-dlp version");
}

QVersionNumber version_number(const QString& text)
{
    qsizetype end = 0;
    const QVersionNumber version = QVersionNumber::fromString(text, &end);
    // fromString() stops at the first character that is not part of a version ("1.2abc").
    return end == text.size() ? version : QVersionNumber();
}

QDate yt_dlp_release_date(const QString& version)
{
    const QVersionNumber number = version_number(version);
    if (number.segmentCount() < 3)
        return {};
    return QDate(number.majorVersion(), number.minorVersion(), number.microVersion());
}

QString missing_yt_dlp_description()
{
#ifdef Q_OS_WIN
    return QStringLiteral(
        "yt-dlp was not found: run \"Update yt-dlp for Pellivant\" from the Start menu "
        "(pellivant-update-engine), pip install yt-dlp, or put yt-dlp.exe next to Pellivant");
#else
    return QStringLiteral("yt-dlp was not found: install it (Debian or Ubuntu: apt install yt-dlp; "
                          "elsewhere: pip install yt-dlp) or put a yt-dlp program next to Pellivant");
#endif
}

QString launcher_interpreter(const QString& launcher, const QString& search_path)
{
    QFile file(launcher);
    if (!file.open(QIODevice::ReadOnly))
        return {};
#ifdef Q_OS_WIN
    if (launcher.endsWith(QStringLiteral(".exe"), Qt::CaseInsensitive)) {
        const QString interpreter = exe_launcher_interpreter(file);
        if (!QFileInfo(interpreter).fileName().startsWith(u"python", Qt::CaseInsensitive) ||
            !is_program(interpreter))
            return {};
        return interpreter;
    }
#endif
    const QByteArray first_line = file.readLine(1024);
    if (!first_line.startsWith("#!"))
        return {};
    QStringList words = QString::fromUtf8(first_line.mid(2))
                            .split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts);
    if (words.isEmpty())
        return {};
    QString interpreter = words.takeFirst();
    if (QFileInfo(interpreter).fileName() == u"env") {
        // "env -S python3 -X utf8" and "env PYTHONX=1 python3" name the program after options and settings.
        const auto program = std::find_if(words.cbegin(), words.cend(), [](const QString& word) {
            return !word.startsWith(u'-') && !word.contains(u'=');
        });
        if (program == words.cend())
            return {};
        interpreter = QFileInfo(*program).isAbsolute() ? *program : find_on_path(*program, search_path);
    }
    if (!QFileInfo(interpreter).fileName().startsWith(u"python") || !is_program(interpreter))
        return {};
    return interpreter;
}

QString library_interpreter(const QString& yt_dlp_program, const QString& helper_script)
{
    if (yt_dlp_program.isEmpty() || !QFileInfo::exists(helper_script))
        return {};
    return launcher_interpreter(yt_dlp_program, qEnvironmentVariable("PATH"));
}
