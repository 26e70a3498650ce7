#pragma once

#include "engine/download_request.h"
#include "engine/engine_arguments.h"
#include "engine/result.h"

#include <QHash>
#include <QMultiHash>
#include <QSet>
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

    // One run of the engine for url in work_folder, the video's own work folder (absolute, held by
    // this download; see WorkFolder), where yt-dlp works as in its current folder, with name_number as
    // in fitted_name_template(): the saved files as yt-dlp reported them once each video was done (one
    // for a video, one per video for a playlist's link), or why the run failed.
    virtual Result<QList<SavedFile>> download_into(const QString& url, const QString& work_folder,
                                                   const DownloadRequest& request, int name_number);

    const QString& yt_dlp_program() const { return yt_dlp_program_; }

protected:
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
    // The files of each save folder of this batch that carry a recorded page, kept up to date with what
    // the batch saves, and read again for what other programs saved before each download.
    struct FolderIndex {
        QMultiHash<QString, QString> by_page;
        QSet<QString> names;
    };
    FolderIndex& folder_index(const QString& folder);
    QHash<QString, FolderIndex> folder_indexes_;
};
