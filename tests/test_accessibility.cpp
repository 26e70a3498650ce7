// What a screen reader receives of the window: each control's role and name, read through Qt's
// accessibility interface, and the order in which Tab visits the controls.
#include "window/youtube_downloader.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QProgressBar>
#include <QPushButton>
#include <QScopeGuard>
#include <QTableView>
#include <QTest>
#include <optional>

// Lets a role be a column of test data, which addColumn() and QFETCH allow for declared metatypes.
Q_DECLARE_METATYPE(QAccessible::Role)

namespace {

// A control is found by its object name, else by the text it shows.
QString key_of(const QWidget* widget)
{
    if (!widget->objectName().isEmpty())
        return widget->objectName();
    if (const auto* button = qobject_cast<const QAbstractButton*>(widget))
        return button->text();
    if (const auto* label = qobject_cast<const QLabel*>(widget))
        return label->text();
    if (const auto* group = qobject_cast<const QGroupBox*>(widget))
        return group->title();
    // An entry, combo box, progress bar or table without an object name ends here with an empty
    // key. No row of the table below has one, so such a control makes
    // no_visible_control_is_left_out() fail.
    return {};
}

// The window's controls, leaving out containers, the separator and the parts inside the table.
QWidgetList visible_controls(const QMainWindow& window, const QTableView* table)
{
    QWidgetList controls;
    for (QWidget* widget : window.findChildren<QWidget*>()) {
        const bool control = qobject_cast<QAbstractButton*>(widget) || qobject_cast<QComboBox*>(widget) ||
                             qobject_cast<QLineEdit*>(widget) || qobject_cast<QLabel*>(widget) ||
                             qobject_cast<QGroupBox*>(widget) || qobject_cast<QProgressBar*>(widget) ||
                             widget == table;
        // isVisible() is also false when a parent is hidden, so the widgets of the input mode not
        // in use drop out. The ancestor test removes what Qt itself puts inside a table view, such
        // as its corner button, while the table itself stays in.
        if (control && widget->isVisible() && (widget == table || !table->isAncestorOf(widget)))
            controls.append(widget);
    }
    return controls;
}

// Where each control is shown: in both input modes, or only in one of them.
enum class Shown { Always, CsvMode, UrlMode };

// What one control must look like to a screen reader. The key is what key_of() returns and serves
// to find the widget; the name is what the accessibility interface must report, and the two can
// differ: "csv_entry" is announced under the title of its group.
struct Control {
    Shown shown;
    const char* key;
    QAccessible::Role role;
    const char* name;
};

const char progress_line[] = "Progress: 6.7% | Speed: 1.85MiB/s | ETA: 00:03";

// The controls expected in the window, checked from both sides: each row is looked up in the
// window, and the window's visible controls must be exactly these rows. A control added to the
// window therefore needs a row here, and a changed text needs its row changed. The key also names
// the row in the test's output.
const Control controls[] = {
    {Shown::Always, "logo_label", QAccessible::Graphic, "Pellivant logo"},
    {Shown::Always, "Pellivant", QAccessible::StaticText, "Pellivant"},
    {Shown::Always, "Batch video downloads by Kestrane", QAccessible::StaticText,
     "Batch video downloads by Kestrane"},
    {Shown::Always, "Step 1: Choose Input Source", QAccessible::Grouping, "Step 1: Choose Input Source"},
    {Shown::Always, "csv_radio", QAccessible::RadioButton, "Upload CSV File"},
    {Shown::Always, "url_radio", QAccessible::RadioButton, "Paste YouTube URL (Video/Playlist)"},
    {Shown::CsvMode, "csv_entry", QAccessible::EditableText, "Step 1: Choose Input Source"},
    {Shown::CsvMode, "Browse CSV", QAccessible::PushButton, "Browse CSV"},
    {Shown::UrlMode, "Paste YouTube URL:", QAccessible::StaticText, "Paste YouTube URL:"},
    {Shown::UrlMode, "url_entry", QAccessible::EditableText, "Paste YouTube URL"},
    {Shown::UrlMode, "Fetch Videos", QAccessible::PushButton, "Fetch Videos"},
    {Shown::UrlMode, "Supports: Playlist URL, Single Video URL, Channel URL", QAccessible::StaticText,
     "Supports: Playlist URL, Single Video URL, Channel URL"},
    {Shown::Always, "Step 2: Choose Save Location", QAccessible::Grouping, "Step 2: Choose Save Location"},
    {Shown::Always, "save_entry", QAccessible::EditableText, "Step 2: Choose Save Location"},
    {Shown::Always, "Browse Folder", QAccessible::PushButton, "Browse Folder"},
    {Shown::Always, "Step 3: Select Quality", QAccessible::Grouping, "Step 3: Select Quality"},
    {Shown::Always, "quality_best", QAccessible::RadioButton, "Best Quality (Recommended)"},
    {Shown::Always, "quality_1080", QAccessible::RadioButton, "1080p"},
    {Shown::Always, "quality_720", QAccessible::RadioButton, "720p"},
    {Shown::Always, "quality_480", QAccessible::RadioButton, "480p"},
    {Shown::Always, "quality_audio", QAccessible::RadioButton, "Audio Only (MP3)"},
    {Shown::Always, "Sign in with:", QAccessible::StaticText, "Sign in with:"},
#ifdef Q_OS_UNIX
    // Qt names a combo box by its current choice here, and tells its label through a relation.
    {Shown::Always, "sign_in_box", QAccessible::ComboBox, "No sign-in"},
#else
    {Shown::Always, "sign_in_box", QAccessible::ComboBox, "Sign in with"},
#endif
    {Shown::Always, "Videos to Download", QAccessible::Grouping, "Videos to Download"},
    {Shown::Always, "tree", QAccessible::Table, "Videos to Download"},
    {Shown::Always, "progress_label", QAccessible::StaticText, "Ready"},
    {Shown::Always, "progress_bar", QAccessible::ProgressBar, "Download progress"},
    {Shown::Always, "current_label", QAccessible::StaticText, progress_line},
    {Shown::Always, "Start Download", QAccessible::PushButton, "Start Download"},
    {Shown::Always, "Stop", QAccessible::PushButton, "Stop"},
    {Shown::Always, "\u00A9 2026 Kestrane. All rights reserved. | Version 2.0.0", QAccessible::StaticText,
     "\u00A9 2026 Kestrane. All rights reserved. | Version 2.0.0"},
};

bool shown_in(Shown shown, const QString& mode)
{
    // The second half compares two truths: UrlMode in "url" gives false == false and is shown,
    // UrlMode in "csv" gives false == true and is not. A mode other than "csv" thus counts as the
    // link mode.
    return shown == Shown::Always || (shown == Shown::CsvMode) == (mode == u"csv");
}

} // namespace

