#pragma once

#include "engine/result.h"

#include <QLocalServer>
#include <QLocalSocket>
#include <QString>
#include <functional>
#include <map>
#include <memory>
#include <vector>

// The turns of a one-process run. Before each download yt-dlp runs the turn program (pellivant-turn)
// through its shell; the program connects to this server, a local socket (Linux) or named pipe
// (Windows) that only this user may open, says its lane and video number, and waits. give() lets the
// lane's program go, and yt-dlp with it. Nothing depends on the handles the shell hands the program.
// Blocking; use it from the thread that opened it.
class TurnServer {
public:
    // A server under a fresh random name.
    static Result<std::unique_ptr<TurnServer>> open();
    ~TurnServer();
    TurnServer(const TurnServer&) = delete;
    TurnServer& operator=(const TurnServer&) = delete;

    // The --exec command (without "before_dl:") that waits for lane's turn; empty when the turn program
    // is missing or its path cannot be written in a shell command here.
    QString command(int lane) const;

    // Lets lane's waiting turn program go, once it has connected; go_on is asked at least every wake
    // interval meanwhile. Fails when go_on says no, or when no program of the lane connects in time.
    Result<void> give(int lane, const std::function<bool()>& go_on);

private:
    TurnServer() = default;
    // Takes the connections that came and reads the lanes of those that have said theirs.
    void take_connections(int wait_ms);

    QLocalServer server_;
    std::vector<std::unique_ptr<QLocalSocket>> unnamed_;
    std::map<int, std::unique_ptr<QLocalSocket>> waiting_;
};

// The turn program beside this program; empty when it is not there.
QString turn_program();
