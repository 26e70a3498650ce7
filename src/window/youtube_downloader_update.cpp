#include "engine/update/engine_update.h"
#include "logic/console.h"
#include "logic/failure_reason.h"
#include "window/youtube_downloader.h"

#include <QBoxLayout>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFrame>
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

void YouTubeDownloader::build_update_line(QBoxLayout* layout)
{
    update_frame = new QFrame;
    update_frame->setObjectName(QStringLiteral("update_frame"));
    update_label = new QLabel;
    update_label->setObjectName(QStringLiteral("update_label"));
    update_label->setTextFormat(Qt::PlainText);
    // A failure's sentence may be longer than the window is wide; it wraps rather than widen the window.
    update_label->setWordWrap(true);
    update_bar = new QProgressBar;
    update_bar->setObjectName(QStringLiteral("update_bar"));
    update_bar->setAccessibleName(QStringLiteral("yt-dlp download progress"));
    update_bar->setRange(0, 100);
    update_bar->setTextVisible(false);
    update_bar->setMaximumWidth(160);
    update_bar->hide();
    update_btn = new QPushButton(QStringLiteral("Get the current yt-dlp"));
    update_btn->setObjectName(QStringLiteral("update_btn"));
    update_btn->setAccessibleName(QStringLiteral("Get the current yt-dlp"));
    update_cancel_btn = new QPushButton(QStringLiteral("Cancel"));
    update_cancel_btn->setObjectName(QStringLiteral("update_cancel_btn"));
    // "Cancel" alone would not say what it cancels to someone who does not see the line.
    update_cancel_btn->setAccessibleName(QStringLiteral("Cancel getting yt-dlp"));
    update_cancel_btn->hide();
    QObject::connect(update_btn, &QPushButton::clicked, update_btn, [this] { update_engine(); });
    QObject::connect(update_cancel_btn, &QPushButton::clicked, update_cancel_btn,
                     [this] { cancel_engine_update(); });

    auto* row = new QHBoxLayout(update_frame);
    row->setContentsMargins(0, 0, 0, 0);
    row->addWidget(update_label, 1);
    row->addSpacing(10);
    row->addWidget(update_bar);
    row->addWidget(update_btn);
    row->addWidget(update_cancel_btn);
    update_frame->hide();
    layout->addWidget(update_frame);
}

void YouTubeDownloader::offer_engine_update(const QString& why)
{
    if (engine_update_running())
        return;
    update_label->setText(why);
    update_bar->hide();
    update_cancel_btn->hide();
    update_btn->show();
    update_frame->show();
}

void YouTubeDownloader::update_engine()
{
    if (engine_update_running())
        return;
    auto* update = new EngineUpdate(engine_update_options_);
    engine_update_ = update;
    update_label->setText(QStringLiteral("Getting the current yt-dlp..."));
    // Busy until a download tells its length.
    update_bar->reset();
    update_bar->setRange(0, 0);
    update_bar->show();
    update_btn->hide();
    update_cancel_btn->setEnabled(true);
    update_cancel_btn->show();
    enable_engine_buttons();

    // The signals come on the worker's thread, where the update runs; they are posted in order.
    QObject::connect(
        update, &EngineUpdate::step, update,
        [this](const QString& line) {
            console_line(line);
            post_to_ui([this, line] { _engine_update_step(line); });
        },
        Qt::DirectConnection);
    auto last_post = std::make_shared<QElapsedTimer>();
    QObject::connect(
        update, &EngineUpdate::progress, update,
        [this, last_post](const QString& text, qint64 received, qint64 total) {
            if (last_post->isValid() && !last_post->hasExpired(progress_interval_ms) && received != total)
                return;
            last_post->start();
            post_to_ui([this, text, received, total] { _engine_update_progress(text, received, total); });
        },
        Qt::DirectConnection);
    update_thread_ = start_worker(
        [this, update] {
            const int status = update->run();
            const QString failure = update->failure();
            // Handed back, so that the window's thread can delete it.
            update->moveToThread(QCoreApplication::instance()->thread());
            post_to_ui([this, status, failure] { _engine_update_finished(status, failure); });
        },
        update);
}

void YouTubeDownloader::_engine_update_step(const QString& line)
{
    if (!engine_update_running())
        return;
    // A step ends what came before it, a download too; the checks that follow tell no share.
    update_bar->setRange(0, 0);
    show_engine_update_text(line);
}

void YouTubeDownloader::_engine_update_progress(const QString& text, qint64 received, qint64 total)
{
    if (!engine_update_running())
        return;
    // A download of known length shows its share; one of unknown length, or npm's install (counted in
    // seconds), that work goes on.
    if (total > 0) {
        update_bar->setRange(0, 100);
        update_bar->setValue(int(std::clamp<qint64>(received * 100 / total, 0, 100)));
    } else {
        update_bar->setRange(0, 0);
    }
    show_engine_update_text(text);
}

void YouTubeDownloader::show_engine_update_text(const QString& text)
{
    // Once Cancel is pressed, the line says so until the update has ended.
    const QString shown = text.trimmed();
    if (!engine_update_->stopped() && !shown.isEmpty())
        update_label->setText(shown);
}

void YouTubeDownloader::_engine_update_finished(int status, const QString& failure)
{
    delete engine_update_;
    engine_update_ = nullptr;
    update_thread_ = nullptr;
    update_bar->hide();
    update_cancel_btn->hide();
    enable_engine_buttons();
    if (status == update_current) {
        // find_yt_dlp() sees the new file: the next batch or listing runs it.
        update_frame->hide();
        return;
    }
    console_line(failure);
    update_label->setText(failure.isEmpty() ? QStringLiteral("yt-dlp could not be updated.") : failure);
    update_btn->show();
}

void YouTubeDownloader::cancel_engine_update()
{
    if (!engine_update_running())
        return;
    update_cancel_btn->setEnabled(false);
    update_label->setText(QStringLiteral("Cancelling..."));
    engine_update_->stop(QStringLiteral("Cancel"));
}

void YouTubeDownloader::end_engine_update()
{
    if (!engine_update_running())
        return;
    engine_update_->stop(QStringLiteral("closing the window"));
    update_thread_->wait();
}

void YouTubeDownloader::enable_engine_buttons()
{
    const bool updating = engine_update_running();
    download_btn->setEnabled(!batch_running_ && !updating);
    fetch_btn->setEnabled(!listing_running_ && !updating);
    update_btn->setEnabled(!batch_running_ && !listing_running_);
}
