#pragma once

// Windows only: the processes a test started, seen from outside, for the checks that nothing outlives
// its engine or the program.
#include <QList>
#include <QString>
#include <memory>

struct WindowsProcess {
    qint64 pid = 0;
    qint64 parent = 0;
    QString name; // the executable's file name, such as "ffmpeg.exe"
};

// Every process running now.
QList<WindowsProcess> windows_processes();

// The processes below pid: its children, their children and so on, as they are now.
QList<WindowsProcess> descendants_of(qint64 pid);

// Holds processes open so that they can be checked later, even when their ids are reused meanwhile.
class HeldProcesses {
public:
    HeldProcesses();
    ~HeldProcesses();
    HeldProcesses(const HeldProcesses&) = delete;
    HeldProcesses& operator=(const HeldProcesses&) = delete;

    // False when the process is gone already (or cannot be opened).
    bool hold(qint64 pid);
    qsizetype size() const;
    // The ones among them still running.
    QList<qint64> running() const;

private:
    struct Held;
    std::unique_ptr<Held> held_;
};
