#include "engine/update/deno_install.h"

#ifndef Q_OS_WIN

#include "engine/readable_text.h"
#include "engine/update/javascript_runtime.h"
#include "engine/update/temporary_release.h"
#include "engine/update/update_programs.h"

#include <QCoreApplication>
#include <QDir>
#include <QRegularExpression>
#include <cerrno>
#include <cstring>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

QString installed_deno(const QString& prefix)
{
    return QDir(prefix).filePath(QStringLiteral("node_modules/.bin/deno"));
}

// The user's or the system's own place, not one derived from --bin-dir: a folder beside an arbitrary
// bin folder may be anything.
QString deno_prefix(const EngineUpdateOptions& options)
{
    if (!options.deno_prefix.isEmpty())
        return options.deno_prefix;
    if (::geteuid() == 0)
        return QStringLiteral("/usr/local/share/pellivant-deno");
    return QDir::home().filePath(QStringLiteral(".local/share/pellivant-deno"));
}

QString npm_reason(const ProgramResult& result)
{
    QStringList messages;
    QString code;
    static const QRegularExpression error_line(QStringLiteral("^npm (?:ERR!|error)\\s+(.*)$"));
    static const QRegularExpression detail(
        QStringLiteral("^(syscall|errno|path|dest|A complete log|Log files were not written)\\b"));
    for (const QString& line : result.errors.split(u'\n')) {
        const QRegularExpressionMatch match = error_line.match(line.trimmed());
        const QString text = match.hasMatch() ? match.captured(1).trimmed() : QString();
        if (text.isEmpty())
            continue;
        if (text.startsWith(QStringLiteral("code "))) {
            if (code.isEmpty())
                code = text.mid(5).trimmed();
        } else if (!detail.match(text).hasMatch()) {
            messages.append(text);
        }
    }
    QString reason = messages.value(0);
    if (reason.isEmpty()) {
        const QStringList lines = (result.errors + result.output).split(u'\n', Qt::SkipEmptyParts);
        reason = lines.isEmpty() ? result.ended : lines.last();
    }
    if (!code.isEmpty() && !reason.contains(code))
        reason += QStringLiteral(" (%1)").arg(code);
    return quoted(reason, 200);
}

QString npm_failure(const ProgramResult& result, const QString& what, std::chrono::milliseconds timeout)
{
    if (!result.start_error.isEmpty())
        return QStringLiteral("npm could not be started to %1 (%2)").arg(what, result.start_error);
    if (result.timed_out)
        return QStringLiteral("npm did not %1 within %2").arg(what, duration_text(timeout));
    return QStringLiteral("npm could not %1: %2").arg(what, npm_reason(result));
}

// A new link under a temporary name, then one rename over the old link.
void link_deno(const UpdateContext& context, const QString& link, const QString& installed)
{
    const QString temporary =
        QDir(context.bin_dir)
            .filePath(
                QStringLiteral("%1deno-%2").arg(temporary_prefix).arg(QCoreApplication::applicationPid()));
    const QByteArray temporary_name = QFile::encodeName(temporary);
    ::unlink(temporary_name.constData());
    const bool linked =
        ::symlink(QFile::encodeName(installed).constData(), temporary_name.constData()) == 0 &&
        ::rename(temporary_name.constData(), QFile::encodeName(link).constData()) == 0;
    const QString reason = QString::fromLocal8Bit(std::strerror(errno));
    ::unlink(temporary_name.constData());
    if (!linked)
        throw RuntimeFailure{QStringLiteral("cannot link %1 to %2 (%3)").arg(link, installed, reason)};
}

} // namespace

QVersionNumber install_deno(const UpdateContext& context, const QString& link, const QVersionNumber& minimum)
{
    const EngineUpdateOptions& options = context.options;
    const QString npm = find_program(QStringLiteral("npm"));
    if (npm.isEmpty()) {
        throw RuntimeFailure{
            QStringLiteral("no deno %1 or newer runs, and npm is not there to install one (install "
                           "npm with \"apt install npm\" and run this again, or put deno from "
                           "https://deno.com on PATH)")
                .arg(minimum.toString())};
    }
    const QString package = QStringLiteral("deno@^%1").arg(minimum.toString());
    const QString prefix = deno_prefix(options);
    if (!QDir().mkpath(prefix))
        throw RuntimeFailure{QStringLiteral("cannot make %1 for deno").arg(prefix)};
    // npm reads its global configuration (certificates, proxy, registry) from PREFIX/etc/npmrc unless its
    // own built-in configuration pins it, as Debian's does: asked without --prefix, npm tells where its
    // configuration is, and the install is given that place explicitly.
    const std::chrono::milliseconds ask_timeout =
        std::min<std::chrono::milliseconds>(options.npm_timeout, 120s);
    const ProgramResult asked = run_program(
        context, npm, {QStringLiteral("config"), QStringLiteral("get"), QStringLiteral("globalconfig")},
        ask_timeout, prefix);
    if (!asked.ok())
        throw RuntimeFailure{
            npm_failure(asked, QStringLiteral("tell where its configuration is"), ask_timeout)};
    const QString global_config = asked.first_line();
    context.step(
        QStringLiteral(
            "JavaScript runtime: installing %1 with npm into %2, linked as %3 (npm configuration: %4; up "
            "to %5)")
            .arg(package, prefix, link, global_config.isEmpty() ? QStringLiteral("none") : global_config,
                 duration_text(options.npm_timeout)));
    QStringList arguments{QStringLiteral("install"),
                          QStringLiteral("--prefix"),
                          prefix,
                          QStringLiteral("--no-audit"),
                          QStringLiteral("--no-fund"),
                          QStringLiteral("--no-update-notifier"),
                          package};
    if (!global_config.isEmpty()) {
        arguments.insert(1, QStringLiteral("--globalconfig"));
        arguments.insert(2, global_config);
    }
    const ProgramResult result =
        run_program(context, npm, arguments, options.npm_timeout, prefix, [&context](qint64 seconds) {
            emit context.update.progress(QStringLiteral("  npm is installing deno: %1 s").arg(seconds),
                                         seconds, -1);
        });
    if (!result.ok())
        throw RuntimeFailure{npm_failure(result, QStringLiteral("install ") + package, options.npm_timeout)};
    const QString installed = installed_deno(prefix);
    const auto [version, why] = deno_version(context, installed);
    if (version.isNull())
        throw RuntimeFailure{QStringLiteral("the deno that npm installed at %1 %2").arg(installed, why)};
    if (version < minimum) {
        throw RuntimeFailure{QStringLiteral("npm installed deno %1, older than the %2 that yt-dlp needs")
                                 .arg(version.toString(), minimum.toString())};
    }
    link_deno(context, link, installed);
    return version;
}

#endif
