#pragma once

#include "engine/engine.h"
#include "engine/update/engine_update.h"
#include "logic/bound_text.h"
#include "logic/video_list.h"

#include <QImage>
#include <QJsonObject>
#include <QMutex>
#include <QString>
#include <atomic>
#include <functional>
#include <memory>

class QBoxLayout;
class QButtonGroup;
class QComboBox;
class QFrame;
class QLabel;
class QLayout;
class QLineEdit;
class QMainWindow;
class QProgressBar;
class QPushButton;
class QTableView;
class QThread;
class VideoTableModel;

// How a batch ended, for the box that ends it.
struct BatchOutcome {
    qsizetype videos = 0;
    qsizetype failed = 0;
    // Left on a stop request before every video was handed to the engine.
    bool stopped = false;
    // The table still shows the batch's videos, and so the reasons of those that failed.
    bool rows_shown = true;
};

// The application's controller: holds every piece of state and every widget of the main window, and
// does all the work in its methods. Exactly one exists per run.
class YouTubeDownloader {
public:
    explicit YouTubeDownloader(QMainWindow* root);
    ~YouTubeDownloader();
    YouTubeDownloader(const YouTubeDownloader&) = delete;
    YouTubeDownloader& operator=(const YouTubeDownloader&) = delete;

    // Start-up and shell
    QString get_resource_path(const QString& relative_path) const;
    void set_window_icon();
    void setup_ui();
    void post_to_ui(std::function<void()> closure) const;

    // Video list and table
    void toggle_input_mode();
    void update_tree_status(qsizetype index, const QString& status);
    // Puts the selected rows (else the current one) on the clipboard: title, link and reason.
    void copy_selected_rows();

    // CSV import
    void browse_csv();
    void load_csv(const QString& file_path);

    // Link fetch
    void fetch_from_url();
    void _fetch_videos_thread(const QString& url);
    void _update_video_list(const VideoListPtr& videos);
    void _reset_fetch_button();

    // Save folder, request and batch
    void browse_save_location();
    DownloadRequest get_download_opts();
    void start_download();
    void download_videos(const VideoListPtr& videos);
    void progress_hook(const QJsonObject& d);
    // The "Complete" box says "All downloads finished!"; where every video of a batch that was not
    // stopped failed, it says so too.
    void download_complete(const BatchOutcome& outcome = {});
    void stop_downloading();

    // Shows the modal "Error" box with one sentence, as plain text.
    void show_error(const QString& message);

    QMainWindow* root;
    BoundText csv_path;
    BoundText save_path;
    BoundText url_input;
    BoundText input_mode{QStringLiteral("csv")};
    BoundText quality_var{QStringLiteral("best")};
    VideoListPtr video_list;
    std::atomic<bool> stop_download{false};
    std::optional<QImage> logo_image;
    // "Sign in with": how the batch's downloads and the listings sign in. Chosen anew in each run.
    QComboBox* sign_in_box = nullptr;
    SignIn sign_in() const;
    // Signs in with file from now on, as when the user picks it in the chooser.
    void choose_cookies_file(const QString& file);

    QFrame* csv_frame = nullptr;
    QFrame* url_frame = nullptr;
    QLineEdit* url_entry = nullptr;
    QPushButton* fetch_btn = nullptr;
    QTableView* tree = nullptr;
    QLabel* progress_label = nullptr;
    QProgressBar* progress_bar = nullptr;
    QLabel* current_label = nullptr;
    QPushButton* download_btn = nullptr;
    QPushButton* stop_btn = nullptr;

    // Gets yt-dlp and the engine helper ready in the background once the window is open, and offers
    // to get yt-dlp when there is none.
    void warm_up_engine();

    // The line above the table that offers to get the current yt-dlp. It shows when there is no
    // yt-dlp, or when a failure that a newer yt-dlp may cure came from an old one. The update runs
    // only when the user presses update_btn, on a worker, and the next batch or listing finds the new
    // yt-dlp; Start and Fetch are held back until it has ended.
    QFrame* update_frame = nullptr;
    QLabel* update_label = nullptr;
    QProgressBar* update_bar = nullptr;
    QPushButton* update_btn = nullptr;
    QPushButton* update_cancel_btn = nullptr;
    // Shows the line with why (one sentence) and the button; nothing changes while an update runs.
    void offer_engine_update(const QString& why);
    void update_engine();
    void cancel_engine_update();
    void _engine_update_step(const QString& line);
    void _engine_update_progress(const QString& text, qint64 received, qint64 total);
    void _engine_update_finished(int status, const QString& failure);
    bool engine_update_running() const { return engine_update_ != nullptr; }
    // Stops an update under way and waits until it has cleaned up, as when the window closes.
    void end_engine_update();
    // Where the update gets yt-dlp from and puts it, and its limits; tests point it elsewhere.
    void set_engine_update_options(const EngineUpdateOptions& options) { engine_update_options_ = options; }

    // Makes the engine for a batch; tests put a fake engine here to drive the batch into corners.
    std::function<std::unique_ptr<MediaEngine>()> engine_factory;
    // Lists a pasted link, signed in as chosen; tests name here where the yt-dlp it runs is looked for.
    std::function<Listing(const QString& url, const SignIn& sign_in)> listing_call;

    VideoTableModel* table_model() const { return table_model_; }
    // Blocks until every worker thread this controller started has ended.
    void wait_for_workers();

private:
    struct PostChannel;

    void build_header(QBoxLayout* main_layout);
    // The "Sign in with" row: no sign-in, each browser profile found, or a cookies file.
    QLayout* build_sign_in_row();
    void sign_in_chosen(int index);
    void load_logo(QLabel* logo_label);
    void clear_video_list();
    void show_video_list(const VideoListPtr& videos);
    // A modal box over the window, its text shown as plain text.
    void show_message(bool is_error, const QString& title, const QString& text);
    // moved_along, when given, is moved to the worker's thread before the work starts there.
    QThread* start_worker(std::function<void()> work, QObject* moved_along = nullptr);
    void build_update_line(QBoxLayout* layout);
    void show_engine_update_text(const QString& text);
    // Start and Fetch are offered only while no update runs, the update only while no batch does.
    void enable_engine_buttons();

    VideoTableModel* table_model_ = nullptr;
    // Receives posted closures on the UI thread; posts made after the controller is gone are dropped.
    std::shared_ptr<PostChannel> post_channel_;
    std::vector<QThread*> workers_;
    // The choice in sign_in_box, for the batch's thread to read.
    mutable QMutex sign_in_mutex_;
    SignIn sign_in_;
    int sign_in_index_ = 0;
    QImage window_icon_;
    bool batch_running_ = false;
    bool listing_running_ = false;
    EngineUpdateOptions engine_update_options_;
    // The update under way, on its worker's thread; null when none runs.
    EngineUpdate* engine_update_ = nullptr;
    QThread* update_thread_ = nullptr;
};

// The header logo's width when shown 55 pixels high: the aspect ratio times 55, truncated.
int logo_target_width(int width, int height);
