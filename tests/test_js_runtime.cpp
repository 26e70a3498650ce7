#include "engine/download_request.h"
#include "engine/engine.h"
#include "engine/engine_host.h"
#include "engine/engine_locator.h"
#include "engine/js_runtime.h"
#include "support/backports_yt_dlp.h"
#include "support/engine_helper.h"
#include "support/test_files.h"

#include <QDir>
#include <QFile>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

namespace {

// An option line as yt-dlp's --help prints it from release 2025.11.12 on.
constexpr char offered[] = "    --js-runtimes RUNTIME[:PATH]    Additional JavaScript runtime to enable\n";
// Release 2025.11.12 also has this one, which names the other in its text only.
constexpr char only_mentioned[] =
    "    --no-js-runtimes                Clear JavaScript runtimes to enable, including\n"
    "                                    those given by previous --js-runtimes\n";

// A yt-dlp that prints help_text for --help and records every other call's arguments in record_file,
// one per line, each call followed by a line "--end--".
QByteArray fake_yt_dlp(const QByteArray& help_text, const QString& record_file = QStringLiteral("/dev/null"))
{
    return "#!/bin/sh\n"
           "for argument in \"$@\"; do\n"
           "    if [ \"$argument\" = --help ]; then\n"
           "        echo \"help\" >>\"$0.help-calls\"\n"
           "        printf '%s' '" +
           help_text +
           "'\n"
           "        exit 0\n"
           "    fi\n"
           "done\n"
           "printf '%s\\n' \"$@\" --end-- >>'" +
           QFile::encodeName(record_file) + "'\n";
}

QByteArray fake_runtime(const QByteArray& version)
{
    return "#!/bin/sh\necho '" + version + "'\n";
}

QStringList lines_of(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return {};
    return QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts);
}

} // namespace

// Which JavaScript runtime the program hands to yt-dlp, and to which yt-dlp.
class JsRuntimeTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
#ifdef Q_OS_WIN
        QSKIP("its stand-in programs (yt-dlp, deno, node) are POSIX shell scripts");
#endif
    }
    void init();
    void finds_a_runtime_data();
    void finds_a_runtime();
    void asks_each_yt_dlp_once();
    void real_engines_get_nothing_new_data();
    void real_engines_get_nothing_new();
    void warm_helper_tells_without_help_data()
    {
        real_engines_get_nothing_new_data();
    }
    void warm_helper_tells_without_help();
    void per_call_download_passes_the_runtime();

private:
    std::unique_ptr<QTemporaryDir> root_;
};

void JsRuntimeTest::init()
{
    root_ = std::make_unique<QTemporaryDir>();
    QVERIFY(root_->isValid());
}

void JsRuntimeTest::finds_a_runtime_data()
{
    // yt-dlp's help text; programs to make as "folder/name=version" ("folder/name-" for a file that is
    // not executable); the expected runtime as "name:folder/name", empty for no arguments. The folders:
    // program (Pellivant's own), engine (yt-dlp's), bin1 and bin2 (the search path, in that order).
    QTest::addColumn<QByteArray>("help");
    QTest::addColumn<QStringList>("programs");
    QTest::addColumn<QString>("expected");
    const QString deno = QStringLiteral("deno 2.5.6 (stable, release, x86_64-unknown-linux-gnu)");
    QTest::newRow("deno on the path")
        << QByteArray(offered) << QStringList{QStringLiteral("bin2/deno=") + deno}
        << QStringLiteral("deno:bin2/deno");
    QTest::newRow("beside the program before the path")
        << QByteArray(offered)
        << QStringList{QStringLiteral("bin1/deno=") + deno, QStringLiteral("program/deno=") + deno}
        << QStringLiteral("deno:program/deno");
    QTest::newRow("beside yt-dlp, off the path")
        << QByteArray(offered) << QStringList{QStringLiteral("engine/deno=") + deno}
        << QStringLiteral("deno:engine/deno");
    QTest::newRow("a file that is not a program is passed over")
        << QByteArray(offered)
        << QStringList{QStringLiteral("bin1/deno-"), QStringLiteral("bin2/deno=") + deno}
        << QStringLiteral("deno:bin2/deno");
    QTest::newRow("yt-dlp without the option gets nothing")
        << QByteArray("    --flat-playlist\n") << QStringList{QStringLiteral("bin1/deno=") + deno}
        << QString();
    QTest::newRow("the option only mentioned in another's text")
        << QByteArray(only_mentioned) << QStringList{QStringLiteral("bin1/deno=") + deno} << QString();
    QTest::newRow("no runtime anywhere") << QByteArray(offered) << QStringList{} << QString();
    QTest::newRow("node 22 when there is no deno")
        << QByteArray(offered) << QStringList{QStringLiteral("bin1/node=v22.12.0")}
        << QStringLiteral("node:bin1/node");
    QTest::newRow("Debian 12's node 18 does not qualify")
        << QByteArray(offered) << QStringList{QStringLiteral("bin1/node=v18.19.0")} << QString();
    QTest::newRow("an old node first, a new one later")
        << QByteArray(offered)
        << QStringList{QStringLiteral("program/node=v18.19.0"), QStringLiteral("bin2/node=v23.1.0")}
        << QStringLiteral("node:bin2/node");
    QTest::newRow("deno before node")
        << QByteArray(offered)
        << QStringList{QStringLiteral("program/node=v24.0.0"), QStringLiteral("bin2/deno=") + deno}
        << QStringLiteral("deno:bin2/deno");
}

