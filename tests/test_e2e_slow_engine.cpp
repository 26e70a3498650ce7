// A yt-dlp whose start is slow, as the one-file yt-dlp.exe is when an antivirus scans it: the real yt-dlp
// behind a launcher that answers --version and --help only after 15 seconds, in a batch against a local
// server.
#include "engine/engine.h"
#include "support/engine_helper.h"
#include "support/local_server.h"
#include "support/modal_catcher.h"
#include "support/test_files.h"
#include "support/window_recorder.h"
#include "window/video_table_model.h"
#include "window/youtube_downloader.h"

#include <QDir>
#include <QMainWindow>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

namespace {

constexpr int slow_start_seconds = 15;

// A release that takes --js-runtimes (it names itself 2025.11.12 and offers the option in its --help),
// slow to answer either question, over the real yt-dlp at real_yt_dlp, which lacks the option: the
// launcher takes it out before handing the call on. Each call's arguments, as given, go to
// record_file as one line separated by tabs.
QByteArray slow_yt_dlp(const QString& real_yt_dlp, const QString& record_file)
{
    const QByteArray record = QFile::encodeName(record_file);
    return "#!/bin/sh\n"
           "(IFS='\t'; printf '%s\\n' \"$*\") >>'" +
           record +
           "'\n"
           "for argument in \"$@\"; do\n"
           "    case \"$argument\" in\n"
           "    --version) sleep " +
           QByteArray::number(slow_start_seconds) +
           "; echo 2025.11.12; exit 0 ;;\n"
           "    --help) sleep " +
           QByteArray::number(slow_start_seconds) +
           "; printf '%s\\n' 'Usage: yt-dlp [OPTIONS] URL [URL...]' '' 'Options:' "
           "'    --js-runtimes RUNTIME[:PATH]    Additional JavaScript runtime to enable'; exit 0 ;;\n"
           "    esac\n"
           "done\n"
           "count=$#\n"
           "while [ \"$count\" -gt 0 ]; do\n"
           "    argument=$1; shift; count=$((count - 1))\n"
           "    if [ \"$argument\" = --js-runtimes ]; then shift; count=$((count - 1)); continue; fi\n"
           "    set -- \"$@\" \"$argument\"\n"
           "done\n"
           "exec '" +
           QFile::encodeName(real_yt_dlp) + "' \"$@\"\n";
}

QList<QStringList> calls_in(const QString& record_file)
{
    QFile file(record_file);
    QList<QStringList> calls;
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return calls;
    for (const QString& line : QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts))
        calls.append(line.split(u'\t'));
    return calls;
}

} // namespace

class TestE2eSlowEngine : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        SKIP_END_TO_END_ON_WINDOWS();
        QVERIFY2(server_.start(), qPrintable(server_.error()));
        QVERIFY(root_.isValid());
    }

    // The only yt-dlp is used without asking it anything, and the batch gets the runtime beside it
    // although its --help takes longer than a quick program would.
    void only_yt_dlp_serves_the_batch_with_its_runtime()
    {
        const QString real = QStandardPaths::findExecutable(QStringLiteral("yt-dlp"));
        QVERIFY(!real.isEmpty());
        const QDir root(root_.path());
        const QString record = root.filePath(QStringLiteral("calls.txt"));
        write_program(slow_, slow_yt_dlp(real, record));
        // pellivant-update-engine puts deno beside the yt-dlp it installs; the program does not run it.
        const QString deno = root.filePath(QStringLiteral("slow/deno"));
        write_program(deno, "#!/bin/sh\necho 'deno 2.5.6'\n");
        QVERIFY(root.mkpath(QStringLiteral("empty")));

        const QString chosen =
            find_yt_dlp(QString(), QFileInfo(slow_).path(), root.filePath(QStringLiteral("empty")));
        QCOMPARE(chosen, slow_);
        QCOMPARE(calls_in(record), QList<QStringList>());

        QMainWindow window;
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        YouTubeDownloader app(&window);
        app.engine_factory = [chosen] {
            return make_media_engine(EngineForm::Automatic, chosen, engine_helper_script());
        };
        app.save_path.set(folder.path());
        auto videos = std::make_shared<VideoList>();
        videos->append(
            VideoItem{QStringLiteral("1"), QStringLiteral("First"), page(QStringLiteral("First"))});
        videos->append(
            VideoItem{QStringLiteral("2"), QStringLiteral("Second"), page(QStringLiteral("Second"))});
        app._update_video_list(videos);
        ModalCatcher catcher;
        WindowRecorder recorder(app);
        app.start_download();
        QTRY_VERIFY_WITH_TIMEOUT(!catcher.boxes.isEmpty(), 120000 + slow_start_seconds * 1000);
        for (int row = 0; row < 2; ++row)
            QCOMPARE(recorder.row_history.value(row).last(), QStringLiteral("Completed"));
        QCOMPARE(QDir(folder.path()).entryList(QDir::Files, QDir::Name),
                 (QStringList{QStringLiteral("First.mp4"), QStringLiteral("Second.mp4")}));

        // Its --help was waited for, once, and every call that downloads names the runtime.
        const QList<QStringList> calls = calls_in(record);
        QList<QStringList> downloads;
        int help_calls = 0;
        for (const QStringList& call : calls) {
            help_calls += call.contains(QStringLiteral("--help")) ? 1 : 0;
            if (call.contains(QStringLiteral("--")))
                downloads.append(call);
        }
        QCOMPARE(help_calls, 1);
        QVERIFY(!downloads.isEmpty());
        for (const QStringList& call : downloads) {
            const qsizetype option = call.indexOf(QStringLiteral("--js-runtimes"));
            QVERIFY2(option >= 0, qPrintable(call.join(u' ')));
            QCOMPARE(call.value(option + 1), QStringLiteral("deno:") + deno);
        }
    }

    // Beside a quicker, older yt-dlp, the slow one is the newest: it is waited for rather than passed
    // over.
    void slow_newest_beats_a_quick_older_one()
    {
        const QString debian = QStandardPaths::findExecutable(QStringLiteral("yt-dlp"));
        QVERIFY(QFileInfo::exists(slow_));
        QStringList notices;
        const QString chosen = find_yt_dlp(QFileInfo(debian).path(), QFileInfo(slow_).path(), QString(),
                                           [&notices](const QString& notice) { notices.append(notice); });
        QCOMPARE(notices, QStringList());
        QCOMPARE(chosen, slow_);
    }

private:
    QString page(const QString& title) const
    {
        return server_.url(QStringLiteral("/page.html?v=youtube.com&title=") +
                           QString::fromLatin1(QUrl::toPercentEncoding(title)));
    }

    LocalServer server_;
    QTemporaryDir root_;
    QString slow_ = root_.filePath(QStringLiteral("slow/yt-dlp"));
};

QTEST_MAIN(TestE2eSlowEngine)
#include "test_e2e_slow_engine.moc"
