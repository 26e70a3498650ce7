#include "engine/browser_profiles.h"
#include "window/choosers.h"
#include "window/youtube_downloader.h"

#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QMainWindow>
#include <algorithm>

namespace {

// The text of the entry that opens the file chooser; once a file is chosen, the entry names it.
const QString cookies_file_entry = QStringLiteral("A cookies file...");

} // namespace

Q_DECLARE_METATYPE(SignIn)

SignIn YouTubeDownloader::sign_in() const
{
    QMutexLocker lock(&sign_in_mutex_);
    return sign_in_;
}

QLayout* YouTubeDownloader::build_sign_in_row()
{
    sign_in_box = new QComboBox;
    sign_in_box->setObjectName(QStringLiteral("sign_in_box"));
    sign_in_box->setAccessibleName(QStringLiteral("Sign in with"));
    sign_in_box->addItem(QStringLiteral("No sign-in"), QVariant::fromValue(SignIn()));
    const QList<BrowserProfile> profiles = browser_profiles(BrowserPlaces::of_this_user());
    for (const BrowserProfile& profile : profiles) {
        const bool several =
            std::count_if(profiles.cbegin(), profiles.cend(), [&profile](const BrowserProfile& other) {
                return other.browser == profile.browser;
            }) > 1;
        const QString text = several
                                 ? QStringLiteral("%1 (%2)").arg(profile.browser_label, profile.profile_label)
                                 : profile.browser_label;
        sign_in_box->addItem(text,
                             QVariant::fromValue(SignIn::with_browser(profile.browser, profile.profile)));
        if (!profile.profile.isEmpty())
            sign_in_box->setItemData(sign_in_box->count() - 1, QDir::toNativeSeparators(profile.profile),
                                     Qt::ToolTipRole);
    }
    sign_in_box->addItem(cookies_file_entry);
    sign_in_box->setCurrentIndex(0);
    QObject::connect(sign_in_box, &QComboBox::activated, sign_in_box,
                     [this](int index) { sign_in_chosen(index); });

    auto* label = new QLabel(QStringLiteral("Sign in with:"));
    label->setTextFormat(Qt::PlainText);
    label->setBuddy(sign_in_box);
    auto* row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->addWidget(label);
    row->addSpacing(6);
    row->addWidget(sign_in_box);
    row->addStretch(1);
    return row;
}

void YouTubeDownloader::sign_in_chosen(int index)
{
    if (index == sign_in_box->count() - 1) {
        // The last entry asks for a file each time it is picked; cancelling keeps what was chosen before.
        const QString file = choose_file_to_open(root, QStringLiteral("Select a cookies file"),
                                                 QStringLiteral("Cookies files (*.txt);;All files (*)"));
        if (file.isEmpty()) {
            if (sign_in_index_ != index || sign_in().kind != SignIn::Kind::CookiesFile)
                sign_in_box->setCurrentIndex(sign_in_index_);
            return;
        }
        choose_cookies_file(file);
        return;
    }
    const SignIn chosen = sign_in_box->itemData(index).value<SignIn>();
    // A file chosen earlier is forgotten: picking the entry again asks for one.
    const int last = sign_in_box->count() - 1;
    sign_in_box->setItemText(last, cookies_file_entry);
    sign_in_box->setItemData(last, QVariant(), Qt::ToolTipRole);
    sign_in_index_ = index;
    QMutexLocker lock(&sign_in_mutex_);
    sign_in_ = chosen;
}

void YouTubeDownloader::choose_cookies_file(const QString& file)
{
    const int last = sign_in_box->count() - 1;
    sign_in_box->setItemText(last, QStringLiteral("Cookies file: %1").arg(QFileInfo(file).fileName()));
    sign_in_box->setItemData(last, QDir::toNativeSeparators(file), Qt::ToolTipRole);
    sign_in_box->setCurrentIndex(last);
    sign_in_index_ = last;
    QMutexLocker lock(&sign_in_mutex_);
    sign_in_ = SignIn::with_cookies_file(file);
}
