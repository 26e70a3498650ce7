/*
 * Runs outside programs for an update and turns what they print into results, failure clauses and
 * comparable versions. run_program() collects the output in a loop that also watches for a stop
 * and the timeout, and ask_version() uses it for "--version". describe_failed_run() words the
 * ProgramResult that comes back, and the helpers below deal with program names, paths and version
 * texts.
 */
#include "engine/update/update_programs.h"

#include "engine/engine_process.h"
#include "engine/readable_text.h"

#include <QDir>
#include <QElapsedTimer>
#include <QRegularExpression>
#include <QStandardPaths>

ProgramResult run_program(const UpdateContext& context, const QString& program, const QStringList& arguments,
                          std::chrono::milliseconds timeout, const QString& working_folder,
                          const std::function<void(qint64 seconds)>& heartbeat)
{
    // In a group of its own (a job object on Windows), so that what it starts ends with it: a child
    // holding its output open would otherwise keep this waiting after the timeout.
    EngineProcess process;
    // code stays empty unless the program exits normally, so ok() is false after a failed start, a
    // timeout or a crash.
    ProgramResult result;
    // Windows' own form of the path: CreateProcess finds no file by a name such as "C:/x/y.exe".
    const Result<void> started = process.start(native(program), arguments, working_folder);
    if (!started) {
        result.start_error = started.error();
        return result;
    }
    // A program that reads its input meets the end of it at once, instead of waiting there until
    // the timeout.
    process.process().closeWriteChannel();
    QElapsedTimer clock;
    clock.start();
    qint64 beat = 0;
    QByteArray output;
    // Stop and timeout are looked at between waits, so either takes effect once the current wait
    // returns.
    while (process.wait_for_output(250)) {
        for (const QByteArray& line : process.take_lines())
            output += line + '\n';
        if (context.update.stopped()) {
            process.kill_group();
            throw UpdateStopped{};
        }
        if (clock.elapsed() >= timeout.count()) {
            process.kill_group();
            result.timed_out = true;
            return result;
        }
        // beat is the last second reported, so rounds within one second call heartbeat once: at
        // 1250 ms 1 > 0 reports 1, at 1500 ms 1 > 1 does not.
        if (heartbeat && clock.elapsed() / 1000 > beat) {
            beat = clock.elapsed() / 1000;
            heartbeat(beat);
        }
    }
    // Picks up the lines that came in after the last round's take_lines().
    for (const QByteArray& line : process.take_lines())
        output += line + '\n';
    result.output = QString::fromUtf8(output);
    result.errors = QString::fromUtf8(process.error_output());
    result.ended = process.exit_description();
    if (!process.crashed() && process.process().exitStatus() == QProcess::NormalExit)
        result.code = process.process().exitCode();
    // Children may outlive a program that ended normally; they go here, after its output and exit
    // code were read.
    process.kill_group();
    return result;
}

ProgramResult ask_version(const UpdateContext& context, const QString& program)
{
    return run_program(context, program, {QStringLiteral("--version")}, context.options.run_timeout);
}

QString describe_failed_run(const UpdateContext& context, const ProgramResult& result,
                            const QString& program_name)
{
    // This comes first because a timed-out result has neither start_error nor ended filled in, and
    // the last sentence would have nothing to name.
    if (result.timed_out) {
        return QStringLiteral("did not answer \"%1 --version\" within %2")
            .arg(program_name, duration_text(context.options.run_timeout));
    }
    if (!result.start_error.isEmpty())
        return QStringLiteral("cannot be run (%1)").arg(result.start_error);
    // Error output wins unless it is blank. Trimming first matters: a closing line break would
    // make the last line empty. "Traceback\nImportError: x\n" gives "ImportError: x".
    const QString text = (result.errors.trimmed().isEmpty() ? result.output : result.errors).trimmed();
    const QString last = quoted(text.section(u'\n', -1));
    return QStringLiteral("failed \"%1 --version\" with %2%3")
        .arg(program_name, result.ended, last.isEmpty() ? QString() : QStringLiteral(": ") + last);
}

QString program_file(const QString& name)
{
#ifdef Q_OS_WIN
    return name + QStringLiteral(".exe");
#else
    return name;
#endif
}

QString find_program(const QString& name)
{
    return QStandardPaths::findExecutable(name);
}

QStringList path_folders()
{
    QStringList folders;
    const QString path = qEnvironmentVariable("PATH");
    // Relative entries are resolved against the current folder, and "/usr/bin/../lib/" becomes
    // "/usr/lib", so equal folders compare equal as text.
    for (const QString& folder : path.split(QDir::listSeparator(), Qt::SkipEmptyParts))
        folders.append(QDir::cleanPath(QDir(folder).absolutePath()));
    return folders;
}

QString native(const QString& path)
{
    return QDir::toNativeSeparators(path);
}

bool is_yt_dlp_version(const QString& text)
{
    // Anchored at both ends, so words around a version make it fail: "2025.4.30" matches, "yt-dlp
    // 2025.04.30" does not.
    static const QRegularExpression pattern(QStringLiteral("^\\d{4}\\.\\d{1,2}\\.\\d{1,2}(?:\\.\\d+)?$"));
    return pattern.match(text).hasMatch();
}

QVersionNumber version_of(const QString& text)
{
    // Each run of digits is one number and the text between is skipped: "2025.04.30" gives 2025,
    // 4, 30 and equals "2025.4.30", while a nightly's fourth number makes it greater. Text without
    // digits gives a null version.
    QList<int> numbers;
    static const QRegularExpression number(QStringLiteral("\\d+"));
    for (const QRegularExpressionMatch& match : number.globalMatch(text))
        numbers.append(match.captured().toInt());
    return QVersionNumber(numbers);
}
