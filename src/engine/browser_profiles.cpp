/*
 * Finds browser profiles by looking on disk for cookie databases, without opening them or reading
 * any browser's own profile list. BrowserPlaces supplies the base folders, so the search itself
 * depends on its argument and not on the platform it was built for. Firefox is searched under
 * several roots, while the Chromium family shares one routine driven by a table. Both produce
 * BrowserProfile entries, which browser_profiles joins in search order.
 */
#include "engine/browser_profiles.h"

#include <QDir>
#include <QFileInfo>

namespace {

struct ChromiumFamily {
    const char* browser;
    const char* label;
    // Below the configuration home on Linux, and below the local application data on Windows (the
    // roaming one for Opera).
    const char* linux_folder;
    const char* windows_folder;
    // Decides two things: whether the subfolders are searched as profiles or the folder itself is
    // checked, and which application data folder is used on Windows.
    bool has_profiles;
};

// As yt-dlp's cookies.py has them.
constexpr ChromiumFamily chromium_family[] = {
    {"chrome", "Chrome", "google-chrome", "Google/Chrome/User Data", true},
    {"chromium", "Chromium", "chromium", "Chromium/User Data", true},
    {"edge", "Edge", "microsoft-edge", "Microsoft/Edge/User Data", true},
    {"brave", "Brave", "BraveSoftware/Brave-Browser", "BraveSoftware/Brave-Browser/User Data", true},
    {"opera", "Opera", "opera", "Opera Software/Opera Stable", false},
    {"vivaldi", "Vivaldi", "vivaldi", "Vivaldi/User Data", true},
};

// Gives full paths sorted by name, which sets the order of a browser's profiles. Hidden folders
// are included, and a folder that doesn't exist gives an empty list.
QStringList subfolders(const QString& folder)
{
    QStringList folders;
    for (const QString& name :
         QDir(folder).entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name))
        folders.append(QDir(folder).filePath(name));
    return folders;
}

bool has_file(const QString& folder, const QString& name)
{
    return QFileInfo(QDir(folder).filePath(name)).isFile();
}

// One root for each way Firefox may be installed: on Windows the ordinary and the packaged
// application, on Linux the ordinary one, Snap and Flatpak. Several may exist at once, and the
// caller searches them all.
QStringList firefox_roots(const BrowserPlaces& places)
{
    if (places.windows) {
        return {
            QDir(places.app_data).filePath(QStringLiteral("Mozilla/Firefox/Profiles")),
            QDir(places.local_app_data)
                .filePath(QStringLiteral("Packages/Mozilla.Firefox_n80bbvh6b1yt2/LocalCache/Roaming/Mozilla/"
                                         "Firefox/Profiles"))};
    }
    return {QDir(places.home).filePath(QStringLiteral(".mozilla/firefox")),
            QDir(places.home).filePath(QStringLiteral("snap/firefox/common/.mozilla/firefox")),
            QDir(places.home).filePath(QStringLiteral(".var/app/org.mozilla.firefox/.mozilla/firefox"))};
}

QList<BrowserProfile> firefox_profiles(const BrowserPlaces& places)
{
    QList<BrowserProfile> profiles;
    for (const QString& root : firefox_roots(places)) {
        if (root.isEmpty() || !QFileInfo(root).isDir())
            continue;
        // A profile may be the root itself, a folder directly in it, or one in its "Profiles"
        // folder. Candidates without cookies.sqlite drop out below, so listing too many does no
        // harm.
        QStringList candidates{root};
        candidates += subfolders(root);
        candidates += subfolders(QDir(root).filePath(QStringLiteral("Profiles")));
        for (const QString& folder : candidates) {
            if (!has_file(folder, QStringLiteral("cookies.sqlite")))
                continue;
            // "k3j2h1g0.default-release" is known to the user as "default-release".
            const QString name = QFileInfo(folder).fileName();
            const qsizetype dot = name.indexOf(u'.');
            // The part after the first dot is used only if there is text on both sides of it:
            // "abc.work" gives "work", while ".work", "abc." and "work" stay whole.
            profiles.append({QStringLiteral("firefox"), QStringLiteral("Firefox"),
                             QDir(folder).absolutePath(),
                             dot > 0 && dot + 1 < name.size() ? name.mid(dot + 1) : name});
        }
    }
    return profiles;
}

// Chromium browsers keep the database either directly in the profile folder or in its "Network"
// subfolder, so either one counts.
bool has_cookie_database(const QString& folder)
{
    return has_file(folder, QStringLiteral("Cookies")) || has_file(folder, QStringLiteral("Network/Cookies"));
}

QList<BrowserProfile> chromium_profiles(const BrowserPlaces& places, const ChromiumFamily& family)
{
    // On Windows, Chrome starts from local_app_data and Opera, having no profiles, from app_data;
    // elsewhere every family member starts from config_home.
    const QString base =
        places.windows ? (family.has_profiles ? places.local_app_data : places.app_data) : places.config_home;
    // QDir takes an empty path as the working directory, so going on without a base would search
    // there.
    if (base.isEmpty())
        return {};
    const QString root = QDir(base).filePath(
        QString::fromLatin1(places.windows ? family.windows_folder : family.linux_folder));
    const QString browser = QString::fromLatin1(family.browser);
    const QString label = QString::fromLatin1(family.label);
    // Both profile fields stay empty here, since there is no profile to choose; the result holds
    // one entry at most.
    if (!family.has_profiles)
        return has_cookie_database(root) ? QList<BrowserProfile>{{browser, label, {}, {}}}
                                         : QList<BrowserProfile>{};
    QList<BrowserProfile> profiles;
    for (const QString& folder : subfolders(root)) {
        const QString name = QFileInfo(folder).fileName();
        // The browser's own profiles for its sign-in screen and guest windows hold no one's sign-in.
        if (name == u"System Profile" || name == u"Guest Profile" || !has_cookie_database(folder))
            continue;
        // The label is the folder's name, such as "Profile 1", not a name the user may have given
        // the profile within the browser.
        profiles.append({browser, label, QDir(folder).absolutePath(), name});
    }
    return profiles;
}

} // namespace

BrowserPlaces BrowserPlaces::of_this_user()
{
    BrowserPlaces places;
#ifdef Q_OS_WIN
    places.windows = true;
    places.app_data = qEnvironmentVariable("APPDATA");
    places.local_app_data = qEnvironmentVariable("LOCALAPPDATA");
#else
    places.home = QDir::homePath();
    places.config_home = qEnvironmentVariable("XDG_CONFIG_HOME");
    // A variable that is set but empty counts as unset, so config_home always gets a path here.
    if (places.config_home.isEmpty())
        places.config_home = QDir(places.home).filePath(QStringLiteral(".config"));
#endif
    return places;
}

QList<BrowserProfile> browser_profiles(const BrowserPlaces& places)
{
    QList<BrowserProfile> profiles = firefox_profiles(places);
    for (const ChromiumFamily& family : chromium_family)
        profiles += chromium_profiles(places, family);
    return profiles;
}
