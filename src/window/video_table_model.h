#pragma once

#include "logic/video_list.h"

#include <QAbstractTableModel>
#include <QHash>
#include <QStringList>
#include <QStyledItemDelegate>
#include <vector>

// The video table's rows: number, title display and status of each item of a list, by position.
// The list supplies the first two columns; the model keeps one status byte per row, and the reason
// of each failed row, shown as the tooltip of that row's cells.
class VideoTableModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column { NumColumn, TitleColumn, StatusColumn, ColumnCount };

    explicit VideoTableModel(QObject* parent = nullptr);

    // Shows one row per item of the list, each "Pending", none with a reason.
    void show_list(VideoListPtr list);
    // Sets every row to the status and drops every reason, keeping numbers and titles.
    void reset_statuses(const QString& status);
    // Sets the row's status and drops its reason; a row that failed gets its reason after.
    void set_status(qsizetype row, const QString& status);
    QString status(qsizetype row) const;
    // Why the row failed; a row outside the table is passed over, as a late update may arrive after
    // the list was replaced by a shorter one.
    void set_failure_reason(qsizetype row, const QString& reason);
    // Title, link and failure reason of each row, tab-separated, one line per row, for pasting into
    // a search or a bug report. Tabs and line breaks inside a field become blanks.
    QString rows_as_text(QList<int> rows) const;

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

private:
    std::uint8_t word_code(const QString& status);

    VideoListPtr list_;
    std::vector<std::uint8_t> statuses_;
    // Few rows fail, so only those pay for a reason.
    QHash<qsizetype, QString> reasons_;
    QStringList words_{QStringLiteral("Pending"), QStringLiteral("Downloading..."),
                       QStringLiteral("Completed"), QStringLiteral("Failed")};
};

// Shows the table's tooltips as plain text, a short one on one line and a long one wrapped about 80
// characters wide: a reason such as "<urlopen error ...>" would otherwise be taken for markup and
// vanish, and Qt would wrap a long one into a narrow column many lines high.
class PlainToolTipDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                   const QModelIndex& index) override;
};

// The tooltip markup for a plain text: at most about 80 average characters of the tooltip font wide.
QString tooltip_markup(const QString& text);
