/*
 * Examines the folder that yt-dlp is to go into and the yt-dlp already in it. check() throws an
 * UpdateError when the folder cannot be made or used, while warn_when_unseen() and yt_dlp_before()
 * tell what they find through context_.step(). The answer of holds_yt_dlp() is what
 * yt_dlp_before() takes as its parameter, and the version that comes back is empty when there is
 * nothing to compare a new release with.
 */
#include "engine/update/install_folder.h"

#include "engine/readable_text.h"
#include "engine/update/update_programs.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#ifndef Q_OS_WIN
#include <sys/statvfs.h>
#include <unistd.h>
#endif

void InstallFolder::check() const
{
    const QString& bin_dir = context_.bin_dir;
    const QFileInfo folder(bin_dir);
    if (folder.exists() && !folder.isDir())
        throw UpdateError{QStringLiteral("%1 is not a folder").arg(native(bin_dir))};
    // mkpath() makes missing parents too and succeeds when the folder is already there.
    if (!QDir().mkpath(bin_dir))
        throw UpdateError{QStringLiteral("Cannot make the folder %1").arg(native(bin_dir))};
#ifndef Q_OS_WIN
    struct statvfs system {};
    // A noexec mount needs its own test, because access() asks only for search permission on a
    // folder, which noexec does not take away. A failing statvfs() counts as no objection.
    if (::statvfs(QFile::encodeName(bin_dir).constData(), &system) == 0 && (system.f_flag & ST_NOEXEC)) {
        throw UpdateError{
            QStringLiteral("%1 is on a file system mounted \"noexec\", where no program may run "
                           "(choose another folder with --bin-dir)")
                .arg(bin_dir)};
    }
    if (::access(QFile::encodeName(bin_dir).constData(), W_OK | X_OK) != 0)
        throw UpdateError{QStringLiteral("Cannot write in %1 (permission denied)").arg(bin_dir)};
#endif
}

void InstallFolder::warn_when_unseen() const
{
    const QString& bin_dir = context_.bin_dir;
#ifdef Q_OS_WIN
    const QString user_folder = default_update_folder();
    const QString user_folder_name = native(user_folder);
#else
    const QString user_folder = QDir::home().filePath(QStringLiteral(".local/bin"));
    const QString user_folder_name = QStringLiteral("~/.local/bin");
#endif
    const QStringList searched =
        path_folders() + QStringList{user_folder, QCoreApplication::applicationDirPath()};
    // The canonical path resolves links, so a bin_dir reached through a link still matches the
    // folder it leads to. It is empty for a folder that does not exist; without the isEmpty() test
    // two missing folders would count as the same.
    const QString real = QFileInfo(bin_dir).canonicalFilePath();
    for (const QString& folder : searched) {
        if (QDir::cleanPath(folder) == bin_dir ||
            (!real.isEmpty() && QFileInfo(folder).canonicalFilePath() == real))
            return;
    }
    context_.step(
        QStringLiteral(
            "Warning: Pellivant does not look for yt-dlp in %1 (it looks beside itself, on PATH and in "
            "%2), so it will not use the yt-dlp put there until %1 is on PATH.")
            .arg(native(bin_dir), user_folder_name));
}

bool InstallFolder::holds_yt_dlp() const
{
    // exists() follows a link and is false for a dangling one, so isSymLink() is needed to count
    // that as present.
    return QFileInfo(context_.target).exists() || QFileInfo(context_.target).isSymLink();
}

QString InstallFolder::yt_dlp_before(bool holds_yt_dlp) const
{
    const QString& target = context_.target;
    if (!holds_yt_dlp) {
        // The version found elsewhere goes into the message only. Returned, it could pass for the
        // version of a yt-dlp that is about to be replaced.
        const QString elsewhere = find_program(QStringLiteral("yt-dlp"));
        QString found;
        if (!elsewhere.isEmpty()) {
            const ProgramResult result = ask_version(context_, elsewhere);
            found = QStringLiteral("; %1 is %2")
                        .arg(native(elsewhere),
                             result.ok() ? result.first_line() : QStringLiteral("not runnable"));
        }
        context_.step(QStringLiteral("yt-dlp before: none in %1%2").arg(native(context_.bin_dir), found));
        return {};
    }
    const ProgramResult result = ask_version(context_, target);
    const QString version = result.ok() ? result.first_line() : QString();
    if (is_yt_dlp_version(version)) {
        context_.step(QStringLiteral("yt-dlp before: %1 (%2)").arg(version, native(target)));
        return version;
    }
    if (result.ok()) {
        context_.step(QStringLiteral("yt-dlp before: %1 reports \"%2\", not a yt-dlp version")
                          .arg(native(target), quoted(version, 40)));
    } else {
        context_.step(QStringLiteral("yt-dlp before: %1 is there but %2")
                          .arg(native(target), describe_failed_run(context_, result, release_file_name())));
    }
    return {};
}
