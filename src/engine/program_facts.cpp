/*
 * Asks programs questions by running them under a time limit, and remembers the answers for the
 * life of this process. Answers are kept by topic and program file, so a replaced file is asked
 * anew. Threads with the same question share one run, and a failed answer is asked again next
 * time.
 */
#include "engine/program_facts.h"

#include "engine/engine_process.h"

#include <QDateTime>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QFuture>
#include <QHash>
#include <QMutex>
#include <QPromise>
#include <atomic>

namespace {

std::atomic<qint64> probe_limit_ms{default_probe_time_limit.count()};

struct Answers {
    QMutex mutex;
    // Finished futures hold answers; running ones are questions being asked.
    QHash<QString, QFuture<Result<QString>>> by_question;
};

Answers& answers()
{
    static Answers instance;
    return instance;
}

QString question_key(const QString& topic, const QString& program)
{
    return topic + u'|' + file_identity(program);
}

} // namespace

std::chrono::milliseconds probe_time_limit()
{
    return std::chrono::milliseconds(probe_limit_ms.load());
}

void set_probe_time_limit(std::chrono::milliseconds limit)
{
    probe_limit_ms = limit.count();
}

Result<QString> program_output(const QString& program, const QStringList& arguments)
{
    // One deadline covers the start and all the reading, so a program that keeps printing cannot
    // extend it.
    const QDeadlineTimer deadline(probe_time_limit());
    EngineProcess process;
    if (const Result<void> started = process.start(program, arguments, QDir::tempPath()); !started)
        return Failure(started.error());
    QByteArray output;
    for (bool more = true; more;) {
        if (deadline.hasExpired()) {
            process.kill_group();
            return Failure(QStringLiteral("it did not answer within %1 seconds")
                               .arg(double(probe_time_limit().count()) / 1000.0));
        }
        // Waits a second at most, or less near the end: with 300 ms left it waits 300 ms, then the
        // loop checks the deadline.
        more = process.wait_for_output(int(qMin<qint64>(deadline.remainingTime(), 1000)));
        for (const QByteArray& line : process.take_lines())
            output += line + '\n';
    }
    process.kill_group();
    if (!process.succeeded())
        return Failure(QStringLiteral("it stopped with %1").arg(process.exit_description()));
    return QString::fromUtf8(output);
}

// A file changed in place counts as the same one only if both its size and its modification time
// stay as they were.
QString file_identity(const QString& path)
{
    const QFileInfo info(path);
    return QStringLiteral("%1|%2|%3")
        .arg(info.absoluteFilePath())
        .arg(info.size())
        .arg(info.lastModified().toMSecsSinceEpoch());
}

Result<QString> remembered_answer(const QString& topic, const QString& program,
                                  const std::function<Result<QString>()>& ask)
{
    Answers& known = answers();
    const QString key = question_key(topic, program);
    QPromise<Result<QString>> promise;
    {
        QMutexLocker lock(&known.mutex);
        const auto found = known.by_question.constFind(key);
        // A running question or a success is shared; a finished failure falls through and is
        // replaced below.
        if (found != known.by_question.cend() && (!found->isFinished() || found->result())) {
            const QFuture<Result<QString>> answer = *found;
            // Waiting with the mutex held would block every other question too, so a copy of the
            // future is waited on instead.
            lock.unlock();
            return answer.result(); // waits while another thread asks
        }
        promise.start();
        // Inserted under the same lock as the lookup, so a second thread finds this question
        // running. ask then runs unlocked and must not put the same question itself, or it would
        // wait for its own answer.
        known.by_question.insert(key, promise.future());
    }
    Result<QString> answer = ask();
    promise.addResult(answer);
    promise.finish();
    return answer;
}

// Does not wait: a question still running gives nothing, as a failed one does.
std::optional<QString> known_answer(const QString& topic, const QString& program)
{
    Answers& known = answers();
    QMutexLocker lock(&known.mutex);
    const auto found = known.by_question.constFind(question_key(topic, program));
    if (found == known.by_question.cend() || !found->isFinished() || !found->result())
        return std::nullopt;
    return *found->result();
}

void remember_answer(const QString& topic, const QString& program, const QString& answer)
{
    QPromise<Result<QString>> promise;
    promise.start();
    promise.addResult(Result<QString>(answer));
    promise.finish();
    Answers& known = answers();
    QMutexLocker lock(&known.mutex);
    // Replaces any earlier entry; threads already waiting on that one still get its own answer.
    known.by_question.insert(question_key(topic, program), promise.future());
}
