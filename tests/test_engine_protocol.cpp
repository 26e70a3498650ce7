/*
 * Drives one long-lived engine through five downloads in a row and checks that outcomes and
 * reports survive a library that prints, fails and raises. The setup packs the Python text below
 * into a runnable yt-dlp look-alike, whose path the test then hands to the engine. The end of each
 * URL picks the branch that Python code takes: "fail", "raise" and "burst" have their own, and
 * other endings only report once and save a file. The downloads share one request, so their
 * reports gather in one list until it is cleared.
 */
#include "engine/engine.h"
#include "engine/engine_locator.h"
#include "logic/download_options.h"
#include "support/engine_helper.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

namespace {

// A yt_dlp stand-in that does what the real one never does on the local server: reports values JSON
// cannot carry, writes on standard output, fails with advice, raises.
constexpr char fake_module[] = R"(import os, sys

class ParsedOptions:
    def __init__(self, args):
        self.urls = args[args.index('--') + 1:]
        self.ydl_opts = {}


def parse_options(args):
    return ParsedOptions(args)


class YoutubeDL:
    def __init__(self, params):
        self.params = params
        self._download_retcode = 0

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        return False

    def extract_info(self, url, download=True, process=True):
        return {'url': url}

    def process_ie_result(self, info, download=True):
        url = info['url']
        for request_id in range(1, 4):
            print('{"id": %d, "event": "done", "ok": true}' % request_id, flush=True)
            os.write(1, b'{"id": %d, "event": "done", "ok": true}\n' % request_id)
        for hook in self.params['progress_hooks']:
            hook({'status': 'downloading', '_percent_str': 12.5, '_speed_str': None, '_eta_str': object(),
                  'elapsed': float('nan'), 'sizes': {1, 2}, 'info_dict': {'title': 'x'}})
        if url.endswith('burst'):
            # As on a fast line: a report after every block read.
            for block in range(1, 1001):
                hook({'status': 'downloading', '_percent_str': block / 10, 'info_dict': {}})
            hook({'status': 'finished', '_percent_str': 100.0, 'info_dict': {}})
        if url.endswith('fail'):
            self.params['logger'].error('ERROR: it broke; please report this issue on  https://x/issues?q= , '
                                        'filling out the appropriate issue template. Confirm you are on the '
                                        'latest version using  yt-dlp -U')
            self._download_retcode = 1
            return info
        if url.endswith('raise'):
            raise RuntimeError('exploded')
        # Reports its saved file, which says where it was made, as yt-dlp's --print after_move does.
        with open('saved.mp4', 'w', encoding='utf-8') as out:
            out.write(os.getcwd())
        self.to_stdout('[pellivant-file]{"filepath": "%s", "webpage_url": "%s"}' % (os.path.abspath('saved.mp4'), url))
        return info
)";

} // namespace

// The long-lived engine's protocol with a single-file yt-dlp release whose library misbehaves.
class EngineProtocolTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void serves_requests_through_a_misbehaving_library();

private:
    // Holds the launcher and the module packed into it. Both files go when the test object does,
    // so launcher_ names a real file only while root_ lives.
    QTemporaryDir root_;
    QString launcher_;
};

void EngineProtocolTest::initTestCase()
{
#ifdef Q_OS_WIN
    // A skip inside initTestCase makes Qt Test skip the test function as well, so that one does
    // not run with launcher_ still empty.
    QSKIP("the engine helper speaks its protocol from Python, and no Windows Python can be had here");
#endif
    const QString yt_dlp = find_yt_dlp();
    QVERIFY2(!yt_dlp.isEmpty(), "yt-dlp is needed to find a Python interpreter");
    const QString python = launcher_interpreter(yt_dlp, qEnvironmentVariable("PATH"));
    QVERIFY(!python.isEmpty());

    // Built like a release: a shebang line followed by a zip archive that holds the yt_dlp package.
    launcher_ = root_.filePath(QStringLiteral("yt-dlp"));
    const QString module = root_.filePath(QStringLiteral("fake_init.py"));
    QFile module_file(module);
    QVERIFY(module_file.open(QIODevice::WriteOnly));
    // Writes up to the array's terminating null. The close that follows matters: text still in
    // QFile's buffer would be missing from the archive the builder makes.
    module_file.write(fake_module);
    module_file.close();
    // After -c, sys.argv[1] is the launcher to write and sys.argv[2] the module to pack. Zip
    // readers locate the directory from the end of the file, so a shebang in front does no harm;
    // it names the interpreter that runs this very script. Started as a program, the archive
    // prints the same version that version.py holds.
    const QString build =
        QStringLiteral("import io, sys, zipfile\n"
                       "data = io.BytesIO()\n"
                       "with zipfile.ZipFile(data, 'w') as archive:\n"
                       "    archive.write(sys.argv[2], 'yt_dlp/__init__.py')\n"
                       "    archive.writestr('yt_dlp/version.py', \"__version__ = '2099.01.01'\\n\")\n"
                       "    archive.writestr('__main__.py', \"print('2099.01.01')\\n\")\n"
                       "with open(sys.argv[1], 'wb') as out:\n"
                       "    out.write(b'#!' + sys.executable.encode() + b'\\n' + data.getvalue())\n");
    QProcess builder;
    builder.start(python, {QStringLiteral("-c"), build, launcher_, module});
    QVERIFY(builder.waitForFinished(30000));
    // A Python exception still lets the process finish in time, with exit code 1, so the wait
    // alone would miss a failed build.
    QCOMPARE(builder.exitCode(), 0);
    // Python's open() creates files without the execute bit, and a shebang file cannot be started
    // directly without it.
    QFile(launcher_).setPermissions(QFile(launcher_).permissions() | QFileDevice::ExeOwner);
}

