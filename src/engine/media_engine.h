#pragma once

#include "engine/download_request.h"
#include "engine/engine_arguments.h"
#include "engine/result.h"

#include <QHash>
#include <QMultiHash>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

// The links of the videos that follow the current one in a batch, in the batch's order, read one at a
// time so that a long list costs nothing: link(0) is the next video's. A link is absent for an entry
// that has none.
struct UpcomingLinks {
    qsizetype count = 0;
    std::function<std::optional<QString>(qsizetype index)> link;

    static UpcomingLinks of(const QList<std::optional<QString>>& links);
};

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

    // Before each download the batch names the videos that come after it, with the request of the
    // download that follows; an engine may get ready for them meanwhile. Nothing the user sees depends
    // on it.
    virtual void look_ahead(const UpcomingLinks& upcoming, const DownloadRequest& request);

    // One run of the engine for url into folder (absolute and present), with name_number as in
    // fitted_name_template(): the saved files as yt-dlp reported them once each video was done (one
    // for a video, one per video for a playlist's link), or why the run failed.
    virtual Result<QList<SavedFile>> download_into(const QString& url, const QString& folder,
                                                   const DownloadRequest& request, int name_number);

    const QString& yt_dlp_program() const { return yt_dlp_program_; }

protected:
    // Where yt-dlp works on the video of link_page: the name template relative to the save folder,
    // name_template behind a hidden folder of the video's own, so that its partial files stay apart
    // from every other video's and a download that was cut off is continued by the same video only.
    virtual QString work_template(const QString& link_page, const QString& name_template);

    // Whether a file in folder holds the video of url in the kind the request asks for already: a
    // file this batch saved, or one that carries its page address.
    bool holds_already(const QString& url, const QString& folder, const DownloadRequest& request);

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
