/*
 * Presents a video list as a three-column table with a status and an optional failure reason per
 * row, and draws the reasons as tooltips. Titles and numbers are read from the shared list on
 * demand; a status is stored as a one-byte index into a list of words, which keeps long lists
 * cheap. Rows are counted by the status bytes, so these are resized together with each change of
 * list. Changes are announced only for the cells they touch, and a reason touches the whole row
 * because each of its cells shows the tooltip.
 */
#include "window/video_table_model.h"

#include <QAbstractItemView>
#include <QFontMetrics>
#include <QHelpEvent>
#include <QRegularExpression>
#include <QToolTip>
#include <algorithm>
#include <limits>

VideoTableModel::VideoTableModel(QObject* parent)
    : QAbstractTableModel(parent), list_(std::make_shared<VideoList>())
{}

// The list must not be null, as its size is read at once. List, statuses and reasons change
// between the begin and end of the reset, so a view never sees rows of one list with statuses of
// another. Code 0 is the first word, "Pending".
void VideoTableModel::show_list(VideoListPtr list)
{
    beginResetModel();
    list_ = std::move(list);
    statuses_.assign(std::size_t(list_->size()), 0);
    reasons_.clear();
    endResetModel();
}

void VideoTableModel::reset_statuses(const QString& status)
{
    std::fill(statuses_.begin(), statuses_.end(), word_code(status));
    // Noted before the reasons are cleared, as it decides how much to repaint. With 3 rows and no
    // reasons, only the status cells of rows 0 to 2 are announced; with a reason anywhere, all
    // three columns are.
    const bool had_reasons = !reasons_.isEmpty();
    reasons_.clear();
    if (!statuses_.empty())
        Q_EMIT dataChanged(index(0, had_reasons ? 0 : int(StatusColumn)),
                           index(rowCount() - 1, StatusColumn));
}

// The row must exist: at() throws for one outside the table, a negative one included. Call this
// before set_failure_reason(), since it drops the row's reason.
void VideoTableModel::set_status(qsizetype row, const QString& status)
{
    statuses_.at(std::size_t(row)) = word_code(status);
    const bool had_reason = reasons_.remove(row);
    Q_EMIT dataChanged(index(int(row), had_reason ? 0 : int(StatusColumn)), index(int(row), StatusColumn));
}

void VideoTableModel::set_failure_reason(qsizetype row, const QString& reason)
{
    if (row < 0 || row >= rowCount())
        return;
    reasons_.insert(row, reason);
    Q_EMIT dataChanged(index(int(row), 0), index(int(row), ColumnCount - 1), {Qt::ToolTipRole});
}

QString VideoTableModel::rows_as_text(QList<int> rows) const
{
    // A selection may name a row once per cell and in the order of clicking; sorting and removing
    // repeats gives each row once, in table order.
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    static const QRegularExpression breaks(QStringLiteral("[\\t\\r\\n\\x{2028}\\x{2029}]"));
    QStringList lines;
    for (const int row : rows) {
        if (row < 0 || row >= rowCount())
            continue;
        // A missing link or reason stays as an empty field, so the columns keep their places. The
        // title "A", tab, "B" with no link and the reason "x" gives "A B", an empty field and "x".
        QStringList fields{list_->title(row), list_->url(row).value_or(QString()), reasons_.value(row)};
        for (QString& field : fields)
            field.replace(breaks, QStringLiteral(" "));
        lines << fields.join(u'\t');
    }
    return lines.join(u'\n');
}

QString VideoTableModel::status(qsizetype row) const
{
    return words_.at(statuses_.at(std::size_t(row)));
}

// Words are only ever appended, so codes already held in statuses_ keep their meaning. With the
// four starting words, the first new text gets code 4.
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

// Rows have no children: a valid parent must report 0, or a view could take the table for a tree.
int VideoTableModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(statuses_.size());
}

int VideoTableModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant VideoTableModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= rowCount())
        return {};
    // Answered before the column is looked at, so every cell of a failed row gives the same
    // reason.
    if (role == Qt::ToolTipRole) {
        const auto reason = reasons_.constFind(index.row());
        return reason == reasons_.cend() ? QVariant() : QVariant(*reason);
    }
    if (role != Qt::DisplayRole)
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

bool PlainToolTipDelegate::helpEvent(QHelpEvent* event, QAbstractItemView* view,
                                     const QStyleOptionViewItem& option, const QModelIndex& index)
{
    if (event->type() != QEvent::ToolTip)
        return QStyledItemDelegate::helpEvent(event, view, option, index);
    const QString text = index.data(Qt::ToolTipRole).toString();
    if (text.isEmpty()) {
        // Takes away a tooltip still showing from another row when the pointer moves to one
        // without a reason.
        QToolTip::hideText();
        event->ignore();
        return false;
    }
    // The rectangle ties the tooltip to this cell: it goes once the pointer leaves it.
    QToolTip::showText(event->globalPos(), tooltip_markup(text), view->viewport(), view->visualRect(index));
    return true;
}

QString tooltip_markup(const QString& text)
{
    // Qt sizes a rich-text tooltip by a rule of thumb that makes a long sentence a narrow column;
    // a table of a set width holds it to readable lines instead.
    const QFontMetrics metrics(QToolTip::font());
    // If the average character is 6 pixels wide, the limit is 480 pixels. The plain text is
    // measured, not the escaped one, where "<" would count as four characters.
    const int widest = metrics.averageCharWidth() * 80;
    const QString escaped = text.toHtmlEscaped();
    if (metrics.horizontalAdvance(text) <= widest)
        return QStringLiteral("<p style=\"white-space:pre\">%1</p>").arg(escaped);
    // The text goes in last, so a "%1" inside it is not taken for a placeholder.
    return QStringLiteral("<table width=\"%1\"><tr><td>%2</td></tr></table>").arg(widest).arg(escaped);
}
