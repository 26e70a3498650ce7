#pragma once

#include <QMutex>
#include <QString>
#include <functional>
#include <vector>

// An observable text attached to widgets: the widgets write it when the user types or picks, and
// setting it updates the widgets. get() may be called from any thread; set() only on the UI thread.
class BoundText {
public:
    explicit BoundText(QString initial = {}) : value_(std::move(initial)) {}
    BoundText(const BoundText&) = delete;
    BoundText& operator=(const BoundText&) = delete;

    QString get() const
    {
        QMutexLocker lock(&mutex_);
        return value_;
    }

    void set(const QString& value)
    {
        {
            QMutexLocker lock(&mutex_);
            if (value_ == value)
                return;
            value_ = value;
        }
        for (const auto& listener : listeners_)
            listener(value);
    }

    // Called on every change; widgets use it to follow the value.
    void on_change(std::function<void(const QString&)> listener)
    {
        listeners_.push_back(std::move(listener));
    }

private:
    mutable QMutex mutex_;
    QString value_;
    std::vector<std::function<void(const QString&)>> listeners_;
};
