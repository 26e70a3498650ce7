#include "engine/work_folder.h"

#include "engine/saved_files.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QThread>

#ifdef Q_OS_UNIX
#include <unistd.h>
#endif

namespace {

// Far more downloads of one video at once than anybody runs; the loop only has to end.
constexpr int most_folder_numbers = 100;
constexpr unsigned long wait_step_ms = 200;

const QLatin1String work_prefix(".pellivant-");

// A folder yt-dlp may work in: a real folder (not a link to one elsewhere, junctions included), which
// on Unix belongs to this user. The program makes its folders private; whether one made earlier may be
// written by others is not asked, because file systems without access rights (FAT and exFAT on USB
// sticks) show every folder as writable by all.
bool is_own_folder(const QString& path)
{
    const QFileInfo info(path);
    if (info.isSymLink() || info.isJunction() || !info.isDir())
        return false;
#ifdef Q_OS_UNIX
    if (info.ownerId() != uint(::geteuid()))
        return false;
#endif
    return true;
}

bool exists_or_dangles(const QString& path)
{
    const QFileInfo info(path);
    return info.exists() || info.isSymLink();
}

std::unique_ptr<QLockFile> lock_for(const QString& folder)
{
    auto lock = std::make_unique<QLockFile>(QDir(folder).filePath(WorkFolder::lock_name()));
    // A lock is stale only when its program is gone: a download may take hours.
    lock->setStaleLockTime(0);
    return lock;
}

// Empties a held work folder but for its partial downloads (with keep_partial); whether any is left.
bool clean(const QString& folder, bool keep_partial)
{
    bool partial_left = false;
    const QFileInfoList entries = QDir(folder).entryInfoList(
        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    for (const QFileInfo& entry : entries) {
        if (entry.fileName() == WorkFolder::lock_name())
            continue;
        const bool link = entry.isSymLink() || entry.isJunction();
        if (keep_partial && !link && entry.isFile() && is_partial_download(entry.fileName())) {
            partial_left = true;
            continue;
        }
        // removeRecursively() removes links themselves, never what they point to.
        if (entry.isDir() && !link)
            QDir(entry.filePath()).removeRecursively();
        else
            QFile::remove(entry.filePath());
    }
    return partial_left;
}

} // namespace

bool is_partial_download(const QString& name)
{
    // yt-dlp's partial file ("Title.mp4.part", "Title.f137.mp4.part") and the state of a download in
    // fragments beside it ("Title.mp4.ytdl").
    return name.endsWith(QLatin1String(".part")) || name.endsWith(QLatin1String(".ytdl"));
}

WorkFolder::WorkFolder() = default;
WorkFolder::WorkFolder(WorkFolder&&) noexcept = default;
WorkFolder& WorkFolder::operator=(WorkFolder&& other) noexcept
{
    if (this != &other) {
        release(true);
        path_ = std::move(other.path_);
        lock_ = std::move(other.lock_);
        waited_ = other.waited_;
    }
    return *this;
}

WorkFolder::~WorkFolder()
{
    release(true);
}

QString WorkFolder::lock_name()
{
    return QStringLiteral(".pellivant-lock");
}

Result<WorkFolder> WorkFolder::claim(const QString& save_folder, const QString& key,
                                     const std::function<bool()>& keep_waiting)
{
    const QDir folder(save_folder);
    const QString name = partial_folder_name(key);
    bool waited = false;
    for (int number = 1; number <= most_folder_numbers; ++number) {
        const QString path = folder.filePath(number == 1 ? name : name + u'-' + QString::number(number));
        // The same name, until it is held, cannot be used, or the wait is given up.
        for (;;) {
            if (!exists_or_dangles(path)) {
                if (!folder.mkdir(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner)) {
                    if (exists_or_dangles(path))
                        continue; // made by another download meanwhile
                    return Failure(
                        QStringLiteral("the work folder of this video could not be made in the save "
                                       "folder %1")
                            .arg(QDir::toNativeSeparators(save_folder)));
                }
            } else if (!is_own_folder(path)) {
                break;
            }
            std::unique_ptr<QLockFile> lock = lock_for(path);
            if (lock->tryLock(0)) {
                // Swapped for a link between the look and the lock: the lock file went there, and goes.
                if (!is_own_folder(path)) {
                    lock->unlock();
                    break;
                }
                WorkFolder held;
                held.path_ = path;
                held.lock_ = std::move(lock);
                held.waited_ = waited;
                clean(path, true);
                return held;
            }
            if (lock->error() != QLockFile::LockFailedError) {
                if (!exists_or_dangles(path))
                    continue; // removed by the download that held it: make it again
                return Failure(QStringLiteral("the work folder %1 cannot be written")
                                   .arg(QDir::toNativeSeparators(path)));
            }
            if (keep_waiting && !keep_waiting())
                return Failure(QStringLiteral("the download was stopped while another download of the same "
                                              "video into this folder went on"));
            waited = true;
            QThread::msleep(wait_step_ms);
        }
    }
    return Failure(QStringLiteral("no work folder could be made for this video in the save folder %1")
                       .arg(QDir::toNativeSeparators(save_folder)));
}

void WorkFolder::release(bool keep_partial)
{
    if (!lock_)
        return;
    const bool partial_left = clean(path_, keep_partial);
    lock_->unlock();
    lock_.reset();
    // Fails, as it should, when another download took the folder over meanwhile.
    if (!partial_left)
        QDir().rmdir(path_);
}

void WorkFolder::remove_leftovers(const QString& save_folder)
{
    const QStringList names =
        QDir(save_folder).entryList({work_prefix + u'*'}, QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot);
    for (const QString& name : names) {
        const QString path = QDir(save_folder).filePath(name);
        if (!is_own_folder(path))
            continue;
        std::unique_ptr<QLockFile> lock = lock_for(path);
        if (!lock->tryLock(0))
            continue;
        WorkFolder left;
        left.path_ = path;
        left.lock_ = std::move(lock);
        left.release(true);
    }
}
