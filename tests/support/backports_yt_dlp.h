#pragma once

#include <QFileInfo>
#include <QString>
#include <QTest>

// The second real yt-dlp that the tests run besides Debian's own: the newer one from Debian's backports
// suite, which scripts/fetch_newer_yt_dlp.sh unpacks into the build folder (scripts/setup.sh test runs
// it, as does the yt_dlp_backports build target). It is a launcher over its own yt_dlp module folder.
inline QString backports_yt_dlp()
{
    return QStringLiteral(PELLIVANT_BUILD_DIR "/engines/yt-dlp-backports/yt-dlp");
}

// Fails the calling test when that yt-dlp is missing: a test meant for two engine versions must not
// pass on one.
#define REQUIRE_BACKPORTS_YT_DLP()                                                                           \
    do {                                                                                                     \
        if (!QFileInfo(backports_yt_dlp()).isExecutable())                                                   \
            QFAIL(                                                                                           \
                qPrintable(QStringLiteral("The backports yt-dlp %1 is missing: build the yt_dlp_backports "  \
                                          "target or run scripts/fetch_newer_yt_dlp.sh with the build "      \
                                          "folder (scripts/setup.sh test does so)")                          \
                               .arg(backports_yt_dlp())));                                                   \
    } while (false)