void EngineProtocolTest::serves_requests_through_a_misbehaving_library()
{
    QTemporaryDir folder;
    auto engine = make_media_engine(EngineForm::LongLived, launcher_, engine_helper_script());
    QList<QJsonObject> reports;
    const auto request =
        make_download_request(QStringLiteral("best"), folder.path(),
                              [&reports](const QJsonObject& report) { reports.append(report); });

    const Result<void> done = engine->download(QStringLiteral("http://127.0.0.1/ok"), request);
    QVERIFY2(done.has_value(), qPrintable(done.error()));
    // Made in the video's own work folder in the save folder, then moved into the save folder.
    QFile saved(folder.filePath(QStringLiteral("saved.mp4")));
    QVERIFY(saved.open(QIODevice::ReadOnly));
    // The saved text is the directory the file was written in. For /save/.pellivant-x, path()
    // gives /save and fileName() gives .pellivant-x. Both sides are made canonical because getcwd
    // resolves symbolic links, while the temporary folder's path may contain some.
    const QFileInfo where(QString::fromUtf8(saved.readAll()));
    QCOMPARE(QDir(where.path()).canonicalPath(), QDir(folder.path()).canonicalPath());
    QVERIFY2(where.fileName().startsWith(QStringLiteral(".pellivant-")), qPrintable(where.filePath()));

    // For this URL the library calls a hook once, so a second report could only come from
    // something else, such as its printed lines.
    QCOMPARE(reports.size(), 1);
    const QJsonObject report = reports.first();
    QCOMPARE(report.value(u"status").toString(), QStringLiteral("downloading"));
    QCOMPARE(report.value(u"_percent_str").toDouble(), 12.5);
    // Each key must be present and null, not dropped. None maps to null by itself; the plain
    // object, the NaN and the set have no JSON form.
    for (const char* unsendable : {"_speed_str", "_eta_str", "elapsed", "sizes"})
        QVERIFY2(report.contains(QLatin1String(unsendable)) &&
                     report.value(QLatin1String(unsendable)).isNull(),
                 unsendable);
    // Unlike the values above, info_dict has to disappear altogether.
    QVERIFY(!report.contains(u"info_dict"));

    // Forged "done" lines on the library's standard output must not decide these outcomes.
    const Result<void> failed = engine->download(QStringLiteral("http://127.0.0.1/fail"), request);
    // The library returns normally here, having logged an error and set its return code to 1. The
    // logged text loses its "ERROR: " prefix and everything from the semicolon on.
    QVERIFY(!failed.has_value());
    QCOMPARE(failed.error(), QStringLiteral("it broke"));
    const Result<void> raised = engine->download(QStringLiteral("http://127.0.0.1/raise"), request);
    // Nothing is logged this time: the exception's own message becomes the error.
    QVERIFY(!raised.has_value());
    QCOMPARE(raised.error(), QStringLiteral("exploded"));
    // The same engine must still work after a failure and an exception.
    QVERIFY(engine->download(QStringLiteral("http://127.0.0.1/ok-again"), request).has_value());

    // A thousand reports in a moment reach the program as a few, the download's end among them.
    reports.clear();
    QVERIFY(engine->download(QStringLiteral("http://127.0.0.1/ok-burst"), request).has_value());
    // The library makes 1 + 1000 + 1 = 1002 hook calls. At least two must arrive, so that first()
    // and last() below are different reports.
    QVERIFY2(reports.size() >= 2 && reports.size() <= 100, qPrintable(QString::number(reports.size())));
    QCOMPARE(reports.first().value(u"status").toString(), QStringLiteral("downloading"));
    QCOMPARE(reports.last().value(u"status").toString(), QStringLiteral("finished"));
}

QTEST_GUILESS_MAIN(EngineProtocolTest)
#include "test_engine_protocol.moc"
