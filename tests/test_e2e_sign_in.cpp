// Signing in through the real yt-dlp against a local server whose pages and videos answer only to a
// cookie: with a Firefox profile made in a private home and with a cookies file, on every engine form
// and both yt-dlp versions, and for "Fetch Videos".
#include "engine/engine.h"
#include "logic/failure_reason.h"
#include "support/backports_yt_dlp.h"
#include "support/console_capture.h"
#include "support/engine_helper.h"
#include "support/local_server.h"
#include "support/modal_catcher.h"
#include "window/video_table_model.h"
#include "window/youtube_downloader.h"

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QMainWindow>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

namespace {

// Checks that a sign-in chosen in the window reaches yt-dlp for downloads and listings, and that
// cookies neither leak nor get altered. initTestCase() prepares a private home with a Firefox
// profile, a cookies file and a temporary folder, then starts the server; init() builds a window
// object for one engine form and one yt-dlp version. A test calls sign_in_as(), which returns the
// cookie value that choice sends, and gated_page() puts a value into a link as the one the page
// asks for. run_batch() or fetch() then does the work, and folder contents, row states and
// messages are compared afterwards.
const QString cookie_name = QStringLiteral("session");
// The two values differ, so a page that asks for one of them also proves which source the cookie
// came from. The profile script spells the cookie's name out as 'session', which has to stay equal
// to cookie_name.
const QString firefox_value = QStringLiteral("firefoxSECRET77");
const QString file_value = QStringLiteral("fileSECRET88");

// A Firefox profile as Firefox leaves it, as far as yt-dlp reads it: profiles.ini naming the profile,
// and its cookies.sqlite with one cookie for the local server.
constexpr char firefox_profile_script[] = R"(
import os, sqlite3, sys, time
root, value = sys.argv[1], sys.argv[2]
profile = os.path.join(root, 'x7k2m9q1.default-release')
os.makedirs(profile, exist_ok=True)
with open(os.path.join(root, 'profiles.ini'), 'w') as ini:
    ini.write('[Profile0]\nName=default-release\nIsRelative=1\nPath=x7k2m9q1.default-release\nDefault=1\n')
db = sqlite3.connect(os.path.join(profile, 'cookies.sqlite'))
db.execute('CREATE TABLE moz_cookies (id INTEGER PRIMARY KEY, originAttributes TEXT NOT NULL DEFAULT "", '
           'name TEXT, value TEXT, host TEXT, path TEXT, expiry INTEGER, lastAccessed INTEGER, '
           'creationTime INTEGER, isSecure INTEGER, isHttpOnly INTEGER, inBrowserElement INTEGER DEFAULT 0, '
           'sameSite INTEGER DEFAULT 0, rawSameSite INTEGER DEFAULT 0, schemeMap INTEGER DEFAULT 0)')
now = int(time.time() * 1000000)
db.execute('INSERT INTO moz_cookies (name, value, host, path, expiry, lastAccessed, creationTime, isSecure, '
           'isHttpOnly) VALUES (?, ?, ?, ?, ?, ?, ?, 0, 1)',
           ('session', value, '127.0.0.1', '/', 4102444800, now, now))
db.commit()
db.close()
)";

// Hidden entries count too, and sorting by name lets two snapshots be compared directly. Only
// names are compared, not contents.
QStringList entries_of(const QString& folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
}

