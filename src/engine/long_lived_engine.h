#pragma once

#include "engine/engine_host.h"
#include "engine/media_engine.h"
#include "engine/per_call_engine.h"

#include <QElapsedTimer>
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

    Result<QList<SavedFile>> download_into(const QString& url, const QString& folder,
                                           const DownloadRequest& request, int name_number) override;
    void look_ahead(const std::optional<QString>& url, const DownloadRequest& request) override;

private:
    // Whether the warm helper serves the next call: yes; no, with the per-call fallback made; or why
    // neither can.
    Result<bool> use_host();
    // Waits for the look-ahead of url, if one was sent; true when it found the information.
    bool wait_for_look_ahead(const QString& url);

    // A look-ahead pays off where extracting a video's information takes at least this long.
    static constexpr qint64 worth_looking_ahead_ms = 100;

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
    QElapsedTimer sent_timer_;
    // How long extracting the last video's information took; until a video has been extracted, a
    // look-ahead is assumed to pay off.
    qint64 extraction_ms_ = worth_looking_ahead_ms;
};
