/*
 * Feeds a table view from a shared list and a vector of one-byte status codes, each an index into
 * words_. show_list brings in a list and sizes the codes to match it; later status changes touch
 * only the codes and announce the cells concerned. The row count comes from the codes, so list and
 * codes must be replaced together.
 */
#include "video_table_model.h"

#include <limits>

VideoTableModel::VideoTableModel(QObject* parent)
    : QAbstractTableModel(parent), list_(std::make_shared<VideoList>())
{}

// The list must not be null, since its size is read at once.
void VideoTableModel::show_list(VideoListPtr list)
{
    beginResetModel();
    list_ = std::move(list);
    // Code 0 is "Pending" because that word comes first in words_; reordering the words would
    // change what new rows show.
    statuses_.assign(std::size_t(list_->size()), 0);
    endResetModel();
}

void VideoTableModel::reset_statuses(const QString& status)
{
    std::fill(statuses_.begin(), statuses_.end(), word_code(status));
    // An empty table has no last row: rowCount() - 1 would be -1 and give an invalid index.
    if (!statuses_.empty())
        Q_EMIT dataChanged(index(0, StatusColumn), index(rowCount() - 1, StatusColumn));
}

void VideoTableModel::set_status(qsizetype row, const QString& status)
{
    // at() throws std::out_of_range for a row outside the list; a negative row converts to a huge
    // index and throws too.
    statuses_.at(std::size_t(row)) = word_code(status);
    const QModelIndex cell = index(int(row), StatusColumn);
    Q_EMIT dataChanged(cell, cell);
}

QString VideoTableModel::status(qsizetype row) const
{
    return words_.at(statuses_.at(std::size_t(row)));
}

// A known text gives its position, so "Completed" is 2; the first unknown text is appended and
// gets 4. Words are never removed or moved, which keeps stored codes valid.
std::uint8_t VideoTableModel::word_code(const QString& status)
{
    qsizetype code = words_.indexOf(status);
    if (code < 0) {
        // Only the four status words are used; any other text still shows, up to 255 of them.
        if (words_.size() > std::numeric_limits<std::uint8_t>::max())
            return 0;
        words_.append(status);
        code = words_.size() - 1;
    }
    return std::uint8_t(code);
}

int VideoTableModel::rowCount(const QModelIndex& parent) const
{
    // A valid parent is a cell, and the cells of a flat table have no child rows.
    return parent.isValid() ? 0 : int(statuses_.size());
}

int VideoTableModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant VideoTableModel::data(const QModelIndex& index, int role) const
{
    if (role != Qt::DisplayRole || !index.isValid() || index.row() >= rowCount())
        return {};
    switch (index.column()) {
    case NumColumn:
        return list_->num(index.row());
    case TitleColumn:
        return list_->title_display(index.row());
    case StatusColumn:
        return status(index.row());
    default:
        return {};
    }
}

QVariant VideoTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    switch (section) {
    case NumColumn:
        return QStringLiteral("#");
    case TitleColumn:
        return QStringLiteral("Title");
    case StatusColumn:
        return QStringLiteral("Status");
    default:
        return {};
    }
}
