/*
 * Builds the window's widgets from top to bottom: header, input source, save folder, quality and
 * sign-in, video table, progress lines, buttons and footer. The entries and radio buttons are tied
 * both ways to bound texts such as save_path and quality_var, which the download code reads
 * instead of the widgets. Widgets that other methods update later are kept in members, so setup_ui
 * has to run before those methods do. The tab order is collected along the way and applied near
 * the end.
 */
#include "logic/console.h"
#include "window/lanczos.h"
#include "window/video_table_model.h"
#include "window/youtube_downloader.h"

#include <QAction>
#include <QButtonGroup>
#include <QComboBox>
#include <QFileInfo>
#include <QFrame>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QImageReader>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTableView>
#include <QVBoxLayout>
#include <cmath>

namespace {

// Both logo_target_width and the resampling in load_logo use this height; if they differed, the
// logo would be distorted.
constexpr int logo_height = 55;

// QLabel guesses the format by default and would render text that looks like HTML. The progress
// line shows video titles, so a title with tags in it has to be taken literally.
QLabel* make_label(const QString& text)
{
    auto* label = new QLabel(text);
    label->setTextFormat(Qt::PlainText);
    return label;
}

QLabel* make_label(const QString& text, int helvetica_points, bool bold, bool gray)
{
    QLabel* label = make_label(text);
    label->setFont(QFont(QStringLiteral("Helvetica"), helvetica_points, bold ? QFont::Bold : QFont::Normal));
    if (gray)
        label->setStyleSheet(QStringLiteral("color: gray;"));
    return label;
}

// An entry 60 characters wide that stretches with its row, kept in step with a bound text.
QLineEdit* make_entry(BoundText& text)
{
    auto* entry = new QLineEdit(text.get());
    entry->setMinimumWidth(entry->fontMetrics().averageCharWidth() * 60);
    // The text is captured by reference, so it must outlive the entry.
    QObject::connect(entry, &QLineEdit::textChanged, entry,
                     [&text](const QString& value) { text.set(value); });
    // The callback can outlive the entry, hence the QPointer. Comparing first ends the round trip:
    // typing sets the bound text, which calls back here with the same value, and a needless
    // setText would move the cursor to the end.
    text.on_change([guard = QPointer(entry)](const QString& value) {
        if (guard && guard->text() != value)
            guard->setText(value);
    });
    return entry;
}

// The group takes over the layout and becomes the parent of the widgets in it, so callers need not
// delete either.
QGroupBox* make_group(const QString& title, QLayout* layout)
{
    auto* group = new QGroupBox(title);
    layout->setContentsMargins(10, 10, 10, 10);
    group->setLayout(layout);
    return group;
}

// The first widget has the only stretch factor and so takes the spare width. Margins are zero
// because the surrounding group box already adds its own 10 pixels.
QHBoxLayout* make_row(QWidget* stretching, QWidget* button)
{
    auto* row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    row->addWidget(stretching, 1);
    row->addSpacing(10);
    row->addWidget(button);
    return row;
}

} // namespace

// The logo's width at the fixed height: the aspect ratio in double precision times 55, truncated.
int logo_target_width(int width, int height)
{
    const double aspect = double(width) / double(height);
    // An image of 1000 x 300 gives 3.333 * 55 = 183.3, so 183. One of 1 x 100 gives 0.55, so 0,
    // which load_logo turns down. The height must not be zero.
    return int(std::trunc(aspect * double(logo_height)));
}

// Leaves logo_image unset whenever no logo can be shown; build_header goes by that and not by a
// return value. A missing file or missing PNG support passes silently, while a file that cannot be
// read or is too narrow is reported on the console.
void YouTubeDownloader::load_logo(QLabel* logo_label)
{
    QString path = get_resource_path(QStringLiteral("assets/logo_hires.png"));
    if (!QFileInfo::exists(path))
        path = get_resource_path(QStringLiteral("assets/logo.png"));
    if (!QFileInfo::exists(path) || !QImageReader::supportedImageFormats().contains("png"))
        return;

    QImageReader reader(path);
    const QImage image = reader.read();
    if (image.isNull()) {
        console_line(QStringLiteral("Could not load logo: ") + reader.errorString());
        return;
    }
    // The null check above has to come first: a non-null image is at least 1 pixel high, so the
    // aspect ratio never divides by zero.
    const int width = logo_target_width(image.width(), image.height());
    if (width <= 0) {
        console_line(
            QStringLiteral("Could not load logo: the image is too narrow to show %1 pixels high (%2 x %3)")
                .arg(logo_height)
                .arg(image.width())
                .arg(image.height()));
        return;
    }
    logo_image = resample_lanczos3(image, width, logo_height);
    logo_label->setPixmap(QPixmap::fromImage(*logo_image));
}

