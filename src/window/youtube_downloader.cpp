/*
 * Sets up the main window's controller, runs its background work and takes it down again. Work
 * runs on threads made by start_worker(), and whatever must touch a widget comes back as a closure
 * through post_to_ui(), queued to an object that lives on the UI thread. The destructor depends on
 * its order: work is told to stop, the threads are waited for, and only then is the receiving
 * object removed, which drops closures that would use a dead controller.
 */
#include "window/youtube_downloader.h"

#include "engine/engine.h"
#include "logic/console.h"
#include "logic/failure_reason.h"
#include "logic/resources.h"
#include "window/video_table_model.h"

#include <QApplication>
#include <QFileInfo>
#include <QIcon>
#include <QImageReader>
#include <QMainWindow>
#include <QMessageBox>
#include <QMutex>
#include <QPushButton>
#include <QThread>

// The mutex makes checking the receiver and queuing to it one step, so the destructor cannot
// delete it in between.
struct YouTubeDownloader::PostChannel {
    QMutex mutex;
    QObject* receiver = nullptr;
};

YouTubeDownloader::YouTubeDownloader(QMainWindow* root_window)
    : root(root_window), engine_factory([] {
          // yt-dlp is looked up on each call rather than once at start-up, so a copy installed in
          // the meantime is found by the next batch.
          return make_media_engine(EngineForm::Automatic, find_yt_dlp(),
                                   resource_path(QStringLiteral("engine/pellivant_engine.py")));
      }),
      listing_call([](const QString& url, const SignIn& sign_in) {
          return list_link(url, find_yt_dlp(), resource_path(QStringLiteral("engine/pellivant_engine.py")),
                           sign_in);
      })
{
    post_channel_ = std::make_shared<PostChannel>();
    post_channel_->receiver = new QObject;

    root->setWindowTitle(QStringLiteral("Kestrane - Pellivant"));
    root->resize(850, 750);
    root->setMinimumSize(750, 650);
    set_window_icon();
    // The bound texts, the list, the stop flag and the logo start as declared.
    video_list = std::make_shared<VideoList>();
    setup_ui();
}

YouTubeDownloader::~YouTubeDownloader()
{
    // Workers read this object's fields: end their engines so they return soon, and wait for them.
    stop_download = true;
    update_line->end();
    end_engines();
    wait_for_workers();
    reopen_engines();
    // Threads that have ended are still listed here when the finished handler that removes them
    // has not run yet. They are deleted directly, and the receiver goes next so that those queued
    // handlers cannot touch them again.
    for (QThread* thread : workers_)
        delete thread;
    // A post made before the swap is dropped with the receiver; one made after it finds null and
    // does nothing.
    QObject* receiver = nullptr;
    {
        QMutexLocker lock(&post_channel_->mutex);
        std::swap(receiver, post_channel_->receiver);
    }
    delete receiver; // drops the closures still queued for it
}

void YouTubeDownloader::warm_up_engine()
{
    ::warm_up_engine(resource_path(QStringLiteral("engine/pellivant_engine.py")),
                     [](const QString& notice) { console_line(notice); });
    // The search for yt-dlp runs on a worker so that it cannot hold up the window; the offer is
    // posted back because widgets may be used only on the UI thread.
    start_worker([this] {
        if (find_yt_dlp().isEmpty()) {
            post_to_ui([this] {
                update_line->offer(engine_update_offer(missing_yt_dlp_description(), {}, {}, {}));
            });
        }
    });
}

QString YouTubeDownloader::get_resource_path(const QString& relative_path) const
{
    return resource_path(relative_path);
}

void YouTubeDownloader::set_window_icon()
{
#ifdef Q_OS_WIN
    const QString path = get_resource_path(QStringLiteral("assets/app_icon.ico"));
    const QByteArray format = "ico";
#else
    const QString path = get_resource_path(QStringLiteral("assets/logo_small.png"));
    const QByteArray format = "png";
#endif
    // A missing file or an image format this Qt cannot read leaves the default icon without a
    // word; only a file that fails to decode is reported.
    if (!QFileInfo(path).isFile() || !QImageReader::supportedImageFormats().contains(format))
        return;
    QImageReader reader(path, format);
    QImage image = reader.read();
    if (image.isNull()) {
        console_line(QStringLiteral("Could not set window icon: ") + reader.errorString());
        return;
    }
    window_icon_ = image;
    const QIcon icon(QPixmap::fromImage(window_icon_));
    root->setWindowIcon(icon);
#ifndef Q_OS_WIN
    // Elsewhere the icon is also the default of every top-level window opened later.
    QApplication::setWindowIcon(icon);
#endif
}

// May be called from any thread. The closure is queued even when the caller is on the UI thread,
// so it runs later from the event loop and not inside this call.
void YouTubeDownloader::post_to_ui(std::function<void()> closure) const
{
    QMutexLocker lock(&post_channel_->mutex);
    if (post_channel_->receiver)
        QMetaObject::invokeMethod(post_channel_->receiver, std::move(closure), Qt::QueuedConnection);
}

void YouTubeDownloader::show_error(const QString& message)
{
    show_message(true, QStringLiteral("Error"), message);
}

void YouTubeDownloader::show_message(bool is_error, const QString& title, const QString& text)
{
    QMessageBox box(is_error ? QMessageBox::Critical : QMessageBox::Information, title, text, QMessageBox::Ok,
                    root);
    // Left to itself, the box might take a message containing "<...>" for markup and hide part of
    // it.
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

// Reads the pointer without the mutex, so it is meant for the UI thread, where the constructor and
// destructor set it.
QObject* YouTubeDownloader::receiver() const
{
    return post_channel_->receiver;
}

QThread* YouTubeDownloader::start_worker(std::function<void()> work, QObject* moved_along)
{
    QThread* thread = QThread::create(std::move(work));
    if (moved_along)
        moved_along->moveToThread(thread);
    workers_.push_back(thread);
    // finished is sent from the worker, but with the receiver as context the handler runs on the
    // UI thread, so workers_ is not changed from the worker. Connecting before start() means even
    // the shortest work cannot end unnoticed. The returned pointer is good only until this handler
    // has run.
    QObject::connect(thread, &QThread::finished, receiver(), [this, thread] {
        std::erase(workers_, thread);
        thread->deleteLater();
    });
    thread->start();
    return thread;
}

// Works out all three states afresh, so call it after any of the flags changes. With only a batch
// running, Start is disabled, Fetch stays enabled and the update is held back.
void YouTubeDownloader::enable_engine_buttons()
{
    const bool updating = update_line->running();
    download_btn->setEnabled(!batch_running_ && !updating);
    fetch_btn->setEnabled(!listing_running_ && !updating);
    update_line->hold_back(batch_running_ || listing_running_);
}

// Loops over a copy, so a change to workers_ cannot upset the iteration. Waiting runs no event
// loop: what the workers posted to the waiting thread is still queued on return.
void YouTubeDownloader::wait_for_workers()
{
    for (QThread* thread : std::vector<QThread*>(workers_))
        thread->wait();
}
