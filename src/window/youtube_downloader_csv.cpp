/*
 * Lets the user pick a CSV file and fills the shown list from it. The chosen path goes into
 * csv_path first, then to load_csv, which shows a new, empty list before it reads, so an earlier
 * file's rows are gone even when the read fails.
 */
#include "logic/csv_import.h"
#include "window/choosers.h"
#include "window/video_table_model.h"
#include "window/youtube_downloader.h"

#include <QLabel>
#include <QMainWindow>
#include <exception>

void YouTubeDownloader::browse_csv()
{
    // "All Files" is "*" rather than "*.*", which would hide files without a dot outside Windows.
    const QString file_path = choose_file_to_open(root, QStringLiteral("Select CSV File"),
                                                  QStringLiteral("CSV Files (*.csv);;All Files (*)"));
    if (file_path.isEmpty())
        return;
    csv_path.set(file_path);
    load_csv(file_path);
}

void YouTubeDownloader::load_csv(const QString& file_path)
{
    auto videos = std::make_shared<VideoList>();
    show_video_list(videos);

    // A thrown exception becomes a Failure here, so both kinds of error reach the one message
    // below.
    const Result<qsizetype> accepted = [&]() -> Result<qsizetype> {
        try {
            return import_csv(file_path, *videos);
        } catch (const std::exception& failure) {
            return Failure(QString::fromLocal8Bit(failure.what()));
        }
    }();
    // The rows read before a failure stay listed.
    show_video_list(videos);
    if (!accepted) {
        show_error(QStringLiteral("Failed to load CSV: ") + accepted.error());
        return;
    }
    progress_label->setText(QStringLiteral("Loaded %1 videos from CSV").arg(*accepted));
}
