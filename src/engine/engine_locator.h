#pragma once

#include <QString>

// The yt-dlp program in program_dir, else on search_path (a list in PATH's format); empty when it is
// in neither. An empty search_path searches nowhere.
QString find_yt_dlp(const QString& program_dir, const QString& search_path);

// What a user reads when yt-dlp is missing: what is missing and how to get it.
QString missing_yt_dlp_description();

// The interpreter that runs a yt-dlp launcher script and can therefore import its yt_dlp module
// ("#!/usr/bin/python3", or "#!/usr/bin/env python3" resolved on search_path); empty for a launcher
// that is not a Python script, such as a compiled program.
QString launcher_interpreter(const QString& launcher, const QString& search_path);
