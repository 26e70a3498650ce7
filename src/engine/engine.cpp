#include "engine/engine.h"

#include "engine/engine_arguments.h"
#include "engine/engine_host.h"
#include "engine/js_runtime.h"
#include "engine/listing_call.h"

#include <QThread>

std::unique_ptr<MediaEngine> make_media_engine(EngineForm form, const QString& yt_dlp_program,
                                               const QString& helper_script)
{
    // Finding the interpreter runs yt-dlp's launcher: only where the warm helper may serve.
    const bool helper_may_serve = form == EngineForm::Automatic || form == EngineForm::LongLived;
    QString interpreter = helper_may_serve ? library_interpreter(yt_dlp_program, helper_script) : QString();
    return std::make_unique<EngineChooser>(form, yt_dlp_program, std::move(interpreter), helper_script);
}

namespace {

Listing list_signed_in(const QString& url, const QString& yt_dlp_program, const QString& helper_script,
                       const QStringList& sign_in_arguments)
{
    const QStringList arguments =
        listing_arguments(url, js_runtime_arguments(yt_dlp_program) + sign_in_arguments);
    if (const QString interpreter = library_interpreter(yt_dlp_program, helper_script);
        !interpreter.isEmpty()) {
        if (std::optional<Listing> listing =
                list_through_helper(arguments, yt_dlp_program, interpreter, helper_script))
            return *listing;
    }
    return list_through_process(arguments, yt_dlp_program);
}

} // namespace

Listing list_link(const QString& url, const QString& yt_dlp_program, const QString& helper_script,
                  const SignIn& sign_in)
{
    if (url.trimmed().isEmpty())
        return Failure(QStringLiteral("the link is empty"));
    if (yt_dlp_program.isEmpty())
        return Failure(missing_yt_dlp_description());
    // The listing's own cookies copy, removed once it is done.
    const Result<SignInOptions> sign_in_for_listing = sign_in_options(sign_in);
    if (!sign_in_for_listing)
        return Failure(sign_in_for_listing.error());
    const Listing listing =
        list_signed_in(url, yt_dlp_program, helper_script, sign_in_for_listing->arguments);
    if (!listing)
        return Failure(without_cookie_values(listing.error(), sign_in));
    return listing;
}

void warm_up_engine(const QString& helper_script, const std::function<void(const QString& notice)>& on_notice)
{
    // A thread of its own: asking each yt-dlp candidate its version takes a while, and nothing waits
    // for this work; a download or listing that comes first does the same work, or waits for its answers.
    QThread* thread = QThread::create([helper_script, on_notice] {
        const QString program = find_yt_dlp(on_notice);
        if (program.isEmpty())
            return;
        if (const QString interpreter = library_interpreter(program, helper_script); !interpreter.isEmpty()) {
            // Its hello also tells whether yt-dlp takes --js-runtimes, faster than --help can.
            EngineHost::shared(program, interpreter, helper_script)->start();
            return;
        }
        js_runtime_arguments(program);
    });
    QObject::connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    thread->start();
}

void end_engines()
{
    EngineHost::end_all();
    kill_all_engine_processes();
}

void reopen_engines()
{
    EngineHost::reopen();
}
