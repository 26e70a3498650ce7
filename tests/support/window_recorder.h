#pragma once

#include <QList>
#include <QMap>
#include <QObject>
#include <QStringList>

class YouTubeDownloader;

// Follows what the window shows during a batch: every status each row takes, in order, and the bar
// and the status line at the moment each row begins downloading.
class WindowRecorder : public QObject {
    Q_OBJECT
public:
    explicit WindowRecorder(YouTubeDownloader& app);

    QMap<int, QStringList> row_history;
    QList<int> bar_at_start;
    QStringList status_line_at_start;

private:
    YouTubeDownloader& app_;
};
