#pragma once

#include "engine/media_engine.h"
#include "engine/per_call_engine.h"
#include "engine/work_folder.h"

#include <QString>
#include <memory>

// The engine form where yt-dlp cannot be loaded as a library (a standalone yt-dlp.exe or yt_dlp_linux,
// a launcher of another Python): yt-dlp processes that each download a run of the batch's videos, the
// way `yt-dlp -a` does, so that the batch pays yt-dlp's start-up once rather than for every video.
//
// Two processes share a run, each given every other video, so that one finds the next video's
// information while the other downloads: before each download a process waits for a line on its
// standard input, which it gets when that video's turn has come, so downloads still go one at a time.
// Each link follows a boundary word that yt-dlp refuses at once with an error naming it; standard
// error joins standard output, so the lines between two boundaries belong to one video: its
// progress, its saved files, its errors. A video that is not the run's next, or a request or folder
// that changed, ends the run and starts another from that video. A link too long for a command line
// goes to a process of its own, as does every video when yt-dlp does not answer as expected.
//
// A run works in a work folder of its own in the save folder (see WorkFolder), each video in a
// subfolder "<lane>-<number>" that yt-dlp makes there. A finished video's files move into that video's
// own work folder, which the download holds meanwhile, as every engine form does; whatever a run had
// begun goes with the run.
class OneProcessEngine final : public MediaEngine {
public:
    explicit OneProcessEngine(QString yt_dlp_program);
    ~OneProcessEngine() override;

    Result<QList<SavedFile>> download_into(const QString& url, const QString& work_folder,
                                           const DownloadRequest& request, int name_number) override;
    void look_ahead(const UpcomingLinks& upcoming, const DownloadRequest& request) override;

    // Whether a run can carry link on a command line beside others.
    static bool run_can_carry(const QString& link);

    // The most videos one run is given, and the most characters of their links (a Windows command line
    // holds 32,767); the next run starts where one ended.
    static constexpr qsizetype longest_run = 1000;
    static constexpr qsizetype longest_run_text = 16000;

private:
    struct Lane;
    struct Run;

    // Starts the processes of a run of links in folder, under request's options.
    Result<void> start_run(const QString& folder, const DownloadRequest& request, int name_number,
                           const QStringList& options, const QStringList& links);
    // Ends the run's processes at once, and removes whatever they left in the run's work folder.
    void end_run();

    std::unique_ptr<Run> run_;
    UpcomingLinks upcoming_;
    std::unique_ptr<PerCallEngine> single_;
    // False once yt-dlp did not answer a run as expected: every video then gets a process of its own.
    bool runs_work_ = true;
};
