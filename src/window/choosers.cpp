#include "window/choosers.h"

#include <QFileDialog>
#include <QSettings>

namespace {

// Qt's chooser saves its history and last folder through QSettings when it closes, and a platform
// chooser (GTK's, a desktop portal's) keeps a list of recent files of its own. Qt's own chooser is
// used, and its settings go to a folder that can never exist, below a device file: nothing is written,
// and nothing is read back in the next run.
void keep_choosers_off_disk()
{
#ifndef Q_OS_WIN
    // (On Windows the native format is the registry, which setPath() does not move.)
    static const bool done = [] {
        for (const QSettings::Format format : {QSettings::NativeFormat, QSettings::IniFormat})
            QSettings::setPath(format, QSettings::UserScope, QStringLiteral("/dev/null"));
        return true;
    }();
    Q_UNUSED(done);
#endif
}

} // namespace

QString choose_file_to_open(QWidget* parent, const QString& title, const QString& filters)
{
    keep_choosers_off_disk();
    return QFileDialog::getOpenFileName(parent, title, QString(), filters, nullptr,
                                        QFileDialog::DontUseNativeDialog);
}

QString choose_folder(QWidget* parent, const QString& title)
{
    keep_choosers_off_disk();
    return QFileDialog::getExistingDirectory(parent, title, QString(),
                                             QFileDialog::ShowDirsOnly | QFileDialog::DontUseNativeDialog);
}
