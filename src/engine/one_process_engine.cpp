#include "engine/one_process_engine.h"

#include "engine/download_watch.h"
#include "engine/engine_errors.h"
#include "engine/engine_process.h"
#include "engine/turn_server.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QSet>
#include <array>
#include <deque>

namespace {

// The start of the boundary words, which tell yt-dlp nothing it can download: each is refused at once,
// without a request, by an error that repeats it ("'pellivant-next-…-3' is not a valid URL").
constexpr char boundary_stem[] = "pellivant-next-";
// What a run's yt-dlp prints just before it waits for a video's turn.
constexpr char turn_marker[] = "[pellivant-turn]";

QString random_hex()
{
    return QString::number(QRandomGenerator::global()->generate64(), 16).rightJustified(16, u'0');
}

// The files a run saved for one video, moved from the run's folder into the video's own work folder.
Result<QList<SavedFile>> moved_into(QList<SavedFile> saved, const QString& run_folder,
                                    const QString& work_folder)
{
    const QDir run(run_folder);
    QStringList video_folders;
    for (SavedFile& file : saved) {
        // In Qt's form: yt-dlp names the file in the system's own (backslashes on Windows).
        const QString from = QFileInfo(run.absoluteFilePath(file.file)).absoluteFilePath();
        const QString to = QDir(work_folder).filePath(QFileInfo(from).fileName());
        if (!from.startsWith(run.absolutePath() + u'/') || !QFile::rename(from, to))
            return Failure(
                QStringLiteral("the file yt-dlp saved could not be moved out of its work folder: %1")
                    .arg(QDir::toNativeSeparators(from)));
        file.file = to;
        if (const QString video_folder = QFileInfo(from).absolutePath(); video_folder != run.absolutePath())
            video_folders.append(video_folder);
    }
    for (const QString& video_folder : video_folders)
        QDir().rmdir(video_folder);
    return saved;
}

} // namespace

// One yt-dlp process of a run, and what it wrote that has not been handled yet.
struct OneProcessEngine::Lane {
    EngineProcess process;
    std::deque<QByteArray> lines;
    bool ended = false;
    // Whether its first boundary came, as it must before anything else of the run.
    bool answered = false;

    // The next line of yt-dlp's output; nothing once it has ended and everything has been read, or
    // as soon as go_on, asked before each line and at least every wake interval meanwhile, says no.
    std::optional<QByteArray> next_line(const std::function<bool()>& go_on)
    {
        if (!go_on())
            return std::nullopt;
        while (lines.empty()) {
            if (ended)
                return std::nullopt;
            const bool more = process.wait_for_output(int(DownloadWatch::wake_interval.count()));
            for (QByteArray& line : process.take_lines())
                lines.push_back(std::move(line));
            ended = !more;
            if (!go_on())
                return std::nullopt;
        }
        QByteArray line = std::move(lines.front());
        lines.pop_front();
        return line;
    }
};

struct OneProcessEngine::Run {
    // The save folder, and the run's own work folder in it, where its processes work.
    QString folder;
    WorkFolder work;
    // The options of the request the run serves, as every download of it would get them, but for its
    // sign-in, whose cookies file each lane gets a copy of for the run.
    QStringList options;
    SignIn sign_in;
    QStringList links;
    // Quoted as yt-dlp's errors quote it, without the number: "'pellivant-next-<token>-".
    QByteArray boundary_quote;
    // Where each lane's yt-dlp waits for its video's turn.
    std::unique_ptr<TurnServer> turns;
    // The link whose turn comes next.
    qsizetype next = 0;
    // Declared before the lanes, so that the cookies copies go once the processes have.
    std::array<SignInOptions, 2> lane_sign_in;
    // Video k of the run goes to lane k % 2; a run of one link has one lane.
    std::array<std::unique_ptr<Lane>, 2> lanes;

    QString boundary(qsizetype number) const
    {
        return QString::fromLatin1(boundary_quote.mid(1)) + QString::number(number);
    }

