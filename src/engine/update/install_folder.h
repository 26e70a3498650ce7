#pragma once

#include "engine/update/update_step.h"

#include <QString>

// The folder yt-dlp goes into: whether the update can write and run programs there, whether Pellivant
// looks there, and which yt-dlp is in it before.
class InstallFolder {
public:
    explicit InstallFolder(const UpdateContext& context) : context_(context) {}

    // Makes the folder when it is not there; an UpdateError when no program can be put and run there.
    void check() const;
    // Pellivant looks for yt-dlp beside itself, on PATH and in the per-user folder (~/.local/bin, on
    // Windows %LOCALAPPDATA%\Pellivant\bin); a yt-dlp elsewhere is never used, which this warns of.
    void warn_when_unseen() const;
    // Whether a file or a link by the release file's name is there, whether it runs or not.
    bool holds_yt_dlp() const;
    // The "yt-dlp before" step: the yt-dlp version the one there reports; empty when there is none
    // (then the one on PATH is named) or it reports none.
    QString yt_dlp_before(bool holds_yt_dlp) const;

private:
    const UpdateContext& context_;
};
