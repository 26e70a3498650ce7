#pragma once

#include "engine/result.h"

#include <QJsonObject>
#include <QString>
#include <memory>

class EngineHostIo;

// The long-lived engine helper, one process shared by every thread that needs yt-dlp while the
// program runs (the batch, the listings, the look-ahead), so that yt-dlp is loaded once and stays
// warm. Requests carry ids; an input/output thread writes them and hands each answer to the call
// that waits for it, so that callers on different threads never wait for each other.
class EngineHost {
public:
    // The host for this launcher and helper script, made and kept for the program's run; the host of
    // an earlier launcher ends once nobody uses it.
    static std::shared_ptr<EngineHost> shared(const QString& launcher, const QString& interpreter,
                                              const QString& helper_script);
    // Ends every host's helper; the program calls it on its way out, tests between cases.
    static void end_all();

    EngineHost(QString launcher, QString interpreter, QString helper_script);
    ~EngineHost();
    EngineHost(const EngineHost&) = delete;
    EngineHost& operator=(const EngineHost&) = delete;

    // Blocks until the helper has started and loaded yt-dlp, starting it when it is not running.
    // When it cannot, unavailable() is set if yt-dlp cannot be loaded as a library at all (for good),
    // and the failure says what went wrong this time.
    Result<void> ready();
    QString unavailable() const;
    // The yt-dlp version the helper loaded.
    QString version() const;

    // One request and the answers to it.
    class Call {
    public:
        virtual ~Call() = default;
        // The next answer ("progress", "line", and last "done"), or how the helper stopped before the
        // call was done.
        virtual Result<QJsonObject> next() = 0;
    };
    // Sends the request (its "id" is set here). Call ready() first.
    std::shared_ptr<Call> send(QJsonObject request);

private:
    std::unique_ptr<EngineHostIo> io_;
};
