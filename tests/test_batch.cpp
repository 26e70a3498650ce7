// The batch's state machine, driven into its corners through a scripted engine.
#include "engine/engine.h"
#include "logic/failure_reason.h"
#include "support/console_capture.h"
#include "support/modal_catcher.h"
#include "window/video_table_model.h"
#include "window/youtube_downloader.h"

#include <QAction>
#include <QClipboard>
#include <QFile>
#include <QItemSelectionModel>
#include <QLabel>
#include <QMainWindow>
#include <QProgressBar>
#include <QPushButton>
#include <QSemaphore>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QToolTip>
#include <functional>

namespace {

// What the window showed when the engine was handed a video.
struct Snapshot {
    // The bar's value, which the tests read as a percentage of the batch.
    int bar;
    QString status_line;
    // Empty when the list on show has no row with the call's number, which can happen once a
    // shorter list has replaced the batch's own.
    QString row_status;
    QString progress_line;
    // This and the folder come from the request and not from the window, so they tell what the
    // engine was really asked to do.
    QString format;
    QString folder;
};

// An engine that downloads nothing: a function given by the test decides how each call ends. It
// gets the number of the call, counted from 0 in this engine, which is the video's place in the
// batch as long as one engine serves the whole batch.
class ScriptedEngine : public MediaEngine {
public:
    using Script = std::function<Result<void>(int call, const DownloadRequest& request)>;
    explicit ScriptedEngine(Script script) : script_(std::move(script)) {}
    Result<void> download(const std::optional<QString>&, const DownloadRequest& request) override
    {
        return script_(calls_++, request);
    }

private:
    Script script_;
    int calls_ = 0;
};

// A program object on its own window, with the message boxes and console lines caught and the
// engine replaced by a scripted one. A test sets script, fills the table with list() and calls
// run(), then looks at the rows, boxes, lines and snapshots. The engine's calls come from another
// thread, so whatever they read or change in the window goes through on_ui().
class BatchHarness {
public:
    BatchHarness()
    {
        // start_download() refuses to begin without a folder. Nothing is written there, since the
        // engine is scripted.
        app.save_path.set(QStringLiteral("/downloads"));
        app.engine_factory = [this] {
            ++engines_made;
            // Reads script at the moment of the call, not when the engine is made, so a test can
            // set it late or change it between two batches. Without a script every video succeeds.
            // The snapshot comes first, so it shows the window before the script changes anything.
            return std::make_unique<ScriptedEngine>([this](int call, const DownloadRequest& request) {
                snapshot(call, request);
                return script ? script(call, request) : Result<void>();
            });
        };
    }

    void list(const QStringList& titles)
    {
        auto videos = std::make_shared<VideoList>();
        // Numbers shown in the table start at 1 but links at 0: the second title gets the number 2
        // and the link ending in v1.
        for (int i = 0; i < titles.size(); ++i)
            videos->append(
                VideoItem{QString::number(i + 1), titles[i], QStringLiteral("https://youtu.be/v%1").arg(i)});
        app._update_video_list(videos);
    }

    // Runs code on the UI thread from the engine's thread and waits until it has run.
    void on_ui(std::function<void()> work)
    {
        // The posted code refers to this function's own variables, which is sound because
        // acquire() keeps the function from returning before the code has run. The UI thread must
        // be handling events meanwhile, as it does inside run(); a call from that thread would
        // wait for itself.
        QSemaphore done;
        app.post_to_ui([&] {
            work();
            done.release();
        });
        done.acquire();
    }

    // Starts a batch and waits for the box that ends it.
    bool run()
    {
        // Waits for one box more than before, not for a first one, so that a second batch on the
        // same harness waits for its own end. The result is false when no box comes within 20
        // seconds.
        const qsizetype boxes_before = catcher.boxes.size();
        app.start_download();
        return QTest::qWaitFor([&] { return catcher.boxes.size() > boxes_before; }, 20000);
    }

    QString row(int i) const { return app.table_model()->status(i); }