// A file that cannot be opened reads as empty bytes, the same as an empty file.
QByteArray read_all(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

class TestE2eSignIn : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        SKIP_END_TO_END_ON_WINDOWS();
        // These folders were made with the test object, before TMPDIR changes below, so none of
        // them lies inside temp_.
        QVERIFY(home_.isValid() && temp_.isValid() && work_.isValid());
        // yt-dlp finds the profile in this home, and the program lists it from there; every temporary file
        // of the program and of yt-dlp goes to this folder, which is looked at after each batch.
        qputenv("HOME", QFile::encodeName(home_.path()));
        // With this unset, programs that follow the XDG rules fall back to .config under HOME,
        // which is now the private one.
        qunsetenv("XDG_CONFIG_HOME");
        qputenv("TMPDIR", QFile::encodeName(temp_.path()));
        QProcess python;
        // After -c the script sees the Firefox folder as sys.argv[1] and the cookie value as
        // sys.argv[2]. It creates the missing parent folders itself.
        python.start(QStringLiteral("python3"),
                     {QStringLiteral("-c"), QString::fromLatin1(firefox_profile_script),
                      home_.filePath(QStringLiteral(".mozilla/firefox")), firefox_value});
        // False when python3 cannot be started as well as when it takes over 30 seconds, so the
        // exit code is read only from a finished run.
        QVERIFY(python.waitForFinished(30000));
        QVERIFY2(python.exitCode() == 0, python.readAllStandardError().constData());

        cookies_file_ = work_.filePath(QStringLiteral("cookies.txt"));
        QFile cookies(cookies_file_);
        QVERIFY(cookies.open(QIODevice::WriteOnly));
        // Tabs separate the fields of this format, so they must not become spaces. The last two
        // fields become session and fileSECRET88, for the same host that the Firefox profile
        // names.
        cookies.write(
            QStringLiteral("# Netscape HTTP Cookie File\n127.0.0.1\tFALSE\t/\tFALSE\t4102444800\t%1\t%2\n")
                .arg(cookie_name, file_value)
                .toUtf8());
        // Closing flushes the buffered text to disk; the snapshot on the next line reads the file
        // through a second handle.
        cookies.close();
        cookies_before_ = read_all(cookies_file_);
        QVERIFY2(server_.start(), qPrintable(server_.error()));
    }

    void initTestCase_data()
    {
        // The form travels as an int, which needs no meta-type for EngineForm, and is cast back
        // where it is used.
        QTest::addColumn<int>("form");
        QTest::addColumn<bool>("newer_engine");
        QTest::newRow("long-lived engine") << int(EngineForm::LongLived) << false;
        QTest::newRow("one process for a run") << int(EngineForm::OneProcess) << false;
        QTest::newRow("one process per video") << int(EngineForm::PerCall) << false;
        QTest::newRow("long-lived engine, newer yt-dlp") << int(EngineForm::LongLived) << true;
        QTest::newRow("one process for a run, newer yt-dlp") << int(EngineForm::OneProcess) << true;
        QTest::newRow("one process per video, newer yt-dlp") << int(EngineForm::PerCall) << true;
    }

    void init()
    {
        app_.emplace(&window_);
        QFETCH_GLOBAL(int, form);
        QFETCH_GLOBAL(bool, newer_engine);
        if (newer_engine)
            REQUIRE_BACKPORTS_YT_DLP();
        // One path feeds both callbacks below, so a run never lists with one yt-dlp and downloads
        // with the other.
        const QString yt_dlp = newer_engine ? backports_yt_dlp() : find_yt_dlp();
        // Captured by value, because the callback is called after init() has returned and its
        // locals are gone.
        app_->engine_factory = [form, yt_dlp] {
            return make_media_engine(EngineForm(form), yt_dlp, engine_helper_script());
        };
        app_->listing_call = [yt_dlp](const QString& url, const SignIn& sign_in) {
            return list_link(url, yt_dlp, engine_helper_script(), sign_in);
        };
        // The full path in the template keeps this folder in work_. The default place would be
        // temp_, whose entries the tests compare.
        folder_.emplace(work_.filePath(QStringLiteral("saved-XXXXXX")));
        QVERIFY(folder_->isValid());
        app_->save_path.set(folder_->path());
    }

    void cleanup()
    {
        // The window object goes before the folder it saves into, which is deleted with its
        // contents on the next line.
        app_.reset();
        folder_.reset();
    }

    void without_sign_in_the_row_fails_with_the_advice()
    {
        ConsoleCapture console;
        // The page asks for the cookies file's value, but no sign_in_as() call comes first, so the
        // request carries no matching cookie.
        app_->_update_video_list(
            list_of({{QStringLiteral("Gated"), gated_page(QStringLiteral("Gated"), file_value)}}));
        run_batch();
        QCOMPARE(app_->table_model()->status(0), QStringLiteral("Failed"));
        const QString reason = tooltip(0);
        QVERIFY2(reason.startsWith(family_sentence(FailureFamily::BotCheck)), qPrintable(reason));
        QVERIFY2(reason.contains(QStringLiteral("\"Sign in with\"")), qPrintable(reason));
        // Comparing the whole list also proves that nothing else was printed, and that the console
        // and the tooltip give the same reason.
        QCOMPARE(console.lines(), QStringList{QStringLiteral("Error downloading Gated: ") + reason});
        QVERIFY(entries_of(folder_->path()).isEmpty());
    }

    void signed_in_the_rows_complete_data()
    {
        // An empty choice means the cookies file, as sign_in_as() reads it.
        QTest::addColumn<QString>("choice");
        QTest::addColumn<QString>("more_query");
        QTest::newRow("Firefox profile") << QStringLiteral("Firefox") << QString();
        QTest::newRow("cookies file") << QString() << QString();
        // Pages that take a while, so that the engines look ahead with the sign-in too.
        QTest::newRow("cookies file, slow pages") << QString() << QStringLiteral("&delay_ms=300");
    }

    void signed_in_the_rows_complete()
    {
        QFETCH(QString, choice);
        QFETCH(QString, more_query);
        // The pages are made to ask for exactly this value, so a row completes only if the chosen
        // source was really used.
        const QString value = sign_in_as(choice);
        const QStringList temp_before = entries_of(temp_.path());
        const QStringList titles{QStringLiteral("First"), QStringLiteral("Second"), QStringLiteral("Third")};
        QList<std::pair<QString, QString>> videos;
        for (const QString& title : titles)
            videos.append({title, gated_page(title, value, more_query)});
        app_->_update_video_list(list_of(videos));
        run_batch();
        for (int row = 0; row < titles.size(); ++row)
            QVERIFY2(app_->table_model()->status(row) == u"Completed", qPrintable(tooltip(row)));
        // The expected names are in alphabetical order, as entries_of() sorts them. An exact match
        // also rules out leftover partial files.
        QCOMPARE(entries_of(folder_->path()),
                 (QStringList{QStringLiteral("First.mp4"), QStringLiteral("Second.mp4"),
                              QStringLiteral("Third.mp4")}));
        // yt-dlp wrote its cookie jar back to a copy only, and no copy is left.
        QCOMPARE(read_all(cookies_file_), cookies_before_);
        QCOMPARE(entries_of(temp_.path()), temp_before);
    }

    void fetch_videos_signs_in_too_data() { choices(); }

    void fetch_videos_signs_in_too()
    {
        QFETCH_GLOBAL(int, form);
        // Only the long-lived form goes on: two yt-dlp versions times two choices leave four runs
        // out of twelve.
        if (EngineForm(form) == EngineForm::OneProcess || EngineForm(form) == EngineForm::PerCall)
            QSKIP("a listing runs the same whichever form the batch's downloads take");
        QFETCH(QString, choice);
        app_->input_mode.set(QStringLiteral("url"));
        app_->toggle_input_mode();
        // The value is worked out here because calling sign_in_as() now would already sign in. The
        // same link is fetched twice, so the sign-in is the only thing that changes between the
        // two results.
        const QString page =
            gated_page(QStringLiteral("Listed"), choice.isEmpty() ? file_value : firefox_value);

        // Signed out, the listing finds nothing it may show (it ignores errors, as a playlist's listing
        // must).
        ModalCatcher catcher;
        fetch(page);
        QCOMPARE(catcher.boxes.size(), 1);
        QCOMPARE(catcher.boxes.at(0).title, QStringLiteral("Error"));
        QCOMPARE(app_->video_list->size(), qsizetype(0));

        // Drops the box of the signed-out attempt, so that the check below sees only boxes from
        // the second one.
        catcher.boxes.clear();
        sign_in_as(choice);
        const QStringList temp_before = entries_of(temp_.path());
        fetch(page);
        QVERIFY2(catcher.boxes.isEmpty(), qPrintable(catcher.summaries().join(u'\n')));
        QCOMPARE(app_->video_list->size(), qsizetype(1));
        QVERIFY(app_->video_list->title(0).startsWith(QStringLiteral("Listed")));
        QCOMPARE(read_all(cookies_file_), cookies_before_);
        QCOMPARE(entries_of(temp_.path()), temp_before);
    }

    // A server that repeats the cookies it got in its error: the values reach neither the console line
    // nor the tooltip.
    void cookie_values_stay_out_of_what_the_user_reads_data() { choices(); }

    void cookie_values_stay_out_of_what_the_user_reads()
    {
        QFETCH(QString, choice);
        const QString value = sign_in_as(choice);
        ConsoleCapture console;
        // The page asks for the value "another", which neither choice sends, so both sign-ins are
        // refused while their cookie is still sent along.
        app_->_update_video_list(
            list_of({{QStringLiteral("Echo"), gated_page(QStringLiteral("Echo"), QStringLiteral("another"),
                                                         QStringLiteral("&echo=1"))}}));
        run_batch();
        QCOMPARE(app_->table_model()->status(0), QStringLiteral("Failed"));
        const QString reason = tooltip(0);
        qInfo("%s", qPrintable(reason));
        // Without this check an unrelated failure, such as a refused connection, would pass the
        // test, since it would not contain the cookie either.
        QVERIFY2(reason.contains(QStringLiteral("403")), qPrintable(reason));
        // Exactly one line, so first() below exists and covers everything that was printed.
        QCOMPARE(console.lines().size(), 1);
        for (const QString& text : {reason, console.lines().first()}) {
            QVERIFY2(!text.contains(value), qPrintable(text));
            QVERIFY2(!text.contains(QStringLiteral("sent:")), qPrintable(text));
        }
    }

