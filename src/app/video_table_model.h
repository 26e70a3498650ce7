#pragma once

#include "app/video_list.h"

#include <QAbstractTableModel>
#include <QStringList>
#include <vector>

// The video table's rows: number, title display and status of each item of a list, by position.
// The list supplies the first two columns; the model keeps only one status byte per row.
class VideoTableModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column { NumColumn, TitleColumn, StatusColumn, ColumnCount };

    explicit VideoTableModel(QObject* parent = nullptr);

    // Shows one row per item of the list, each "Pending".
    void show_list(VideoListPtr list);
    // Sets every row to the status, keeping numbers and titles.
    void reset_statuses(const QString& status);
    void set_status(qsizetype row, const QString& status);
    QString status(qsizetype row) const;

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

private:
    std::uint8_t word_code(const QString& status);

    VideoListPtr list_;
    std::vector<std::uint8_t> statuses_;
    QStringList words_{QStringLiteral("Pending"), QStringLiteral("Downloading..."),
                       QStringLiteral("Completed"), QStringLiteral("Failed")};
};
