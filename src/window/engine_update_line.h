#pragma once

#include "engine/update/engine_update.h"

#include <QFrame>
#include <functional>
#include <memory>

class QLabel;
class QProgressBar;
class QPushButton;
class QThread;

// The line above the table that offers to get the current yt-dlp. It shows when there is no yt-dlp, or
// when a failure that a newer yt-dlp may cure came from an old one. The update runs only when the user
// presses its button, on a thread of its own, and the next batch or listing finds the new yt-dlp.
class EngineUpdateLine : public QFrame {
    Q_OBJECT

public:
    explicit EngineUpdateLine(QWidget* parent = nullptr);
    // Ends an update under way first, as end() does.
    ~EngineUpdateLine() override;

    QLabel* label() const { return label_; }
    QProgressBar* bar() const { return bar_; }
    QPushButton* button() const { return button_; }
    QPushButton* cancel_button() const { return cancel_button_; }

    // Shows the line with why (one sentence) and the button; nothing changes while an update runs.
    void offer(const QString& why);
    // What the button does: gets the current yt-dlp, unless an update runs already.
    void start();
    // What Cancel does: the update stops soon and says so.
    void cancel();
    // Stops an update under way and waits until it has cleaned up, as when the window closes.
    void end();
    bool running() const { return update_ != nullptr; }
    // While a batch or a listing runs, the update is not offered: its button is disabled.
    void hold_back(bool held);
    // Where the update gets yt-dlp from and puts it, and its limits; tests point it elsewhere.
    void set_options(const EngineUpdateOptions& options) { options_ = options; }

signals:
    // An update begins, and has ended (done, failed or cancelled): no batch or listing may start between.
    void started();
    void finished();

private:
    void show_step(const QString& line);
    void show_progress(const QString& text, qint64 received, qint64 total);
    void show_text(const QString& text);
    void show_end(int status, const QString& failure);
    // Runs closure on the window's thread, in posting order, while update number run is the one under
    // way; dropped once the line is gone.
    void post(quint64 run, std::function<void()> closure);

    QLabel* label_ = nullptr;
    QProgressBar* bar_ = nullptr;
    QPushButton* button_ = nullptr;
    QPushButton* cancel_button_ = nullptr;
    EngineUpdateOptions options_;
    // The update under way and the thread it runs on; null when none runs.
    std::unique_ptr<EngineUpdate> update_;
    std::unique_ptr<QThread> thread_;
    // The number of the latest update, never reused: what an ended update posted is told apart.
    quint64 run_ = 0;
};
