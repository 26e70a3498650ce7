/*
 * Runs YouTubeDownloader on real windows and checks what a user would see: the starting state,
 * layout, mode switching, table updates, logo and icon, a pipe given as CSV, and work posted from
 * other threads. Pictures are loaded while the controller is being built, so tests that supply
 * their own write them to a temporary folder, set the resource override and start the console
 * capture before creating it. The QMainWindow is declared ahead of the controller and therefore
 * outlives it. Titles and statuses are read back through the table's model.
 */
#include "logic/resources.h"
#include "support/console_capture.h"
#include "support/modal_catcher.h"
#include "window/video_table_model.h"
#include "window/youtube_downloader.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFrame>
#include <QHeaderView>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScopeGuard>
#include <QScrollBar>
#include <QSemaphore>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <memory>

#ifndef Q_OS_WIN
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

// Saves a plain rectangle, since only its size matters to the tests. A failing QVERIFY returns
// without a value, so a helper that uses it has to be void.
void write_image(const QString& path, int width, int height)
{
    QImage image(width, height, QImage::Format_ARGB32);
    image.fill(QColor(200, 30, 40));
    QVERIFY(image.save(path, "PNG"));
}

// The file is closed when `file` goes out of scope, so the bytes are on disk by the time the
// caller builds the window.
void write_bytes(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

VideoListPtr list_of(int count, const QString& title = QStringLiteral("Video"))
{
    auto list = std::make_shared<VideoList>();
    for (int i = 0; i < count; ++i)
        list->append(VideoItem{QString::number(i + 1), title + QString::number(i + 1),
                               QStringLiteral("https://youtu.be/x%1").arg(i)});
    return list;
}

} // namespace

