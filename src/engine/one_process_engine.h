#pragma once

#include "engine/media_engine.h"
#include "engine/work_folder.h"

#include <QString>
#include <functional>
#include <memory>
#include <optional>

// The engine form where yt-dlp cannot be loaded as a library (a standalone yt-dlp.exe or yt_dlp_linux,
// a launcher of another Python): yt-dlp processes that each download a run of the batch's videos, the
// way `yt-dlp -a` does, so that the batch pays yt-dlp's start-up once rather than for every video.
//
// How a run goes:
//
// - Run: the batch's next videos (up to longest_run, and no link too long for a command line), given
//   to yt-dlp on its command line under one request's options, in a work folder of the run's own.
// - Lanes: a run of two or more videos has two yt-dlp processes, lane 0 and lane 1; video k of the run
//   goes to lane k % 2. While one lane downloads, the other finds its next video's information, so the
//   next download starts at once. A run of one video has one lane.
// - Boundaries: before each of its links, and once after the last, a lane is given a boundary word
//   ("pellivant-next-<token>-<k>") that yt-dlp refuses at once with an error naming it. Standard error
//   joins standard output, so the lines between boundary k and the lane's next boundary belong to
//   video k: its progress, its saved files, its errors.
// - Turns: before each download yt-dlp prints "[pellivant-turn]" and runs the turn program
//   (pellivant-turn, see TurnServer) through its shell, which waits on the run's local socket or named
//   pipe until the program gives that lane the turn. The program gives it when video k's download is
//   asked for (download_in_run), so downloads still go one at a time and in the batch's order, whatever
//   handles the shell hands the turn program.
// - A video is finished when its lane's next boundary comes: it succeeded when its lines held no
//   error, and its saved files then move into that video's own work folder (which the download holds
//   meanwhile, as every engine form does) and from there into the save folder. A lane that ends before
//   its next boundary ended inside the video, which then fails.
// - A new run starts from a video when the video is not the run's next, or its request or folder
//   changed; Stop, a stall or a failed turn end the run, and whatever it had begun goes with its work
//   folder.
// - EngineChooser gives this form only the videos a run can serve: not a link too long for a command
//   line, nor any video once yt-dlp did not answer a run as expected (no first boundary), nor any when
//   the turn program is missing. Those get a process of their own (the per-call form), and the run
//   under way ends first (end_run()), so that no two downloads ever overlap.
class OneProcessEngine final : public MediaEngine {
public:
    // Whether the batch holds the video of link in folder already, in the kind the request asks for.
    using HeldAlready =
        std::function<bool(const QString& link, const QString& folder, const DownloadRequest& request)>;

    // held_already tells which of the next videos a run can leave out: the batch finds them there on
    // their turn.
    OneProcessEngine(QString yt_dlp_program, HeldAlready held_already);
    ~OneProcessEngine() override;

    // download_into() as a run serves it; nothing when yt-dlp did not answer the run as expected, and
    // runs_work() is then false: the video has not been downloaded.
    std::optional<Result<QList<SavedFile>>> download_in_run(const QString& url, const QString& work_folder,
                                                            const DownloadRequest& request, int name_number);
    void look_ahead(const UpcomingLinks& upcoming, const DownloadRequest& request) override;
    // Ends the run's processes at once, and removes whatever they left in the run's work folder.
    void end_run();

    // False once yt-dlp did not answer a run as expected.
    bool runs_work() const { return runs_work_; }
    // Whether runs can take turns here: the turn program is beside this program.
    static bool runs_possible();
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

    HeldAlready held_already_;
    std::unique_ptr<Run> run_;
    UpcomingLinks upcoming_;
    bool runs_work_ = true;
};
