#include "engine/update/engine_update.h"

#include "engine/update/install_folder.h"
#include "engine/update/javascript_runtime.h"
#include "engine/update/release.h"
#include "engine/update/release_fetch.h"
#include "engine/update/release_install.h"
#include "engine/update/temporary_release.h"
#include "engine/update/update_programs.h"
#include "engine/update/update_step.h"

#include <QDir>
#include <QStandardPaths>
#include <csignal>

#ifndef Q_OS_WIN
#include <unistd.h>
#endif

// One run of the update, step by step: the folder, the release and its checksum list, the download,
// the check and the install, then the JavaScript runtime. What it has done so far makes the sentence
// that ends it.
class EngineUpdate::Run {
public:
    Run(EngineUpdate& update, const EngineUpdateOptions& options)
        : context_{update, options, options.bin_dir, QDir(options.bin_dir).filePath(release_file_name())},
          fetcher_(context_), folder_(context_), runtime_(context_)
    {}

    int go();

private:
    void update_yt_dlp(const QUrl& release_url);
    QString outcome() const;

    UpdateContext context_;
    Fetcher fetcher_;
    InstallFolder folder_;
    JavaScriptRuntime runtime_;
    bool had_one_ = false;
    QString before_;
    QString current_;
};

int EngineUpdate::Run::go()
{
    EngineUpdate& update = context_.update;
    try {
        try {
            folder_.warn_when_unseen();
            update_yt_dlp(QUrl(context_.options.release_url));
            if (context_.options.js_runtime)
                runtime_.ensure();
            update.current_ = current_;
            return update_current;
        } catch (const UpdateError& error) {
            context_.check_stop();
            update.failure_ = QStringLiteral("%1, so %2.").arg(error.text, outcome());
        } catch (const RuntimeFailure& error) {
            context_.check_stop();
            update.failure_ = QStringLiteral("yt-dlp %1 is in place (%2), but %3.")
                                  .arg(current_, native(context_.target), error.text);
        }
    } catch (const UpdateStopped&) {
        update.failure_ = QStringLiteral("%1; %2.").arg(update.stop_sentence(), outcome());
    }
    update.current_ = current_;
    return current_.isEmpty() ? update_unchanged : update_no_runtime;
}

void EngineUpdate::Run::update_yt_dlp(const QUrl& release_url)
{
    folder_.check();
    remove_stale_temporaries(context_);
    had_one_ = folder_.holds_yt_dlp();
    before_ = folder_.yt_dlp_before(had_one_);

    const Release release = find_release(fetcher_, release_url);
    context_.step(QStringLiteral("Checksum list: %1 read").arg(release.sums_url.toString()));
    const QString target = native(context_.target);
    if (had_one_ && file_checksum(context_.target) == release.checksum) {
        current_ = before_.isEmpty() ? QStringLiteral("of the latest release") : before_;
        context_.step(QStringLiteral("yt-dlp after: %1, already the latest release (%2)")
                          .arg(before_.isEmpty() ? target : before_, target));
        return;
    }

    TemporaryRelease temporary(context_.bin_dir);
    const FetchedFile got = release.fetch_file(fetcher_, temporary.device());
    current_ = ReleaseInstall(context_, before_).install(temporary, got, release.checksum);
    context_.step(QStringLiteral("yt-dlp after: %1 (%2)").arg(current_, target));
}

QString EngineUpdate::Run::outcome() const
{
    if (!current_.isEmpty()) {
        const QString deno =
            runtime_.unfinished() ? QStringLiteral(", but deno was not put in place") : QString();
        return QStringLiteral("yt-dlp %1 is in place (%2)%3").arg(current_, native(context_.target), deno);
    }
    if (had_one_)
        return QStringLiteral("the installed yt-dlp was left as it was");
    return QStringLiteral("nothing was installed");
}

// --- EngineUpdate ---------------------------------------------------------------------------------
QString default_update_folder()
{
#ifdef Q_OS_WIN
    // %LOCALAPPDATA%, which Pellivant searches too.
    const QString local = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    return QDir::cleanPath(QDir(local).filePath(QStringLiteral("Pellivant/bin")));
#else
    if (::geteuid() == 0)
        return QStringLiteral("/usr/local/bin");
    return QDir::home().filePath(QStringLiteral(".local/bin"));
#endif
}

QString default_release_url()
{
    return QStringLiteral("https://github.com/yt-dlp/yt-dlp/releases/latest/download/");
}

QString release_file_name()
{
    return program_file(QStringLiteral("yt-dlp"));
}

EngineUpdate::EngineUpdate(EngineUpdateOptions options, QObject* parent)
    : QObject(parent), options_(std::move(options))
{
    if (options_.bin_dir.isEmpty())
        options_.bin_dir = default_update_folder();
    options_.bin_dir = QDir::cleanPath(QDir(options_.bin_dir).absolutePath());
    if (options_.release_url.isEmpty())
        options_.release_url = default_release_url();
    if (!options_.release_url.endsWith(u'/'))
        options_.release_url += u'/';
}

EngineUpdate::~EngineUpdate() = default;

QString EngineUpdate::target() const
{
    return QDir(options_.bin_dir).filePath(release_file_name());
}

void EngineUpdate::stop(const QString& why)
{
    stop_saying(QStringLiteral("Stopped by ") + why);
}

void EngineUpdate::stop_saying(const QString& sentence_start)
{
    {
        QMutexLocker lock(&stop_mutex_);
        if (stop_requested_.loadAcquire() == 0)
            stop_reason_ = sentence_start;
    }
    stop_requested_.storeRelease(1);
}

void EngineUpdate::stop_by_signal(int signal_number)
{
    stop_signal_.testAndSetOrdered(0, signal_number);
    stop_requested_.storeRelease(1);
}

QString EngineUpdate::stop_sentence() const
{
    switch (stop_signal_.loadAcquire()) {
    case 0:
        break;
#ifdef SIGHUP
    case SIGHUP:
        return QStringLiteral("Stopped by SIGHUP (the terminal closed)");
#else
    case 1: // how the command counts a closed console
        return QStringLiteral("Stopped by closing the console");
#endif
    case SIGINT:
        return QStringLiteral("Stopped by Ctrl-C");
    case SIGTERM:
        return QStringLiteral("Stopped by SIGTERM");
    default:
        return QStringLiteral("Stopped by signal %1").arg(stop_signal_.loadAcquire());
    }
    QMutexLocker lock(&stop_mutex_);
    return stop_reason_;
}

int EngineUpdate::run()
{
    failure_.clear();
    current_.clear();
    use_system_network_settings();
    Run run(*this, options_);
    return run.go();
}
