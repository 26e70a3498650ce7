#pragma once

#include <QList>
#include <QString>

// The folders under which browsers keep their profiles. On Linux: the home folder and the
// configuration home (XDG_CONFIG_HOME, else ~/.config); on Windows: the roaming and the local
// application data folders (%APPDATA%, %LOCALAPPDATA%).
struct BrowserPlaces {
    bool windows = false;
    QString home;
    QString config_home;
    QString app_data;
    QString local_app_data;

    // The places of the user running this program.
    static BrowserPlaces of_this_user();
};

// One browser profile that yt-dlp can read cookies from.
struct BrowserProfile {
    // yt-dlp's name of the browser ("firefox", "chrome", ...) and the name the user knows it by.
    QString browser;
    QString browser_label;
    // The profile's folder, absolute, for yt-dlp's --cookies-from-browser BROWSER:PROFILE; empty for a
    // browser without profiles (Opera), whose own folder yt-dlp reads.
    QString profile;
    // The profile as its browser names it ("default-release", "Profile 1"); empty without profiles.
    QString profile_label;

    bool operator==(const BrowserProfile&) const = default;
};

// Every profile with a cookie database in the places where yt-dlp looks for each browser, in the order
// Firefox, Chrome, Chromium, Edge, Brave, Opera, Vivaldi; profiles of a browser by their folder's name.
QList<BrowserProfile> browser_profiles(const BrowserPlaces& places);
