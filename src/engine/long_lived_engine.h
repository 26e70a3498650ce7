#pragma once

#include "engine/engine_host.h"
#include "engine/media_engine.h"
#include "engine/sign_in.h"

#include <memory>
#include <optional>

// The long-lived engine form: one batch's downloads through the warm engine helper that loads yt-dlp
// as a library once for the program's run. While one video downloads, the helper already extracts
// the next video's information (the look-ahead), so that the next download starts from it; a download
// that comes while its look-ahead is still under way takes it over inside the helper, so nothing here
// ever waits for a look-ahead. EngineChooser gives it a video once usable() says yes.
class LongLivedEngine final : public MediaEngine {
public:
    // An empty interpreter means yt-dlp cannot be loaded as a library.
    LongLivedEngine(QString yt_dlp_program, QString interpreter, QString helper_script);
    ~LongLivedEngine() override;

    // Whether the warm helper can serve the next video: true once it is ready; false when it never can
    // in this program's run (yt-dlp cannot be loaded as a library, or the helper cannot work with it),
    // with why in unusable(); a failure when it could not start this time (the next video tries again).
    Result<bool> usable();
    const QString& unusable() const { return unusable_; }

    Result<QList<SavedFile>> download_into(const QString& url, const QString& work_folder,
                                           const DownloadRequest& request, int name_number) override;
    void look_ahead(const UpcomingLinks& upcoming, const DownloadRequest& request) override;

private:
    // Sends the look-ahead that waits for its moment: once the current video is downloading, so that
    // it overlaps the download rather than the extraction before it.
    void send_look_ahead();

    // A look-ahead pays off where extracting a video's information takes at least this long.
    static constexpr qint64 worth_looking_ahead_ms = 100;

    QString interpreter_;
    QString helper_script_;
    std::shared_ptr<EngineHost> host_;
    QString unusable_;
    // The look-ahead that waits to be sent, for the video after the one downloading.
    QString pending_url_;
    std::optional<DownloadRequest> pending_request_;
    // The video of the last look-ahead sent, the sign-in it was sent with, and its cookies copy, which
    // the run of that video keeps until it is done (the helper may still be extracting with it).
    QString sent_url_;
    SignIn sent_sign_in_;
    SignInOptions look_ahead_sign_in_;
    // How long extracting the last video's information took; until a video has been extracted, a
    // look-ahead is assumed to pay off.
    qint64 extraction_ms_ = worth_looking_ahead_ms;
};
