/*
 * Locates the program's own files. An override wins, then the installed share folder, then the
 * program's folder; the choice is made anew on each call.
 */
#include "logic/resources.h"

#include <QCoreApplication>
#include <QDir>
#include <QMutex>

namespace {

QMutex override_mutex;
QString base_override;

} // namespace

QString resource_base()
{
    {
        // The inner scope releases the lock before the file system is touched.
        QMutexLocker lock(&override_mutex);
        if (!base_override.isEmpty())
            return base_override;
    }
    const QDir program_dir(QCoreApplication::applicationDirPath());
    // Installed as PREFIX/bin/pellivant with its files in PREFIX/share/pellivant.
    const QString installed = program_dir.absoluteFilePath(QStringLiteral("../share/pellivant"));
    if (QDir(installed).exists())
        return QDir::cleanPath(installed);
    return program_dir.absolutePath();
}

QString resource_path(const QString& relative_path)
{
    return QDir::cleanPath(QDir(resource_base()).absoluteFilePath(relative_path));
}

void set_resource_base_override(const QString& folder)
{
    QMutexLocker lock(&override_mutex);
    // Stored as an absolute path, so a later change of working directory does not move it.
    base_override = folder.isEmpty() ? QString() : QDir(folder).absolutePath();
}
