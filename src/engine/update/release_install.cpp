/*
 * Decides whether a downloaded release may replace the yt-dlp in place, and then replaces it.
 * install() keeps a fixed order: finish the temporary file, compare checksums, make it executable,
 * run it, look for a stop, and move it over the target. A failed check throws, so the target is
 * not touched before put_in_place(), and the download is not run before its checksum has matched.
 */
#include "engine/update/release_install.h"

#include "engine/readable_text.h"
#include "engine/update/update_programs.h"

#include <QCryptographicHash>
#include <QFile>

QByteArray file_checksum(const QString& path)
{
    QFile file(path);
    QCryptographicHash digest(QCryptographicHash::Sha256);
    // The empty result cannot be mistaken for a digest, which has 64 hex digits even for an empty
    // file.
    if (!file.open(QIODevice::ReadOnly) || !digest.addData(&file))
        return {};
    return digest.result().toHex();
}

QString ReleaseInstall::install(TemporaryRelease& temporary, const FetchedFile& got,
                                const QByteArray& expected) const
{
    // Has to come before the trial run: Linux refuses to start a file that is still open for
    // writing, and bytes left in a buffer would be missing from it.
    if (!temporary.finish_writing())
        throw UpdateError{QStringLiteral("Cannot write the new yt-dlp in %1").arg(native(context_.bin_dir))};
    check_checksum(got, expected);
    context_.step(QStringLiteral("Download: %1, %2 bytes, checksum matches")
                      .arg(got.url.toString(), thousands(got.size)));
    // This is rwxr-xr-x (0755). The trial run needs the execute bit, and other users need it to
    // run the installed file.
    QFile::setPermissions(temporary.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                QFileDevice::ExeOwner | QFileDevice::ReadGroup |
                                                QFileDevice::ExeGroup | QFileDevice::ReadOther |
                                                QFileDevice::ExeOther);
    const QString after = trial_run(temporary.path());
    // The last point at which a stop leaves the old yt-dlp in place.
    context_.check_stop();
    put_in_place(temporary);
    return after;
}

void ReleaseInstall::check_checksum(const FetchedFile& got, const QByteArray& expected) const
{
    if (got.checksum == expected)
        return;
    // Only a missing length leaves this doubt, since Transfer has already thrown when a named
    // length was not reached.
    const QString unsure =
        got.length < 0 ? QStringLiteral("; %1 bytes came and the server named no length, so the download "
                                        "may have broken off")
                             .arg(thousands(got.size))
                       : QString();
    throw UpdateError{
        QStringLiteral("The downloaded yt-dlp does not match the release's checksum (SHA-256 %1, "
                       "expected %2%3)")
            .arg(QString::fromLatin1(got.checksum), QString::fromLatin1(expected), unsure)};
}

// Runs the new release under its temporary name; returns the version it reports.
QString ReleaseInstall::trial_run(const QString& path) const
{
    const ProgramResult result = ask_version(context_, path);
    if (!result.ok()) {
        // The first letter is left out so that "Permission denied" and "permission denied" both
        // match.
        if (result.start_error.contains(QStringLiteral("ermission denied"))) {
            throw UpdateError{
                QStringLiteral("%1 does not let programs run (permission denied when starting the "
                               "new yt-dlp; choose another folder with --bin-dir)")
                    .arg(native(context_.bin_dir))};
        }
        throw UpdateError{QStringLiteral("The downloaded yt-dlp %1")
                              .arg(describe_failed_run(context_, result, release_file_name()))};
    }
    const QString after = result.first_line();
    if (!is_yt_dlp_version(after)) {
        throw UpdateError{QStringLiteral("The downloaded yt-dlp answers \"%1\" to --version, which is not a "
                                         "yt-dlp version")
                              .arg(quoted(after, 40))};
    }
    context_.step(QStringLiteral("Check: the new yt-dlp runs and reports %1").arg(after));
    // Equal versions pass, so the same release can be installed again. With 2025.01.15 in place,
    // 2024.12.23 throws unless allow_downgrade is set. An empty before_ skips the comparison.
    if (!before_.isEmpty() && version_of(after) < version_of(before_)) {
        if (!context_.options.allow_downgrade) {
            throw UpdateError{QStringLiteral("The latest release, %1, is older than the installed yt-dlp %2 "
                                             "(--allow-downgrade installs it anyway)")
                                  .arg(after, before_)};
        }
        context_.step(QStringLiteral("Downgrade: %1 to %2, as --allow-downgrade asks").arg(before_, after));
    }
    return after;
}

void ReleaseInstall::put_in_place(TemporaryRelease& temporary) const
{
    QString why;
    bool busy = false;
    // On failure, why holds the reason for the message and busy chooses whether the hint about a
    // running yt-dlp is added.
    if (!temporary.install(context_.target, &why, &busy)) {
        const QString hint =
            busy ? QStringLiteral(" (is it running? Let Pellivant's downloads finish first)") : QString();
        throw UpdateError{QStringLiteral("Cannot write the new yt-dlp in %1 (%2)%3")
                              .arg(native(context_.bin_dir), why, hint)};
    }
}