void JsRuntimeTest::finds_a_runtime()
{
    QFETCH(QByteArray, help);
    QFETCH(QStringList, programs);
    QFETCH(QString, expected);
    const QDir root(root_->path());
    const QString yt_dlp = root.filePath(QStringLiteral("engine/yt-dlp"));
    write_program(yt_dlp, fake_yt_dlp(help));
    for (const QString& program : programs) {
        const QString name = program.section(u'=', 0, 0);
        if (name.endsWith(u'-')) {
            write_program(root.filePath(name.chopped(1)), fake_runtime("deno 2.5.6"));
            QFile(root.filePath(name.chopped(1)))
                .setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        } else {
            write_program(root.filePath(name), fake_runtime(program.section(u'=', 1).toUtf8()));
        }
    }
    const QString search_path =
        root.filePath(QStringLiteral("bin1")) + QDir::listSeparator() + root.filePath(QStringLiteral("bin2"));

    const QStringList arguments =
        js_runtime_arguments(yt_dlp, root.filePath(QStringLiteral("program")), search_path);
    if (expected.isEmpty()) {
        QCOMPARE(arguments, QStringList());
    } else {
        const QString runtime =
            expected.section(u':', 0, 0) + u':' + root.filePath(expected.section(u':', 1));
        QCOMPARE(arguments, (QStringList{QStringLiteral("--js-runtimes"), runtime}));
    }
}

void JsRuntimeTest::asks_each_yt_dlp_once()
{
    const QDir root(root_->path());
    const QString yt_dlp = root.filePath(QStringLiteral("engine/yt-dlp"));
    const QString bin = root.filePath(QStringLiteral("bin"));
    write_program(QDir(bin).filePath(QStringLiteral("deno")), fake_runtime("deno 2.5.6"));
    write_program(yt_dlp, fake_yt_dlp(offered));
    const QStringList with_deno{QStringLiteral("--js-runtimes"),
                                QStringLiteral("deno:") + QDir(bin).filePath(QStringLiteral("deno"))};
    for (int video = 0; video < 5; ++video)
        QCOMPARE(js_runtime_arguments(yt_dlp, {}, bin), with_deno);
    QCOMPARE(lines_of(yt_dlp + QStringLiteral(".help-calls")).size(), 1);

    // An update replaces the program file; the new one is asked again.
    write_program(yt_dlp, fake_yt_dlp("    --flat-playlist\n    --no-warnings\n"));
    QCOMPARE(js_runtime_arguments(yt_dlp, {}, bin), QStringList());
    QCOMPARE(lines_of(yt_dlp + QStringLiteral(".help-calls")).size(), 2);
}

void JsRuntimeTest::real_engines_get_nothing_new_data()
{
    QTest::addColumn<QString>("yt_dlp");
    // Neither has --js-runtimes: Debian 12's 2023.03.04 and the backports' 2025.04.30.
    QTest::newRow("Debian's own") << QStringLiteral("/usr/bin/yt-dlp");
    QTest::newRow("backports") << backports_yt_dlp();
}

