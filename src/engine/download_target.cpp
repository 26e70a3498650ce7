#include "engine/download_target.h"

#include "engine/engine_locator.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

Result<DownloadTarget> prepare_download(const std::optional<QString>& url, const DownloadRequest& request,
                                        const QString& yt_dlp_program, const QString& search_path)
{
    if (!url)
        return Failure(QStringLiteral("the video has no link"));
    if (url->trimmed().isEmpty())
        return Failure(QStringLiteral("the video's link is empty"));
    if (yt_dlp_program.isEmpty())
        return Failure(missing_yt_dlp_description());
    // Without FFmpeg yt-dlp would download the whole video first, and only then fail on the MP3 step,
    // or leave the picture and sound in two files apart.
    if (request.extract_audio || joins_streams(request.format)) {
#ifdef Q_OS_WIN
        const QString program_dir =
            QCoreApplication::instance() ? QCoreApplication::applicationDirPath() : QString();
        const QString ffmpeg_path = ffmpeg_search_path(yt_dlp_program, program_dir, search_path);
#else
        const QString& ffmpeg_path = search_path;
#endif
        const FFmpegTask task = request.extract_audio ? FFmpegTask::MakeMp3 : FFmpegTask::JoinStreams;
        if (Result<void> ffmpeg = find_ffmpeg(ffmpeg_path, task); !ffmpeg)
            return Failure(ffmpeg.error());
    }
    const QString folder = absolute_save_folder(request.save_folder);
    if (!QDir().mkpath(folder) || !QFileInfo(folder).isDir())
        return Failure(QStringLiteral("the save folder %1 could not be created").arg(folder));
    return DownloadTarget{*url, folder};
}

QString absolute_save_folder(const QString& typed)
{
    if (typed.isEmpty())
        return QDir::currentPath();
    return QDir::cleanPath(QDir::current().absoluteFilePath(typed));
}

Result<void> find_ffmpeg(const QString& search_path, FFmpegTask task)
{
    // yt-dlp converts with ffmpeg; it reads the codec with ffprobe where there is one, else with ffmpeg.
    if (!find_on_path(QStringLiteral("ffmpeg"), search_path).isEmpty())
        return {};
    const QString need =
        task == FFmpegTask::MakeMp3
            ? QStringLiteral("FFmpeg was not found, and Audio Only (MP3) needs it to make MP3 files")
            : QStringLiteral("FFmpeg is needed to join the video's picture and sound, which YouTube sends "
                             "apart for this quality, and it was not found");
#ifdef Q_OS_WIN
    return Failure(need +
                   QStringLiteral(": install Pellivant again, which puts ffmpeg.exe beside it (or put one "
                                  "next to yt-dlp.exe or in a folder on PATH), and start the batch again"));
#else
    return Failure(need + QStringLiteral(": install it (Debian or Ubuntu: apt install ffmpeg) and start the "
                                         "batch again"));
#endif
}

bool joins_streams(const QString& format)
{
    // yt-dlp takes the first alternative that the video's streams fit, whether FFmpeg is there or not.
    // On YouTube a first alternative that joins a video stream and an audio stream always fits, for
    // every quality above 360p; without FFmpeg yt-dlp then saves both apart and never the joined file.
    // Square brackets hold conditions, where "/" and "+" are text.
    int conditions = 0;
    int groups = 0;
    for (const QChar character : format) {
        if (character == u'[')
            ++conditions;
        else if (character == u']')
            --conditions;
        else if (conditions > 0)
            continue;
        else if (character == u'(')
            ++groups;
        else if (character == u')')
            --groups;
        else if (character == u'+')
            return true;
        else if (character == u'/' && groups == 0)
            return false;
    }
    return false;
}

#ifdef Q_OS_WIN
QString ffmpeg_search_path(const QString& yt_dlp_program, const QString& program_dir,
                           const QString& search_path)
{
    QStringList folders = search_path.split(QDir::listSeparator(), Qt::SkipEmptyParts);
    if (!yt_dlp_program.isEmpty())
        folders.append(QFileInfo(yt_dlp_program).absolutePath());
    if (!program_dir.isEmpty())
        folders.append(program_dir);
    return folders.join(QDir::listSeparator());
}

QStringList ffmpeg_location_arguments(const QString& yt_dlp_program, const QString& program_dir,
                                      const QString& search_path)
{
    // yt-dlp finds one on PATH or beside itself without help.
    if (find_ffmpeg(ffmpeg_search_path(yt_dlp_program, {}, search_path)))
        return {};
    if (program_dir.isEmpty() || find_program_in(QStringLiteral("ffmpeg"), {program_dir}).isEmpty())
        return {};
    return {QStringLiteral("--ffmpeg-location"), QDir::toNativeSeparators(program_dir)};
}
#endif
