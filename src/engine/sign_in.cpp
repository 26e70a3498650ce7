#include "engine/sign_in.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QUrl>
#include <algorithm>
#include <functional>

namespace {

constexpr qsizetype shortest_secret = 6;

QString standard_reason(int code)
{
    switch (code) {
    case 400:
        return QStringLiteral("Bad Request");
    case 401:
        return QStringLiteral("Unauthorized");
    case 403:
        return QStringLiteral("Forbidden");
    case 404:
        return QStringLiteral("Not Found");
    case 410:
        return QStringLiteral("Gone");
    case 429:
        return QStringLiteral("Too Many Requests");
    case 500:
        return QStringLiteral("Internal Server Error");
    case 502:
        return QStringLiteral("Bad Gateway");
    case 503:
        return QStringLiteral("Service Unavailable");
    case 504:
        return QStringLiteral("Gateway Timeout");
    default:
        return QStringLiteral("(reason not shown)");
    }
}

// Each match of pattern, whose first group is an HTTP status code, made by make from the code's
// standard reason phrase.
QString with_standard_reasons(const QString& text, const QRegularExpression& pattern,
                              const std::function<QString(const QString& code, const QString& reason)>& make)
{
    QString result;
    qsizetype done = 0;
    for (auto matches = pattern.globalMatch(text); matches.hasNext();) {
        const QRegularExpressionMatch match = matches.next();
        result += QStringView(text).mid(done, match.capturedStart() - done);
        result += make(match.captured(1), standard_reason(match.captured(1).toInt()));
        done = match.capturedEnd();
    }
    result += QStringView(text).mid(done);
    return result;
}

} // namespace

SignIn SignIn::with_browser(const QString& browser, const QString& profile)
{
    SignIn sign_in;
    sign_in.kind = Kind::Browser;
    sign_in.browser = browser;
    sign_in.profile = profile;
    return sign_in;
}

SignIn SignIn::with_cookies_file(const QString& file)
{
    SignIn sign_in;
    sign_in.kind = Kind::CookiesFile;
    sign_in.cookies_file = file;
    return sign_in;
}

Result<std::unique_ptr<PrivateCookies>> PrivateCookies::copy_of(const QString& cookies_file)
{
    QFile source(cookies_file);
    if (!source.open(QIODevice::ReadOnly))
        return Failure(QStringLiteral("the cookies file %1 could not be read: %2")
                           .arg(QDir::toNativeSeparators(cookies_file), source.errorString()));
    const QByteArray content = source.readAll();
    std::unique_ptr<PrivateCookies> copy(new PrivateCookies);
    // A temporary folder is made for its owner alone; the file in it is the owner's alone from the
    // moment it exists.
    copy->folder_ =
        std::make_unique<QTemporaryDir>(QDir::temp().filePath(QStringLiteral("pellivant-XXXXXX")));
    if (!copy->folder_->isValid())
        return Failure(QStringLiteral("no private copy of the cookies file could be made: %1")
                           .arg(copy->folder_->errorString()));
    copy->path_ = copy->folder_->filePath(QStringLiteral("cookies.txt"));
    QFile target(copy->path_);
    if (!target.open(QIODevice::WriteOnly | QIODevice::NewOnly,
                     QFileDevice::ReadOwner | QFileDevice::WriteOwner) ||
        target.write(content) != content.size() || !target.flush())
        return Failure(QStringLiteral("no private copy of the cookies file could be made: %1")
                           .arg(target.errorString()));
    return copy;
}

PrivateCookies::~PrivateCookies() = default;

Result<SignInOptions> sign_in_options(const SignIn& sign_in)
{
    switch (sign_in.kind) {
    case SignIn::Kind::None:
        return SignInOptions{};
    case SignIn::Kind::Browser:
        return SignInOptions{
            {QStringLiteral("--cookies-from-browser"),
             // yt-dlp takes a profile for a folder only when it holds the system's own separator.
             sign_in.profile.isEmpty() ? sign_in.browser
                                       : sign_in.browser + u':' + QDir::toNativeSeparators(sign_in.profile)},
            nullptr};
    case SignIn::Kind::CookiesFile:
        break;
    }
    Result<std::unique_ptr<PrivateCookies>> copy = PrivateCookies::copy_of(sign_in.cookies_file);
    if (!copy)
        return Failure(copy.error());
    std::shared_ptr<PrivateCookies> kept = std::move(*copy);
    return SignInOptions{{QStringLiteral("--cookies"), QDir::toNativeSeparators(kept->path())}, kept};
}

QStringList cookie_values_in(const QString& cookies_file)
{
    QFile file(cookies_file);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QStringList values;
    for (QByteArray line : file.readAll().split('\n')) {
        line = line.trimmed();
        // Comments, but for the cookies that browsers mark HttpOnly so.
        if (line.startsWith("#HttpOnly_"))
            line.remove(0, qsizetype(sizeof "#HttpOnly_") - 1);
        else if (line.startsWith('#'))
            continue;
        const QList<QByteArray> fields = line.split('\t');
        if (fields.size() < 7)
            continue;
        const QString value = QString::fromUtf8(fields.at(6)).trimmed();
        if (value.size() >= shortest_secret && !values.contains(value))
            values.append(value);
    }
    // A longer value may hold a shorter one.
    std::sort(values.begin(), values.end(),
              [](const QString& a, const QString& b) { return a.size() > b.size(); });
    return values;
}

QString without_cookie_values(const QString& text, const SignIn& sign_in)
{
    if (sign_in.kind == SignIn::Kind::None)
        return text;
    QString result = text;
    if (sign_in.kind == SignIn::Kind::CookiesFile) {
        // yt-dlp names the file it was given, a copy that is gone by now: the user knows their own.
        const QRegularExpression copy_path(QRegularExpression::escape(QDir::toNativeSeparators(
                                               QDir::temp().filePath(QStringLiteral("pellivant-")))) +
                                           QStringLiteral("[A-Za-z0-9]{6}") +
                                           QRegularExpression::escape(QString(QDir::separator())) +
                                           QStringLiteral("cookies\\.txt"));
        result.replace(copy_path, QDir::toNativeSeparators(sign_in.cookies_file));
        for (const QString& value : cookie_values_in(sign_in.cookies_file)) {
            result.replace(value, QStringLiteral("[a cookie]"));
            // yt-dlp quotes what it reports in Python's way, and links percent-encode.
            result.replace(QString::fromLatin1(QUrl::toPercentEncoding(value)), QStringLiteral("[a cookie]"));
        }
    }
    // "HTTP Error 403: <reason>" up to what yt-dlp puts after it, and Python's repr of the error.
    static const QRegularExpression http_error(
        QStringLiteral("HTTP Error (\\d{3}): (?:(?! \\(caused by |; ).)*"));
    static const QRegularExpression http_error_repr(QStringLiteral("<HTTPError (\\d{3}): [^>]*>"));
    result = with_standard_reasons(result, http_error, [](const QString& code, const QString& reason) {
        return QStringLiteral("HTTP Error %1: %2").arg(code, reason);
    });
    return with_standard_reasons(result, http_error_repr, [](const QString& code, const QString& reason) {
        return QStringLiteral("<HTTPError %1: %2>").arg(code, reason);
    });
}
