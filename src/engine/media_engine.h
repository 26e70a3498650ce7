#pragma once

#include "download_request.h"
#include "engine_locator.h"

#include <QJsonObject>
#include <QString>
#include <memory>
#include <optional>

// The result of one engine call: success, or the engine's own description of what went wrong.
struct EngineOutcome {
    bool ok = false;
    QString error;
};

// The media engine as one batch uses it: one download call per video, made on the batch's thread.
// download() blocks until the engine is done with the link and calls request.progress_hook on the
// calling thread for every progress report. An engine object belongs to one thread.
class MediaEngine {
public:
    virtual ~MediaEngine() = default;
    // url is absent for a listed entry that had no address; that call fails without starting anything.
    virtual EngineOutcome download(const std::optional<QString>& url, const DownloadRequest& request) = 0;
};

// How an engine runs yt-dlp. Automatic, the program's own choice, is a long-lived engine process where
// yt-dlp can be loaded as a library, with one yt-dlp process per call as its fallback; the other two
// are fixed, so that the same cases can run on both.
enum class EngineForm { Automatic, LongLived, PerCall };

// yt_dlp_program is the yt-dlp launcher to run (see find_yt_dlp()); when it is empty, every call fails
// with a description that says how to install yt-dlp. helper_script is the engine helper that the
// long-lived form runs; whoever makes the engine knows where the program's files are. The long-lived
// form keeps an engine process for the object's lifetime: create and destroy the object on the thread
// that calls download(), and destroy it before that thread ends, since the engine is bound to the
// thread that started it.
std::unique_ptr<MediaEngine> make_media_engine(EngineForm form, const QString& yt_dlp_program,
                                               const QString& helper_script);

// What a listing returned: an information record, nothing (the engine found nothing), or a failure.
struct ListingOutcome {
    enum class Kind { Info, Nothing, Failure };
    Kind kind = Kind::Failure;
    QJsonObject info;
    QString error;
};

// Lists what a link holds without downloading (flat listing, ignore errors). Blocks; any thread.
ListingOutcome list_link(const QString& url);
ListingOutcome list_link(const QString& url, const QString& yt_dlp_program);

// Kills every engine process that is still running, together with the processes each one started
// (FFmpeg). Any thread; the program calls it on its way out while a download may be running.
void kill_all_engine_processes();
