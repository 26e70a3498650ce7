#pragma once

#include "engine/update/update_step.h"

#include <QFile>
#include <QString>

// What the update writes under a temporary name in the target folder starts with this.
inline const QString temporary_prefix = QStringLiteral(".yt-dlp-update-");

// The new release under a temporary name in the target folder, so that the final rename stays on one
// drive and is a single step. It is locked while this run lives, so that another run's clean-up leaves
// it alone: on Linux with flock on a read-only descriptor (Linux refuses to run a file that is open for
// writing), on Windows by a handle that does not share deletion. Removed unless it was put in place.
class TemporaryRelease {
public:
    explicit TemporaryRelease(const QString& folder);
    ~TemporaryRelease() { discard(); }
    TemporaryRelease(const TemporaryRelease&) = delete;
    TemporaryRelease& operator=(const TemporaryRelease&) = delete;

    QIODevice& device() { return file_; }
    QString path() const { return path_; }

    // Ends the writing and keeps the file locked until it is put in place or removed.
    bool finish_writing();
    // Puts the file in place as target in one step; false with the system's reason when that fails.
    bool install(const QString& target, QString* why, bool* busy);
    void discard();

private:
    QFile file_;
    QString path_;
#ifdef Q_OS_WIN
    QFile lock_;
#else
    int lock_ = -1;
#endif
};

// Removes what an update that was killed left behind in the target folder. A running update holds a
// lock on its temporary file, so its file stays.
void remove_stale_temporaries(const UpdateContext& context);
