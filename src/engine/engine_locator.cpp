#include "engine_locator.h"

#include "media_engine.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStandardPaths>
#include <algorithm>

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

QString find_on_path(const QString& name, const QString& search_path)
{
    const QStringList folders = search_path.split(QDir::listSeparator(), Qt::SkipEmptyParts);
    // findExecutable() searches the process's own PATH when given no folders.
    if (folders.isEmpty())
        return {};
    return QStandardPaths::findExecutable(name, folders);
}

} // namespace

QString find_yt_dlp(const QString& program_dir, const QString& search_path)
{
    if (!program_dir.isEmpty()) {
        const QString beside = QDir(program_dir).absoluteFilePath(yt_dlp_file_name());
        if (is_program(beside))
            return beside;
    }
    return find_on_path(QStringLiteral("yt-dlp"), search_path);
}

QString find_yt_dlp()
{
    const QString program_dir =
        QCoreApplication::instance() ? QCoreApplication::applicationDirPath() : QString();
    return find_yt_dlp(program_dir, qEnvironmentVariable("PATH"));
}

QString missing_yt_dlp_description()
{
    return QStringLiteral("yt-dlp was not found: install it (Debian or Ubuntu: apt install yt-dlp; "
                          "elsewhere: pip install yt-dlp) or put a yt-dlp program next to Pellivant");
}

QString launcher_interpreter(const QString& launcher, const QString& search_path)
{
    QFile file(launcher);
    if (!file.open(QIODevice::ReadOnly))
        return {};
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
