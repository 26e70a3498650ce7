#pragma once

#include "engine/result.h"

#include <QString>
#include <QStringList>
#include <memory>

class QTemporaryDir;

// How yt-dlp signs in for a batch or a listing: not at all, with the cookies of a browser's profile,
// or with a Netscape-format cookies file of the user's.
struct SignIn {
    enum class Kind { None, Browser, CookiesFile };
    Kind kind = Kind::None;
    // yt-dlp's name of the browser ("firefox", "chrome", ...).
    QString browser;
    // The profile's folder; empty where the browser keeps a single one.
    QString profile;
    // The user's cookies file. yt-dlp never gets it: it writes its cookie jar back to the file it is
    // given, so each engine call or run gets a private copy.
    QString cookies_file;

    static SignIn with_browser(const QString& browser, const QString& profile = {});
    static SignIn with_cookies_file(const QString& file);

    bool operator==(const SignIn&) const = default;
};

// A private copy of a cookies file for one engine call or run: in a folder of its own that only the
// user may enter, readable by the user only, and removed with its folder when the object goes, so that
// whatever yt-dlp writes back lands nowhere the user keeps.
class PrivateCookies {
public:
    static Result<std::unique_ptr<PrivateCookies>> copy_of(const QString& cookies_file);
    ~PrivateCookies();
    PrivateCookies(const PrivateCookies&) = delete;
    PrivateCookies& operator=(const PrivateCookies&) = delete;

    const QString& path() const { return path_; }

private:
    PrivateCookies() = default;
    std::unique_ptr<QTemporaryDir> folder_;
    QString path_;
};

// The sign-in options of one engine call or run, and the private copy they name, which lives as long
// as this object.
struct SignInOptions {
    QStringList arguments;
    std::shared_ptr<PrivateCookies> copy;
};

// The options for sign_in: nothing, --cookies-from-browser BROWSER[:PROFILE], or --cookies with a fresh
// private copy of the cookies file; a failure when the file cannot be read or copied.
Result<SignInOptions> sign_in_options(const SignIn& sign_in);

// The cookie values of a Netscape-format cookies file, longest first; values too short to be a secret
// (under six characters) are left out, as they would hide ordinary words.
QStringList cookie_values_in(const QString& cookies_file);

// A failure's text as the user may read it: nothing a server may have echoed of the cookies (every value
// of the cookies file replaced, and, for any sign-in, every HTTP error's reason phrase put back to the
// standard one for its code, since a server may put a browser's cookie there, whose value this program
// never reads), and the user's cookies file named where yt-dlp named its private copy.
QString without_cookie_values(const QString& text, const SignIn& sign_in);
