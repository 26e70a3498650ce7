#pragma once

#include "engine/engine.h"
#include "logic/bound_text.h"
#include "logic/video_list.h"
#include "window/engine_update_line.h"
#include "window/sign_in_choice.h"

#include <QImage>
#include <QJsonObject>
#include <QString>
#include <atomic>
#include <functional>
#include <memory>

class QBoxLayout;
class QButtonGroup;
class QFrame;
class QLabel;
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

// The application's controller: holds the state and the widgets of the main window's first design, and
// does that work in its methods. A feature added since is a widget of its own (SignInChoice,
// EngineUpdateLine), which the controller creates and connects. Exactly one exists per run.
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
    // "Sign in with": how the batch's downloads and the listings sign in.
    SignInChoice* sign_in_choice = nullptr;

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

    // The line above the table that offers to get the current yt-dlp; Start and Fetch are held back
    // while its update runs.
    EngineUpdateLine* update_line = nullptr;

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
    void load_logo(QLabel* logo_label);
    void clear_video_list();
    void show_video_list(const VideoListPtr& videos);
    // A modal box over the window, its text shown as plain text.
    void show_message(bool is_error, const QString& title, const QString& text);
    // Lives on the window's thread as long as the controller: the context of its connections to
    // widgets that the window may keep after the controller is gone.
    QObject* receiver() const;
    // moved_along, when given, is moved to the worker's thread before the work starts there.
    QThread* start_worker(std::function<void()> work, QObject* moved_along = nullptr);
    // Start and Fetch are offered only while no update runs, the update only while no batch or listing
    // does.
    void enable_engine_buttons();

    VideoTableModel* table_model_ = nullptr;
    // Receives posted closures on the UI thread; posts made after the controller is gone are dropped.
    std::shared_ptr<PostChannel> post_channel_;
    std::vector<QThread*> workers_;
    QImage window_icon_;
    bool batch_running_ = false;
    bool listing_running_ = false;
};

// The header logo's width when shown 55 pixels high: the aspect ratio times 55, truncated.
int logo_target_width(int width, int height);
