#include "window/engine_update_line.h"

#include "logic/console.h"
#include "logic/failure_reason.h"

#include <QBoxLayout>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QThread>
#include <algorithm>

namespace {

// How often at most the worker posts the download's progress: a fast server reports every few
// kilobytes, far more often than anyone can read.
constexpr qint64 progress_interval_ms = 100;

} // namespace

EngineUpdateLine::EngineUpdateLine(QWidget* parent) : QFrame(parent)
{
    options_.release_url = default_release_url();
    options_.bin_dir = default_update_folder();

    setObjectName(QStringLiteral("update_frame"));
    label_ = new QLabel;
    label_->setObjectName(QStringLiteral("update_label"));
    label_->setTextFormat(Qt::PlainText);
    // A failure's sentence may be longer than the window is wide; it wraps rather than widen the window.
    label_->setWordWrap(true);
    bar_ = new QProgressBar;
    bar_->setObjectName(QStringLiteral("update_bar"));
    bar_->setAccessibleName(QStringLiteral("yt-dlp download progress"));
    bar_->setRange(0, 100);
    bar_->setTextVisible(false);
    bar_->setMaximumWidth(160);
    bar_->hide();
    button_ = new QPushButton(QStringLiteral("Get the current yt-dlp"));
    button_->setObjectName(QStringLiteral("update_btn"));
    button_->setAccessibleName(QStringLiteral("Get the current yt-dlp"));
    cancel_button_ = new QPushButton(QStringLiteral("Cancel"));
    cancel_button_->setObjectName(QStringLiteral("update_cancel_btn"));
    // "Cancel" alone would not say what it cancels to someone who does not see the line.
    cancel_button_->setAccessibleName(QStringLiteral("Cancel getting yt-dlp"));
    cancel_button_->hide();
    connect(button_, &QPushButton::clicked, this, &EngineUpdateLine::start);
    connect(cancel_button_, &QPushButton::clicked, this, &EngineUpdateLine::cancel);

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->addWidget(label_, 1);
    row->addSpacing(10);
    row->addWidget(bar_);
    row->addWidget(button_);
    row->addWidget(cancel_button_);
    hide();
}

EngineUpdateLine::~EngineUpdateLine()
{
    end();
}

void EngineUpdateLine::offer(const QString& why)
{
    if (running())
        return;
    label_->setText(why);
    bar_->hide();
    cancel_button_->hide();
    button_->show();
    show();
}

void EngineUpdateLine::start()
{
    if (running())
        return;
    update_ = std::make_unique<EngineUpdate>(options_);
    EngineUpdate* update = update_.get();
    const quint64 run = ++run_;
    label_->setText(QStringLiteral("Getting the current yt-dlp..."));
    // Busy until a download tells its length.
    bar_->reset();
    bar_->setRange(0, 0);
    bar_->show();
    button_->hide();
    cancel_button_->setEnabled(true);
    cancel_button_->show();
    emit started();

    // The signals come on the worker's thread, where the update runs; they are posted in order.
    connect(
        update, &EngineUpdate::step, update,
        [this, run](const QString& line) {
            console_line(line);
            post(run, [this, line] { show_step(line); });
        },
        Qt::DirectConnection);
    auto last_post = std::make_shared<QElapsedTimer>();
    connect(
        update, &EngineUpdate::progress, update,
        [this, run, last_post](const QString& text, qint64 received, qint64 total) {
            if (last_post->isValid() && !last_post->hasExpired(progress_interval_ms) && received != total)
                return;
            last_post->start();
            post(run, [this, text, received, total] { show_progress(text, received, total); });
        },
        Qt::DirectConnection);
    thread_.reset(QThread::create([this, run, update] {
        const int status = update->run();
        const QString failure = update->failure();
        // Handed back, so that the window's thread can delete it.
        update->moveToThread(QCoreApplication::instance()->thread());
        post(run, [this, status, failure] { show_end(status, failure); });
    }));
    update->moveToThread(thread_.get());
    thread_->start();
}

void EngineUpdateLine::post(quint64 run, std::function<void()> closure)
{
    // What an update ended by end() posted, or an earlier one, is left unshown.
    QMetaObject::invokeMethod(
        this,
        [this, run, closure = std::move(closure)] {
            if (running() && run == run_)
                closure();
        },
        Qt::QueuedConnection);
}

void EngineUpdateLine::show_step(const QString& line)
{
    // A step ends what came before it, a download too; the checks that follow tell no share.
    bar_->setRange(0, 0);
    show_text(line);
}

void EngineUpdateLine::show_progress(const QString& text, qint64 received, qint64 total)
{
    // A download of known length shows its share; one of unknown length, or npm's install (counted in
    // seconds), that work goes on.
    if (total > 0) {
        bar_->setRange(0, 100);
        bar_->setValue(int(std::clamp<qint64>(received * 100 / total, 0, 100)));
    } else {
        bar_->setRange(0, 0);
    }
    show_text(text);
}

void EngineUpdateLine::show_text(const QString& text)
{
    // Once Cancel is pressed, the line says so until the update has ended.
    const QString shown = text.trimmed();
    if (!update_->stopped() && !shown.isEmpty())
        label_->setText(shown);
}

void EngineUpdateLine::show_end(int status, const QString& failure)
{
    // The worker posted this as its last deed.
    thread_->wait();
    thread_.reset();
    update_.reset();
    bar_->hide();
    cancel_button_->hide();
    emit finished();
    if (status == update_current) {
        // find_yt_dlp() sees the new file: the next batch or listing runs it.
        hide();
        return;
    }
    console_line(failure);
    label_->setText(failure.isEmpty() ? QStringLiteral("yt-dlp could not be updated.") : failure);
    button_->show();
}

void EngineUpdateLine::cancel()
{
    if (!running())
        return;
    cancel_button_->setEnabled(false);
    label_->setText(QStringLiteral("Cancelling..."));
    update_->stop(QStringLiteral("Cancel"));
}

void EngineUpdateLine::end()
{
    if (!running())
        return;
    update_->stop(QStringLiteral("closing the window"));
    thread_->wait();
    // The window is going: what the update posted of its end is not shown.
    thread_.reset();
    update_.reset();
}

void EngineUpdateLine::hold_back(bool held)
{
    button_->setEnabled(!held);
}
