#include "window/choosers.h"

#include <QFileDialog>
#include <QSettings>

#ifdef Q_OS_WIN
#include <QHash>
#include <QVariant>
#include <windows.h>
#endif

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

#ifdef Q_OS_WIN
// On Windows the chooser writes into the registry (HKEY_CURRENT_USER\Software\QtProject), which
// setPath() does not move. For as long as this object lives, whatever the chooser writes there is
// undone when it goes: the key is deleted when it was not there before, and the chooser's own group
// is put back as it was when another Qt program keeps settings there too.
class RegistryKeptAsItWas {
public:
    RegistryKeptAsItWas()
    {
        HKEY key = nullptr;
        existed_ = RegOpenKeyExW(HKEY_CURRENT_USER, key_path, 0, KEY_READ, &key) == ERROR_SUCCESS;
        if (!existed_)
            return;
        RegCloseKey(key);
        QSettings settings(QSettings::UserScope, QStringLiteral("QtProject"));
        settings.beginGroup(group);
        for (const QString& name : settings.allKeys())
            values_.insert(name, settings.value(name));
    }

    ~RegistryKeptAsItWas()
    {
        if (!existed_) {
            RegDeleteTreeW(HKEY_CURRENT_USER, key_path);
            RegDeleteKeyW(HKEY_CURRENT_USER, key_path);
            return;
        }
        QSettings settings(QSettings::UserScope, QStringLiteral("QtProject"));
        settings.remove(group);
        settings.beginGroup(group);
        for (auto it = values_.cbegin(); it != values_.cend(); ++it)
            settings.setValue(it.key(), it.value());
    }

    RegistryKeptAsItWas(const RegistryKeptAsItWas&) = delete;
    RegistryKeptAsItWas& operator=(const RegistryKeptAsItWas&) = delete;

private:
    static constexpr wchar_t key_path[] = L"Software\\QtProject";
    static inline const QString group = QStringLiteral("FileDialog");
    bool existed_ = false;
    QHash<QString, QVariant> values_;
};
#endif

} // namespace

QString choose_file_to_open(QWidget* parent, const QString& title, const QString& filters)
{
    keep_choosers_off_disk();
#ifdef Q_OS_WIN
    const RegistryKeptAsItWas registry;
#endif
    return QFileDialog::getOpenFileName(parent, title, QString(), filters, nullptr,
                                        QFileDialog::DontUseNativeDialog);
}

QString choose_folder(QWidget* parent, const QString& title)
{
    keep_choosers_off_disk();
#ifdef Q_OS_WIN
    const RegistryKeptAsItWas registry;
#endif
    return QFileDialog::getExistingDirectory(parent, title, QString(),
                                             QFileDialog::ShowDirsOnly | QFileDialog::DontUseNativeDialog);
}