// The tests share one window and one program object, so what a test changes is still there for the
// next. Each test therefore sets the input mode it needs through switch_mode() first, and those
// that alter a text or show an extra line put that back.
class TestAccessibility : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        app_.emplace(&window_);
        window_.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window_));
        QVERIFY2(app_->logo_image, "the logo is part of what is named");
        // As during a batch: a progress line and a Stop button that can be reached.
        app_->current_label->setText(QString::fromUtf8(progress_line));
        // Tab passes over a disabled button, so without this the walk in
        // tab_follows_reading_order() would not end at Stop.
        app_->stop_btn->setEnabled(true);
    }

    // Ends the program object while the window it was built on still exists.
    void cleanupTestCase() { app_.reset(); }

    void controls_have_roles_and_names_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QAccessible::Role>("role");
        QTest::addColumn<QString>("name");
        for (const Control& control : controls) {
            // A control shown in both modes is looked up in the CSV mode alone; that it is also
            // there in the link mode is left to no_visible_control_is_left_out().
            const QString mode =
                control.shown == Shown::UrlMode ? QStringLiteral("url") : QStringLiteral("csv");
            QTest::newRow(control.key)
                << mode << QString::fromUtf8(control.key) << control.role << QString::fromUtf8(control.name);
        }
    }

    void controls_have_roles_and_names()
    {
        QFETCH(QString, mode);
        QFETCH(QString, key);
        QFETCH(QAccessible::Role, role);
        QFETCH(QString, name);
        switch_mode(mode);
        QWidget* control = nullptr;
        // Looks among the visible controls, so one that exists but is hidden counts as missing. If
        // two shared a key, the last would be taken.
        for (QWidget* widget : visible_controls(window_, app_->tree)) {
            if (key_of(widget) == key)
                control = widget;
        }
        QVERIFY2(control, "not shown");
        QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(control);
        QVERIFY(accessible);
        QCOMPARE(accessible->role(), role);
        QCOMPARE(accessible->text(QAccessible::Name), name);
        // Guards the table of expectations: an empty name there would otherwise match a control
        // that has no name at all.
        QVERIFY(!name.isEmpty());
    }

    void no_visible_control_is_left_out_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::newRow("CSV file") << QStringLiteral("csv");
        QTest::newRow("pasted link") << QStringLiteral("url");
    }

    void no_visible_control_is_left_out()
    {
        QFETCH(QString, mode);
        switch_mode(mode);
        QStringList expected;
        for (const Control& control : controls) {
            if (shown_in(control.shown, mode))
                expected.append(QString::fromUtf8(control.key));
        }
        // Lists rather than sets, so a control that appears twice fails the comparison as well as
        // one that is missing or new.
        QStringList shown;
        for (const QWidget* widget : visible_controls(window_, app_->tree))
            shown.append(key_of(widget));
        // Sorted because findChildren() follows the tree of objects, whose order need not be that
        // of the table above.
        expected.sort();
        shown.sort();
        QCOMPARE(shown, expected);
    }

    void status_lines_are_read_as_they_change()
    {
        switch_mode(QStringLiteral("csv"));
        for (QLabel* line : {app_->progress_label, app_->current_label}) {
            const QString before = line->text();
            line->setText(QStringLiteral("Downloading 2/7: Harbour walk..."));
            const QString name = QAccessible::queryAccessibleInterface(line)->text(QAccessible::Name);
            // Put back before the comparison: QCOMPARE leaves the function when it fails, and the
            // changed text would stay in the shared window for the tests that follow.
            line->setText(before);
            QCOMPARE(name, QStringLiteral("Downloading 2/7: Harbour walk..."));
        }
    }

    void link_entry_is_labelled_by_its_label()
    {
        switch_mode(QStringLiteral("url"));
        QLabel* label = nullptr;
        for (QLabel* candidate : window_.findChildren<QLabel*>()) {
            if (candidate->text() == u"Paste YouTube URL:")
                label = candidate;
        }
        QVERIFY(label);
        // The buddy is what Qt derives the entry's accessible name from. The relation checked next
        // is a second way for a reader to get from the entry to its label.
        QCOMPARE(label->buddy(), app_->url_entry);
        const auto labels =
            QAccessible::queryAccessibleInterface(app_->url_entry)->relations(QAccessible::Label);
        // Each relation is a pair that starts with the related object's interface; one must belong
        // to this very label, not just to something with the same text.
        QVERIFY(std::any_of(labels.cbegin(), labels.cend(),
                            [label](const auto& relation) { return relation.first->object() == label; }));
    }

    void tab_follows_reading_order_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QStringList>("order");
        // A group of radio buttons is one stop, at its checked button; the arrow keys move within it.
        const QStringList after{QStringLiteral("save_entry"),   QStringLiteral("Browse Folder"),
                                QStringLiteral("quality_best"), QStringLiteral("sign_in_box"),
                                QStringLiteral("tree"),         QStringLiteral("Start Download"),
                                QStringLiteral("Stop")};
        // The three stops of the mode come before the seven shared ones, so a full walk has ten
        // stops.
        QTest::newRow("CSV file") << QStringLiteral("csv")
                                  << QStringList{QStringLiteral("csv_radio"), QStringLiteral("csv_entry"),
                                                 QStringLiteral("Browse CSV")} +
                                         after;
        QTest::newRow("pasted link") << QStringLiteral("url")
                                     << QStringList{QStringLiteral("url_radio"), QStringLiteral("url_entry"),
                                                    QStringLiteral("Fetch Videos")} +
                                            after;
    }

    void tab_follows_reading_order()
    {
        QFETCH(QString, mode);
        QFETCH(QStringList, order);
        switch_mode(mode);
        // Rows in the table: Tab must leave it rather than walk its cells.
        auto videos = std::make_shared<VideoList>();
        for (int i = 1; i <= 3; ++i)
            videos->append(VideoItem{QString::number(i), QStringLiteral("Video %1").arg(i),
                                     QStringLiteral("https://youtu.be/v%1").arg(i)});
        app_->_update_video_list(videos);

        window_.activateWindow();
        // QApplication has no focus widget while none of its windows is active, and there would be
        // nothing to send the Tab key to.
        QVERIFY(QTest::qWaitForWindowActive(&window_));
        // The first stop is looked up by object name, so the first entry of an order must be one,
        // as "csv_radio" and "url_radio" are, and not a button's text.
        QWidget* first = window_.findChild<QWidget*>(order.first());
        first->setFocus(Qt::TabFocusReason);
        QTRY_COMPARE(QApplication::focusWidget(), first);
        QStringList visited{key_of(first)};
        // Ends at Stop, or at three stops more than expected. If Tab stayed in the table or went
        // round without meeting Stop, the loop would give up at 13 entries and the comparison
        // would show where it went.
        while (visited.size() < order.size() + 3 && visited.last() != u"Stop") {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            visited.append(key_of(QApplication::focusWidget()));
        }
        // Joined into one text so that a failure prints the whole path instead of the first stop
        // that differs.
        QCOMPARE(visited.join(QStringLiteral(" > ")), order.join(QStringLiteral(" > ")));
    }

    // The line that offers to get the current yt-dlp, once shown: its text is read, its button named,
    // and Tab reaches the button between the sign-in choice and the table.
    void update_line_is_named_and_in_reading_order()
    {
        switch_mode(QStringLiteral("csv"));
        const QString why =
            QStringLiteral("yt-dlp, the program that Pellivant downloads with, was not found.");
        app_->update_line->offer(why);
        // Runs also when a check below fails and leaves the function early, so the line does not
        // stay visible in the shared window.
        const auto hide = qScopeGuard([this] { app_->update_line->hide(); });
        QAccessibleInterface* line = QAccessible::queryAccessibleInterface(app_->update_line->label());
        QCOMPARE(line->role(), QAccessible::StaticText);
        QCOMPARE(line->text(QAccessible::Name), why);
        QAccessibleInterface* button = QAccessible::queryAccessibleInterface(app_->update_line->button());
        QCOMPARE(button->role(), QAccessible::PushButton);
        QCOMPARE(button->text(QAccessible::Name), QStringLiteral("Get the current yt-dlp"));

        window_.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&window_));
        // Starts one stop before the button instead of at the top, as the rest of the order is
        // covered by tab_follows_reading_order().
        app_->sign_in_choice->box()->setFocus(Qt::TabFocusReason);
        QTRY_COMPARE(QApplication::focusWidget(), app_->sign_in_choice->box());
        QTest::keyClick(app_->sign_in_choice->box(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), app_->update_line->button());
        QTest::keyClick(app_->update_line->button(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), app_->tree);
    }

private:
    // Does nothing when the mode is set already. Otherwise the mode has to be set first, because
    // toggle_input_mode() takes no argument and brings the window in line with the value it finds.
    void switch_mode(const QString& mode)
    {
        if (app_->input_mode.get() == mode)
            return;
        app_->input_mode.set(mode);
        app_->toggle_input_mode();
    }

    QMainWindow window_;
    // Declared after window_, so it would also be destroyed before it; optional so that
    // initTestCase() can build it and cleanupTestCase() can end it.
    std::optional<YouTubeDownloader> app_;
};

QTEST_MAIN(TestAccessibility)
#include "test_accessibility.moc"
