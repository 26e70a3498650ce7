/*
 * Builds the row for choosing how to sign in and keeps the current choice. A pick in the box
 * arrives in entry_chosen(), which either takes the SignIn stored with the entry or asks for a
 * cookies file; both ways end in set_sign_in(), which records the choice and announces it. The
 * mutex guards only the SignIn, which other threads may read, while the widgets and the remembered
 * index belong to the window's thread. The cookies entry must stay last, as it is found by its
 * position.
 */
#include "window/sign_in_choice.h"

#include "engine/browser_profiles.h"
#include "window/choosers.h"

#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <algorithm>

namespace {

// The text of the entry that opens the file chooser; once a file is chosen, the entry names it.
const QString cookies_file_entry = QStringLiteral("A cookies file...");

} // namespace

SignInChoice::SignInChoice(QWidget* parent) : QWidget(parent)
{
    box_ = new QComboBox;
    box_->setObjectName(QStringLiteral("sign_in_box"));
    box_->setAccessibleName(QStringLiteral("Sign in with"));
    box_->addItem(QStringLiteral("No sign-in"), QVariant::fromValue(SignIn()));
    const QList<BrowserProfile> profiles = browser_profiles(BrowserPlaces::of_this_user());
    for (const BrowserProfile& profile : profiles) {
        // A browser's name alone is enough unless it has more than one profile; then each of its
        // entries adds the profile's label in brackets.
        const bool several =
            std::count_if(profiles.cbegin(), profiles.cend(), [&profile](const BrowserProfile& other) {
                return other.browser == profile.browser;
            }) > 1;
        const QString text = several
                                 ? QStringLiteral("%1 (%2)").arg(profile.browser_label, profile.profile_label)
                                 : profile.browser_label;
        box_->addItem(text, QVariant::fromValue(SignIn::with_browser(profile.browser, profile.profile)));
        if (!profile.profile.isEmpty())
            box_->setItemData(box_->count() - 1, QDir::toNativeSeparators(profile.profile), Qt::ToolTipRole);
    }
    box_->addItem(cookies_file_entry);
    box_->setCurrentIndex(0);
    // activated is sent only for the user's picks, also when the current entry is picked again. So
    // the setCurrentIndex() calls below do not come back into entry_chosen(), and a second pick of
    // the cookies entry opens the chooser again.
    connect(box_, &QComboBox::activated, this, &SignInChoice::entry_chosen);

    auto* label = new QLabel(QStringLiteral("Sign in with:"));
    label->setTextFormat(Qt::PlainText);
    label->setBuddy(box_);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->addWidget(label);
    row->addSpacing(6);
    row->addWidget(box_);
    row->addStretch(1);
}

SignIn SignInChoice::sign_in() const
{
    QMutexLocker lock(&mutex_);
    return sign_in_;
}

void SignInChoice::entry_chosen(int index)
{
    if (index == box_->count() - 1) {
        // The last entry asks for a file each time it is picked; cancelling keeps what was chosen before.
        const QString file = choose_file_to_open(window(), QStringLiteral("Select a cookies file"),
                                                 QStringLiteral("Cookies files (*.txt);;All files (*)"));
        if (file.isEmpty()) {
            // By now the box already shows the cookies entry, so a cancelled chooser has to move
            // it back to the entry still in force. If a cookies file is the choice in force, the
            // box is already right.
            if (index_ != index || sign_in().kind != SignIn::Kind::CookiesFile)
                box_->setCurrentIndex(index_);
            return;
        }
        choose_cookies_file(file);
        return;
    }
    // A file chosen earlier is forgotten: picking the entry again asks for one.
    const int last = box_->count() - 1;
    box_->setItemText(last, cookies_file_entry);
    box_->setItemData(last, QVariant(), Qt::ToolTipRole);
    set_sign_in(index, box_->itemData(index).value<SignIn>());
}

// Serves both the chooser and callers in code. The box is moved explicitly because only a user's
// pick has moved it already. The entry shows just the file name; the tooltip has the full path.
void SignInChoice::choose_cookies_file(const QString& file)
{
    const int last = box_->count() - 1;
    box_->setItemText(last, QStringLiteral("Cookies file: %1").arg(QFileInfo(file).fileName()));
    box_->setItemData(last, QDir::toNativeSeparators(file), Qt::ToolTipRole);
    box_->setCurrentIndex(last);
    set_sign_in(last, SignIn::with_cookies_file(file));
}

// The lock is released before chosen is sent: a directly connected slot that calls sign_in() would
// otherwise wait forever on a mutex its own thread holds.
void SignInChoice::set_sign_in(int index, const SignIn& sign_in)
{
    index_ = index;
    {
        QMutexLocker lock(&mutex_);
        sign_in_ = sign_in;
    }
    emit chosen(sign_in);
}
