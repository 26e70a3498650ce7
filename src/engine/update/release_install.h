#pragma once

#include "engine/update/release_fetch.h"
#include "engine/update/temporary_release.h"
#include "engine/update/update_step.h"

#include <QByteArray>
#include <QString>

// The SHA-256 of a file, in lower-case hex; empty when it cannot be read.
QByteArray file_checksum(const QString& path);

// Checks a downloaded release and puts it in place: its checksum, one trial run under its temporary
// name (it must report a yt-dlp version, and no older one than before unless a downgrade is allowed),
// then one rename over the target.
class ReleaseInstall {
public:
    // before: the version of the yt-dlp there before; empty when none reported one.
    ReleaseInstall(const UpdateContext& context, const QString& before) : context_(context), before_(before)
    {}

    // Returns the version now in place; an UpdateError, with the old yt-dlp left as it was, when the
    // new one fails a check or cannot be put in place.
    QString install(TemporaryRelease& temporary, const FetchedFile& got, const QByteArray& expected) const;

private:
    void check_checksum(const FetchedFile& got, const QByteArray& expected) const;
    QString trial_run(const QString& path) const;
    void put_in_place(TemporaryRelease& temporary) const;

    const UpdateContext& context_;
    QString before_;
};