void JsRuntimeTest::real_engines_get_nothing_new()
{
    QFETCH(QString, yt_dlp);
    if (yt_dlp == backports_yt_dlp())
        REQUIRE_BACKPORTS_YT_DLP();
    QVERIFY2(QFileInfo(yt_dlp).isExecutable(), qPrintable(yt_dlp + QStringLiteral(" is missing")));
    const QString bin = root_->filePath(QStringLiteral("bin"));
    write_program(QDir(bin).filePath(QStringLiteral("deno")), fake_runtime("deno 2.5.6"));
    QVERIFY(!accepts_js_runtimes(yt_dlp));
    QCOMPARE(js_runtime_arguments(yt_dlp, bin, bin), QStringList());
}

// The warm helper's hello says what yt-dlp's own parser takes: once it is ready, nobody runs --help.
void JsRuntimeTest::warm_helper_tells_without_help()
{
    QFETCH(QString, yt_dlp);
    if (yt_dlp == backports_yt_dlp())
        REQUIRE_BACKPORTS_YT_DLP();
    // The real yt-dlp behind a launcher that notes each --help it is asked.
    const QString launcher = root_->filePath(QStringLiteral("wrapped/yt-dlp"));
    write_program(launcher, "#!/usr/bin/python3\nimport runpy, sys\nif '--help' in sys.argv:\n"
                            "    open(sys.argv[0] + '.help-calls', 'a').write('help\\n')\n"
                            "runpy.run_path('" +
                                QFile::encodeName(yt_dlp) + "', run_name=__name__)\n");
    const auto end_helpers = qScopeGuard([] { EngineHost::end_all(EngineHost::Afterwards::Reopened); });
    const QString helper = engine_helper_script();
    const Result<void> ready =
        EngineHost::shared(launcher, library_interpreter(launcher, helper), helper)->ready();
    QVERIFY2(ready.has_value(), qPrintable(ready.error()));
    QVERIFY(!accepts_js_runtimes(launcher));
    QVERIFY(!QFile::exists(launcher + QStringLiteral(".help-calls")));
}

void JsRuntimeTest::per_call_download_passes_the_runtime()
{
    const QDir root(root_->path());
    const QString record = root.filePath(QStringLiteral("arguments.txt"));
    const QString yt_dlp = root.filePath(QStringLiteral("engine/yt-dlp"));
    write_program(yt_dlp, fake_yt_dlp(offered, record));
    // The engine looks for the runtime on PATH; this deno comes first there.
    const QString bin = root.filePath(QStringLiteral("bin"));
    const QString deno = QDir(bin).filePath(QStringLiteral("deno"));
    write_program(deno, fake_runtime("deno 2.5.6"));
    const QByteArray old_path = qgetenv("PATH");
    qputenv("PATH", QFile::encodeName(bin) + ':' + old_path);
    const auto restore_path = qScopeGuard([&old_path] { qputenv("PATH", old_path); });

    DownloadRequest request;
    request.save_folder = root.filePath(QStringLiteral("videos"));
    const QString url = QStringLiteral("http://127.0.0.1:9/clip.mp4?v=youtube.com");
    const auto engine = make_media_engine(EngineForm::PerCall, yt_dlp, engine_helper_script());
    // The stand-in only records its arguments: with no file saved, the video does not count as done.
    const Result<void> outcome = engine->download(url, request);
    QVERIFY(!outcome.has_value());
    QCOMPARE(outcome.error(), QStringLiteral("yt-dlp saved no file for this video"));

    const QStringList calls = lines_of(record);
    QVERIFY2(calls.count(QStringLiteral("--end--")) == 1, qPrintable(calls.join(u' ')));
    const QStringList arguments = calls.mid(0, calls.indexOf(QStringLiteral("--end--")));
    const qsizetype option = arguments.indexOf(QStringLiteral("--js-runtimes"));
    const qsizetype end_of_options = arguments.indexOf(QStringLiteral("--"));
    QVERIFY2(option >= 0, qPrintable(QStringLiteral("no --js-runtimes in: ") + arguments.join(u' ')));
    QCOMPARE(arguments.value(option + 1), QStringLiteral("deno:") + deno);
    QVERIFY2(option < end_of_options, qPrintable(arguments.join(u' ')));
    QCOMPARE(arguments.mid(end_of_options), (QStringList{QStringLiteral("--"), url}));
}

QTEST_GUILESS_MAIN(JsRuntimeTest)
#include "test_js_runtime.moc"