    // Each row's tooltip, the same in all its cells; "-" for a row without one.
    QStringList tooltips() const
    {
        QStringList rows;
        const QAbstractItemModel* model = app.tree->model();
        for (int r = 0; r < model->rowCount(); ++r) {
            QStringList cells;
            for (int column = 0; column < model->columnCount(); ++column) {
                const QVariant tip = model->index(r, column).data(Qt::ToolTipRole);
                cells.append(tip.isValid() ? tip.toString() : QStringLiteral("-"));
            }
            // Equal texts shrink to one, so a row whose cells agree gives a single text; cells
            // that differ would give "a / b" and fail the comparison.
            cells.removeDuplicates();
            rows.append(cells.join(QStringLiteral(" / ")));
        }
        return rows;
    }

    QMainWindow window;
    // Built on window, which is declared above it and so outlives it.
    YouTubeDownloader app{&window};
    ModalCatcher catcher;
    ConsoleCapture console;
    ScriptedEngine::Script script;
    QList<Snapshot> snapshots;
    int engines_made = 0;

private:
    void snapshot(int call, const DownloadRequest& request)
    {
        // Waits for the UI thread, so the window is read between its updates and the engine goes
        // on after the picture is complete. The call's number stands for the row, with a check
        // against the row count: with one row shown, call 1 has none and records an empty text.
        on_ui([&] {
            snapshots.append(Snapshot{app.progress_bar->value(), app.progress_label->text(),
                                      call < app.tree->model()->rowCount() ? row(call) : QString(),
                                      app.current_label->text(), request.format, request.save_folder});
        });
    }
};

// Builds a progress report as the engine would pass it on. A field given as QJsonValue() is there
// with the value null, which is not the same as leaving it out.
QJsonObject report(std::initializer_list<std::pair<QString, QJsonValue>> fields)
{
    QJsonObject object;
    for (const auto& [key, value] : fields)
        object.insert(key, value);
    return object;
}

} // namespace

