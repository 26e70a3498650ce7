#include "engine/js_runtime.h"

#include "engine/engine_locator.h"
#include "engine/program_facts.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <functional>

namespace {

// The oldest node that yt-dlp accepts as a runtime; Debian 12's own nodejs is 18.
constexpr int oldest_node_major = 22;

bool node_is_new_enough(const QString& node)
{
    const Result<QString> new_enough =
        remembered_answer(QStringLiteral("node version"), node, [&node]() -> Result<QString> {
            // "v22.12.0"
            static const QRegularExpression form(QStringLiteral("^v(\\d+)\\."));
            const Result<QString> output = program_output(node, {QStringLiteral("--version")});
            if (!output)
                return output;
            const QRegularExpressionMatch match = form.match(*output);
            return match.hasMatch() && match.captured(1).toInt() >= oldest_node_major ? QStringLiteral("yes")
                                                                                      : QString();
        });
    return new_enough && !new_enough->isEmpty();
}

QString find_runtime(const QString& name, const QStringList& folders,
                     const std::function<bool(const QString&)>& usable)
{
    for (const QString& folder : folders) {
        if (const QString found = find_program_in(name, {folder}); !found.isEmpty() && usable(found))
            return found;
    }
    return {};
}

} // namespace

QStringList js_runtime_arguments(const QString& yt_dlp_program)
{
    const QString program_dir =
        QCoreApplication::instance() ? QCoreApplication::applicationDirPath() : QString();
    return js_runtime_arguments(yt_dlp_program, program_dir, qEnvironmentVariable("PATH"));
}

namespace {

QString js_runtimes_topic()
{
    return QStringLiteral("--js-runtimes");
}

} // namespace

void remember_js_runtimes_answer(const QString& yt_dlp_program, bool accepts)
{
    remember_answer(js_runtimes_topic(), yt_dlp_program, accepts ? QStringLiteral("yes") : QString());
}

bool accepts_js_runtimes(const QString& yt_dlp_program)
{
    const Result<QString> accepts =
        remembered_answer(js_runtimes_topic(), yt_dlp_program, [&yt_dlp_program]() -> Result<QString> {
            // Read from --help rather than judged by the version: a nightly or a fork may take the option
            // whatever its number says, and handing it to a yt-dlp without it fails every download. A
            // slow start (a one-file yt-dlp.exe under an antivirus's scan) is waited for as long as
            // --version is; the answer is kept for as long as the file stays the same, and a batch that
            // comes while the warm-up still asks waits for that answer rather than ask again.
            // An option line of --help, not a mention in another option's text or --no-js-runtimes.
            static const QRegularExpression option(QStringLiteral("^\\s+--js-runtimes\\b"),
                                                   QRegularExpression::MultilineOption);
            const Result<QString> help =
                program_output(yt_dlp_program, {QStringLiteral("--ignore-config"), QStringLiteral("--help")});
            if (!help)
                return help;
            return option.match(*help).hasMatch() ? QStringLiteral("yes") : QString();
        });
    return accepts && !accepts->isEmpty();
}

QStringList js_runtime_arguments(const QString& yt_dlp_program, const QString& program_dir,
                                 const QString& search_path)
{
    if (yt_dlp_program.isEmpty() || !accepts_js_runtimes(yt_dlp_program))
        return {};
    // pellivant-update-engine puts deno beside the yt-dlp it installs, a folder that need not be on PATH.
    QStringList folders;
    if (!program_dir.isEmpty())
        folders.append(program_dir);
    folders.append(QFileInfo(yt_dlp_program).absolutePath());
    folders += search_path.split(QDir::listSeparator(), Qt::SkipEmptyParts);

    // deno is yt-dlp's own first choice and runs the challenge code without file or network access.
    if (const QString deno =
            find_runtime(QStringLiteral("deno"), folders, [](const QString&) { return true; });
        !deno.isEmpty())
        return {QStringLiteral("--js-runtimes"), QStringLiteral("deno:") + deno};
    if (const QString node = find_runtime(QStringLiteral("node"), folders, node_is_new_enough);
        !node.isEmpty())
        return {QStringLiteral("--js-runtimes"), QStringLiteral("node:") + node};
    return {};
}
