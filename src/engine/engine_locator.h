#pragma once

#include "engine/result.h"

#include <QDate>
#include <QString>
#include <QStringList>
#include <QVersionNumber>
#include <functional>

// Every yt-dlp program in the usual places, in this order and each file once: beside the program
// (program_dir), in each folder of search_path (a list in PATH's format; empty searches nowhere), and
// in user_bin_dir, the per-user folder that pip and pipx install into (~/.local/bin).
QStringList yt_dlp_candidates(const QString& program_dir, const QString& search_path,
                              const QString& user_bin_dir = {});

// The newest of the candidates by the version each reports; among equal versions, and among programs
// whose version cannot be read (which rank last), the first one found. A lone candidate is used without
// asking it anything. Several are asked at once and each is waited for up to probe_time_limit(), so a
// newest one that starts slowly still wins; one that does not answer by then is passed over, and
// on_passed_over hears why, but when none answers the first found is still used. Empty when there is
// none. The choice among the same files is made once for the program's run.
QString find_yt_dlp(const QString& program_dir, const QString& search_path, const QString& user_bin_dir = {},
                    const std::function<void(const QString& notice)>& on_passed_over = {});

// The yt-dlp this program runs: the newest found beside the program, on PATH and in ~/.local/bin.
QString find_yt_dlp(const std::function<void(const QString& notice)>& on_passed_over = {});

// The version a yt-dlp program prints for --version, such as "2025.04.30"; empty when it does not run
// or prints no version. Remembered for the program's run for as long as the file stays the same; a
// probe that failed is not remembered.
QString yt_dlp_version(const QString& program);
// The same, or why the program did not tell (a version that is not one is an empty text).
Result<QString> yt_dlp_version_probe(const QString& program);
// The version already learnt, without running the program; empty when none is known yet.
QString known_yt_dlp_version(const QString& program);
// The topic under which the version is remembered (see remembered_answer()).
QString yt_dlp_version_topic();

// The version in a text that is a version and nothing else ("2024.12.13.232801"); null otherwise.
QVersionNumber version_number(const QString& text);

// The release date in a yt-dlp version; invalid when the version holds none.
QDate yt_dlp_release_date(const QString& version);

// What a user reads when yt-dlp is missing: what is missing and how to get it.
QString missing_yt_dlp_description();

// The program named name in the first of folders that has it, as an absolute path; empty when none has.
// Only the folders given are searched, never the process's own PATH.
QString find_program_in(const QString& name, const QStringList& folders);
// The same over a list in PATH's format.
QString find_on_path(const QString& name, const QString& search_path);

// The interpreter that runs a yt-dlp launcher script and can therefore import its yt_dlp module
// ("#!/usr/bin/python3", or "#!/usr/bin/env python3" resolved on search_path); empty for a launcher
// that is not a Python script, such as a compiled program.
QString launcher_interpreter(const QString& launcher, const QString& search_path);

// The interpreter with which the engine helper (helper_script) can load this yt-dlp as a library, found
// through this program's PATH; empty when it cannot.
QString library_interpreter(const QString& yt_dlp_program, const QString& helper_script);
