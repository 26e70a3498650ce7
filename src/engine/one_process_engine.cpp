#include "engine/one_process_engine.h"

#include "engine/engine_errors.h"
#include "engine/engine_process.h"

#include <QDir>
#include <QRandomGenerator>
#include <QSet>
#include <algorithm>
#include <deque>

namespace {

// The start of the boundary words, which tell yt-dlp nothing it can download: each is refused at once,
// without a request, by an error that repeats it ("'pellivant-next-…-3' is not a valid URL").
constexpr char boundary_stem[] = "pellivant-next-";

QString random_hex()
{
    return QString::number(QRandomGenerator::global()->generate64(), 16).rightJustified(16, u'0');
}

} // namespace

struct OneProcessEngine::Run {
    EngineProcess process;
    QString folder;
    QStringList options;
    QStringList links;
    // Quoted as yt-dlp's errors quote it, without the number: "'pellivant-next-<token>-".
    QByteArray boundary_quote;
    // The link whose turn comes next.
    qsizetype next = 0;
    std::deque<QByteArray> lines;
    bool ended = false;

    QByteArray boundary(qsizetype number) const
    {
        return boundary_quote.mid(1) + QByteArray::number(number);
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

    // The next line of yt-dlp's output; nothing once it has ended and everything has been read.
    std::optional<QByteArray> next_line()
    {
        while (lines.empty()) {
            if (ended)
                return std::nullopt;
            const bool more = process.wait_for_output(1000);
            for (QByteArray& line : process.take_lines())
                lines.push_back(std::move(line));
            ended = !more;
        }
        QByteArray line = std::move(lines.front());
        lines.pop_front();
        return line;
    }
};

OneProcessEngine::OneProcessEngine(QString yt_dlp_program)
    : MediaEngine(std::move(yt_dlp_program)), work_name_(QStringLiteral(".pellivant-") + random_hex())
{}

OneProcessEngine::~OneProcessEngine()
{
    // The batch ended or stopped: whatever the run had begun of a later video goes, partial or not.
    end_run();
    remove_leftovers();
}

bool OneProcessEngine::run_can_carry(const QString& link)
{
    if (link.isEmpty() || link.startsWith(u'#') || link.startsWith(u';') || link.startsWith(u']'))
        return false;
    // yt-dlp's list reader trims lines and cuts them at " #"; its standard input may not be UTF-8.
    return std::all_of(link.cbegin(), link.cend(), [](QChar c) { return c.unicode() > 0x20 && c.unicode() < 0x7f; });
}

QString OneProcessEngine::work_template(const QString&, const QString& name_template)
{
    // One template serves every video of a run: yt-dlp numbers the videos it downloads.
    return work_name_ + QStringLiteral("/%(autonumber)s/") + name_template;
}

void OneProcessEngine::look_ahead(const UpcomingLinks& upcoming, const DownloadRequest&)
{
    upcoming_ = upcoming;
}

Result<QList<SavedFile>> OneProcessEngine::download_into(const QString& url, const QString& folder,
                                                         const DownloadRequest& request, int name_number)
{
    const UpcomingLinks upcoming = std::exchange(upcoming_, {});
    if (runs_work_ && run_can_carry(url)) {
        QStringList options = download_options(request, name_number, engine_options());
        // Each boundary is an error; the run goes on past it.
        if (!options.contains(QStringLiteral("--ignore-errors")))
            options << QStringLiteral("--ignore-errors");
        const bool continues = run_ && run_->folder == folder && run_->options == options &&
                               run_->next < run_->links.size() && run_->links.at(run_->next) == url;
        if (!continues) {
            QStringList links{url};
            QSet<QString> listed{url};
            for (qsizetype i = 0; i < upcoming.count && links.size() < longest_run; ++i) {
                const std::optional<QString> link = upcoming.link(i);
                // Such a video fails before yt-dlp is asked, on its turn.
                if (!link || link->trimmed().isEmpty())
                    continue;
                // The run ends before it, so that its own process never runs beside the run.
                if (!run_can_carry(*link))
                    break;
                // Found in the folder on its turn; a second entry of a link, in the batch's record.
                if (listed.contains(*link) || holds_already(*link, folder, request))
                    continue;
                links.append(*link);
                listed.insert(*link);
            }
            if (const Result<void> started = start_run(folder, options, links); !started && runs_work_)
                return Failure(started.error());
        }
        if (run_) {
            Run& run = *run_;
            const qsizetype index = run.next++;
            QList<SavedFile> saved;
            QStringList errors;
            bool finished = false;
            while (const std::optional<QByteArray> line = run.next_line()) {
                if (const std::optional<qsizetype> boundary = run.boundary_in(*line)) {
                    finished = *boundary > index;
                    if (finished)
                        break;
                } else if (const std::optional<QJsonObject> report = progress_report_in(*line)) {
                    if (request.progress_hook)
                        request.progress_hook(*report);
                } else if (std::optional<SavedFile> file = saved_file_in(*line)) {
                    saved.append(std::move(*file));
                } else {
                    errors += error_messages_in(*line);
                }
            }
            if (!finished) {
                // yt-dlp ended inside this video.
                const QString description = failed_run_description(errors, &run.process);
                end_run();
                return Failure(description);
            }
            if (!errors.isEmpty())
                return Failure(failed_run_description(errors));
            return saved;
        }
    }
    end_run();
    remove_leftovers();
    if (!single_)
        single_ = std::make_unique<PerCallEngine>(yt_dlp_program_);
    return single_->download_into(url, folder, request, name_number);
}

Result<void> OneProcessEngine::start_run(const QString& folder, const QStringList& options,
                                         const QStringList& links)
{
    end_run();
    // No partial file of another run's video is ever continued.
    remove_leftovers();
    auto run = std::make_unique<Run>();
    run->folder = folder;
    run->options = options;
    run->links = links;
    run->boundary_quote = '\'' + QByteArray(boundary_stem) + random_hex().toLatin1() + '-';
    run->process.process().setProcessChannelMode(QProcess::MergedChannels);
    leftovers_in_ = folder;
    if (const Result<void> started =
            run->process.start(yt_dlp_program_, QStringList(options) << QStringLiteral("--batch-file") << QStringLiteral("-"), folder);
        !started)
        return Failure(QStringLiteral("yt-dlp could not be started: %1").arg(started.error()));
    QByteArray list;
    for (qsizetype i = 0; i < links.size(); ++i)
        list += run->boundary(i) + '\n' + links.at(i).toLatin1() + '\n';
    list += run->boundary(links.size());
    run->process.write_line(list);
    run->process.process().closeWriteChannel();

    // The first boundary comes before anything of the first video. A yt-dlp that answers otherwise
    // (takes the word for something it can fetch, or ends) gets a process for each video.
    while (const std::optional<QByteArray> line = run->next_line()) {
        if (const std::optional<qsizetype> boundary = run->boundary_in(*line); boundary == 0) {
            run_ = std::move(run);
            return {};
        }
        if (run->boundary_in(*line) || progress_report_in(*line) || saved_file_in(*line))
            break;
    }
    runs_work_ = false;
    run->process.kill_group();
    return Failure(QStringLiteral("yt-dlp did not take a list of links"));
}

void OneProcessEngine::end_run()
{
    if (!run_)
        return;
    run_->process.kill_group();
    run_.reset();
}

void OneProcessEngine::remove_leftovers()
{
    if (leftovers_in_.isEmpty())
        return;
    QDir(QDir(std::exchange(leftovers_in_, {})).filePath(work_name_)).removeRecursively();
}
