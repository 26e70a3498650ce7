#include "engine/media_engine.h"

#include "engine/download_target.h"
#include "engine/js_runtime.h"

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

Result<void> MediaEngine::download(const std::optional<QString>& url, const DownloadRequest& request)
{
    const Result<DownloadTarget> target = prepare_download(url, request, yt_dlp_program_);
    if (!target)
        return Failure(target.error());

    int name_number = 1;
    for (int attempt = 0; attempt < name_attempts; ++attempt) {
        const Result<std::optional<SavedFile>> saved =
            download_into(target->url, target->folder, request, name_number);
        if (!saved)
            return Failure(saved.error());
        if (!*saved)
            return {};
        const QString file = QDir(target->folder).absoluteFilePath((*saved)->file);
        // The same link listed twice, or another link to the same page, is one video.
        const QString page = (*saved)->page.isEmpty() ? target->url : (*saved)->page;
        const auto owner = saved_by_batch_.constFind(file);
        if (owner == saved_by_batch_.cend() || *owner == page) {
            saved_by_batch_.insert(file, page);
            return {};
        }
        // yt-dlp found another video of this batch in that file and took it for this one.
        name_number = qMax(name_number + 1, free_name_number(file, page, saved_by_batch_));
    }
    return Failure(QStringLiteral("no free file name was found for this video beside the other videos of "
                                  "the same title"));
}

const QStringList& MediaEngine::engine_options()
{
    if (!engine_options_)
        engine_options_ = js_runtime_arguments(yt_dlp_program_);
    return *engine_options_;
}

void MediaEngine::look_ahead(const std::optional<QString>&, const DownloadRequest&) {}

Result<std::optional<SavedFile>> MediaEngine::download_into(const QString&, const QString&,
                                                            const DownloadRequest&, int)
{
    return Failure(QStringLiteral("this engine cannot download"));
}
