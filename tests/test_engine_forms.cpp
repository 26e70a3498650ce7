// Both engine forms hand yt-dlp the same request: the long-lived engine turns the per-call form's
// command line into options with yt-dlp's own parser, so the two cannot drift apart. A launcher that
// records the options each new YoutubeDL gets, and where it runs, shows it on both real yt-dlp versions.
// Which form serves a video is decided in one place, shown here on the conditions it reads.
#include "engine/engine.h"
#include "engine/engine_host.h"
#include "engine/engine_locator.h"
#include "logic/download_options.h"
#include "support/backports_yt_dlp.h"
#include "support/engine_helper.h"
#include "support/local_server.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Runs yt-dlp as its own launcher would, after wrapping YoutubeDL's constructor. The module folder, when
// given, comes first on the path, as the backports launcher does it.
constexpr char recording_launcher[] = R"(#!/usr/bin/python3
import json, os, sys
MODULES
import yt_dlp
ydl_class = sys.modules['yt_dlp.YoutubeDL'].YoutubeDL

IGNORED = {'progress_hooks', 'logger', 'no_color', '_warnings', '_deprecation_warnings'}

def plain(value):
    if value is None or isinstance(value, (bool, int, float, str)):
        return value
    if isinstance(value, dict):
        return {str(key): plain(item) for key, item in value.items()}
    if isinstance(value, (list, tuple)):
        return [plain(item) for item in value]
    if isinstance(value, (set, frozenset)):
        return sorted(repr(item) for item in value)
    return type(value).__name__

original = ydl_class.__init__

def recording_init(self, params=None, *args, **kwargs):
    if params and params.get('outtmpl'):
        kept = {key: plain(value) for key, value in params.items() if key not in IGNORED}
        with open(os.environ['PELLIVANT_OPTIONS_RECORD'], 'a', encoding='utf-8') as record:
            record.write(json.dumps({'cwd': os.getcwd(), 'params': kept}, sort_keys=True) + '\n')
    original(self, params, *args, **kwargs)

ydl_class.__init__ = recording_init
if __name__ == '__main__':
    from yt_dlp import main
    sys.exit(main())
)";

QList<QJsonObject> records_in(const QString& path)
{
    QList<QJsonObject> records;
    QFile file(path);
    if (file.open(QIODevice::ReadOnly)) {
        for (const QByteArray& line : file.readAll().split('\n')) {
            if (!line.isEmpty())
                records.append(QJsonDocument::fromJson(line).object());
        }
    }
    return records;
}

} // namespace

class EngineFormsTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        SKIP_END_TO_END_ON_WINDOWS();
        QVERIFY2(server_.start(), qPrintable(server_.error()));
    }
    void cleanup() { EngineHost::end_all(EngineHost::Afterwards::Reopened); }

    void both_forms_give_yt_dlp_the_same_options_data()
    {
        QTest::addColumn<bool>("newer_engine");
        QTest::addColumn<QString>("quality");
        QTest::addColumn<QString>("folder");
        for (const bool newer : {false, true}) {
            for (const char* quality : {"best", "1080", "720", "480", "audio"}) {
                for (const char* folder : {"ordinary", "$HOME ~ %(title)s 100%"}) {
                    QTest::addRow("%s, %s, %s", newer ? "newer yt-dlp" : "Debian's yt-dlp", quality, folder)
                        << newer << QString::fromLatin1(quality) << QString::fromLatin1(folder);
                }
            }
        }
    }

    void both_forms_give_yt_dlp_the_same_options()
    {
        QFETCH(bool, newer_engine);
        QFETCH(QString, quality);
        QFETCH(QString, folder);
        if (newer_engine)
            REQUIRE_BACKPORTS_YT_DLP();
        QTemporaryDir root;
        QByteArray launcher_text = recording_launcher;
        launcher_text.replace("MODULES",
                              newer_engine ? "sys.path.insert(0, " + modules_beside(backports_yt_dlp()) + ")"
                                           : QByteArray());
        const QString launcher = root.filePath(QStringLiteral("yt-dlp"));
        QFile file(launcher);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(launcher_text);
        file.close();
        QVERIFY(file.setPermissions(file.permissions() | QFileDevice::ExeOwner));

        const QString record = root.filePath(QStringLiteral("record.jsonl"));
        qputenv("PELLIVANT_OPTIONS_RECORD", QFile::encodeName(record));
        const QString save = root.filePath(folder);
        const QString link = server_.url(QStringLiteral("/missing.mp4?v=youtube.com"));
        for (const EngineForm form : {EngineForm::PerCall, EngineForm::LongLived}) {
            const auto engine = make_media_engine(form, launcher, engine_helper_script());
            const Result<void> outcome = engine->download(link, make_download_request(quality, save, {}));
            QVERIFY2(!outcome.has_value() && outcome.error().contains(u"404"), qPrintable(outcome.error()));
        }
        qunsetenv("PELLIVANT_OPTIONS_RECORD");

        const QList<QJsonObject> records = records_in(record);
        QCOMPARE(records.size(), 2);
        // Both work in the video's own work folder in the save folder, gone once the download failed.
        for (const QJsonObject& record : records) {
            const QFileInfo cwd(record.value(u"cwd").toString());
            QCOMPARE(QDir(cwd.path()).canonicalPath(), QDir(save).canonicalPath());
            QVERIFY2(cwd.fileName().startsWith(QStringLiteral(".pellivant-")), qPrintable(cwd.filePath()));
            QVERIFY(!cwd.exists());
        }
        const QJsonObject per_call = records[0].value(u"params").toObject();
        const QJsonObject long_lived = records[1].value(u"params").toObject();
        for (auto it = per_call.begin(); it != per_call.end(); ++it)
            QVERIFY2(long_lived.value(it.key()) == it.value(), qPrintable(it.key()));
        QCOMPARE(long_lived.keys(), per_call.keys());
        // The request itself is in them, as yt-dlp reads it.
        QCOMPARE(per_call.value(u"format").toString(), format_for_quality(quality));
        QCOMPARE(per_call.value(u"final_ext").toString(),
                 quality == u"audio" ? QStringLiteral("mp3") : QString());
    }

    // Which form serves a video: the warm helper where yt-dlp loads as a library; else a run where one
    // can carry the link; else a process of its own. A fixed form keeps to itself.
    void chooser_picks_the_form_data()
    {
        QTest::addColumn<int>("form");
        QTest::addColumn<bool>("python_launcher");
        QTest::addColumn<int>("link_length");
        QTest::addColumn<int>("served_by");
        QTest::addColumn<QString>("refusal");
        using F = EngineForm;
        const int ordinary = 60;
        const int too_long_for_a_run = 2100;
        const auto row = [](const char* name, F form, bool python, int length, F served_by,
                            const QString& refusal = {}) {
            QTest::newRow(name) << int(form) << python << length << int(served_by) << refusal;
        };
        row("automatic, yt-dlp loads as a library", F::Automatic, true, ordinary, F::LongLived);
        row("automatic, yt-dlp is no Python program", F::Automatic, false, ordinary, F::OneProcess);
        row("automatic, a link too long for a run", F::Automatic, false, too_long_for_a_run, F::PerCall);
        row("one process, a link too long for a run", F::OneProcess, false, too_long_for_a_run, F::PerCall);
        row("one process, even where yt-dlp loads as a library", F::OneProcess, true, ordinary,
            F::OneProcess);
        row("per call", F::PerCall, true, ordinary, F::PerCall);
        // The long-lived form alone says why it cannot serve.
        row("long-lived alone, yt-dlp is no Python program", F::LongLived, false, ordinary, F::LongLived,
            QStringLiteral("cannot be loaded as a library"));
    }

    void chooser_picks_the_form()
    {
        QFETCH(int, form);
        QFETCH(bool, python_launcher);
        QFETCH(int, link_length);
        QFETCH(int, served_by);
        QFETCH(QString, refusal);
        QTemporaryDir root;
        QString launcher = find_yt_dlp();
        if (!python_launcher) {
            launcher = root.filePath(QStringLiteral("yt-dlp"));
            QFile file(launcher);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("#!/bin/sh\nexec " + QFile::encodeName(find_yt_dlp()) + " \"$@\"\n");
            file.close();
            QVERIFY(file.setPermissions(file.permissions() | QFileDevice::ExeOwner));
        }
        QString link = server_.url(QStringLiteral("/clip.mp4?v=youtube.com&pad="));
        link += QString(link_length - link.size(), u'x');

        const auto engine = make_media_engine(EngineForm(form), launcher, engine_helper_script());
        auto* chooser = dynamic_cast<EngineChooser*>(engine.get());
        QVERIFY(chooser);
        const Result<EngineForm> chosen = chooser->serving_form(link);
        if (!refusal.isEmpty()) {
            QVERIFY(!chosen);
            QVERIFY2(chosen.error().contains(refusal), qPrintable(chosen.error()));
            return;
        }
        QVERIFY2(chosen, qPrintable(chosen.error()));
        QCOMPARE(int(*chosen), served_by);
    }

private:
    // The module folder that the backports launcher puts first on its path, as a Python text.
    static QByteArray modules_beside(const QString& launcher)
    {
        return '\'' +
               QFile::encodeName(
                   QFileInfo(launcher).dir().filePath(QStringLiteral("usr/lib/python3/dist-packages"))) +
               '\'';
    }

    LocalServer server_;
};

QTEST_GUILESS_MAIN(EngineFormsTest)
#include "test_engine_forms.moc"
