#pragma once

#include "engine/media_engine.h"
#include "engine/per_call_engine.h"

#include <QString>
#include <memory>

// The engine form where yt-dlp cannot be loaded as a library (a standalone yt-dlp.exe or yt_dlp_linux,
// a launcher of another Python): one yt-dlp process downloads a run of the batch's videos, the way
// `yt-dlp -a` does, so that the batch pays yt-dlp's start-up once rather than for every video.
//
// The run's links reach yt-dlp on its standard input, each after a boundary word that yt-dlp refuses
// at once with an error naming it; standard error joins standard output, so the lines between two
// boundaries belong to one video: its progress, its saved files, its errors. A video that was not
// the run's next, or a request or folder that changed, ends the run and starts another from that video.
// A link that a list of links cannot carry goes to a process of its own, as does every video when
// yt-dlp does not answer the boundaries as expected.
class OneProcessEngine final : public MediaEngine {
public:
    explicit OneProcessEngine(QString yt_dlp_program);
    ~OneProcessEngine() override;

    Result<QList<SavedFile>> download_into(const QString& url, const QString& folder,
                                           const DownloadRequest& request, int name_number) override;
    void look_ahead(const UpcomingLinks& upcoming, const DownloadRequest& request) override;

    // Whether a run can carry link: one line of printable ASCII without spaces that yt-dlp's list
    // reader takes as it is.
    static bool run_can_carry(const QString& link);

    // The most videos one run is given; the next run starts where it ended.
    static constexpr qsizetype longest_run = 1000;

protected:
    QString work_template(const QString& link_page, const QString& name_template) override;

private:
    struct Run;

    // Starts yt-dlp on links, in folder with options, and waits for its answer to the first boundary.
    Result<void> start_run(const QString& folder, const QStringList& options, const QStringList& links);
    // Ends the run's process at once; what it left in its work folder goes with remove_leftovers().
    void end_run();
    void remove_leftovers();

    std::unique_ptr<Run> run_;
    UpcomingLinks upcoming_;
    // The hidden folder inside the save folder where this engine's runs work, a subfolder per video.
    QString work_name_;
    // The save folder that may hold a work folder of an ended run.
    QString leftovers_in_;
    std::unique_ptr<PerCallEngine> single_;
    // False once yt-dlp did not answer a run as expected: every video then gets a process of its own.
    bool runs_work_ = true;
};
