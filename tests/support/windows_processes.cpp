/*
 * Finds the processes below a given one by following parent ids through a single snapshot of the
 * process table, and keeps handles to chosen processes so that a later call can ask whether they
 * have ended. The list and the tree show one moment, while running() asks the system again through
 * the held handles.
 */
#include "windows_processes.h"

#include <QHash>
#include <utility>
#include <windows.h>
// After windows.h, whose types it uses.
#include <tlhelp32.h>

QList<WindowsProcess> windows_processes()
{
    QList<WindowsProcess> processes;
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE)
        return processes;
    PROCESSENTRY32W entry{};
    // Process32FirstW fails unless the structure's size is filled in first.
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry)) {
        processes.append({qint64(entry.th32ProcessID), qint64(entry.th32ParentProcessID),
                          QString::fromWCharArray(entry.szExeFile)});
    }
    CloseHandle(snapshot);
    return processes;
}

QList<WindowsProcess> descendants_of(qint64 pid)
{
    const QList<WindowsProcess> all = windows_processes();
    QList<WindowsProcess> found;
    QList<qint64> parents{pid};
    while (!parents.isEmpty()) {
        const qint64 parent = parents.takeFirst();
        // Goes level by level: with 11 started by 10 and 12 by 11, asking for 10 finds 11, queues
        // it as a parent and then finds 12.
        for (const WindowsProcess& process : all) {
            // A process id of 0 or one's own is never a child (the idle process lists itself as its parent).
            if (process.parent == parent && process.pid != parent && process.pid != 0) {
                found.append(process);
                parents.append(process.pid);
            }
        }
    }
    return found;
}

struct HeldProcesses::Held {
    QHash<qint64, HANDLE> handles;
};

HeldProcesses::HeldProcesses() : held_(std::make_unique<Held>()) {}

HeldProcesses::~HeldProcesses()
{
    for (HANDLE handle : std::as_const(held_->handles))
        CloseHandle(handle);
}

bool HeldProcesses::hold(qint64 pid)
{
    if (held_->handles.contains(pid))
        return true;
    HANDLE handle = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, DWORD(pid));
    if (!handle)
        return false;
    // A process that has ended can still be opened while another handle to it exists, so a wait of
    // zero asks whether it has finished already.
    if (WaitForSingleObject(handle, 0) == WAIT_OBJECT_0) {
        CloseHandle(handle);
        return false;
    }
    held_->handles.insert(pid, handle);
    return true;
}

qsizetype HeldProcesses::size() const
{
    return held_->handles.size();
}

QList<qint64> HeldProcesses::running() const
{
    QList<qint64> alive;
    for (auto it = held_->handles.cbegin(); it != held_->handles.cend(); ++it) {
        if (WaitForSingleObject(it.value(), 0) == WAIT_TIMEOUT)
            alive.append(it.key());
    }
    return alive;
}
