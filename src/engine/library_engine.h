#pragma once

#include "engine_process.h"
#include "media_engine.h"

#include <memory>

// The long-lived engine form: one helper process that loads yt-dlp as a library once and then
// downloads one link per request, so that a batch pays the engine's start-up once.
class LibraryEngine final : public MediaEngine {
public:
    // An empty interpreter means yt-dlp cannot be loaded as a library. With fall_back, calls then go
    // to the per-call form; without, they fail and say why.
    LibraryEngine(QString yt_dlp_program, QString interpreter, QString helper_script, bool fall_back);
    ~LibraryEngine() override;

    EngineOutcome download(const std::optional<QString>& url, const DownloadRequest& request) override;

private:
    bool ensure_helper(QString& error);
    bool read_hello(QString& error);
    EngineOutcome run_request(const QString& url, const QString& folder, const DownloadRequest& request);
    EngineOutcome engine_stopped();

    QString yt_dlp_program_;
    QString interpreter_;
    QString helper_script_;
    bool fall_back_;
    std::unique_ptr<EngineProcess> helper_;
    std::unique_ptr<MediaEngine> fallback_;
    // Why yt-dlp cannot be loaded as a library, once that is known.
    QString unavailable_;
    qint64 next_request_id_ = 1;
};
