#include "engine/media_engine.h"

#include "engine/download_target.h"
#include "engine/js_runtime.h"
#include "engine/saved_files.h"
#include "engine/sign_in.h"
#include "engine/work_folder.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace {

// The file the batch's record names for a video, if it is still there. The record serves where the
// file system keeps no page address with a file.
std::optional<QString> recorded_by_batch(const QHash<QString, QString>& saved, const QString& key)
{
    const auto file = saved.constFind(key);
    if (file == saved.cend() || !QFileInfo(*file).isFile())
        return std::nullopt;
    return *file;
}

QString batch_key(const QString& folder, const QString& page, const DownloadRequest& request)
{
    return folder + u'\n' + page + u'\n' +
           (request.extract_audio ? request.audio_codec : QStringLiteral("video"));
}

} // namespace

MediaEngine::MediaEngine(QString yt_dlp_program) : yt_dlp_program_(std::move(yt_dlp_program)) {}

UpcomingLinks UpcomingLinks::of(const QList<std::optional<QString>>& links)
{
    return UpcomingLinks{links.size(), [links](qsizetype index) { return links.value(index); }};
}

bool MediaEngine::holds_already(const QString& url, const QString& folder, const DownloadRequest& request)
{
    const QStringList link_pages = QStringList{url, page_address_of_link(url)};
    for (const QString& page : link_pages) {
        if (recorded_by_batch(saved_by_batch_, batch_key(folder, page, request)))
            return true;
    }
    return file_holding(folder_index(folder).by_page, link_pages, request.extract_audio, request.audio_codec)
        .has_value();
}

Result<void> MediaEngine::download(const std::optional<QString>& url, const DownloadRequest& request)
{
    const Result<DownloadTarget> target = prepare_download(url, request, yt_dlp_program_);
    if (!target)
        return Failure(target.error());

    // A file that already holds this video counts as done: the same list run again, reordered or
    // merged with another downloads nothing.
    if (holds_already(target->url, target->folder, request))
        return {};

    // yt-dlp works in a folder of this video's own, so that it never takes a file of the save folder
    // for this video, nor continues another video's partial file; the finished file then moves into
    // the save folder under a name that no file holds. Another program downloading the same video
    // into the same folder holds that folder: this download waits for it.
    const QString link_page = page_address_of_link(target->url);
    const std::function<bool()> keep_waiting = [&request] {
        return !request.stop_requested || !request.stop_requested();
    };
    Result<WorkFolder> work = WorkFolder::claim(target->folder, link_page, keep_waiting);
    if (!work)
        return Failure(work.error());
    // What other programs saved meanwhile, the same video among them.
    FolderIndex& index = folder_index(target->folder);
    add_files_by_page(target->folder, index.by_page, index.names);
    if (holds_already(target->url, target->folder, request))
        return {};

    const Result<QList<SavedFile>> saved = download_into(target->url, work->path(), request, 1);
    if (!saved)
        return Failure(without_cookie_values(saved.error(), request.sign_in));
    if (saved->isEmpty())
        return Failure(QStringLiteral("yt-dlp saved no file for this video"));
    const QDir work_dir(work->path());
    for (const SavedFile& file : *saved) {
        const QString work_file = work_dir.absoluteFilePath(file.file);
        const QString page = file.page.isEmpty() ? target->url : file.page;
        const QString key = batch_key(target->folder, page, request);
        // Another link to a video that is there already.
        if (page != link_page && page != target->url &&
            (recorded_by_batch(saved_by_batch_, key) ||
             file_holding(index.by_page, {page}, request.extract_audio, request.audio_codec))) {
            continue;
        }
        // Only what yt-dlp made in this download's own folder is taken.
        if (!QFileInfo(work_file).absoluteFilePath().startsWith(work_dir.absolutePath() + u'/'))
            return Failure(QStringLiteral("yt-dlp reported a file outside the video's work folder: %1")
                               .arg(QDir::toNativeSeparators(work_file)));
        const Result<QString> moved = move_to_free_name(work_file, target->folder);
        if (!moved)
            return Failure(moved.error());
        index.names.insert(QFileInfo(*moved).fileName());
        // Where the file system keeps no attributes, only the batch's own record knows the file: a later
        // batch saves the video beside it rather than take a file whose video it cannot tell.
        if (record_page(*moved, page))
            index.by_page.insert(page, *moved);
        saved_by_batch_.insert(key, *moved);
        if (saved->size() == 1)
            saved_by_batch_.insert(batch_key(target->folder, link_page, request), *moved);
    }
    work->release();
    return {};
}

MediaEngine::FolderIndex& MediaEngine::folder_index(const QString& folder)
{
    auto index = folder_indexes_.find(folder);
    if (index == folder_indexes_.end()) {
        // The first look at a folder in a batch: what a program that ended mid batch left behind goes.
        WorkFolder::remove_leftovers(folder);
        index = folder_indexes_.insert(folder, {});
        add_files_by_page(folder, index->by_page, index->names);
    }
    return *index;
}

const QStringList& MediaEngine::engine_options()
{
    if (!engine_options_) {
        engine_options_ = js_runtime_arguments(yt_dlp_program_);
#ifdef Q_OS_WIN
        const QString program_dir =
            QCoreApplication::instance() ? QCoreApplication::applicationDirPath() : QString();
        *engine_options_ +=
            ffmpeg_location_arguments(yt_dlp_program_, program_dir, qEnvironmentVariable("PATH"));
#endif
    }
    return *engine_options_;
}

void MediaEngine::look_ahead(const UpcomingLinks&, const DownloadRequest&) {}

Result<QList<SavedFile>> MediaEngine::download_into(const QString&, const QString&, const DownloadRequest&,
                                                    int)
{
    return Failure(QStringLiteral("this engine cannot download"));
}
