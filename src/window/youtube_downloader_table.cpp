#include "window/video_table_model.h"
#include "window/youtube_downloader.h"

#include <QClipboard>
#include <QFrame>
#include <QGuiApplication>
#include <QItemSelectionModel>
#include <QLabel>
#include <QTableView>

void YouTubeDownloader::toggle_input_mode()
{
    if (input_mode.get() == u"csv") {
        url_frame->hide();
        csv_frame->show();
    } else {
        csv_frame->hide();
        url_frame->show();
    }
    clear_video_list();
    progress_label->setText(QStringLiteral("Ready"));
}

void YouTubeDownloader::update_tree_status(qsizetype index, const QString& status)
{
    if (index < 0 || index >= table_model_->rowCount())
        return;
    table_model_->set_status(index, status);
    tree->scrollTo(table_model_->index(int(index), VideoTableModel::StatusColumn));
}

void YouTubeDownloader::clear_video_list()
{
    show_video_list(std::make_shared<VideoList>());
}

void YouTubeDownloader::show_video_list(const VideoListPtr& videos)
{
    video_list = videos;
    table_model_->show_list(videos);
    // Lay the rows out now rather than on the next pass of the event loop, so that a status update
    // posted right after can already scroll to its row.
    tree->doItemsLayout();
}

void YouTubeDownloader::copy_selected_rows()
{
    QList<int> rows;
    for (const QModelIndex& index : tree->selectionModel()->selectedRows())
        rows << index.row();
    if (rows.isEmpty() && tree->currentIndex().isValid())
        rows << tree->currentIndex().row();
    if (!rows.isEmpty())
        QGuiApplication::clipboard()->setText(table_model_->rows_as_text(rows));
}
