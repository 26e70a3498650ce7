#pragma once

#include "engine/media_engine.h"

#include <QString>
#include <memory>

class LongLivedEngine;
class OneProcessEngine;
class PerCallEngine;

// How an engine runs yt-dlp. Automatic lets EngineChooser pick the form for each video; the other three
// fix the form, so that the same cases can run on each.
enum class EngineForm { Automatic, LongLived, OneProcess, PerCall };

// The media engine a batch gets: the three engine forms side by side, and serving_form() deciding for
// each video which of them downloads it. The batch's record of what it saved lives here, whichever form
// saved a file. A fixed form narrows the choice: LongLived alone fails and says why where its helper
// cannot serve; OneProcess still gives a video that no run can carry a process of its own.
class EngineChooser final : public MediaEngine {
public:
    // interpreter runs the warm helper (see library_interpreter()); empty where yt-dlp cannot be loaded
    // as a library.
    EngineChooser(EngineForm form, QString yt_dlp_program, QString interpreter, QString helper_script);
    ~EngineChooser() override;

    Result<QList<SavedFile>> download_into(const QString& url, const QString& work_folder,
                                           const DownloadRequest& request, int name_number) override;
    void look_ahead(const UpcomingLinks& upcoming, const DownloadRequest& request) override;

    // Which form serves the video of url: LongLived, OneProcess or PerCall; a failure where none may.
    Result<EngineForm> serving_form(const QString& url);

private:
    bool allows(EngineForm form) const;

    EngineForm form_;
    std::unique_ptr<LongLivedEngine> long_lived_;
    std::unique_ptr<OneProcessEngine> one_process_;
    std::unique_ptr<PerCallEngine> per_call_;
};
