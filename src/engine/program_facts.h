#pragma once

#include <QString>
#include <QStringList>
#include <functional>

// What the program learns by running a yt-dlp or a JavaScript runtime, and remembers while the file stays
// the same.

// The standard output of `program arguments`; empty when it does not run to a normal exit with code 0
// within 30 seconds.
QString program_output(const QString& program, const QStringList& arguments);

// The file as it stands: its absolute path, size and time of change. Replacing the file, as an update
// does, changes it.
QString file_identity(const QString& path);

// The answer to a question (named by topic) about a program file, asked once for the program's run while
// the file stays the same. Safe from any thread; the question is asked outside any lock, so a slow
// program holds up no question about another one.
QString remembered_answer(const QString& topic, const QString& program, const std::function<QString()>& ask);
