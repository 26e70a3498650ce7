#pragma once

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QString>

// Sets environment variables for one test and puts the old values back when it goes (or on restore()).
class EnvironmentOverride {
public:
    EnvironmentOverride() = default;
    EnvironmentOverride(const EnvironmentOverride&) = delete;
    EnvironmentOverride& operator=(const EnvironmentOverride&) = delete;
    ~EnvironmentOverride() { restore(); }

    void set(const char* name, const QByteArray& value)
    {
        remember(name);
        qputenv(name, value);
    }
    // A path or other text, in the file system's encoding.
    void set(const char* name, const QString& value) { set(name, QFile::encodeName(value)); }
    void unset(const char* name)
    {
        remember(name);
        qunsetenv(name);
    }

    void restore()
    {
        // Newest first, so that a variable set twice gets its first value back.
        while (!saved_.isEmpty()) {
            const Saved saved = saved_.takeLast();
            if (saved.was_set)
                qputenv(saved.name, saved.value);
            else
                qunsetenv(saved.name);
        }
    }

private:
    struct Saved {
        const char* name;
        QByteArray value;
        bool was_set;
    };
    void remember(const char* name) { saved_.append({name, qgetenv(name), qEnvironmentVariableIsSet(name)}); }

    QList<Saved> saved_;
};
