#include "engine/media_engine.h"

#include "engine/download_target.h"
#include "engine/engine_locator.h"
#include "engine/js_runtime.h"
#include "engine/long_lived_engine.h"
#include "engine/per_call_engine.h"

#include <QDir>
#include <QFileInfo>

namespace {

// A file name that yt-dlp reported twice in a row as taken would loop; a few attempts are plenty.
constexpr int name_attempts = 5;

// The first name_number above 1 whose name, predicted from the file of the first attempt, no other
// video of the batch holds.
int free_name_number(const QString& taken_file, const QString& page, const QHash<QString, QString>& saved)
{
    const QFileInfo taken(taken_file);
    const QString suffix = taken.suffix();
    const QString stem = suffix.isEmpty() ? taken.fileName() : taken.fileName().chopped(suffix.size() + 1);
    for (int number = 2;; ++number) {
        const QString name = QStringLiteral("%1 (%2)%3")
                                 .arg(stem)
                                 .arg(number)
                                 .arg(suffix.isEmpty() ? QString() : u'.' + suffix);
        const auto owner = saved.constFind(taken.dir().absoluteFilePath(name));
        if (owner == saved.cend() || *owner == page)
            return number;
    }
}

} // namespace

MediaEngine::MediaEngine(QString yt_dlp_program) : yt_dlp_program_(std::move(yt_dlp_program)) {}

EngineOutcome MediaEngine::download(const std::optional<QString>& url, const DownloadRequest& request)
{
    const DownloadTarget target = prepare_download(url, request, yt_dlp_program_);
    if (!target.error.isEmpty())
        return {false, target.error};

    int name_number = 1;
    for (int attempt = 0; attempt < name_attempts; ++attempt) {
        const Attempt outcome = download_into(target.url, target.folder, request, name_number);
        if (!outcome.ok)
            return {false, outcome.error, true};
        if (!outcome.saved)
            return {true, {}};
        const QString file = QDir(target.folder).absoluteFilePath(outcome.saved->file);
        // The same link listed twice, or another link to the same page, is one video.
        const QString page = outcome.saved->page.isEmpty() ? target.url : outcome.saved->page;
        const auto owner = saved_by_batch_.constFind(file);
        if (owner == saved_by_batch_.cend() || *owner == page) {
            saved_by_batch_.insert(file, page);
            return {true, {}};
        }
        // yt-dlp found another video of this batch in that file and took it for this one.
        name_number = qMax(name_number + 1, free_name_number(file, page, saved_by_batch_));
    }
    return {false, QStringLiteral("no free file name was found for this video beside the other videos of "
                                  "the same title")};
}

const QStringList& MediaEngine::engine_options()
{
    if (!engine_options_)
        engine_options_ = js_runtime_arguments(yt_dlp_program_);
    return *engine_options_;
}

void MediaEngine::look_ahead(const std::optional<QString>&, const DownloadRequest&) {}

MediaEngine::Attempt MediaEngine::download_into(const QString&, const QString&, const DownloadRequest&, int)
{
    return {false, QStringLiteral("this engine cannot download"), std::nullopt};
}

std::unique_ptr<MediaEngine> make_media_engine(EngineForm form, const QString& yt_dlp_program,
                                               const QString& helper_script)
{
    if (form == EngineForm::PerCall)
        return std::make_unique<PerCallEngine>(yt_dlp_program);
    const QString interpreter = yt_dlp_program.isEmpty()
                                    ? QString()
                                    : launcher_interpreter(yt_dlp_program, qEnvironmentVariable("PATH"));
    const bool library_possible = !interpreter.isEmpty() && QFileInfo::exists(helper_script);
    if (form == EngineForm::Automatic && !library_possible)
        return std::make_unique<PerCallEngine>(yt_dlp_program);
    return std::make_unique<LongLivedEngine>(yt_dlp_program, interpreter, helper_script,
                                             form == EngineForm::Automatic);
}