void YouTubeDownloader::build_header(QBoxLayout* main_layout)
{
    auto* header = new QHBoxLayout;
    header->setSpacing(0);
    auto* logo_label = new QLabel;
    load_logo(logo_label);
    if (logo_image) {
        logo_label->setObjectName(QStringLiteral("logo_label"));
        logo_label->setAccessibleName(QStringLiteral("Pellivant logo"));
        header->addWidget(logo_label);
        header->addSpacing(15);
    } else {
        // The label was not added to a layout and has no parent, so nothing else would delete it.
        delete logo_label;
    }
    auto* title_block = new QVBoxLayout;
    title_block->setSpacing(0);
    title_block->addWidget(make_label(QStringLiteral("Pellivant"), 16, true, false), 0, Qt::AlignLeft);
    title_block->addWidget(make_label(QStringLiteral("Batch video downloads by Kestrane"), 9, false, true), 0,
                           Qt::AlignLeft);
    header->addLayout(title_block, 1);
    main_layout->addLayout(header);
    main_layout->addSpacing(15);
}

void YouTubeDownloader::setup_ui()
{
    auto* main_frame = new QWidget;
    // The window takes ownership of main_frame, and with it of everything parented below it.
    root->setCentralWidget(main_frame);
    auto* main_layout = new QVBoxLayout(main_frame);
    main_layout->setContentsMargins(10, 10, 10, 10);
    main_layout->setSpacing(0);

    build_header(main_layout);

    // Step 1: the input source, a CSV file or a pasted link.
    auto* csv_radio = new QRadioButton(QStringLiteral("Upload CSV File"));
    auto* url_radio = new QRadioButton(QStringLiteral("Paste YouTube URL (Video/Playlist)"));
    csv_radio->setObjectName(QStringLiteral("csv_radio"));
    url_radio->setObjectName(QStringLiteral("url_radio"));
    // A button group is not a widget and no layout adopts it, so it gets its parent here.
    auto* mode_group = new QButtonGroup(main_frame);
    mode_group->addButton(csv_radio);
    mode_group->addButton(url_radio);
    const auto bind_mode = [this](QRadioButton* radio, const QString& value) {
        // Connected to clicked, which setChecked does not emit. Setting input_mode from code
        // therefore moves the mark, but does not swap the rows or clear the list as a click does.
        radio->setChecked(input_mode.get() == value);
        // Every click switches, also on the choice already selected.
        QObject::connect(radio, &QRadioButton::clicked, radio, [this, value] {
            // The value is set first because toggle_input_mode reads it to choose the row to show.
            input_mode.set(value);
            toggle_input_mode();
        });
        input_mode.on_change([guard = QPointer(radio), value](const QString& mode) {
            if (guard && mode == value)
                guard->setChecked(true);
        });
    };
    bind_mode(csv_radio, QStringLiteral("csv"));
    bind_mode(url_radio, QStringLiteral("url"));
    auto* mode_row = new QHBoxLayout;
    mode_row->setSpacing(0);
    mode_row->addWidget(csv_radio);
    mode_row->addSpacing(20);
    mode_row->addWidget(url_radio);
    mode_row->addStretch(1);

    const QString step1_title = QStringLiteral("Step 1: Choose Input Source");
    csv_frame = new QFrame;
    auto* browse_csv_btn = new QPushButton(QStringLiteral("Browse CSV"));
    QObject::connect(browse_csv_btn, &QPushButton::clicked, browse_csv_btn, [this] { browse_csv(); });
    auto* csv_entry = make_entry(csv_path);
    csv_entry->setObjectName(QStringLiteral("csv_entry"));
    // The entry sits in a frame, not directly in its group box, so it would not take the box's title.
    csv_entry->setAccessibleName(step1_title);
    csv_frame->setLayout(make_row(csv_entry, browse_csv_btn));

    url_frame = new QFrame;
    url_entry = make_entry(url_input);
    url_entry->setObjectName(QStringLiteral("url_entry"));
    fetch_btn = new QPushButton(QStringLiteral("Fetch Videos"));
    QObject::connect(fetch_btn, &QPushButton::clicked, fetch_btn, [this] { fetch_from_url(); });
    auto* url_label = make_label(QStringLiteral("Paste YouTube URL:"));
    url_label->setBuddy(url_entry);
    // A buddy would lend the label's text colon and all; the name is said without it.
    url_entry->setAccessibleName(QStringLiteral("Paste YouTube URL"));
    auto* url_layout = new QVBoxLayout(url_frame);
    url_layout->setContentsMargins(0, 0, 0, 0);
    url_layout->setSpacing(0);
    url_layout->addWidget(url_label, 0, Qt::AlignLeft);
    url_layout->addSpacing(5);
    url_layout->addLayout(make_row(url_entry, fetch_btn));
    url_layout->addSpacing(5);
    url_layout->addWidget(
        make_label(QStringLiteral("Supports: Playlist URL, Single Video URL, Channel URL"), 9, false, true),
        0, Qt::AlignLeft);
    // The window opens on the CSV row. Hiding this one explicitly keeps it hidden when the window
    // is shown; toggle_input_mode swaps the two later.
    url_frame->hide();

    // Tab follows the reading order, top to bottom and left to right; the hidden row is skipped.
    QWidgetList reading_order{csv_radio, url_radio, csv_entry, browse_csv_btn, url_entry, fetch_btn};

    auto* input_layout = new QVBoxLayout;
    input_layout->setSpacing(0);
    input_layout->addLayout(mode_row);
    input_layout->addSpacing(10);
    input_layout->addWidget(csv_frame);
    input_layout->addWidget(url_frame);
    main_layout->addWidget(make_group(step1_title, input_layout));
    main_layout->addSpacing(10);

    // Step 2: the save folder.
    auto* save_entry = make_entry(save_path);
    save_entry->setObjectName(QStringLiteral("save_entry"));
    auto* browse_folder_btn = new QPushButton(QStringLiteral("Browse Folder"));
    QObject::connect(browse_folder_btn, &QPushButton::clicked, browse_folder_btn,
                     [this] { browse_save_location(); });
    main_layout->addWidget(
        make_group(QStringLiteral("Step 2: Choose Save Location"), make_row(save_entry, browse_folder_btn)));
    reading_order << save_entry << browse_folder_btn;
    main_layout->addSpacing(10);

    // Step 3: the quality; the radio buttons only set quality_var.
    auto* quality_layout = new QVBoxLayout;
    quality_layout->setSpacing(0);
    auto* quality_group = new QButtonGroup(main_frame);
    // The second text of each pair is the value that quality_var holds and get_download_opts
    // passes on, so changing it changes the download request and not just the button.
    const std::pair<const char*, const char*> qualities[] = {{"Best Quality (Recommended)", "best"},
                                                             {"1080p", "1080"},
                                                             {"720p", "720"},
                                                             {"480p", "480"},
                                                             {"Audio Only (MP3)", "audio"}};
    for (const auto& [label, raw_value] : qualities) {
        const QString value = QString::fromLatin1(raw_value);
        auto* radio = new QRadioButton(QString::fromLatin1(label));
        radio->setObjectName(QStringLiteral("quality_") + value);
        quality_group->addButton(radio);
        // Checked before the signal is connected, so the starting state is not written back. If
        // quality_var holds none of the five values, no button starts out checked.
        radio->setChecked(quality_var.get() == value);
        // toggled also fires for the button that loses the mark; only the one gaining it may
        // write. The callback below then checks a button that is already checked, which emits
        // nothing, so the exchange ends there.
        QObject::connect(radio, &QRadioButton::toggled, radio, [this, value](bool checked) {
            if (checked)
                quality_var.set(value);
        });
        quality_var.on_change([guard = QPointer(radio), value](const QString& quality) {
            if (guard && quality == value)
                guard->setChecked(true);
        });
        quality_layout->addWidget(radio, 0, Qt::AlignLeft);
        reading_order << radio;
    }
    // Beside the quality, how the downloads sign in.
    auto* step3_layout = new QHBoxLayout;
    step3_layout->addLayout(quality_layout);
    step3_layout->addSpacing(30);
    sign_in_choice = new SignInChoice;
    step3_layout->addWidget(sign_in_choice, 1, Qt::AlignTop);
    reading_order << sign_in_choice->box();
    main_layout->addWidget(make_group(QStringLiteral("Step 3: Select Quality"), step3_layout));
    main_layout->addSpacing(10);

    // The video table takes all the spare height.
    table_model_ = new VideoTableModel(main_frame);
    table_model_->show_list(video_list);
    const QString videos_title = QStringLiteral("Videos to Download");
    tree = new QTableView;
    tree->setObjectName(QStringLiteral("tree"));
    tree->setAccessibleName(videos_title);
    tree->setModel(table_model_);
    // The view does not own its delegate either, hence the parent.
    tree->setItemDelegate(new PlainToolTipDelegate(tree));
    // Tab leaves the table for the next control; the arrow keys move within it.
    tree->setTabKeyNavigation(false);
    tree->setShowGrid(false);
    tree->setWordWrap(false);
    tree->setSelectionBehavior(QAbstractItemView::SelectRows);
    tree->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    tree->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    tree->verticalHeader()->hide();
    // Fixed, uniform rows keep a table of a million rows as cheap to show and scroll as a short one.
    tree->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    // Row height follows the font: a font 15 pixels high gives rows of 21.
    tree->verticalHeader()->setDefaultSectionSize(tree->fontMetrics().height() + 6);
    tree->horizontalHeader()->setHighlightSections(false);
    tree->horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    // The header has sections only once a model with columns is set, so the widths must come after
    // setModel.
    tree->horizontalHeader()->resizeSection(VideoTableModel::NumColumn, 50);
    tree->horizontalHeader()->resizeSection(VideoTableModel::TitleColumn, 500);
    tree->horizontalHeader()->resizeSection(VideoTableModel::StatusColumn, 150);
    // A failed row's reason goes into searches and bug reports: Ctrl+C or the row's menu copies the
    // selected rows' titles, links and reasons.
    auto* copy_action = new QAction(QStringLiteral("Copy"), tree);
    copy_action->setObjectName(QStringLiteral("copy_rows_action"));
    copy_action->setShortcut(QKeySequence::Copy);
    // Limits the shortcut to the table, so that Ctrl+C in one of the entries still copies that
    // entry's own text.
    copy_action->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    QObject::connect(copy_action, &QAction::triggered, tree, [this] { copy_selected_rows(); });
    tree->addAction(copy_action);
    // The context menu is made from the table's own actions, so the one action added above serves
    // both the menu and the shortcut.
    tree->setContextMenuPolicy(Qt::ActionsContextMenu);
    auto* videos_layout = new QVBoxLayout;
    update_line = new EngineUpdateLine;
    // enable_engine_buttons also touches download_btn, which is created further down, so no update
    // may start before setup_ui has finished.
    QObject::connect(update_line, &EngineUpdateLine::started, receiver(),
                     [this] { enable_engine_buttons(); });
    QObject::connect(update_line, &EngineUpdateLine::finished, receiver(),
                     [this] { enable_engine_buttons(); });
    videos_layout->addWidget(update_line);
    videos_layout->addWidget(tree);
    main_layout->addWidget(make_group(videos_title, videos_layout), 1);
    main_layout->addSpacing(10);

    // Progress area.
    // The two lines have no accessible names of their own, so a screen reader reads their texts.
    progress_label = make_label(QStringLiteral("Ready"));
    progress_label->setObjectName(QStringLiteral("progress_label"));
    progress_bar = new QProgressBar;
    progress_bar->setObjectName(QStringLiteral("progress_bar"));
    progress_bar->setAccessibleName(QStringLiteral("Download progress"));
    // The batch posts percentages, counting the videos already dealt with: at the start of the
    // third of 8 videos the bar stands at 2 / 8, or 25. download_complete sets it to 100.
    progress_bar->setRange(0, 100);
    progress_bar->setValue(0);
    progress_bar->setTextVisible(false);
    // Empty until progress_hook posts a line for the running download; download_complete clears it
    // again.
    current_label = make_label(QString());
    current_label->setObjectName(QStringLiteral("current_label"));
    main_layout->addWidget(progress_label, 0, Qt::AlignLeft);
    main_layout->addSpacing(5);
    main_layout->addWidget(progress_bar);
    main_layout->addSpacing(5);
    main_layout->addWidget(current_label);
    main_layout->addSpacing(10);

    // Action buttons.
    download_btn = new QPushButton(QStringLiteral("Start Download"));
    stop_btn = new QPushButton(QStringLiteral("Stop"));
    // Nothing can be stopped yet. start_download enables the button and download_complete disables
    // it again.
    stop_btn->setEnabled(false);
    QObject::connect(download_btn, &QPushButton::clicked, download_btn, [this] { start_download(); });
    QObject::connect(stop_btn, &QPushButton::clicked, stop_btn, [this] { stop_downloading(); });
    auto* button_row = new QHBoxLayout;
    button_row->setSpacing(0);
    button_row->addWidget(download_btn);
    button_row->addSpacing(10);
    button_row->addWidget(stop_btn);
    button_row->addStretch(1);
    main_layout->addLayout(button_row);
    // The update line sits above the table inside the same group, so its two buttons come before
    // the table.
    reading_order << update_line->button() << update_line->cancel_button() << tree << download_btn
                  << stop_btn;
    // Each pass links one neighbour to the next, so the calls must run from front to back. This
    // waits until here because setTabOrder needs both widgets in the same window, and they join it
    // only when their groups are added to main_layout.
    for (qsizetype i = 1; i < reading_order.size(); ++i)
        QWidget::setTabOrder(reading_order[i - 1], reading_order[i]);

    // Footer.
    main_layout->addSpacing(15);
    auto* separator = new QFrame;
    separator->setFrameShape(QFrame::HLine);
    separator->setFrameShadow(QFrame::Sunken);
    main_layout->addWidget(separator);
    main_layout->addSpacing(10);
    main_layout->addWidget(
        make_label(QStringLiteral("\u00A9 2026 Kestrane. All rights reserved. | Version 2.0.0"), 8, false,
                   true),
        0, Qt::AlignHCenter);
}