class TestMainWindow : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Qt Test calls this after every test and every data row, failed ones included. Without it a
    // later test, such as shipped_assets_are_used, would look for pictures in a temporary folder
    // that is already gone.
    void cleanup() { set_resource_base_override({}); }

    void initial_state()
    {
        QMainWindow window;
        YouTubeDownloader app(&window);
        window.show();
        // isVisible() is true only once the window itself is shown, so the frame checks below
        // depend on this wait.
        QVERIFY(QTest::qWaitForWindowExposed(&window));

        QCOMPARE(window.windowTitle(), QStringLiteral("Kestrane - Pellivant"));
        QCOMPARE(window.size(), QSize(850, 750));
        QCOMPARE(window.minimumSize(), QSize(750, 650));
        QVERIFY(app.csv_frame->isVisible());
        QVERIFY(!app.url_frame->isVisible());
        // The buttons are looked up by object name, so renaming one in the window makes the lookup
        // return null here.
        QVERIFY(window.findChild<QRadioButton*>(QStringLiteral("csv_radio"))->isChecked());
        QVERIFY(!window.findChild<QRadioButton*>(QStringLiteral("url_radio"))->isChecked());
        QVERIFY(window.findChild<QRadioButton*>(QStringLiteral("quality_best"))->isChecked());
        QCOMPARE(app.input_mode.get(), QStringLiteral("csv"));
        QCOMPARE(app.quality_var.get(), QStringLiteral("best"));
        // Takes in every line edit at any depth, so an entry added later with a preset text fails
        // here.
        for (QLineEdit* entry : window.findChildren<QLineEdit*>())
            QVERIFY(entry->text().isEmpty());
        QCOMPARE(app.video_list->size(), 0);
        QCOMPARE(app.tree->model()->rowCount(), 0);
        QCOMPARE(app.tree->model()->columnCount(), 3);
        const QStringList headings{QStringLiteral("#"), QStringLiteral("Title"), QStringLiteral("Status")};
        const QList<int> widths{50, 500, 150};
        for (int column = 0; column < 3; ++column) {
            QCOMPARE(app.tree->model()->headerData(column, Qt::Horizontal).toString(), headings[column]);
            QCOMPARE(app.tree->horizontalHeader()->sectionSize(column), widths[column]);
        }
        QVERIFY(!app.tree->verticalHeader()->isVisible());
        QCOMPARE(app.progress_label->text(), QStringLiteral("Ready"));
        QCOMPARE(app.progress_bar->minimum(), 0);
        QCOMPARE(app.progress_bar->maximum(), 100);
        QCOMPARE(app.progress_bar->value(), 0);
        QVERIFY(app.current_label->text().isEmpty());
        QCOMPARE(app.fetch_btn->text(), QStringLiteral("Fetch Videos"));
        QCOMPARE(app.download_btn->text(), QStringLiteral("Start Download"));
        // Starting is possible even with an empty list; only stopping is barred while nothing
        // runs.
        QVERIFY(app.download_btn->isEnabled());
        QCOMPARE(app.stop_btn->text(), QStringLiteral("Stop"));
        QVERIFY(!app.stop_btn->isEnabled());
        QVERIFY(!app.stop_download);

        // Texts from outside are never read as markup.
        for (QLabel* label : {app.progress_label, app.current_label})
            QCOMPARE(label->textFormat(), Qt::PlainText);
    }

    void extra_height_goes_to_the_table()
    {
        QMainWindow window;
        YouTubeDownloader app(&window);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // Measured after the window is exposed, when the layout has given the widgets their real
        // sizes.
        const int table_height = app.tree->height();
        const int bar_y = app.progress_bar->y();
        // mapTo gives the position within the whole window, however deeply the button is nested.
        const int button_y = app.download_btn->mapTo(&window, QPoint()).y();
        // Only the height changes, from 750 to 950.
        window.resize(850, 950);
        // The window system may apply a resize later, so this and the table height are polled
        // instead of being read once.
        QTRY_COMPARE(window.height(), 950);
        QTRY_COMPARE(app.tree->height(), table_height + 200);
        // The bar and the button move down by the full 200 pixels, so nothing above them but the
        // table has grown.
        QCOMPARE(app.progress_bar->y(), bar_y + 200);
        QCOMPARE(app.download_btn->mapTo(&window, QPoint()).y(), button_y + 200);
    }

    void mode_switch_data()
    {
        QTest::addColumn<QStringList>("clicks");
        QTest::addColumn<bool>("csv_shown");
        QTest::newRow("to link") << QStringList{QStringLiteral("url_radio")} << false;
        QTest::newRow("link twice") << QStringList{QStringLiteral("url_radio"), QStringLiteral("url_radio")}
                                    << false;
        // Clicking a radio button that is already checked does not toggle it, so a handler tied to
        // toggling would miss this row and the second click of "link twice".
        QTest::newRow("csv already selected") << QStringList{QStringLiteral("csv_radio")} << true;
        QTest::newRow("there and back")
            << QStringList{QStringLiteral("url_radio"), QStringLiteral("csv_radio")} << true;
    }

    void mode_switch()
    {
        QFETCH(QStringList, clicks);
        QFETCH(bool, csv_shown);
        QMainWindow window;
        YouTubeDownloader app(&window);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // Values that differ from the starting state, so that the checks at the end can tell
        // untouched from reset.
        app.save_path.set(QStringLiteral("/somewhere"));
        app.url_input.set(QStringLiteral("https://youtu.be/abc"));
        app.current_label->setText(QStringLiteral("Progress: 5%"));
        app.progress_bar->setValue(40);

        for (const QString& name : clicks) {
            // Every click empties the list and the table and says "Ready", also on the selected mode.
            app._update_video_list(list_of(3));
            // The list is filled again before each click; otherwise the second click would find it
            // empty already and prove nothing.
            QCOMPARE(app.tree->model()->rowCount(), 3);
            QTest::mouseClick(window.findChild<QRadioButton*>(name), Qt::LeftButton);
            QCOMPARE(app.video_list->size(), 0);
            QCOMPARE(app.tree->model()->rowCount(), 0);
            QCOMPARE(app.progress_label->text(), QStringLiteral("Ready"));
        }
        QCOMPARE(app.input_mode.get(), csv_shown ? QStringLiteral("csv") : QStringLiteral("url"));
        // Exactly one of the two frames is shown at a time.
        QCOMPARE(app.csv_frame->isVisible(), csv_shown);
        QCOMPARE(app.url_frame->isVisible(), !csv_shown);
        // Nothing else changes.
        QCOMPARE(app.save_path.get(), QStringLiteral("/somewhere"));
        QCOMPARE(app.url_entry->text(), QStringLiteral("https://youtu.be/abc"));
        QCOMPARE(app.current_label->text(), QStringLiteral("Progress: 5%"));
        QCOMPARE(app.progress_bar->value(), 40);
        QVERIFY(app.download_btn->isEnabled());
    }

    // Tests both directions: input at a widget reaches the bound text, and a value set in code
    // reaches the widget.
    void entries_and_bound_texts_follow_each_other()
    {
        QMainWindow window;
        YouTubeDownloader app(&window);
        auto* save_entry = window.findChild<QLineEdit*>(QStringLiteral("save_entry"));
        // Key events are delivered straight to the widget, so the window need not be shown for
        // this.
        QTest::keyClicks(save_entry, QStringLiteral("out dir"));
        QCOMPARE(app.save_path.get(), QStringLiteral("out dir"));
        app.save_path.set(QStringLiteral("/chosen"));
        QCOMPARE(save_entry->text(), QStringLiteral("/chosen"));
        // click() acts as a user's click would, including the signals.
        window.findChild<QRadioButton*>(QStringLiteral("quality_720"))->click();
        QCOMPARE(app.quality_var.get(), QStringLiteral("720"));
        app.quality_var.set(QStringLiteral("audio"));
        QVERIFY(window.findChild<QRadioButton*>(QStringLiteral("quality_audio"))->isChecked());
    }

    void update_tree_status()
    {
        QMainWindow window;
        YouTubeDownloader app(&window);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // A thousand rows are more than the table can show at once, so reaching row 990 requires
        // scrolling.
        app._update_video_list(list_of(1000, QStringLiteral("<b>Title</b> ")));
        QAbstractItemModel* model = app.tree->model();
        QCOMPARE(model->index(0, 1).data().toString(), QStringLiteral("<b>Title</b> 1"));

        app.update_tree_status(990, QStringLiteral("Downloading..."));
        // The argument is a row index counted from 0, so 990 is the video numbered 991. Number and
        // title have to stay as they were.
        QCOMPARE(model->index(990, 2).data().toString(), QStringLiteral("Downloading..."));
        QCOMPARE(model->index(990, 0).data().toString(), QStringLiteral("991"));
        QCOMPARE(model->index(990, 1).data().toString(), QStringLiteral("<b>Title</b> 991"));
        // The whole status cell has to lie within the visible part of the table, not just a strip
        // of it.
        QVERIFY(app.tree->viewport()->rect().contains(app.tree->visualRect(model->index(990, 2))));
        const int scrolled_to = app.tree->verticalScrollBar()->value();
        QVERIFY(scrolled_to > 0);

        // Past the end: nothing changes, nothing scrolls.
        app.tree->scrollToTop();
        // 1000 is the first index past the end and 5000 lies far beyond it. With the table back at
        // the top, any scrolling would show in the bar's value.
        app.update_tree_status(1000, QStringLiteral("Failed"));
        app.update_tree_status(5000, QStringLiteral("Failed"));
        QCOMPARE(app.tree->verticalScrollBar()->value(), 0);
        for (int row = 0; row < 1000; ++row)
            QVERIFY(model->index(row, 2).data().toString() != QStringLiteral("Failed"));
    }

    // The limit is 60 code points, not UTF-16 units, and the three dots are added on top of it.
    void title_display_data()
    {
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("shown");
        const QString sixty(60, QLatin1Char('a'));
        const QString emoji = QString::fromUtf8("\xF0\x9F\x98\x80"); // one code point, two UTF-16 units
        QTest::newRow("empty") << QString() << QString();
        QTest::newRow("60 whole") << sixty << sixty;
        QTest::newRow("61 cut") << sixty + QLatin1Char('b') << sixty + QStringLiteral("...");
        // Sixty emoji take up 120 UTF-16 units, so a limit based on QString::size() would cut
        // them.
        QTest::newRow("60 emoji whole") << emoji.repeated(60) << emoji.repeated(60);
        QTest::newRow("61 emoji cut") << emoji.repeated(61) << emoji.repeated(60) + QStringLiteral("...");
        // 61 code points in 63 units. A cut after 60 units would split the first emoji between its
        // two halves.
        QTest::newRow("emoji at the cut") << QString(59, QLatin1Char('a')) + emoji + emoji
                                          << QString(59, QLatin1Char('a')) + emoji + QStringLiteral("...");
    }

    void title_display()
    {
        QFETCH(QString, title);
        QFETCH(QString, shown);
        // The leading :: is needed because this slot has the same name and would hide the free
        // function.
        QCOMPARE(::title_display(title), shown);
        VideoList list;
        list.append(VideoItem{QStringLiteral("1"), title, std::nullopt});
        QCOMPARE(list.title_display(0), shown);
        // Only the displayed form is shortened; the list keeps the full title.
        QCOMPARE(list.title(0), title);
        // An absent link stays absent instead of turning into an empty string.
        QVERIFY(!list.url(0).has_value());
    }

    // The logo is 55 pixels high and its width follows in proportion, rounded down: 400 * 55 / 100
    // is 220, and 100 * 55 / 300 is 18.33, which gives 18.
    void logo_size_data()
    {
        QTest::addColumn<QSize>("source");
        QTest::addColumn<int>("shown_width");
        QTest::newRow("400x100") << QSize(400, 100) << 220;
        QTest::newRow("100x300") << QSize(100, 300) << 18;
        // Whole-number arithmetic would give 460 * 55 / 100 = 253. The row holds the result at
        // 252, so changing how the width is calculated can break it.
        QTest::newRow("460x100 falls short of 253") << QSize(460, 100) << 252;
        // 1 * 55 / 56 is about 0.98 and rounds down to 0, a width at which no picture can be made.
        QTest::newRow("too tall") << QSize(1, 56) << 0;
    }

    void logo_size()
    {
        QFETCH(QSize, source);
        QFETCH(int, shown_width);
        QTemporaryDir base;
        QVERIFY(QDir(base.path()).mkpath(QStringLiteral("assets")));
        write_image(base.filePath(QStringLiteral("assets/logo_hires.png")), source.width(), source.height());
        set_resource_base_override(base.path());
        ConsoleCapture console;
        QMainWindow window;
        YouTubeDownloader app(&window);
        // The size function is checked by itself first, then through the picture the window really
        // shows.
        QCOMPARE(logo_target_width(source.width(), source.height()), shown_width);
        // A logo that shrinks to nothing is reported on the console once, and no label is created
        // for it.
        if (shown_width == 0) {
            QVERIFY(!app.logo_image);
            QCOMPARE(console.lines().size(), 1);
            QVERIFY(console.lines().at(0).startsWith(QStringLiteral("Could not load logo: ")));
            QVERIFY(!window.findChild<QLabel*>(QStringLiteral("logo_label")));
        } else {
            QVERIFY(app.logo_image);
            QCOMPARE(app.logo_image->size(), QSize(shown_width, 55));
            QVERIFY(console.lines().isEmpty());
            auto* label = window.findChild<QLabel*>(QStringLiteral("logo_label"));
            QVERIFY(label);
            // The label has to show the scaled picture at its own size, not a second scaling of
            // it.
            QCOMPARE(label->pixmap().size(), QSize(shown_width, 55));
        }
    }

    void logo_files_data()
    {
        QTest::addColumn<QString>("hires");   // "", "good" (200x100) or "broken"
        QTest::addColumn<QString>("plain");   // "", "good" (100x100) or "broken"
        QTest::addColumn<int>("shown_width"); // 0: no logo
        QTest::addColumn<int>("console_lines");
        // `none` is an empty string, for which place() writes no file.
        const QString none, good = QStringLiteral("good"), broken = QStringLiteral("broken");
        QTest::newRow("none") << none << none << 0 << 0;
        QTest::newRow("only logo.png") << none << good << 55 << 0;
        // The widths tell the files apart: 200x100 scales to 110 wide and 100x100 to 55.
        QTest::newRow("both: hires wins") << good << good << 110 << 0;
        // The choice depends on which file exists, not on which one can be read. A broken hires
        // file therefore means no logo and one message, even with a good logo.png beside it.
        QTest::newRow("hires unreadable is not replaced") << broken << good << 0 << 1;
        QTest::newRow("only logo.png, unreadable") << none << broken << 0 << 1;
    }

    void logo_files()
    {
        QFETCH(QString, hires);
        QFETCH(QString, plain);
        QFETCH(int, shown_width);
        QFETCH(int, console_lines);
        QTemporaryDir base;
        QVERIFY(QDir(base.path()).mkpath(QStringLiteral("assets")));
        const auto place = [&](const QString& kind, const QString& name, int width) {
            const QString path = base.filePath(QStringLiteral("assets/") + name);
            if (kind == u"good")
                write_image(path, width, 100);
            else if (kind == u"broken")
                write_bytes(path, "not a picture at all");
        };
        place(hires, QStringLiteral("logo_hires.png"), 200);
        place(plain, QStringLiteral("logo.png"), 100);
        set_resource_base_override(base.path());
        ConsoleCapture console;
        QMainWindow window;
        YouTubeDownloader app(&window);
        // A missing logo counts as width 0, which lets one column cover both outcomes.
        QCOMPARE(app.logo_image ? app.logo_image->width() : 0, shown_width);
        // Files that are simply absent cause no message; only an unreadable one does.
        QCOMPARE(console.lines().size(), console_lines);
        for (const QString& line : console.lines())
            QVERIFY(line.startsWith(QStringLiteral("Could not load logo: ")));
        // The rest of the window is built either way.
        QVERIFY(app.stop_btn && app.tree && app.progress_label);
    }

    void window_icon_data()
    {
        QTest::addColumn<QString>("png"); // "", "good", "broken"
        QTest::addColumn<bool>("ico");
        QTest::addColumn<bool>("icon_set");
        QTest::addColumn<int>("console_lines");
#ifdef Q_OS_WIN
        // A skip in the data slot skips the whole test, so window_icon() never runs without rows.
        QSKIP("the window icon cases here are for systems other than Windows");
#endif
        QTest::newRow("no assets") << QString() << false << false << 0;
        QTest::newRow("png") << QStringLiteral("good") << false << true << 0;
        // The ICO file is not used on these systems, and finding only that one is not reported as
        // an error.
        QTest::newRow("only the ico") << QString() << true << false << 0;
        // The ICO file is present here too, which shows that a broken PNG is not replaced by it.
        QTest::newRow("unreadable png") << QStringLiteral("broken") << true << false << 1;
    }

    void window_icon()
    {
        QFETCH(QString, png);
        QFETCH(bool, ico);
        QFETCH(bool, icon_set);
        QFETCH(int, console_lines);
        QTemporaryDir base;
        QVERIFY(QDir(base.path()).mkpath(QStringLiteral("assets")));
        if (png == u"good")
            write_image(base.filePath(QStringLiteral("assets/logo_small.png")), 64, 64);
        else if (png == u"broken")
            write_bytes(base.filePath(QStringLiteral("assets/logo_small.png")), "\x89PNG broken");
        if (ico) {
            QImage image(32, 32, QImage::Format_ARGB32);
            image.fill(Qt::blue);
            // Writing this format relies on Qt's ICO image plugin; without it the test stops here.
            QVERIFY(image.save(base.filePath(QStringLiteral("assets/app_icon.ico")), "ICO"));
        }
        set_resource_base_override(base.path());
        // The application icon belongs to the whole process, so one left by an earlier row would
        // carry over. A window without its own icon also reports the application's, which would
        // spoil both checks below.
        QApplication::setWindowIcon(QIcon());
        ConsoleCapture console;
        QMainWindow window;
        YouTubeDownloader app(&window);
        QCOMPARE(!window.windowIcon().isNull(), icon_set);
        // On these systems the icon is set for the whole application, not for the window alone.
        QCOMPARE(!QApplication::windowIcon().isNull(), icon_set);
        QCOMPARE(console.lines().size(), console_lines);
        for (const QString& line : console.lines())
            QVERIFY(line.startsWith(QStringLiteral("Could not set window icon: ")));
    }

    void window_icon_on_windows_data()
    {
        QTest::addColumn<QString>("ico"); // "", "good", "broken"
        QTest::addColumn<bool>("png");
        QTest::addColumn<bool>("icon_set");
        QTest::addColumn<int>("console_lines");
#ifndef Q_OS_WIN
        // Skips all of window_icon_on_windows() in the same way on other systems.
        QSKIP("the window icon cases here are for Windows");
#endif
        QTest::newRow("no assets") << QString() << false << false << 0;
        QTest::newRow("ico") << QStringLiteral("good") << false << true << 0;
        QTest::newRow("only the png") << QString() << true << false << 0;
        // The PNG lies beside the broken ICO and must not step in for it.
        QTest::newRow("unreadable ico") << QStringLiteral("broken") << true << false << 1;
    }

    void window_icon_on_windows()
    {
        // The ICO file is read as an ICO file, for this window alone; the PNG is never used.
        QFETCH(QString, ico);
        QFETCH(bool, png);
        QFETCH(bool, icon_set);
        QFETCH(int, console_lines);
        QTemporaryDir base;
        QVERIFY(QDir(base.path()).mkpath(QStringLiteral("assets")));
        if (png)
            write_image(base.filePath(QStringLiteral("assets/logo_small.png")), 64, 64);
        if (ico == u"good") {
            QImage image(32, 32, QImage::Format_ARGB32);
            image.fill(Qt::blue);
            QVERIFY(image.save(base.filePath(QStringLiteral("assets/app_icon.ico")), "ICO"));
        } else if (ico == u"broken") {
            write_bytes(base.filePath(QStringLiteral("assets/app_icon.ico")), "not an icon at all");
        }
        set_resource_base_override(base.path());
        QApplication::setWindowIcon(QIcon());
        ConsoleCapture console;
        QMainWindow window;
        YouTubeDownloader app(&window);
        // QWidget::windowIcon() falls back to the application's icon. Only together with the next
        // check, that the application has none, does this prove the icon is the window's own.
        QCOMPARE(!window.windowIcon().isNull(), icon_set);
        QVERIFY(QApplication::windowIcon().isNull());
        QCOMPARE(console.lines().size(), console_lines);
        for (const QString& line : console.lines())
            QVERIFY(line.startsWith(QStringLiteral("Could not set window icon: ")));
    }

    void shipped_assets_are_used()
    {
        // The build places the program's own pictures beside the test programs.
        ConsoleCapture console;
        // No override is set in this test, so the pictures come from the normal resource location.
        QMainWindow window;
        YouTubeDownloader app(&window);
        QVERIFY(console.lines().isEmpty());
        QVERIFY(!window.windowIcon().isNull());
        QVERIFY(app.logo_image);
        QCOMPARE(app.logo_image->height(), 55);
        // Checked by path because the ICO file is loaded on Windows only, and its absence
        // elsewhere would otherwise go unnoticed.
        QVERIFY(QFileInfo(app.get_resource_path(QStringLiteral("assets/app_icon.ico"))).isFile());
    }

    void renders_the_window_to_png()
    {
        // Leaves build/window.png behind, so the window can be looked at without a display.
        QMainWindow window;
        YouTubeDownloader app(&window);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // The state of a download in progress is put together by hand; nothing is fetched or
        // downloaded.
        auto videos = std::make_shared<VideoList>();
        const QStringList titles{
            QStringLiteral("Morning walk through the old harbour"),
            QStringLiteral("How to restring a classical guitar"),
            QStringLiteral(
                "Sourdough, start to finish \u2014 a complete guide for beginners and anyone else"),
            QStringLiteral("Live session: three quiet songs")};
        for (int i = 0; i < titles.size(); ++i)
            videos->append(
                VideoItem{QString::number(i + 1), titles[i], QStringLiteral("https://youtu.be/%1").arg(i)});
        app._update_video_list(videos);
        app.save_path.set(QStringLiteral("/home/me/Videos"));
        app.update_tree_status(0, QStringLiteral("Completed"));
        app.update_tree_status(1, QStringLiteral("Downloading..."));
        // One of the four videos is marked completed, which makes 25%.
        app.progress_bar->setValue(25);
        app.progress_label->setText(QStringLiteral("Downloading 2/4: How to restring a classical guitar..."));
        app.current_label->setText(QStringLiteral("Progress: 42.0% | Speed: 3.10MiB/s | ETA: 00:07"));
        app.download_btn->setEnabled(false);
        app.stop_btn->setEnabled(true);
        // Runs the event loop briefly so that pending layout and painting are done before the
        // picture is taken.
        QTest::qWait(50);
        const QImage picture = window.grab().toImage();
        // grab() returns device pixels. At a ratio of 2 the picture is 1700x1500, and dividing
        // brings it back to 850x750.
        QCOMPARE(picture.size() / picture.devicePixelRatio(), QSize(850, 750));
        // The path goes one folder up from the one that holds the test program.
        const QString path = QCoreApplication::applicationDirPath() + QStringLiteral("/../window.png");
        QVERIFY(picture.save(path, "PNG"));
    }

    // Opening a FIFO for reading normally blocks until someone opens it for writing. In load_csv
    // that would freeze the window, so the path has to be refused before it is opened that way.
    void csv_that_is_a_pipe_fails_at_once()
    {
#ifdef Q_OS_WIN
        QSKIP("named FIFOs are POSIX; Windows has none in its file system");
#else
        QTemporaryDir dir;
        const QString pipe = dir.filePath(QStringLiteral("videos.csv"));
        QCOMPARE(mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
        // Should the load wait for a writer, one comes after 5 s and leaves at once, so that the test
        // ends; it does not wait for a reader itself.
        QSemaphore loaded;
        // The semaphore doubles as a cancel signal: once the load is over the thread returns
        // without touching the pipe. `loaded` is captured by reference, so the thread has to
        // finish before it goes out of scope.
        QThread* writer = QThread::create([pipe, &loaded] {
            if (loaded.tryAcquire(1, 5000))
                return;
            // With O_NONBLOCK, opening a FIFO for writing fails at once when there is no reader,
            // so this thread cannot hang either.
            const int end = ::open(QFile::encodeName(pipe).constData(), O_WRONLY | O_NONBLOCK);
            if (end >= 0)
                ::close(end);
        });
        QMainWindow window;
        YouTubeDownloader app(&window);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // Two rows are put in first, so that the empty table checked at the end is the work of the
        // failed load.
        app._update_video_list(list_of(2));
        ModalCatcher catcher;
        QElapsedTimer clock;
        clock.start();
        writer->start();
        // Joins the thread on every way out, including the early return of a failed check. It is
        // declared after `loaded` and therefore runs before the semaphore is destroyed.
        const auto join_writer = qScopeGuard([writer] {
            writer->wait();
            delete writer;
        });
        app.csv_path.set(pipe);
        app.load_csv(pipe);
        const qint64 waited_ms = clock.elapsed();
        // Released before the checks, so that the writer ends now instead of after its 5 seconds.
        loaded.release();
        QCOMPARE(
            catcher.summaries(),
            QStringList{QStringLiteral("Error: Failed to load CSV: \"%1\" is not a regular file, such as a "
                                       "pipe or a device, and cannot be read as a CSV file")
                            .arg(pipe)});
        // A load that waited for the writer would take at least 5000 ms, so 4000 separates the two
        // cases and leaves room for a slow machine.
        QVERIFY2(waited_ms < 4000, qPrintable(QString::number(waited_ms)));
        QCOMPARE(app.tree->model()->rowCount(), 0);
        // The path stays in its field after the failure.
        QCOMPARE(app.csv_path.get(), pipe);
#endif
    }

    // Four threads post 500 closures each, and these have to run in the exact order in which they
    // were posted, across all threads.
    void post_to_ui_keeps_posting_order()
    {
        QMainWindow window;
        YouTubeDownloader app(&window);
        QMutex order_mutex;
        int next = 0;
        // Only closures touch this vector while they run, and they run one after another on the UI
        // thread, so it needs no lock.
        std::vector<int> ran;
        std::vector<std::unique_ptr<QThread>> threads;
        for (int t = 0; t < 4; ++t) {
            threads.emplace_back(QThread::create([&] {
                for (int k = 0; k < 500; ++k) {
                    // The lock covers both taking the number and posting. If it were released in
                    // between, another thread could post a higher number first and the expected
                    // order would no longer be known.
                    QMutexLocker lock(&order_mutex);
                    const int position = next++;
                    app.post_to_ui([&ran, position] { ran.push_back(position); });
                }
            }));
            threads.back()->start();
        }
        // wait() blocks the UI thread without running its event loop, so the closures pile up in
        // the queue until the polling below.
        for (auto& thread : threads)
            QVERIFY(thread->wait(10000));
        // 4 * 500 closures; polling runs the event loop that delivers them.
        QTRY_COMPARE(ran.size(), std::size_t(2000));
        for (int i = 0; i < 2000; ++i)
            QCOMPARE(ran[std::size_t(i)], i);
        QVERIFY(QThread::currentThread() == qApp->thread());
    }

    // A closure still waiting when the controller is destroyed must not run later, when whatever
    // it refers to may be gone.
    void posts_after_the_controller_is_gone_are_dropped()
    {
        // Declared outside the block so that a closure running too late would still write to a
        // live variable and be caught by the final check.
        bool ran = false;
        {
            QMainWindow window;
            YouTubeDownloader app(&window);
            // The block ends before the event loop gets a turn, so the closure is still queued
            // when the controller goes.
            app.post_to_ui([&ran] { ran = true; });
        }
        // Both this call and the short wait give a leftover closure the chance to run; without
        // them the check would pass trivially.
        QCoreApplication::processEvents();
        QTest::qWait(20);
        QVERIFY(!ran);
    }
};

QTEST_MAIN(TestMainWindow)
#include "test_main_window.moc"
