#pragma once

#include <QMutex>
#include <QStringList>

// Collects the program's console lines for the life of the object.
class ConsoleCapture {
public:
    ConsoleCapture();
    ~ConsoleCapture();
    QStringList lines() const;

private:
    mutable QMutex mutex_;
    QStringList lines_;
};
