#include "window_recorder.h"

#include "window/video_table_model.h"
#include "window/youtube_downloader.h"

#include <QLabel>
#include <QProgressBar>

WindowRecorder::WindowRecorder(YouTubeDownloader& app) : app_(app)
{
    connect(app.table_model(), &QAbstractItemModel::dataChanged, this,
            [this](const QModelIndex& top_left, const QModelIndex& bottom_right, const QList<int>& roles) {
                if (top_left.row() != bottom_right.row())
                    return; // the reset of every row at the start of a batch
                if (!roles.isEmpty() && !roles.contains(Qt::DisplayRole))
                    return; // a failed row's reason, which leaves its status as it was
                const int row = top_left.row();
                const QString status = app_.table_model()->status(row);
                row_history[row].append(status);
                if (status == u"Downloading...") {
                    bar_at_start.append(app_.progress_bar->value());
                    status_line_at_start.append(app_.progress_label->text());
                }
            });
}
