#include "engine/engine_locator.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

namespace {

void write_file(const QString& path, const QByteArray& content, bool executable)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(content);
    file.close();
    if (executable)
        file.setPermissions(file.permissions() | QFileDevice::ExeOwner);
}

} // namespace

// Where the program finds yt-dlp, and which interpreter can load it as a library.
class EngineLocatorTest : public QObject {
    Q_OBJECT

private slots:
    void init();
    void finds_yt_dlp_data();
    void finds_yt_dlp();
    void finds_the_launchers_interpreter_data();
    void finds_the_launchers_interpreter();

private:
    std::unique_ptr<QTemporaryDir> root_;
};

void EngineLocatorTest::init()
{
    root_ = std::make_unique<QTemporaryDir>();
    QVERIFY(root_->isValid());
}

void EngineLocatorTest::finds_yt_dlp_data()
{
    // Files to make ("*" marks an executable one), the search path, and the expected find.
    QTest::addColumn<QStringList>("files");
    QTest::addColumn<QString>("search_path");
    QTest::addColumn<QString>("expected");
    const QStringList both{QStringLiteral("program/yt-dlp*"), QStringLiteral("bin/yt-dlp*")};
    QTest::newRow("beside the program first")
        << both << QStringLiteral("bin") << QStringLiteral("program/yt-dlp");
    QTest::newRow("on the path") << QStringList{QStringLiteral("bin/yt-dlp*")} << QStringLiteral("empty:bin")
                                 << QStringLiteral("bin/yt-dlp");
    QTest::newRow("beside but not a program")
        << QStringList{QStringLiteral("program/yt-dlp"), QStringLiteral("bin/yt-dlp*")}
        << QStringLiteral("bin") << QStringLiteral("bin/yt-dlp");
    QTest::newRow("nowhere") << QStringList{QStringLiteral("bin/other*")} << QStringLiteral("bin")
                             << QString();
    QTest::newRow("empty path searches nowhere") << QStringList{} << QString() << QString();
}

void EngineLocatorTest::finds_yt_dlp()
{
    QFETCH(QStringList, files);
    QFETCH(QString, search_path);
    QFETCH(QString, expected);
    const QDir root(root_->path());
    for (QString file : files) {
        const bool executable = file.endsWith(u'*');
        file.remove(u'*');
        write_file(root.filePath(file), "#!/usr/bin/env python3\n", executable);
    }
    QDir().mkpath(root.filePath(QStringLiteral("empty")));
    QStringList folders;
    for (const QString& folder : search_path.split(u':', Qt::SkipEmptyParts))
        folders.append(root.filePath(folder));
    const QString found =
        find_yt_dlp(root.filePath(QStringLiteral("program")), folders.join(QDir::listSeparator()));
    QCOMPARE(found, expected.isEmpty() ? QString() : root.filePath(expected));
}

void EngineLocatorTest::finds_the_launchers_interpreter_data()
{
    // "ROOT" in the launcher stands for the temporary folder, which holds bin/python3 and bin/sh.
    QTest::addColumn<QByteArray>("launcher");
    QTest::addColumn<bool>("on_path");
    QTest::addColumn<QString>("expected");
    const QString python = QStringLiteral("bin/python3");
    QTest::newRow("absolute interpreter")
        << QByteArray("#!ROOT/bin/python3\nimport yt_dlp\n") << false << python;
    QTest::newRow("through env") << QByteArray("#!/usr/bin/env python3\n") << true << python;
    QTest::newRow("env with options and settings")
        << QByteArray("#!/usr/bin/env -S PYTHONUTF8=1 python3 -X utf8\r\n") << true << python;
    QTest::newRow("zip release") << QByteArray("#!/usr/bin/env python3\nPK\x03\x04\x14\x00\x00\x00", 30)
                                 << true << python;
    QTest::newRow("env without a path") << QByteArray("#!/usr/bin/env python3\n") << false << QString();
    QTest::newRow("missing interpreter") << QByteArray("#!ROOT/bin/python9\n") << true << QString();
    QTest::newRow("shell script") << QByteArray("#!ROOT/bin/sh\nexec yt-dlp \"$@\"\n") << true << QString();
    QTest::newRow("compiled program") << QByteArray("\x7f"
                                                    "ELF\x02\x01\x01\x00",
                                                    8)
                                      << true << QString();
    QTest::newRow("empty file") << QByteArray() << true << QString();
}

void EngineLocatorTest::finds_the_launchers_interpreter()
{
    QFETCH(QByteArray, launcher);
    QFETCH(bool, on_path);
    QFETCH(QString, expected);
    const QDir root(root_->path());
    write_file(root.filePath(QStringLiteral("bin/python3")), "#!/usr/bin/env sh\n", true);
    write_file(root.filePath(QStringLiteral("bin/sh")), "", true);
    const QString launcher_path = root.filePath(QStringLiteral("yt-dlp"));
    write_file(launcher_path, launcher.replace("ROOT", QFile::encodeName(root.path())), true);
    const QString interpreter =
        launcher_interpreter(launcher_path, on_path ? root.filePath(QStringLiteral("bin")) : QString());
    QCOMPARE(interpreter, expected.isEmpty() ? QString() : root.filePath(expected));
}

QTEST_GUILESS_MAIN(EngineLocatorTest)
#include "test_engine_locator.moc"
