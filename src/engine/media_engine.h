#pragma once

#include "engine/download_request.h"
#include "engine/engine_arguments.h"
#include "engine/result.h"

#include <QHash>
#include <QMultiHash>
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
    // anything. The call succeeds only when a file holding the video is in the save folder afterwards:
    // one found there already (its recorded page is this video's) or one saved now, under
    // "Title.ext" or, where that name is taken, "Title (2).ext" and so on. A file whose video is not
    // known is never taken for this one nor overwritten.
    virtual Result<void> download(const std::optional<QString>& url, const DownloadRequest& request);

    // The batch names the video that comes next while this one downloads; an engine may get ready
    // for it meanwhile. Nothing the user sees depends on it.
    virtual void look_ahead(const std::optional<QString>& url, const DownloadRequest& request);

    // One run of the engine for url into folder (absolute and present), with name_number as in
    // fitted_name_template(): the saved files as yt-dlp reported them once each video was done (one
    // for a video, one per video for a playlist's link), or why the run failed.
    virtual Result<QList<SavedFile>> download_into(const QString& url, const QString& folder,
                                                   const DownloadRequest& request, int name_number);

    const QString& yt_dlp_program() const { return yt_dlp_program_; }

protected:
    // Options that depend on the yt-dlp in use (a JavaScript runtime where it takes one), worked out
    // once per batch.
    const QStringList& engine_options();

    QString yt_dlp_program_;

private:
    std::optional<QStringList> engine_options_;
    // The files this batch saved, by page address and kind (audio or video), for file systems that
    // keep no page address with a file.
    QHash<QString, QString> saved_by_batch_;
    // The files of each save folder of this batch that carry a recorded page, read once per folder
    // and kept up to date with what the batch saves.
    QMultiHash<QString, QString>& folder_index(const QString& folder);
    QHash<QString, QMultiHash<QString, QString>> folder_indexes_;
};
