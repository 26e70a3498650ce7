#pragma once

#include "engine/result.h"

#include <QString>
#include <QStringList>
#include <chrono>
#include <functional>
#include <optional>

// What the program learns by running a yt-dlp or a JavaScript runtime, and remembers while the file stays
// the same.

// How long a program may take to answer a question such as --version before it is given up. A busy
// machine needs a few seconds for a yt-dlp release, and the official yt-dlp.exe unpacks a Python of its
// own at every start, which an antivirus that scans a first start can stretch to many seconds more. A
// slow answer only delays the first batch of a run (the answers are remembered, and the program asks
// at start, before any batch waits for them), whereas a yt-dlp given up on is one the user put there
// and cannot use; a program that has not answered in a minute is not going to.
constexpr std::chrono::milliseconds default_probe_time_limit{60 * 1000};
std::chrono::milliseconds probe_time_limit();
// Tests make it short.
void set_probe_time_limit(std::chrono::milliseconds limit);

// The standard output of `program arguments`, run as an engine process (ended with everything it
// started), or why there is none: it could not start, did not end normally with code 0, or did not end
// within probe_time_limit().
Result<QString> program_output(const QString& program, const QStringList& arguments);

// The file as it stands: its absolute path, size and time of change. Replacing the file, as an update
// does, changes it.
QString file_identity(const QString& path);

// The answer to a question (named by topic) about a program file, asked once for the program's run while
// the file stays the same. A question that failed is asked again next time. Safe from any thread: a
// caller that comes while the question is being asked waits for that answer instead of asking again,
// and a slow program holds up no question about another one.
Result<QString> remembered_answer(const QString& topic, const QString& program,
                                  const std::function<Result<QString>()>& ask);
// The answer already known, without asking.
std::optional<QString> known_answer(const QString& topic, const QString& program);
// Records an answer learnt elsewhere, as by a probe run from an event loop.
void remember_answer(const QString& topic, const QString& program, const QString& answer);
