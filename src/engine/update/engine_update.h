#pragma once

#include <QAtomicInt>
#include <QMutex>
#include <QObject>
#include <QString>
#include <chrono>

// Installs or updates yt-dlp from its official releases, and on Linux makes sure a JavaScript runtime
// (deno) new enough for it is there. The same update runs behind the pellivant-update-engine command
// on both systems and behind the window's "Get the current yt-dlp" button.
//
// The release file is checked against the release's SHA2-256SUMS and run once (--version) under a
// temporary name in the target folder before it replaces the old one in a single rename, so a failed
// or interrupted update leaves the previous yt-dlp working. Every download is HTTPS only (a release
// page given as http may redirect to https, never back), capped in size, gets a start deadline and
// must keep up a lowest average rate. The system's proxy settings apply, and the certificates named by
// SSL_CERT_FILE are trusted too when it is set.

// The exit statuses of an update, as the command returns them.
enum UpdateStatus {
    update_current = 0,   // yt-dlp is current, and so is its JavaScript runtime
    update_unchanged = 1, // yt-dlp was not updated: the one there, if any, was left as it was
    update_usage = 2,     // the command line was wrong
    update_no_runtime = 3 // yt-dlp is current, but no deno that it accepts could be put in place
};

struct EngineUpdateOptions {
    // Where yt-dlp goes; empty: default_update_folder().
    QString bin_dir;
    // The release's folder, ending in "/": SHA2-256SUMS and the release file are read from it.
    QString release_url;
    bool allow_downgrade = false;
    // Whether to see to deno (Linux: install it with npm when none new enough runs; Windows: check
    // that the deno beside the program runs).
    bool js_runtime = true;
    std::chrono::milliseconds download_grace{60'000};
    double rate_floor = 8 * 1024; // bytes a second, on average, after the grace
    std::chrono::milliseconds run_timeout{60'000};
    std::chrono::milliseconds npm_timeout{15 * 60'000};
    // Where npm installs deno; empty: the user's or the system's own place.
    QString deno_prefix;
};

// The folder the update puts yt-dlp into by default, and where the program looks for it:
// ~/.local/bin (root: /usr/local/bin) on Linux, %LOCALAPPDATA%\Pellivant\bin on Windows.
QString default_update_folder();
// yt-dlp's official release folder.
QString default_release_url();
// The release file's name: "yt-dlp", or "yt-dlp.exe" on Windows.
QString release_file_name();

// One update. Make it, connect to its signals and call run() on the thread that should do the work;
// stop() may come from any thread.
class EngineUpdate : public QObject {
    Q_OBJECT

public:
    explicit EngineUpdate(EngineUpdateOptions options, QObject* parent = nullptr);
    ~EngineUpdate() override;

    // Runs the whole update with an event loop of its own and returns its UpdateStatus, or after stop()
    // update_unchanged / update_no_runtime as far as it came. Every way out removes its temporary files.
    int run();
    // Ends the run as soon as it can. why names what stopped it ("Ctrl-C", "Cancel"), for the last
    // sentence: "Stopped by WHY; the installed yt-dlp was left as it was."
    void stop(const QString& why);
    // The same with the last sentence's start in full ("Standard output is closed, so the update stopped").
    void stop_saying(const QString& sentence_start);
    // The same from a signal handler: async-signal-safe. SIGHUP, SIGINT and SIGTERM get their names.
    void stop_by_signal(int signal_number);
    bool stopped() const { return stop_requested_.loadAcquire() != 0; }
    // The signal that stopped the run; 0 when none did.
    int stop_signal() const { return stop_signal_.loadAcquire(); }

    // The sentence that ends a run that did not bring everything up to date; empty after a full
    // success. One line, no program output beyond a short quote.
    QString failure() const { return failure_; }
    // The yt-dlp version in place after the run, when yt-dlp is current; empty otherwise.
    QString current_version() const { return current_; }
    // The yt-dlp file the update writes.
    QString target() const;

signals:
    // One finished step, as a line for the user ("yt-dlp before: 2023.03.04 (/home/me/.local/bin/yt-dlp)").
    void step(const QString& line);
    // Progress within a step: the release's download (received of total bytes; total -1 when the
    // server names no length) or npm's install (received is the seconds so far, total -1). text is a
    // line for a terminal.
    void progress(const QString& text, qint64 received, qint64 total);

private:
    class Run;
    QString stop_sentence() const;
    friend class Run;

    EngineUpdateOptions options_;
    QAtomicInt stop_requested_;
    QAtomicInt stop_signal_;
    mutable QMutex stop_mutex_;
    QString stop_reason_;
    QString failure_;
    QString current_;
};