    // The number of the boundary that an error line names; nothing for any other line.
    std::optional<qsizetype> boundary_in(const QByteArray& line) const
    {
        if (!line.startsWith("ERROR:"))
            return std::nullopt;
        const qsizetype at = line.indexOf(boundary_quote);
        if (at < 0)
            return std::nullopt;
        const qsizetype digits = at + boundary_quote.size();
        const qsizetype end = line.indexOf('\'', digits);
        bool number = false;
        const qsizetype value = line.mid(digits, end - digits).toLongLong(&number);
        if (end < 0 || !number)
            return std::nullopt;
        return value;
    }
};

OneProcessEngine::OneProcessEngine(QString yt_dlp_program, HeldAlready held_already)
    : MediaEngine(std::move(yt_dlp_program)), held_already_(std::move(held_already))
{}

OneProcessEngine::~OneProcessEngine()
{
    // The batch ended or stopped: whatever the run had begun of a later video goes, partial or not.
    end_run();
}

bool OneProcessEngine::run_can_carry(const QString& link)
{
    return !link.isEmpty() && link.size() <= longest_run_text / 8;
}

void OneProcessEngine::look_ahead(const UpcomingLinks& upcoming, const DownloadRequest&)
{
    upcoming_ = upcoming;
}

std::optional<Result<QList<SavedFile>>> OneProcessEngine::download_in_run(const QString& url,
                                                                          const QString& work_folder,
                                                                          const DownloadRequest& request,
                                                                          int name_number)
{
    const UpcomingLinks upcoming = std::exchange(upcoming_, {});
    // A video's work folder lies in its save folder.
    const QString folder = QFileInfo(work_folder).absolutePath();
    const QStringList options = download_options(request, name_number, engine_options());
    const bool continues = run_ && run_->folder == folder && run_->options == options &&
                           run_->sign_in == request.sign_in && run_->next < run_->links.size() &&
                           run_->links.at(run_->next) == url;
    if (!continues) {
        QStringList links{url};
        QSet<QString> listed{url};
        qsizetype text = url.size();
        for (qsizetype i = 0; i < upcoming.count && links.size() < longest_run; ++i) {
            const std::optional<QString> link = upcoming.link(i);
            // Such a video fails before yt-dlp is asked, on its turn.
            if (!link || link->trimmed().isEmpty())
                continue;
            // The run ends before it, so that its own process never runs beside the run.
            if (!run_can_carry(*link) || text + link->size() > longest_run_text)
                break;
            // Found in the folder on its turn; a second entry of a link, in the batch's record.
            if (listed.contains(*link) || held_already_(*link, folder, request))
                continue;
            links.append(*link);
            listed.insert(*link);
            text += link->size();
        }
        if (const Result<void> started = start_run(folder, request, name_number, options, links); !started)
            return Failure(started.error());
    }

    Run& run = *run_;
    const qsizetype index = run.next++;
    const int lane_number = run.lanes[1] ? int(index % 2) : 0;
    Lane& lane = *run.lanes.at(lane_number);
    QList<SavedFile> saved;
    QStringList errors;
    bool finished = false;
    DownloadWatch watch(request.stop_requested);
    std::optional<QString> cut_off;
    const auto watching = [&] {
        cut_off = watch.verdict();
        return !cut_off;
    };
    while (const std::optional<QByteArray> line = lane.next_line(watching)) {
        const std::optional<qsizetype> boundary = run.boundary_in(*line);
        if (boundary) {
            lane.answered = true;
            finished = *boundary > index;
            if (finished)
                break;
            continue;
        }
        const bool turn = line->startsWith(turn_marker);
        const std::optional<QJsonObject> report = turn ? std::nullopt : progress_report_in(*line);
        std::optional<SavedFile> file = turn || report ? std::nullopt : saved_file_in(*line);
        // Whatever comes before the first boundary is yt-dlp's own talk, unless it is a video's.
        if (!lane.answered) {
            if (turn || report || file)
                break;
            continue;
        }
        if (turn) {
            if (const Result<void> given = run.turns->give(lane_number, watching); !given) {
                if (cut_off)
                    break;
                end_run();
                return Failure(given.error());
            }
        } else if (report) {
            watch.saw(*report);
            if (request.progress_hook)
                request.progress_hook(*report);
        } else if (file) {
            saved.append(std::move(*file));
        } else {
            errors += error_messages_in(*line);
        }
    }
    if (cut_off) {
        // The next video starts a run of its own.
        end_run();
        return Failure(*cut_off);
    }
    if (lane.answered) {
        if (!finished) {
            // yt-dlp ended inside this video.
            const QString description = failed_run_description(errors, &lane.process);
            end_run();
            return Failure(description);
        }
        if (!errors.isEmpty())
            return Failure(failed_run_description(errors));
        return moved_into(saved, run.work.path(), work_folder);
    }
    // yt-dlp does not take a run as this one is given (an older or a changed yt-dlp).
    runs_work_ = false;
    end_run();
    return std::nullopt;
}

