#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QTest>

// Writes content to path, making the folders it needs; with executable, its owner may run it. Whether
// all of that worked.
inline bool write_file(const QString& path, const QByteArray& content, bool executable = false)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(content) != content.size())
        return false;
    file.close();
    return !executable || file.setPermissions(file.permissions() | QFileDevice::ExeOwner);
}

// A program (a script) at path that its owner may run; the running test fails where it cannot be
// written.
inline void write_program(const QString& path, const QByteArray& script)
{
    QVERIFY2(write_file(path, script, true), qPrintable(path));
}
