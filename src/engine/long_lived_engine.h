#pragma once

#include "engine_host.h"
#include "media_engine.h"
#include "per_call_engine.h"

#include <memory>

// The long-lived engine form: one batch's downloads through the warm engine helper that loads yt-dlp
// as a library once for the program's run. While one video downloads, the helper already extracts
// the next video's information, so that the next download starts from it.
class LongLivedEngine final : public MediaEngine {
public:
    // An empty interpreter means yt-dlp cannot be loaded as a library. With fall_back, calls then go
    // to the per-call form; without, they fail and say why.
    LongLivedEngine(QString yt_dlp_program, QString interpreter, QString helper_script, bool fall_back);
    ~LongLivedEngine() override;

    Attempt download_into(const QString& url, const QString& folder, const DownloadRequest& request,
                          int name_number) override;
    void look_ahead(const std::optional<QString>& url, const DownloadRequest& request) override;

private:
    // The host to use, or nothing with why (or with the per-call fallback made).
    bool use_host(QString& error);
    void wait_for_look_ahead(const QString& url);

    QString interpreter_;
    QString helper_script_;
    bool fall_back_;
    std::shared_ptr<EngineHost> host_;
    std::unique_ptr<PerCallEngine> fallback_;
    // Sends the look-ahead that waits for its moment: once the current video is downloading, so that
    // it overlaps the download rather than the extraction before it.
    void send_look_ahead();

    // The look-ahead that waits to be sent, and the one sent for the video that downloads next; and
    // whether this batch sent any.
    QString pending_url_;
    QStringList pending_arguments_;
    QString sent_url_;
    std::shared_ptr<EngineHost::Call> sent_;
    bool looked_ahead_ = false;
};
