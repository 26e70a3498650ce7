#pragma once

#include "engine/update/engine_update.h"

#include <QString>

// What the steps of one update share: how a step fails, and the run it reports to.

// A failure with a clause for the user; the outcome is added when it is shown.
struct UpdateError {
    QString text;
};
// deno could not be put in place; yt-dlp is current all the same.
struct RuntimeFailure {
    QString text;
};
// stop() came.
struct UpdateStopped {};

// One run as its steps see it: the update to report to, its options, the folder yt-dlp goes into and
// the file it becomes there.
struct UpdateContext {
    EngineUpdate& update;
    const EngineUpdateOptions& options;
    QString bin_dir;
    QString target;

    // One finished step, as a line for the user.
    void step(const QString& text) const { emit update.step(text); }
    void check_stop() const
    {
        if (update.stopped())
            throw UpdateStopped{};
    }
};
