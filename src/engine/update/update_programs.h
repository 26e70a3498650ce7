#pragma once

#include "engine/update/update_step.h"

#include <QString>
#include <QStringList>
#include <QVersionNumber>
#include <chrono>
#include <functional>
#include <optional>

// The programs an update runs: yt-dlp for its version, Python, npm and deno.

struct ProgramResult {
    std::optional<int> code; // empty when it did not run to its end
    QString output;
    QString errors;
    bool timed_out = false;
    QString start_error; // why it could not be started
    QString ended;       // "exit code 1", "signal 9"

    bool ok() const { return code == 0; }
    QString first_line() const { return output.trimmed().section(u'\n', 0, 0).trimmed(); }
};

// Runs program to its end, or until timeout; stop() ends it at once (UpdateStopped). heartbeat, when
// given, hears each whole second the program runs.
ProgramResult run_program(const UpdateContext& context, const QString& program, const QStringList& arguments,
                          std::chrono::milliseconds timeout, const QString& working_folder = {},
                          const std::function<void(qint64 seconds)>& heartbeat = {});
// "program --version", within the update's time for a run.
ProgramResult ask_version(const UpdateContext& context, const QString& program);
// Why "program --version" gave no answer, as a clause.
QString describe_failed_run(const UpdateContext& context, const ProgramResult& result,
                            const QString& program_name);

// The usual name of a program on this system: "deno" is "deno.exe" on Windows.
QString program_file(const QString& name);
QString find_program(const QString& name);
// The folders of PATH, cleaned.
QStringList path_folders();
// A path as this system writes it.
QString native(const QString& path);

// 2025.04.30, or a nightly's 2025.04.30.232839
bool is_yt_dlp_version(const QString& text);
// The numbers in a version, in order, for comparing.
QVersionNumber version_of(const QString& text);