private:
    static void choices()
    {
        QTest::addColumn<QString>("choice");
        QTest::newRow("Firefox profile") << QStringLiteral("Firefox");
        QTest::newRow("cookies file") << QString();
    }

    // Chooses Firefox (the profile of the private home) or, for an empty choice, the cookies file; the
    // value that the choice sends.
    QString sign_in_as(const QString& choice)
    {
        if (choice.isEmpty()) {
            app_->sign_in_choice->choose_cookies_file(cookies_file_);
            return file_value;
        }
        // findText() gives -1 for a missing entry. The check below refuses that and also index 0,
        // so a browser must stand after the first entry.
        const int index = app_->sign_in_choice->box()->findText(choice);
        // QVERIFY2 leaves with a bare return, which does not compile in a function returning a
        // QString, so it sits in a lambda of its own. A failure is recorded, but this function
        // goes on.
        [&] { QVERIFY2(index > 0, qPrintable(choice)); }();
        app_->sign_in_choice->box()->setCurrentIndex(index);
        // Qt emits activated() for a user's choice and not for setCurrentIndex(), so the signal is
        // sent by hand.
        emit app_->sign_in_choice->box()->activated(index);
        return firefox_value;
    }

    // Encoding turns the inner "=" into %3D, so cookie=session%3DfileSECRET88 stays one query
    // value. The extra text is appended as it is and must bring its own "&", as "&delay_ms=300"
    // does.
    QString gated_page(const QString& title, const QString& value, const QString& more = {}) const
    {
        return server_.url(QStringLiteral("/page.html?v=youtube.com&title=") +
                           QString::fromLatin1(QUrl::toPercentEncoding(title)) + QStringLiteral("&cookie=") +
                           QString::fromLatin1(QUrl::toPercentEncoding(cookie_name + u'=' + value)) + more);
    }

    static VideoListPtr list_of(const QList<std::pair<QString, QString>>& title_and_link)
    {
        auto videos = std::make_shared<VideoList>();
        // The size is read before the item is appended, so numbering starts at "1".
        for (const auto& [title, link] : title_and_link)
            videos->append(VideoItem{QString::number(videos->size() + 1), title, link});
        return videos;
    }

    // The reason for a failed row is read from the tooltip of its title cell; a cell without one
    // gives an empty string.
    QString tooltip(int row) const
    {
        return app_->table_model()->index(row, VideoTableModel::TitleColumn).data(Qt::ToolTipRole).toString();
    }

    // The boxes are caught here and dropped, so callers judge a batch by its row states and files.
    void run_batch()
    {
        ModalCatcher catcher;
        app_->start_download();
        QTRY_VERIFY_WITH_TIMEOUT(!catcher.boxes.isEmpty(), 120000);
        // Callers go on to compare folders and console lines, which work still running after the
        // box could change.
        app_->wait_for_workers();
    }

    // Unlike run_batch() this makes no ModalCatcher: the caller keeps one alive around the call,
    // because the boxes are what it checks.
    void fetch(const QString& link)
    {
        app_->url_input.set(link);
        app_->fetch_btn->click();
        QTRY_VERIFY_WITH_TIMEOUT(app_->fetch_btn->isEnabled(), 60000);
        app_->wait_for_workers();
    }

    QTemporaryDir home_;
    QTemporaryDir temp_;
    QTemporaryDir work_;
    QString cookies_file_;
    QByteArray cookies_before_;
    LocalServer server_;
    QMainWindow window_;
    std::optional<QTemporaryDir> folder_;
    // Declared last and so destroyed first, before the folder it saves into and the window it was
    // given.
    std::optional<YouTubeDownloader> app_;
};

// The class gets a process of its own, so the changed HOME and TMPDIR reach only this test and the
// programs it starts.
QTEST_MAIN(TestE2eSignIn)
#include "test_e2e_sign_in.moc"
