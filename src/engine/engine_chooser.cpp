#include "engine/engine_chooser.h"

#include "engine/long_lived_engine.h"
#include "engine/one_process_engine.h"
#include "engine/per_call_engine.h"

EngineChooser::EngineChooser(EngineForm form, QString yt_dlp_program, QString interpreter,
                             QString helper_script)
    : MediaEngine(yt_dlp_program), form_(form),
      long_lived_(std::make_unique<LongLivedEngine>(yt_dlp_program, std::move(interpreter),
                                                    std::move(helper_script))),
      // A run leaves out the videos that the batch will find saved on their turn.
      one_process_(std::make_unique<OneProcessEngine>(
          yt_dlp_program,
          [this](const QString& link, const QString& folder, const DownloadRequest& request) {
              return holds_already(link, folder, request);
          })),
      per_call_(std::make_unique<PerCallEngine>(yt_dlp_program))
{}

EngineChooser::~EngineChooser() = default;

bool EngineChooser::allows(EngineForm form) const
{
    return form_ == EngineForm::Automatic || form_ == form ||
           (form_ == EngineForm::OneProcess && form == EngineForm::PerCall);
}

Result<EngineForm> EngineChooser::serving_form(const QString& url)
{
    // The warm helper, where yt-dlp loads as a library and the helper started with it: yt-dlp's start-up
    // is paid once for the program's run, and the next video's information is found meanwhile.
    if (allows(EngineForm::LongLived)) {
        const Result<bool> usable = long_lived_->usable();
        if (!usable)
            return Failure(usable.error()); // it could not start this time; the next video tries again
        if (*usable)
            return EngineForm::LongLived;
        if (!allows(EngineForm::OneProcess))
            return Failure(long_lived_->unusable());
    }
    // yt-dlp cannot be loaded as a library (a standalone yt-dlp.exe, a launcher of another Python): one
    // process for a run of videos, where a run is possible: the turn program is there, the link fits on
    // a command line, and yt-dlp has answered runs as expected so far.
    if (allows(EngineForm::OneProcess) && OneProcessEngine::runs_possible() &&
        OneProcessEngine::run_can_carry(url) && one_process_->runs_work())
        return EngineForm::OneProcess;
    // Otherwise one process for this video.
    return EngineForm::PerCall;
}

Result<QList<SavedFile>> EngineChooser::download_into(const QString& url, const QString& work_folder,
                                                      const DownloadRequest& request, int name_number)
{
    const Result<EngineForm> form = serving_form(url);
    if (!form)
        return Failure(form.error());
    if (*form == EngineForm::LongLived)
        return long_lived_->download_into(url, work_folder, request, name_number);
    if (*form == EngineForm::OneProcess) {
        if (std::optional<Result<QList<SavedFile>>> served =
                one_process_->download_in_run(url, work_folder, request, name_number))
            return std::move(*served);
        // yt-dlp did not answer the run as expected: this video, and every later one, goes on its own.
    }
    // A run under way ends first, so that its processes never download beside this one.
    one_process_->end_run();
    return per_call_->download_into(url, work_folder, request, name_number);
}

void EngineChooser::look_ahead(const UpcomingLinks& upcoming, const DownloadRequest& request)
{
    // The video after this one is not chosen for yet: each form that may serve it gets ready its own way.
    if (allows(EngineForm::LongLived))
        long_lived_->look_ahead(upcoming, request);
    if (allows(EngineForm::OneProcess))
        one_process_->look_ahead(upcoming, request);
}
