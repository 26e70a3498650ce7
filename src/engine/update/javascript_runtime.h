#pragma once

#include "engine/update/update_step.h"

#include <QString>
#include <QVersionNumber>
#include <utility>

// The JavaScript runtime that current yt-dlp needs for YouTube: deno. On Linux a deno at least as new
// as the yt-dlp in place asks for, installed with npm (deno_install.h) when none runs; on Windows the
// deno.exe that comes with the installer beside the program, checked to run.
class JavaScriptRuntime {
public:
    explicit JavaScriptRuntime(const UpdateContext& context) : context_(context) {}

    // A RuntimeFailure when no deno that yt-dlp accepts could be put in place.
    void ensure();
    // Whether ensure() has begun and not yet found or put a deno in place.
    bool unfinished() const { return unfinished_; }

private:
#ifndef Q_OS_WIN
    std::pair<QVersionNumber, QString> deno_minimum() const;
    void note_path(const QString& program) const;
#endif

    const UpdateContext& context_;
    bool unfinished_ = false;
};

#ifndef Q_OS_WIN
// The version a deno reports, or a clause saying why there is none.
std::pair<QVersionNumber, QString> deno_version(const UpdateContext& context, const QString& path);
#endif
