#pragma once

#include "engine/download_request.h"
#include "engine/engine_arguments.h"
#include "engine/engine_locator.h"

#include <QHash>
#include <QJsonObject>
#include <QString>
#include <memory>
#include <optional>

// The result of one engine call: success, or the engine's own description of what went wrong.
struct EngineOutcome {
    bool ok = false;
    QString error;
    // The failure is yt-dlp's own, not a check made before it ran.
    bool yt_dlp_failed = false;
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
    // anything. Within one batch, a video whose file name another video of the batch already took
    // is saved as "Title (2).ext" (and so on) instead of being taken for that video's file.
    virtual EngineOutcome download(const std::optional<QString>& url, const DownloadRequest& request);

    // The batch names the video that comes next while this one downloads; an engine may get ready
    // for it meanwhile. Nothing the user sees depends on it.
    virtual void look_ahead(const std::optional<QString>& url, const DownloadRequest& request);

    // One run of the engine for url into folder (absolute and present), with name_number as in
    // fitted_name_template().
    struct Attempt {
        bool ok = false;
        QString error;
        // As yt-dlp reported it once the video was done; empty when it reported nothing.
        std::optional<SavedFile> saved;
    };
    virtual Attempt download_into(const QString& url, const QString& folder, const DownloadRequest& request,
                                  int name_number);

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

// How an engine runs yt-dlp. Automatic is the long-lived form with the per-call form as its fallback;
// the other two are fixed, so that the same cases can run on both.
enum class EngineForm { Automatic, LongLived, PerCall };

// yt_dlp_program is the yt-dlp launcher to run (see find_yt_dlp()); when it is empty, every call fails
// with a description that says how to install yt-dlp. helper_script is the engine helper that the
// long-lived form runs; whoever makes the engine knows where the program's files are. The long-lived
// form serves the batch from the one engine process that stays warm for the program's run.
std::unique_ptr<MediaEngine> make_media_engine(EngineForm form, const QString& yt_dlp_program,
                                               const QString& helper_script);

// What a listing returned: an information record, nothing (the engine found nothing), or a failure.
struct ListingOutcome {
    enum class Kind { Info, Nothing, Failure };
    Kind kind = Kind::Failure;
    QJsonObject info;
    QString error;
};

// Lists what a link holds without downloading (flat listing, ignore errors), through the warm engine
// where yt-dlp can be loaded as a library, else through one yt-dlp process. Blocks; any thread.
ListingOutcome list_link(const QString& url, const QString& yt_dlp_program, const QString& helper_script);

// Kills every engine process that is still running, together with the processes each one started
// (FFmpeg). Any thread; the program calls it on its way out while a download may be running.
void kill_all_engine_processes();
