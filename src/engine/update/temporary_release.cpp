/*
 * Holds a new release under a random temporary name until one rename puts it in place, and clears
 * away such files once nobody locks them. The constructor creates the file, the caller writes
 * through device(), then finish_writing() closes it and install() renames it. path_ marks
 * ownership: while it is set, discard(), which the destructor also runs, deletes that file.
 */
#include "engine/update/temporary_release.h"

#include "engine/update/update_programs.h"

#include <QDir>
#include <QFileInfo>
#include <QRandomGenerator>
#include <system_error>

#ifdef Q_OS_WIN
#include <windows.h>
#else
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

TemporaryRelease::TemporaryRelease(const QString& folder)
{
    // A file of its own, opened here alone: QTemporaryFile would keep a writing descriptor open
    // after close(), and Linux refuses to run a file that is open for writing.
    for (int attempt = 0; attempt < 10 && !file_.isOpen(); ++attempt) {
        // 64 random bits in base 36 make at most 13 letters and digits. program_file() with an
        // empty name adds just ".exe" on Windows and nothing elsewhere.
        file_.setFileName(QDir(folder).filePath(
            temporary_prefix + QString::number(QRandomGenerator::system()->generate64(), 36) +
            program_file(QString())));
        // NewOnly fails when the name exists, so no other file is overwritten and the next round
        // draws a new name. A folder that refuses writing fails all ten rounds and ends in the
        // UpdateError below.
        file_.open(QIODevice::WriteOnly | QIODevice::NewOnly);
    }
    if (!file_.isOpen())
        throw UpdateError{QStringLiteral("Cannot write in %1 (%2)").arg(native(folder), file_.errorString())};
    path_ = file_.fileName();
#ifndef Q_OS_WIN
    // The lock belongs to this second descriptor, so it outlasts the close() of file_. O_CLOEXEC
    // keeps started programs from inheriting it and holding the lock on.
    lock_ = ::open(QFile::encodeName(path_).constData(), O_RDONLY | O_CLOEXEC);
    if (lock_ >= 0)
        ::flock(lock_, LOCK_EX);
#endif
}

bool TemporaryRelease::finish_writing()
{
    // close() returns nothing, so the last write-out is asked for on its own.
    const bool flushed = file_.flush();
    file_.close();
#ifdef Q_OS_WIN
    lock_.setFileName(path_);
    lock_.open(QIODevice::ReadOnly);
#endif
    return flushed && file_.error() == QFileDevice::NoError;
}

bool TemporaryRelease::install(const QString& target, QString* why, bool* busy)
{
#ifdef Q_OS_WIN
    // This handle does not share deletion and would block the program's own move.
    lock_.close();
    const QString source = native(path_);
    const QString destination = native(target);
    if (!MoveFileExW(reinterpret_cast<LPCWSTR>(source.utf16()),
                     reinterpret_cast<LPCWSTR>(destination.utf16()),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        // Read at once, before another call can replace the error code.
        const DWORD error = GetLastError();
        *busy = error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION;
        *why = QString::fromStdString(std::system_category().message(int(error))).trimmed();
        return false;
    }
#else
    if (::rename(QFile::encodeName(path_).constData(), QFile::encodeName(target).constData()) != 0) {
        *busy = errno == ETXTBSY;
        *why = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
#endif
    // The file now belongs to the target; with path_ empty, discard() has nothing to delete. After
    // a failure path_ stays set, so the temporary file still goes.
    path_.clear();
    return true;
}

void TemporaryRelease::discard()
{
    if (file_.isOpen())
        file_.close();
#ifdef Q_OS_WIN
    lock_.close();
#endif
    // The exchange makes a second call harmless, such as the destructor's after an explicit
    // discard(). On Linux the lock is let go only after the removal.
    if (!path_.isEmpty())
        QFile::remove(std::exchange(path_, {}));
#ifndef Q_OS_WIN
    if (lock_ >= 0)
        ::close(std::exchange(lock_, -1));
#endif
}

namespace {

// Removes name in folder when no running update holds it.
bool remove_if_unlocked(const QString& path)
{
    const QFileInfo info(path);
    if (info.isSymLink())
        return QFile::remove(path); // the deno link under its temporary name, which lives for one rename only
#ifdef Q_OS_WIN
    // A running update's file is open without shared deletion, so removing it fails.
    return info.isFile() && QFile::remove(path);
#else
    // O_NOFOLLOW refuses a link put there since the look above, and O_NONBLOCK keeps a named pipe
    // from waiting for a writer.
    const int handle =
        ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (handle < 0)
        return false;
    struct stat status {};
    // The order counts: the file is removed only after the lock is won. LOCK_NB fails at once
    // while another run holds it; a killed run's lock went with its process.
    const bool removed = ::fstat(handle, &status) == 0 && S_ISREG(status.st_mode) &&
                         ::flock(handle, LOCK_EX | LOCK_NB) == 0 && QFile::remove(path);
    ::close(handle);
    return removed;
#endif
}

} // namespace

void remove_stale_temporaries(const UpdateContext& context)
{
    // The prefix starts with a dot, so Unix lists these names only with QDir::Hidden.
    const QStringList names =
        QDir(context.bin_dir)
            .entryList({temporary_prefix + u'*'}, QDir::AllEntries | QDir::Hidden | QDir::System, QDir::Name);
    QStringList removed;
    for (const QString& name : names) {
        if (remove_if_unlocked(QDir(context.bin_dir).filePath(name)))
            removed.append(name);
    }
    if (!removed.isEmpty()) {
        context.step(QStringLiteral("Removed what an earlier, interrupted update left in %1: %2")
                         .arg(native(context.bin_dir), removed.join(QStringLiteral(", "))));
    }
}
