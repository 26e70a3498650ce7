#pragma once

#include "engine/download_request.h"
#include "engine/engine_arguments.h"
#include "engine/result.h"

#include <QHash>
#include <QString>
#include <QStringList>
#include <optional>

// The media engine as one batch uses it: one download call per video, made on the batch's thread.
// download() blocks until the engine is done with the link and calls request.progress_hook on the
// calling thread for every progress report. An engine object belongs to one thread and one batch.
class MediaEngine {
public:
    explicit MediaEngine(QString yt_dlp_program = {});
    virtual ~MediaEngine() = default;
    MediaEngine(const MediaEngine&) = delete;
    MediaEngine& operator=(const MediaEngine&) = delete;

    // url is absent for a listed entry that had no address; that call fails without starting
    // anything. Within one batch, a video whose file name another video of the batch already took
    // is saved as "Title (2).ext" (and so on) instead of being taken for that video's file.
    virtual Result<void> download(const std::optional<QString>& url, const DownloadRequest& request);

    // The batch names the video that comes next while this one downloads; an engine may get ready
    // for it meanwhile. Nothing the user sees depends on it.
    virtual void look_ahead(const std::optional<QString>& url, const DownloadRequest& request);

    // One run of the engine for url into folder (absolute and present), with name_number as in
    // fitted_name_template(): the saved file as yt-dlp reported it once the video was done (nothing
    // when it reported none), or why the run failed.
    virtual Result<std::optional<SavedFile>> download_into(const QString& url, const QString& folder,
                                                           const DownloadRequest& request, int name_number);

    const QString& yt_dlp_program() const { return yt_dlp_program_; }

protected:
    // Options that depend on the yt-dlp in use (a JavaScript runtime where it takes one), worked out
    // once per batch.
    const QStringList& engine_options();

    QString yt_dlp_program_;

private:
    std::optional<QStringList> engine_options_;
    // The files this batch saved, by absolute path, with the page address of the video in each.
    QHash<QString, QString> saved_by_batch_;
};