// Each test makes a harness of its own, so no list, flag or box passes from one test to the next.
// Checks that belong inside a script are stored in variables there and verified after run().
class TestBatch : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void four_videos_one_failing()
    {
        BatchHarness h;
        h.list(
            {QStringLiteral("One"), QStringLiteral("Two"), QStringLiteral("Three"), QStringLiteral("Four")});
        h.script = [](int call, const DownloadRequest&) {
            // Calls count from 0, so 2 is the third video.
            return call == 2 ? Result<void>(Failure(QStringLiteral("HTTP Error 404: Not Found")))
                             : Result<void>();
        };
        QVERIFY(h.run());

        QCOMPARE(h.snapshots.size(), 4);
        // The share of videos dealt with before each start: 0, 1, 2 and 3 of 4. The last 75 shows
        // that the failed third video counts like a finished one.
        const QList<int> bars{0, 25, 50, 75};
        const QStringList titles{QStringLiteral("One"), QStringLiteral("Two"), QStringLiteral("Three"),
                                 QStringLiteral("Four")};
        for (int i = 0; i < 4; ++i) {
            QCOMPARE(h.snapshots[i].bar, bars[i]);
            QCOMPARE(h.snapshots[i].status_line,
                     QStringLiteral("Downloading %1/4: %2...").arg(i + 1).arg(titles[i]));
            QCOMPARE(h.snapshots[i].row_status, QStringLiteral("Downloading..."));
        }
        QCOMPARE(h.row(0), QStringLiteral("Completed"));
        QCOMPARE(h.row(1), QStringLiteral("Completed"));
        QCOMPARE(h.row(2), QStringLiteral("Failed"));
        QCOMPARE(h.row(3), QStringLiteral("Completed"));
        QCOMPARE(h.console.lines(), QStringList{QStringLiteral("Error downloading Three: ") +
                                                family_sentence(FailureFamily::NotFound) +
                                                QStringLiteral(" yt-dlp said: HTTP Error 404: Not Found")});
        // One engine serves the whole batch, also after a failure; the call numbers that the
        // scripts rely on would start again at 0 otherwise.
        QCOMPARE(h.engines_made, 1);

        QCOMPARE(h.catcher.summaries(), QStringList{QStringLiteral("Complete: All downloads finished!")});
        QCOMPARE(h.app.progress_bar->value(), 100);
        QCOMPARE(h.app.progress_label->text(), QStringLiteral("Download Complete!"));
        // The progress line is emptied and the buttons and the stop flag are back as before the
        // batch, so that the next one can start.
        QVERIFY(h.app.current_label->text().isEmpty());
        QVERIFY(h.app.download_btn->isEnabled());
        QVERIFY(!h.app.stop_btn->isEnabled());
        QVERIFY(!h.app.stop_download);
    }

    void failed_rows_show_their_reasons()
    {
        BatchHarness h;
        h.list(
            {QStringLiteral("One"), QStringLiteral("Two"), QStringLiteral("Three"), QStringLiteral("Four")});
        const QString refused =
            QStringLiteral("Unable to download webpage: <urlopen error [Errno 111] Connection refused>");
        // Not one of the known families: shown as it is, angle brackets and all.
        const QString odd = QStringLiteral("the helper said <nothing> & stopped");
        // Two kinds of failure, in the second and fourth rows: one that belongs to a known family
        // and gets a sentence of its own, and one that does not and keeps its text unchanged.
        h.script = [&](int call, const DownloadRequest&) {
            if (call == 1)
                return Result<void>(Failure(refused));
            return call == 3 ? Result<void>(Failure(odd)) : Result<void>();
        };
        QVERIFY(h.run());
        // The same text in the tooltip as on the console line: the sentence, then yt-dlp's cleaned words.
        const QString refused_reason = family_sentence(FailureFamily::ConnectionRefused) +
                                       QStringLiteral(" yt-dlp said: Unable to download webpage: [Errno 111] "
                                                      "Connection refused");
        const QString none = QStringLiteral("-");
        QCOMPARE(h.tooltips(), (QStringList{none, refused_reason, none, odd}));
        QCOMPARE(h.row(1), QStringLiteral("Failed"));
        QCOMPARE(h.console.lines(), (QStringList{QStringLiteral("Error downloading Two: ") + refused_reason,
                                                 QStringLiteral("Error downloading Four: ") + odd}));

        // The cells need a place on the screen before a tooltip can be asked for at their centre.
        h.window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&h.window));
        // Sends the help event straight to the viewport, where an item view handles its tooltips,
        // so the test depends neither on the real pointer nor on the delay before a tip appears.
        const auto hover = [&](int row) {
            const QRect cell = h.app.tree->visualRect(h.app.tree->model()->index(row, 1));
            QHelpEvent help(QEvent::ToolTip, cell.center(),
                            h.app.tree->viewport()->mapToGlobal(cell.center()));
            QApplication::sendEvent(h.app.tree->viewport(), &help);
        };
        // QToolTip gives no access to its widget, so the label is found among the top-level
        // windows by its class name; null when no tip is visible.
        const auto shown_tip = []() -> QLabel* {
            for (QWidget* widget : QApplication::topLevelWidgets()) {
                if (widget->inherits("QTipLabel") && widget->isVisible())
                    return qobject_cast<QLabel*>(widget);
            }
            return nullptr;
        };
        // A long reason reads on two lines about 80 characters wide, not in a narrow column.
        hover(1);
        QTRY_VERIFY(QToolTip::isVisible());
        QLabel* tip = shown_tip();
        QVERIFY(tip);
        const QFontMetrics metrics(tip->font());
        // The bounds leave ten characters on either side of 80, because the real width depends on
        // the font and on where words break.
        QVERIFY2(tip->width() >= metrics.averageCharWidth() * 70 &&
                     tip->width() <= metrics.averageCharWidth() * 90,
                 qPrintable(QStringLiteral("%1 px wide").arg(tip->width())));
        QVERIFY2(
            tip->height() < metrics.lineSpacing() * 3 + 12,
            qPrintable(
                QStringLiteral("%1 px high, lines of %2").arg(tip->height()).arg(metrics.lineSpacing())));
        // A short one on one line; shown as plain text: the part in angle brackets is not markup.
        hover(3);
        // The tip of the row before may still be showing, so this waits for the new text.
        // QToolTip::text() returns the source text, and the brackets appear there as entities,
        // which is how rich text shows them as characters.
        QTRY_VERIFY(QToolTip::text().contains(QStringLiteral("&lt;nothing&gt; &amp; stopped")));
        tip = shown_tip();
        QVERIFY(tip);
        QVERIFY2(tip->height() < metrics.lineSpacing() * 2,
                 qPrintable(QStringLiteral("%1 px").arg(tip->height())));
        // This row completed and has no reason, so hovering over it has to take the earlier tip
        // away.
        hover(0);
        QTRY_VERIFY(!QToolTip::isVisible());

        // Ctrl+C, or "Copy" in the row's menu, copies title, link and reason of the selected rows.
        h.app.tree->setFocus();
        // The fourth row is selected before the second, yet the copied text below has the second
        // first: copying follows the table's order and not the order of selecting.
        h.app.tree->selectionModel()->select(h.app.tree->model()->index(3, 0),
                                             QItemSelectionModel::Select | QItemSelectionModel::Rows);
        h.app.tree->selectionModel()->select(h.app.tree->model()->index(1, 0),
                                             QItemSelectionModel::Select | QItemSelectionModel::Rows);
        // Emptied so that text from an earlier copy cannot satisfy the comparison.
        QGuiApplication::clipboard()->clear();
        QTest::keyClick(h.app.tree, Qt::Key_C, Qt::ControlModifier);
        // Tabs part the fields and a line break parts the rows, with none after the last.
        const QString copied = QStringLiteral("Two\thttps://youtu.be/v1\t") + refused_reason +
                               QStringLiteral("\nFour\thttps://youtu.be/v3\t") + odd;
        QCOMPARE(QGuiApplication::clipboard()->text(), copied);
        QCOMPARE(h.app.tree->contextMenuPolicy(), Qt::ActionsContextMenu);
        QAction* copy = h.app.tree->findChild<QAction*>(QStringLiteral("copy_rows_action"));
        QVERIFY(copy && h.app.tree->actions().contains(copy));
        QCOMPARE(copy->text(), QStringLiteral("Copy"));
        // Drops the two failed rows, so that the menu's action copies the first row alone. Its
        // reason is empty, but the tab before it stays, which keeps three fields in every copied
        // row.
        h.app.tree->clearSelection();
        h.app.tree->setCurrentIndex(h.app.tree->model()->index(0, 1));
        QGuiApplication::clipboard()->clear();
        copy->trigger();
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("One\thttps://youtu.be/v0\t"));

        // A new batch clears every reason as it starts; rows that now complete have none.
        bool cleared_at_start = false;
        // The first call comes before any result of the new batch, so reasons found missing here
        // were cleared by the start itself and not by rows completing.
        h.script = [&](int call, const DownloadRequest&) {
            if (call == 0)
                h.on_ui([&] { cleared_at_start = h.tooltips() == QStringList(4, none); });
            return call == 2 ? Result<void>(Failure(odd)) : Result<void>();
        };
        QVERIFY(h.run());
        QVERIFY(cleared_at_start);
        QCOMPARE(h.tooltips(), (QStringList{none, none, odd, none}));

        // A new list has no reasons, also where its rows stand where failed ones stood.
        h.list(
            {QStringLiteral("One"), QStringLiteral("Two"), QStringLiteral("Three"), QStringLiteral("Four")});
        QCOMPARE(h.tooltips(), QStringList(4, none));
    }

    void buttons_while_running_and_rows_reset()
    {
        BatchHarness h;
        h.list({QStringLiteral("A"), QStringLiteral("B")});
        // Stands for what an earlier batch left behind. The second row must be back at "Pending"
        // by the time the first video is handed over.
        h.app.update_tree_status(1, QStringLiteral("Failed"));
        bool checked = false;
        h.script = [&](int call, const DownloadRequest&) {
            // Both buttons and the row are read while the first video is under way, then verified
            // after run(): a QVERIFY inside the nested function would leave that function but not
            // the test.
            if (call == 0) {
                h.on_ui([&] {
                    checked = !h.app.download_btn->isEnabled() && h.app.stop_btn->isEnabled() &&
                              h.row(1) == QStringLiteral("Pending");
                });
            }
            return Result<void>();
        };
        QVERIFY(h.run());
        QVERIFY(checked);
        // A second batch starts again from the first video.
        h.snapshots.clear();
        h.catcher.boxes.clear();
        QVERIFY(h.run());
        // Two snapshots again, beginning with a row that is downloading: the second batch goes
        // through the whole list and its calls are numbered from 0 anew.
        QCOMPARE(h.snapshots.size(), 2);
        QCOMPARE(h.snapshots[0].row_status, QStringLiteral("Downloading..."));
        QCOMPARE(h.row(1), QStringLiteral("Completed"));
    }

    void stop_data()
    {
        QTest::addColumn<int>("stop_during");
        QTest::addColumn<int>("handed_over");
        // Stopping lets the video under way finish, so stopping during call 0 means one video
        // handed over, and during call 4 all five.
        QTest::newRow("during the first of five") << 0 << 1;
        QTest::newRow("during the last") << 4 << 5;
    }

    void stop()
    {
        QFETCH(int, stop_during);
        QFETCH(int, handed_over);
        BatchHarness h;
        h.list({QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("3"), QStringLiteral("4"),
                QStringLiteral("5")});
        QString status_after_stop;
        h.script = [&](int call, const DownloadRequest&) {
            if (call == stop_during) {
                h.on_ui([&] {
                    // click() runs the button's handler before it returns, so the status line can
                    // be read right after it, while the engine's call is still open.
                    h.app.stop_btn->click();
                    status_after_stop = h.app.progress_label->text();
                });
            }
            return Result<void>();
        };
        QVERIFY(h.run());
        QCOMPARE(status_after_stop, QStringLiteral("Stopping..."));
        QCOMPARE(h.snapshots.size(), handed_over);
        // The video during which Stop was clicked counts as completed; the ones never handed over
        // keep "Pending" and are not marked as failed.
        for (int i = 0; i < 5; ++i)
            QCOMPARE(h.row(i), i < handed_over ? QStringLiteral("Completed") : QStringLiteral("Pending"));
        // A stopped batch ends like a complete one: even after one of five videos the bar goes to
        // 100, with the same status line and box.
        QCOMPARE(h.app.progress_bar->value(), 100);
        QCOMPARE(h.app.progress_label->text(), QStringLiteral("Download Complete!"));
        QCOMPARE(h.catcher.summaries(), QStringList{QStringLiteral("Complete: All downloads finished!")});
        // The flag has to be cleared at the end, or it would still be set when the next batch
        // begins.
        QVERIFY(!h.app.stop_download);
        QVERIFY(!h.app.stop_btn->isEnabled());
    }

    void every_video_failing()
    {
        BatchHarness h;
        h.list({QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C")});
        h.script = [](int, const DownloadRequest&) { return Result<void>(Failure(QStringLiteral("no"))); };
        QVERIFY(h.run());
        for (int i = 0; i < 3; ++i)
            QCOMPARE(h.row(i), QStringLiteral("Failed"));
        // One console line for each failure, although the three reasons are the same.
        QCOMPARE(h.console.lines().size(), 3);
        QCOMPARE(h.app.progress_bar->value(), 100);
        QCOMPARE(h.app.progress_label->text(), QStringLiteral("Download Complete!"));
        QVERIFY(h.app.current_label->text().isEmpty());
        // The box does not read as a success.
        QCOMPARE(
            h.catcher.summaries(),
            QStringList{QStringLiteral("Complete: All downloads finished!\n\nNone of the 3 videos could be "
                                       "downloaded; rest the pointer on a row to see why.")});
    }

    // The end of a batch in which every video that was handed to the engine failed; a batch with a
    // video completed is in four_videos_one_failing.
    void box_after_every_video_failed_data()
    {
        // The box depends on three things: how many videos there were, whether the batch was
        // stopped before the last, and whether its rows are still on show. The texts are put
        // together from shared parts: the usual sentence, the count, and the hint to rest the
        // pointer on a row.
        QTest::addColumn<int>("videos");
        QTest::addColumn<int>("stop_during");
        QTest::addColumn<bool>("list_replaced");
        QTest::addColumn<QString>("box");
        const QString finished = QStringLiteral("Complete: All downloads finished!");
        const QString none_of_three =
            finished + QStringLiteral("\n\nNone of the 3 videos could be downloaded");
        const QString why = QStringLiteral("; rest the pointer on a row to see why.");
        // Matches no call, as calls count from 0.
        const int never = -1;
        QTest::newRow("one video") << 1 << never << false
                                   << finished + QStringLiteral("\n\nThe video could not be downloaded; rest "
                                                                "the pointer on its row to see why.");
        // Every video was tried, as in a batch left alone.
        QTest::newRow("stopped during the last") << 3 << 2 << false << none_of_three + why;
        // The videos not tried may yet download: the box is the one of any stopped batch.
        QTest::newRow("stopped during the first") << 3 << 0 << false << finished;
        // The rows show another list, which holds no reasons.
        QTest::newRow("another list shown meanwhile") << 3 << never << true << none_of_three + u'.';
    }

    void box_after_every_video_failed()
    {
        QFETCH(int, videos);
        QFETCH(int, stop_during);
        QFETCH(bool, list_replaced);
        QFETCH(QString, box);
        BatchHarness h;
        QStringList titles;
        for (int i = 0; i < videos; ++i)
            titles << QString::number(i + 1);
        h.list(titles);
        h.script = [&](int call, const DownloadRequest&) {
            // The stop is clicked before the failure is returned, so with three videos a stop
            // during call 2 still leaves all three tried, while one during call 0 leaves two
            // untried.
            if (call == stop_during)
                h.on_ui([&] { h.app.stop_btn->click(); });
            // Replaces the three rows by one while the batch still has its own three videos, so
            // the count in the box must come from the batch and not from the table.
            if (call == 0 && list_replaced)
                h.on_ui([&] { h.list({QStringLiteral("Other")}); });
            return Result<void>(Failure(QStringLiteral("no")));
        };
        QVERIFY(h.run());
        QCOMPARE(h.catcher.summaries(), QStringList{box});
        QCOMPARE(h.app.progress_label->text(), QStringLiteral("Download Complete!"));
    }

    void engine_that_cannot_be_made_fails_each_video()
    {
        BatchHarness h;
        h.list({QStringLiteral("A"), QStringLiteral("B")});
        // Replaces the harness's factory, so no scripted engine is made and no snapshot taken. The
        // exception must not end the batch: each video fails with the exception's text as its
        // reason, and run() still sees the closing box.
        h.app.engine_factory = []() -> std::unique_ptr<MediaEngine> {
            throw std::runtime_error("no engine here");
        };
        QVERIFY(h.run());
        QCOMPARE(h.row(0), QStringLiteral("Failed"));
        QCOMPARE(h.row(1), QStringLiteral("Failed"));
        QCOMPARE(h.console.lines(), (QStringList{QStringLiteral("Error downloading A: no engine here"),
                                                 QStringLiteral("Error downloading B: no engine here")}));
    }

    void progress_reports()
    {
        BatchHarness h;
        h.list({QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C")});
        const QString esc(QChar(0x1B));
        QStringList lines_seen;
        // Sends a report from the engine's thread, then reads the line through on_ui(), so that an
        // update which the hook has posted gets its turn before the text is recorded. Each call
        // adds one entry to lines_seen, also when the report changes nothing.
        const auto show = [&](const QJsonObject& r, DownloadRequest const& request) {
            request.progress_hook(r);
            h.on_ui([&] { lines_seen.append(h.app.current_label->text()); });
        };
        h.script = [&](int call, const DownloadRequest& request) {
            if (call == 0) {
                // The percentage comes wrapped in terminal colour codes, and the three texts are
                // padded with blanks. The line must show 6.7%, 1.85MiB/s and 00:03 without either.
                show(report({{QStringLiteral("status"), QStringLiteral("downloading")},
                             {QStringLiteral("_percent_str"),
                              QString(esc + QStringLiteral("[0;94m  6.7%") + esc + QStringLiteral("[0m"))},
                             {QStringLiteral("_speed_str"), QStringLiteral("   1.85MiB/s")},
                             {QStringLiteral("_eta_str"), QStringLiteral("00:03 ")}}),
                     request);
                // Texts that are not text: the report is ignored.
                show(report({{QStringLiteral("status"), QStringLiteral("downloading")},
                             {QStringLiteral("_percent_str"), 50},
                             {QStringLiteral("_speed_str"), QStringLiteral("1KiB/s")}}),
                     request);
                // A field that is present but null is treated like one of the wrong type, and the
                // line stays as it was; a field that is absent, as in the next report, becomes
                // N/A.
                show(report({{QStringLiteral("status"), QStringLiteral("downloading")},
                             {QStringLiteral("_eta_str"), QJsonValue()}}),
                     request);
                // Missing texts fall back.
                show(report({{QStringLiteral("status"), QStringLiteral("downloading")},
                             {QStringLiteral("_percent_str"), QStringLiteral("99.0%")}}),
                     request);
                // A status other than "downloading" or "finished" leaves the line alone, so the
                // text of the report before it is recorded once more.
                show(report({{QStringLiteral("status"), QStringLiteral("error")}}), request);
                show(report({{QStringLiteral("status"), QStringLiteral("finished")}}), request);
                return Result<void>();
            }
            // The second video fails before any report: the third begins with the first's last line.
            return call != 1 ? Result<void>() : Result<void>(Failure(QStringLiteral("gone")));
        };
        QVERIFY(h.run());
        // Six reports, six entries: the second and third repeat the first because those reports
        // were ignored, and the fifth repeats the fourth.
        QCOMPARE(lines_seen, (QStringList{QStringLiteral("Progress: 6.7% | Speed: 1.85MiB/s | ETA: 00:03"),
                                          QStringLiteral("Progress: 6.7% | Speed: 1.85MiB/s | ETA: 00:03"),
                                          QStringLiteral("Progress: 6.7% | Speed: 1.85MiB/s | ETA: 00:03"),
                                          QStringLiteral("Progress: 99.0% | Speed: N/A | ETA: N/A"),
                                          QStringLiteral("Progress: 99.0% | Speed: N/A | ETA: N/A"),
                                          QStringLiteral("Processing...")}));
        // The line is not cleared between videos: it keeps the last text until another report or
        // the end of the batch replaces it.
        QCOMPARE(h.snapshots[1].progress_line, QStringLiteral("Processing..."));
        QCOMPARE(h.snapshots[2].progress_line, QStringLiteral("Processing..."));
        QCOMPARE(h.row(1), QStringLiteral("Failed"));
    }

    void quality_and_folder_apply_from_the_next_video()
    {
        BatchHarness h;
        h.list({QStringLiteral("A"), QStringLiteral("B")});
        h.script = [&](int call, const DownloadRequest&) {
            if (call == 0) {
                // The first request has been built by now, so the change can reach no earlier
                // video than the second. The choices are read anew for each video and not once at
                // the start.
                h.on_ui([&] {
                    h.app.quality_var.set(QStringLiteral("audio"));
                    h.app.save_path.set(QStringLiteral("/elsewhere"));
                });
            }
            return Result<void>();
        };
        QVERIFY(h.run());
        QCOMPARE(h.snapshots[0].format,
                 QStringLiteral("bestvideo[ext=mp4]+bestaudio[ext=m4a]/best[ext=mp4]/best"));
        QCOMPARE(h.snapshots[0].folder, QStringLiteral("/downloads"));
        QCOMPARE(h.snapshots[1].format, QStringLiteral("bestaudio/best"));
        QCOMPARE(h.snapshots[1].folder, QStringLiteral("/elsewhere"));
    }

    void status_line_title_is_cut_at_50_code_points()
    {
        BatchHarness h;
        // One code point, but two units in a QString. A cut counted in units would keep 25 of
        // these, or could split one in half, where 50 must remain of the 51.
        const QString emoji = QString::fromUtf8("\xF0\x9F\x8E\xB5");
        h.list({emoji.repeated(51), QStringLiteral("<b>x</b>")});
        QVERIFY(h.run());
        QCOMPARE(h.snapshots[0].status_line,
                 QStringLiteral("Downloading 1/2: ") + emoji.repeated(50) + QStringLiteral("..."));
        // The dots follow a short title too, so they do not tell that something was cut. The tags
        // must come out as typed, hence the check for plain text below.
        QCOMPARE(h.snapshots[1].status_line, QStringLiteral("Downloading 2/2: <b>x</b>..."));
        QCOMPARE(h.app.progress_label->textFormat(), Qt::PlainText);
    }

    void start_checks_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<bool>("listed");
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QString>("message");
        // Both the list and the folder are missing in the first two rows, and the message speaks
        // of the list: that check comes first. The mode decides its wording.
        QTest::newRow("csv, nothing listed, no folder")
            << QStringLiteral("csv") << false << QString() << QStringLiteral("Please load a CSV file first");
        QTest::newRow("url, nothing listed, no folder")
            << QStringLiteral("url") << false << QString()
            << QStringLiteral("Please fetch videos from URL first");
        QTest::newRow("listed, no folder")
            << QStringLiteral("csv") << true << QString() << QStringLiteral("Please select a save location");
    }

    void start_checks()
    {
        QFETCH(QString, mode);
        QFETCH(bool, listed);
        QFETCH(QString, folder);
        QFETCH(QString, message);
        BatchHarness h;
        // Sets the mode without toggle_input_mode(), since start_download() has to go by the value
        // itself.
        h.app.input_mode.set(mode);
        if (listed)
            h.list({QStringLiteral("A")});
        // Replaces the folder that the harness filled in, which would otherwise hide the last
        // check.
        h.app.save_path.set(folder);
        // Called directly and not through run(), because a refused start opens its box before
        // start_download() returns and there is no batch to wait for.
        h.app.start_download();
        QCOMPARE(h.catcher.summaries(), QStringList{QStringLiteral("Error: ") + message});
        QCOMPARE(h.catcher.boxes.at(0).format, Qt::PlainText);
        QVERIFY(h.app.download_btn->isEnabled());
        QVERIFY(!h.app.stop_btn->isEnabled());
        // A refusal must come before an engine is made.
        QCOMPARE(h.engines_made, 0);
    }

    void list_replaced_while_running_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("fetched") << QStringLiteral("fetched");
        QTest::newRow("loaded from a CSV file") << QStringLiteral("csv");
        QTest::newRow("input mode switched") << QStringLiteral("mode");
    }

    void list_replaced_while_running()
    {
        // The batch's statuses belong to its own videos: a list shown meanwhile gets none of them,
        // while the bar and the status line go on with the batch.
        QFETCH(QString, how);
        BatchHarness h;
        QTemporaryDir folder;
        const QString csv = folder.filePath(QStringLiteral("new.csv"));
        QFile file(csv);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // The same numbers and titles as in the fetched list below, so that one set of checks
        // serves both ways of replacing the list.
        file.write("#,title,url\n9,New,https://youtu.be/n\n10,Newer,https://youtu.be/m\n");
        file.close();
        h.list({QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C")});
        h.script = [&](int call, const DownloadRequest&) -> Result<void> {
            // The list changes during the first video, so the results of all three arrive when the
            // batch's own rows are gone.
            if (call == 0) {
                h.on_ui([&] {
                    if (how == u"fetched") {
                        auto fetched = std::make_shared<VideoList>();
                        fetched->append(VideoItem{QStringLiteral("9"), QStringLiteral("New"),
                                                  QStringLiteral("youtu.be/n")});
                        fetched->append(VideoItem{QStringLiteral("10"), QStringLiteral("Newer"),
                                                  QStringLiteral("youtu.be/m")});
                        h.app._update_video_list(fetched);
                    } else if (how == u"csv") {
                        h.app.load_csv(csv);
                    } else {
                        h.app.input_mode.set(QStringLiteral("url"));
                        h.app.toggle_input_mode();
                    }
                });
            }
            // A failure must stay away from the new list as well: neither "Failed" nor its reason
            // may land in the second row, though it has the same place as the video that failed.
            if (call == 1)
                return Failure(QStringLiteral("gone"));
            return {};
        };
        QVERIFY(h.run());
        QCOMPARE(h.snapshots.size(), 3);
        // One of three done gives 33 and two give 67, so the share is rounded to the nearest whole
        // number and not cut to 66. Both are still counted from the batch's three videos, not from
        // the new list.
        QCOMPARE(h.snapshots[1].bar, 33);
        QCOMPARE(h.snapshots[1].status_line, QStringLiteral("Downloading 2/3: B..."));
        QCOMPARE(h.snapshots[2].bar, 67);
        QCOMPARE(h.snapshots[2].status_line, QStringLiteral("Downloading 3/3: C..."));
        QCOMPARE(h.app.progress_bar->value(), 100);
        QCOMPARE(h.app.progress_label->text(), QStringLiteral("Download Complete!"));
        // The reason that no row can show any more is still written to the console.
        QCOMPARE(h.console.lines().size(), 1);

        const QAbstractItemModel* model = h.app.tree->model();
        // Switching the mode empties the table, whereas the other two ways leave the two new
        // videos in it.
        QCOMPARE(model->rowCount(), how == u"mode" ? 0 : 2);
        for (int row = 0; row < model->rowCount(); ++row) {
            QCOMPARE(h.row(row), QStringLiteral("Pending"));
            // The new videos are numbered 9 and 10, so row 0 must show 9 and row 1 must show 10;
            // this proves that the rows checked are those of the new list.
            QCOMPARE(model->index(row, 0).data().toString(), QString::number(row + 9));
        }
        QCOMPARE(h.tooltips(), QStringList(model->rowCount(), QStringLiteral("-")));
    }
};

QTEST_MAIN(TestBatch)
#include "test_batch.moc"