Result<void> OneProcessEngine::start_run(const QString& folder, const DownloadRequest& request,
                                         int name_number, const QStringList& options,
                                         const QStringList& links)
{
    end_run();
    auto run = std::make_unique<Run>();
    run->folder = folder;
    // A work folder of the run's own: no partial file of another run's video is ever continued.
    Result<WorkFolder> work = WorkFolder::claim(folder, QStringLiteral("run ") + random_hex());
    if (!work)
        return Failure(work.error());
    run->work = std::move(*work);
    run->options = options;
    run->sign_in = request.sign_in;
    run->links = links;
    run->boundary_quote = '\'' + QByteArray(boundary_stem) + random_hex().toLatin1() + '-';
    Result<std::unique_ptr<TurnServer>> turns = TurnServer::open();
    if (!turns)
        return Failure(turns.error());
    run->turns = std::move(*turns);
    const qsizetype lanes = links.size() > 1 ? 2 : 1;
    for (qsizetype lane = 0; lane < lanes; ++lane) {
        // Each process numbers its own videos: their folders are told apart by the lane.
        DownloadRequest lane_request = request;
        lane_request.name_template.prepend(QStringLiteral("%1-%(autonumber)s/").arg(lane));
        Result<SignInOptions> sign_in = sign_in_options(request.sign_in);
        if (!sign_in)
            return Failure(sign_in.error());
        run->lane_sign_in[lane] = std::move(*sign_in);
        QStringList arguments =
            download_options(lane_request, name_number, engine_options() + run->lane_sign_in[lane].arguments);
        // Each boundary is an error; the run goes on past it.
        if (!arguments.contains(QStringLiteral("--ignore-errors")))
            arguments << QStringLiteral("--ignore-errors");
        arguments << QStringLiteral("--print") << QStringLiteral("before_dl:") + QLatin1String(turn_marker)
                  << QStringLiteral("--exec") << QStringLiteral("before_dl:") + run->turns->command(int(lane))
                  << QStringLiteral("--");
        for (qsizetype k = lane; k < links.size(); k += lanes)
            arguments << run->boundary(k) << links.at(k);
        arguments << run->boundary(links.size() + lane);

        run->lanes[lane] = std::make_unique<Lane>();
        EngineProcess& process = run->lanes[lane]->process;
        process.process().setProcessChannelMode(QProcess::MergedChannels);
        if (const Result<void> started = process.start(yt_dlp_program_, arguments, run->work.path());
            !started)
            return Failure(QStringLiteral("yt-dlp could not be started: %1").arg(started.error()));
    }
    run_ = std::move(run);
    return {};
}

bool OneProcessEngine::runs_possible()
{
    // The turn program must be there and its path fit for a shell command.
    static const bool possible = [] {
        const Result<std::unique_ptr<TurnServer>> turns = TurnServer::open();
        return turns && !(*turns)->command(0).isEmpty();
    }();
    return possible;
}

void OneProcessEngine::end_run()
{
    if (!run_)
        return;
    for (const std::unique_ptr<Lane>& lane : run_->lanes) {
        if (lane)
            lane->process.kill_group();
    }
    run_->work.release();
    run_.reset();
}
