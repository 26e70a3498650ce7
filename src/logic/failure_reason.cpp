/*
 * Turns a raw failure description into text a user can act on. The description is first sorted
 * into a family: the program's own sentences are known by how they begin, and other text is
 * cleaned by engine_words() and matched against an ordered table of phrases. The family picks a
 * fixed sentence, advice about an old yt-dlp or a JavaScript runtime may follow for links of the
 * service, and the cleaned words come last. engine_update_offer() relies on the same sorting to
 * decide whether an update is worth suggesting. What is known about the installed yt-dlp is passed
 * in by the caller as YtDlpFacts, so the sorting itself asks no program for it.
 */
#include "logic/failure_reason.h"

#include "engine/engine.h"
#include "logic/service_link.h"

#include <QRegularExpression>
#include <QUrl>
#include <array>
#include <initializer_list>

namespace {

// Judges by the host alone, so a domain that appears in the path or the query does not count. A
// link without a scheme gives QUrl no host, and the empty host matches neither domain.
bool is_service_host(const QString& link)
{
    const QString host = QUrl(link.trimmed()).host().toLower();
    const QString web = QString::fromLatin1(service_web_domain.data(), qsizetype(service_web_domain.size()));
    const QString short_links =
        QString::fromLatin1(service_short_domain.data(), qsizetype(service_short_domain.size()));
    // The suffix test accepts "m." followed by the web domain, but not a longer name that only
    // ends in the same letters. The short-link domain is compared whole, so its subdomains do not
    // count.
    return host == web || host.endsWith(u'.' + web) || host == short_links;
}

// True as soon as one needle occurs anywhere in the text, in upper or lower case; an empty list
// never matches. The needles are read as Latin-1, so they match as written only while they stay
// plain ASCII.
bool contains_any(const QString& text, std::initializer_list<const char*> needles)
{
    for (const char* needle : needles) {
        if (text.contains(QLatin1String(needle), Qt::CaseInsensitive))
            return true;
    }
    return false;
}

// The beginnings of the sentences this program's own checks give before yt-dlp runs, and of its own
// descriptions of a download it ended or a yt-dlp that could not be started. A yt-dlp message
// never begins so: its own start with "[extractor]" or a lower-case phrase of its own.
bool is_program_sentence(const QString& text)
{
    static const std::array beginnings{
        "the video has no link",
        "the video's link is empty",
        "the link is empty",
        "FFmpeg was not found",
        "FFmpeg is needed to join",
        "the save folder ",
        "cannot enter the save folder ",
        "no free file name was found",
        "the work folder ",
        "cannot enter the work folder ",
        "no work folder could be made",
        "the file yt-dlp saved could not be moved",
        "yt-dlp reported a file outside",
        "the download was stopped",
        "the download stalled",
        "yt-dlp could not be started",
        "yt-dlp (",
    };
    // Unlike contains_any(), this is case-sensitive and tied to the start, so the same words in
    // the middle of a yt-dlp message do not count. When one of the program's own sentences is
    // reworded, its beginning has to follow here; otherwise failure_family() would treat it as
    // yt-dlp's and run it through the phrase table.
    for (const char* beginning : beginnings) {
        if (text.startsWith(QLatin1String(beginning)))
            return true;
    }
    // This sentence is compared whole, so a prefix or suffix added to it would defeat the test,
    // and likewise the one in engine_update_offer().
    return text == missing_yt_dlp_description();
}

// The family of one of the program's own sentences. A start that the system refused names its reason
// right after the colon; "chdir: Permission denied" and the like are about the folder, not yt-dlp.
FailureFamily program_family(const QString& text)
{
    // The optional group takes whatever stands in parentheses after the name, with further
    // parentheses inside it. "yt-dlp (/opt/yt-dlp) could not be started: Permission denied"
    // becomes EngineNotRunnable, while the same text with "chdir: " after the colon stays Program.
    static const QRegularExpression refused_start(
        QStringLiteral("^yt-dlp(?: \\(.*\\))? could not be started: (?:Permission denied|Access is denied)"));
    if (text.startsWith(QLatin1String("the download stalled")))
        return FailureFamily::Stalled;
    if (refused_start.match(text).hasMatch())
        return FailureFamily::EngineNotRunnable;
    return FailureFamily::Program;
}

// From the opening parenthesis at open, the position just past its closing one, skipping quoted
// text (Python's reprs quote what they hold); -1 when it is never closed.
qsizetype past_closing_parenthesis(const QString& text, qsizetype open)
{
    // The scan begins on the opening parenthesis itself, so depth is 1 after the first character
    // and returns to 0 only at its partner. For "(a(b)c)d" with open at 0, depth runs 1, 2, 1, 0
    // and the result is 7, the index of "d".
    int depth = 0;
    QChar quote;
    for (qsizetype i = open; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (!quote.isNull()) {
            // The character after a backslash is jumped over, so an escaped quote does not end the
            // quoted text.
            if (c == u'\\')
                ++i;
            else if (c == quote)
                quote = QChar();
        } else if (c == u'\'' || c == u'"') {
            // From here on parentheses are not counted until the same quote character comes again.
            // If it never does, the scan runs to the end and gives -1, which both callers handle.
            quote = c;
        } else if (c == u'(') {
            ++depth;
        } else if (c == u')' && --depth == 0) {
            return i + 1;
        }
    }
    return -1;
}

// Cuts out each group together with the parentheses nested in it and keeps what follows: "failed
// (caused by X('a)b')); next" becomes "failed; next", because the parenthesis inside the quotes is
// not counted. A group that never closes is cut to the end of the text.
QString without_caused_by(QString text)
{
    static const QLatin1String marker(" (caused by ");
    // After a removal the search goes on from the same index, since the text behind the group has
    // moved there.
    for (qsizetype at = text.indexOf(marker); at >= 0; at = text.indexOf(marker, at)) {
        const qsizetype end = past_closing_parenthesis(text, at + 1);
        text.remove(at, (end < 0 ? text.size() : end) - at);
    }
    return text;
}

// The quoted strings inside a Python call's arguments, joined; the arguments themselves when none.
QString argument_text(const QString& arguments)
{
    // Group 1 holds single-quoted text and group 2 double-quoted text. Both let a backslash
    // protect the next character, so an escaped quote stays inside its string; the backslash
    // itself is kept in the result.
    static const QRegularExpression quoted(
        QStringLiteral("'((?:[^'\\\\]|\\\\.)*)'|\"((?:[^\"\\\\]|\\\\.)*)\""));
    QStringList parts;
    for (auto match = quoted.globalMatch(arguments); match.hasNext();) {
        const QRegularExpressionMatch one = match.next();
        parts << (one.capturedStart(1) >= 0 ? one.captured(1) : one.captured(2));
    }
    // "111, 'Connection refused'" gives "Connection refused", "'a', 'b'" gives "a: b", and a bare
    // "5" stays "5".
    return parts.isEmpty() ? arguments.trimmed() : parts.join(QStringLiteral(": "));
}

// Python's exception reprs, SomeError('text') or module.SomeError(111, 'text'), become their text.
QString without_exception_calls(QString text)
{
    static const QRegularExpression call(
        QStringLiteral("\\b(?:[A-Za-z_][A-Za-z0-9_]*\\.)*[A-Z][A-Za-z0-9_]*(?:Error|Exception|Timeout|"
                       "Disconnected|IncompleteRead)\\("));
    // One round replaces the first call found. Calls nested directly collapse together, as
    // argument_text() gathers quoted strings at any depth; another round is needed for a call that
    // stood inside a quoted string or further along. AError("BError('x')") becomes BError('x') and
    // then x. The limit of eight bounds the work, and calls left after that stay as they are.
    for (int round = 0; round < 8; ++round) {
        const QRegularExpressionMatch match = call.match(text);
        if (!match.hasMatch())
            break;
        // The pattern ends with the opening parenthesis, so that is the last character matched.
        const qsizetype open = match.capturedEnd() - 1;
        const qsizetype end = past_closing_parenthesis(text, open);
        // A call cut off before its closing parenthesis stays in the text, and so do the calls
        // after it.
        if (end < 0)
            break;
        // The length leaves out both parentheses: in "XError('a')" open is 6 and end is 11, so
        // three characters are taken, the quoted 'a'.
        const QString inner = argument_text(text.mid(open + 1, end - open - 2));
        text.replace(match.capturedStart(), end - match.capturedStart(), inner);
    }
    return text;
}

// One row of the table in failure_family(): any one of the needles in the text selects the family.
// An initializer_list does not own its elements, so a copied row still depends on the needles of
// the original.
struct Pattern {
    FailureFamily family;
    std::initializer_list<const char*> needles;
};

// What yt-dlp says when it cannot read a browser's cookies: no profile, a database the browser holds,
// a keyring it cannot open, Chrome's app-bound encryption on Windows; the newer yt-dlp wraps them all in
// "failed to load cookies". Checked before everything else: the profile's path may hold any words.
bool is_browser_unreadable(const QString& text)
{
    // Only these phrases select the family. Others that browser_unreadable_sentence() looks for,
    // such as "could not find", merely refine the wording once one of these has matched.
    return contains_any(text, {"cookies database", "cookie database", "failed to load cookies",
                               "Failed to decrypt with DPAPI", "secretstorage not available",
                               "failed to read from keyring", "kwallet-query", "unsupported browser",
                               "database is locked", "file is not a database"});
}

// The way out: another browser, or a cookies file.
QString choose_instead(const QString& browser = {})
{
    // Somebody whose Firefox failed is not told to choose Firefox. The comparison needs the
    // capitalised name that browser_named_in() gives; an empty name gets the longer advice. The
    // text starts in lower case because it continues a sentence of the caller.
    return browser == u"Firefox"
               ? QStringLiteral("choose a cookies file under \"Sign in with\" instead.")
               : QStringLiteral("choose Firefox or a cookies file under \"Sign in with\" instead.");
}

// The user's name of the browser that yt-dlp's words name first; empty when they name none.
QString browser_named_in(const QString& words)
{
    // The earliest name in the text wins, whatever its place in this list. The word boundaries
    // keep a word such as "knowledge" from naming Edge.
    static const QRegularExpression name(
        QStringLiteral("\\b(firefox|chrome|chromium|edge|brave|opera|vivaldi|safari|whale)\\b"),
        QRegularExpression::CaseInsensitiveOption);
    const QString found = name.match(words).captured(1).toLower();
    if (found.isEmpty())
        return {};
    // The name was put in lower case first, so "CHROME" and "chrome" both become "Chrome".
    return found.left(1).toUpper() + found.mid(1);
}

} // namespace

YtDlpFacts yt_dlp_facts(const QString& yt_dlp_program)
{
    if (yt_dlp_program.isEmpty())
        return {};
    YtDlpFacts facts;
    facts.version = yt_dlp_version(yt_dlp_program);
    facts.takes_js_runtime = accepts_js_runtimes(yt_dlp_program);
    // False also when this yt-dlp takes no runtime at all, in which case nothing is looked up. The
    // value therefore means something only together with takes_js_runtime, and failure_reason()
    // tests both.
    facts.js_runtime_found = facts.takes_js_runtime && !js_runtime_arguments(yt_dlp_program).isEmpty();
    return facts;
}

// Strips what yt-dlp and Python wrap around a message; failure_family() matches on the result and
// failure_reason() shows it. The order of the steps matters: "caused by" groups go while their
// quotes and parentheses are still intact, then reprs are rewritten into plain text, then
// exception names and option hints are dropped, and spacing is tidied near the end. The result is
// empty when the message held nothing else.
QString engine_words(const QString& description)
{
    static const QRegularExpression error_prefix(QStringLiteral("^(\\s*ERROR:\\s*)+"));
    // Takes the phrase, the punctuation before it and everything up to the next semicolon: "X;
    // please report this issue on Y; Z" becomes "X; Z".
    static const QRegularExpression bug_advice(
        QStringLiteral("[\\s;,.]*(please report this issue on|confirm you are on the latest version)[^;]*"),
        QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression urlopen(QStringLiteral("<urlopen error (.*?)>"));
    static const QRegularExpression http_error_repr(QStringLiteral("<HTTPError (\\d+): '?([^'>]*)'?>"));
    // A message such as "DownloadError: ..." or "yt_dlp.utils.ExtractorError: ...".
    static const QRegularExpression exception_name(QStringLiteral(
        "(^|[;:]\\s+)(?:[A-Za-z_][A-Za-z0-9_]*\\.)*[A-Z][A-Za-z0-9_]*(?:Error|Exception):\\s+"));
    // Drops the "None" that stands where a video's id would be: "[generic] None: Unsupported URL"
    // becomes "[generic] Unsupported URL".
    static const QRegularExpression unknown_id(QStringLiteral("(\\[[^\\]]+\\] )None: "));
    // Options this program gives no way to pass.
    static const QRegularExpression option_hints(QStringLiteral(
        "[.\\s]*(Use --(cookies|username|list-formats)|You might want to use a VPN|It is recommended to use "
        "`-t sleep`|Please install or provide the path using --ffmpeg-location|Aborting due to "
        "--abort-on-error)[^;]*"));

    QString text = description;
    text.remove(error_prefix);
    // error_prefix is tied to the start of the text; this removes the same mark from the later
    // lines joined to it.
    text.replace(QStringLiteral("; ERROR: "), QStringLiteral("; "));
    text.remove(bug_advice);
    text = without_caused_by(text);
    text.replace(urlopen, QStringLiteral("\\1"));
    // Gives the repr the spelling that the phrase table looks for: "<HTTPError 403: 'Forbidden'>"
    // becomes "HTTP Error 403: Forbidden".
    text.replace(http_error_repr, QStringLiteral("HTTP Error \\1: \\2"));
    text = without_exception_calls(text);
    text.replace(exception_name, QStringLiteral("\\1"));
    text.replace(unknown_id, QStringLiteral("\\1"));
    text.remove(option_hints);
    // This has to come before the next replacement, because it turns a line break or a run of
    // blanks after a semicolon into the single blank that the replacement expects.
    text = text.simplified();
    // The engine joins the lines of one message with "; ", also after a full stop.
    text.replace(QStringLiteral(".; "), QStringLiteral(". "));
    // The removals above can leave separators at the end with nothing behind them.
    while (text.endsWith(u';') || text.endsWith(u','))
        text.chop(1);
    return text.trimmed();
}

FailureFamily failure_family(const QString& description)
{
    // Tested on the description as it came, since the cleaning could change how a sentence begins.
    if (is_program_sentence(description))
        return program_family(description);
    const QString text = engine_words(description);
    if (is_browser_unreadable(text))
        return FailureFamily::BrowserUnreadable;

    // Writing comes first: the file's path, which holds the title, is part of those messages.
    // The service's own reasons come before the network's: they quote what the service said.
    static const std::array<Pattern, 31> patterns{{
        {FailureFamily::DiskFull,
         {"No space left on device", "[Errno 28]", "not enough space on the disk", "Disk quota exceeded"}},
        {FailureFamily::NoPermission,
         {"Permission denied", "[Errno 13]", "Access is denied", "Read-only file system", "[Errno 30]",
          "Operation not permitted"}},
        {FailureFamily::WriteFailed,
         {"unable to open for writing", "unable to write data", "Unable to rename file", "File name too long",
          "unable to create directory"}},
        // FFmpeg's own last words come after "Postprocessing: ", "audio conversion failed: " and the path
        // of the file it was given.
        {FailureFamily::FFmpegMissingToJoin, {"merging of multiple formats but ffmpeg is not installed"}},
        {FailureFamily::FFmpegMissing, {"ffmpeg not found", "ffprobe not found", "ffmpeg is not installed"}},
        {FailureFamily::FileUnreadable, {"Invalid data found when processing input"}},
        {FailureFamily::NoSound, {"unable to obtain file audio codec"}},
        {FailureFamily::ConversionFailed, {"Conversion failed"}},
        {FailureFamily::BotCheck, {"not a bot", "captcha"}},
        {FailureFamily::AgeRestricted,
         {"confirm your age", "age-restricted", "age restricted", "inappropriate for some users",
          "age verification"}},
        {FailureFamily::MembersOnly, {"members-only", "members only", "channel's members"}},
        {FailureFamily::PrivateVideo, {"Private video", "This video is private"}},
        {FailureFamily::NotInCountry,
         {"available in your country", "blocked it in your country", "from your location", "geo restrict",
          "geo-restrict", "not available in your region"}},
        {FailureFamily::NotStartedYet,
         {"Premieres in", "Premiere will begin", "live event will begin", "will begin in a few moments"}},
        {FailureFamily::TooManyRequests,
         {"HTTP Error 429", "Too Many Requests", "rate-limited", "isn't available, try again later"}},
        {FailureFamily::NoRoute,
         {"Network is unreachable", "[Errno 101]", "No route to host", "[Errno 113]", "[WinError 10051]",
          "[WinError 10065]"}},
        {FailureFamily::NoNetwork,
         {"Name or service not known", "Temporary failure in name resolution", "getaddrinfo failed",
          "nodename nor servname", "No address associated with hostname", "Failed to resolve", "[Errno -2]",
          "[Errno -3]", "[Errno 11001]"}},
        {FailureFamily::ConnectionRefused,
         {"Connection refused", "[Errno 111]", "actively refused", "[WinError 10061]"}},
        {FailureFamily::TimedOut, {"timed out", "timeout"}},
        // yt-dlp tries a download that ends short again, ten times unless told otherwise.
        {FailureFamily::CutShort, {"bytes, expected"}},
        {FailureFamily::ConnectionBroken,
         {"Connection reset", "Remote end closed", "Connection aborted", "Broken pipe", "IncompleteRead",
          "bytes read,", "Did not get any data blocks"}},
        {FailureFamily::StreamForbidden, {"unable to download video data: HTTP Error 403"}},
        {FailureFamily::PageForbidden, {"HTTP Error 403"}},
        {FailureFamily::NotFound, {"HTTP Error 404", "HTTP Error 410"}},
        {FailureFamily::ServerTrouble,
         {"HTTP Error 500", "HTTP Error 502", "HTTP Error 503", "HTTP Error 504"}},
        {FailureFamily::SignatureOrChallenge,
         {"nsig", "signature", "n challenge", "challenge solving", "JS challenge"}},
        {FailureFamily::FormatMissing,
         {"Requested format is not available", "No video formats found", "Only images are available"}},
        {FailureFamily::Extraction,
         {"Unable to extract", "Failed to parse JSON", "Failed to extract any player response",
          "Unable to recognize tab page"}},
        {FailureFamily::UnavailableVideo,
         {"Video unavailable", "This video is not available", "This video is unavailable", "has been removed",
          "no longer available", "does not exist", "has been terminated"}},
        {FailureFamily::UnsupportedLink, {"Unsupported URL", "is not a valid URL"}},
    }};
    // The first matching row wins, so the order of the rows is part of their meaning. "unable to
    // download video data: HTTP Error 403" fits both StreamForbidden and PageForbidden and gets
    // the former because its row comes first. In the same way FFmpegMissingToJoin must stay above
    // FFmpegMissing, whose "ffmpeg is not installed" its own needle contains. Check a new needle
    // against the rows above and below it.
    for (const Pattern& pattern : patterns) {
        if (contains_any(text, pattern.needles))
            return pattern.family;
    }
    return FailureFamily::Unknown;
}

// Controls both the version advice in failure_reason() and the offer in engine_update_offer(), so
// a family added here changes both.
bool newer_yt_dlp_helps(FailureFamily family)
{
    return family == FailureFamily::Extraction || family == FailureFamily::SignatureOrChallenge ||
           family == FailureFamily::StreamForbidden || family == FailureFamily::FormatMissing;
}

// The same families as in newer_yt_dlp_helps() except Extraction, so one failure can collect both
// pieces of advice.
bool js_runtime_helps(FailureFamily family)
{
    return family == FailureFamily::SignatureOrChallenge || family == FailureFamily::StreamForbidden ||
           family == FailureFamily::FormatMissing;
}

QString family_sentence(FailureFamily family)
{
    // There is no default label, so a compiler that checks switches over enums can report a family
    // left out here.
    switch (family) {
    case FailureFamily::PrivateVideo:
        return QStringLiteral("This video is private: only accounts that its uploader invited can watch it; "
                              "if you are signed in to YouTube with such an account in a browser, choosing "
                              "that browser under \"Sign in with\" may get the video.");
    case FailureFamily::UnavailableVideo:
        return QStringLiteral("This video is unavailable: it was removed or hidden, or the link is wrong.");
    case FailureFamily::AgeRestricted:
        return QStringLiteral("This video is age-restricted: YouTube shows it only to signed-in adults; "
                              "choosing a browser where you are signed in to YouTube under \"Sign in with\" "
                              "may get the video.");
    case FailureFamily::MembersOnly:
        return QStringLiteral("This video is for the channel's paying members only: if you are a member, "
                              "choosing a browser where you are signed in to YouTube under \"Sign in with\" "
                              "may get the video.");
    case FailureFamily::NotInCountry:
        return QStringLiteral("This video is not available in your country.");
    case FailureFamily::NotStartedYet:
        return QStringLiteral(
            "This premiere or live stream has not started yet: try again once it has begun.");
    case FailureFamily::BotCheck:
        return QStringLiteral(
            "YouTube wants a sign-in to confirm that this is not a bot, as it does after many "
            "downloads from one connection: choosing a browser where you are signed in to YouTube under "
            "\"Sign in with\" may get the video, or wait an hour or more, then try again.");
    case FailureFamily::TooManyRequests:
        return QStringLiteral("The site refuses requests for a while because too many came from this "
                              "connection (HTTP 429): wait an hour or more, then try again.");
    case FailureFamily::StreamForbidden:
        return QStringLiteral("The server refused to send the video's file (HTTP 403 Forbidden).");
    case FailureFamily::PageForbidden:
        return QStringLiteral("The site refused access to the video's page (HTTP 403 Forbidden).");
    case FailureFamily::NotFound:
        return QStringLiteral(
            "Nothing was found at this address (HTTP 404 Not Found): check that the link is "
            "complete and right.");
    case FailureFamily::ServerTrouble:
        return QStringLiteral("The site had trouble of its own (an HTTP 5xx error): try again later.");
    case FailureFamily::FormatMissing:
        return QStringLiteral("yt-dlp found no download of this video in the chosen quality.");
    case FailureFamily::SignatureOrChallenge:
        return QStringLiteral("yt-dlp could not solve YouTube's protection of the video's streams (its "
                              "signature or challenge).");
    case FailureFamily::Extraction:
        return QStringLiteral("yt-dlp could not read the video's page: the site may have changed it.");
    case FailureFamily::UnsupportedLink:
        return QStringLiteral("yt-dlp does not know this link as a video: check the link.");
    case FailureFamily::TimedOut:
        return QStringLiteral("The site did not answer in time: the connection or the site is slow or down; "
                              "try again later.");
    case FailureFamily::ConnectionRefused:
        return QStringLiteral("The connection was refused: nothing answers at the link's address; check the "
                              "link, or try again later.");
    case FailureFamily::NoNetwork:
        return QStringLiteral("The site's name could not be looked up: check that this computer is connected "
                              "to the internet.");
    case FailureFamily::NoRoute:
        return QStringLiteral("This computer has no network route to the site: check that it is connected to "
                              "the internet, then try again.");
    case FailureFamily::ConnectionBroken:
        return QStringLiteral("The connection broke off during the download: try again.");
    case FailureFamily::CutShort:
        return QStringLiteral("The connection kept breaking off before the whole file had come, also when "
                              "yt-dlp tried again: try again later.");
    case FailureFamily::DiskFull:
        return QStringLiteral("The disk of the save folder is full: free some space or choose a folder on "
                              "another disk, then try again.");
    case FailureFamily::NoPermission:
        return QStringLiteral("Pellivant may not write in the save folder: choose another folder, or allow "
                              "writing in this one.");
    case FailureFamily::WriteFailed:
        return QStringLiteral("The video's file could not be written in the save folder.");
    case FailureFamily::FFmpegMissing:
        return QStringLiteral(
            "FFmpeg is not installed, or yt-dlp could not find it, and it is needed to finish "
            "this file: install FFmpeg, then try again.");
    case FailureFamily::FFmpegMissingToJoin:
        return QStringLiteral(
            "FFmpeg is needed to join the video's picture and sound, which YouTube sends apart for this "
            "quality, and yt-dlp could not find it: install FFmpeg, then try again.");
    case FailureFamily::FileUnreadable:
        return QStringLiteral(
            "The downloaded file could not be read by FFmpeg: it is damaged, or the site sent "
            "something that is not a video; try again.");
    case FailureFamily::NoSound:
        return QStringLiteral(
            "FFmpeg found no sound that it could read in the downloaded file, so no MP3 "
            "could be made of it: the video may have no sound, or the download is damaged.");
    case FailureFamily::ConversionFailed:
        return QStringLiteral("FFmpeg failed while converting the downloaded file: try again, or choose "
                              "another quality.");
    case FailureFamily::Stalled:
        return QStringLiteral("The site stopped sending the video partway through the download: try again "
                              "later.");
    case FailureFamily::EngineNotRunnable:
        return QStringLiteral(
            "The yt-dlp program could not be run: its file is not executable, or this system "
            "does not allow running it. Make it executable, or install yt-dlp again.");
    case FailureFamily::BrowserUnreadable:
        // The general wording, for when only the family is known. failure_reason() uses
        // browser_unreadable_sentence() instead, which has the words and can name the browser.
        return QStringLiteral("yt-dlp could not read the chosen browser's cookies: ") + choose_instead();
    case FailureFamily::Program:
    case FailureFamily::Unknown:
        // These two have no fixed sentence; failure_reason() returns before it would ask for one.
        break;
    }
    return {};
}

// Picks the sentence by the first cause found in the words, from the particular ones down to a
// general one. Each ends with choose_instead(), so every outcome offers a way out.
QString browser_unreadable_sentence(const QString& words)
{
    const QString browser = browser_named_in(words);
    const QString named = browser.isEmpty() ? QStringLiteral("the chosen browser") : browser;
    if (contains_any(words, {"Failed to decrypt with DPAPI"}))
        return QStringLiteral("The chosen browser locks its cookies on Windows so that only it can read them "
                              "(app-bound encryption): ") +
               choose_instead(browser);
    // Both places of %1 are filled by the one arg(). With "chrome" and "database is locked" in the
    // words, the result starts "yt-dlp could not read Chrome's cookies while Chrome is open: close
    // it, or choose Firefox".
    if (contains_any(words, {"Could not copy", "database is locked"}))
        return QStringLiteral("yt-dlp could not read %1's cookies while %1 is open: close it, or ")
                   .arg(named) +
               choose_instead(browser);
    if (contains_any(words, {"secretstorage", "keyring", "kwallet"}))
        return QStringLiteral("yt-dlp could not open the keyring that holds %1's cookie key: ").arg(named) +
               choose_instead(browser);
    if (contains_any(words, {"could not find"}))
        return QStringLiteral("yt-dlp found no %1 profile with cookies on this computer: ").arg(named) +
               choose_instead(browser);
    return QStringLiteral("yt-dlp could not read %1's cookies: ").arg(named) + choose_instead(browser);
}

QString failure_reason(const QString& description, const QString& url, const YtDlpFacts& facts,
                       const QDate& today)
{
    const FailureFamily family = failure_family(description);
    if (family == FailureFamily::Program)
        return description;
    // Both families come only from the program's own sentences, so the description is quoted whole
    // and not put through engine_words(), which is made for yt-dlp's messages.
    if (family == FailureFamily::Stalled || family == FailureFamily::EngineNotRunnable)
        return family_sentence(family) + QStringLiteral(" Details: ") + description;
    const QString words = engine_words(description);
    // With no family there is nothing to explain or advise, and the cleaned words stand alone,
    // without the "yt-dlp said: " label.
    if (family == FailureFamily::Unknown)
        return words;

    QStringList parts{family == FailureFamily::BrowserUnreadable ? browser_unreadable_sentence(words)
                                                                 : family_sentence(family)};
    if (is_service_host(url)) {
        const QDate released = yt_dlp_release_date(facts.version);
        // The age has to exceed the limit: a yt-dlp exactly 90 days old gets no advice, one of 91
        // days does. A version that yields no valid date gets none either.
        if (newer_yt_dlp_helps(family) && released.isValid() &&
            released.daysTo(today) > outdated_yt_dlp_days) {
            parts << QStringLiteral("This yt-dlp is version %1, and YouTube usually needs a current one: see "
                                    "\"A current yt-dlp\" in Pellivant's README.")
                         .arg(facts.version);
        }
        if (js_runtime_helps(family) && facts.takes_js_runtime && !facts.js_runtime_found) {
            parts << QStringLiteral("This yt-dlp needs a JavaScript runtime (deno, or node 22 or newer) for "
                                    "YouTube, and none was found: see \"A current yt-dlp\" in Pellivant's "
                                    "README.");
        }
    }
    // Keeps yt-dlp's own message available even when the family's sentence fits it loosely. Empty
    // words are left out so that the label does not stand without text.
    if (!words.isEmpty())
        parts << QStringLiteral("yt-dlp said: ") + words;
    return parts.join(u' ');
}

QString engine_update_offer(const QString& description, const QString& url, const YtDlpFacts& facts,
                            const QDate& today)
{
    // Comes before the check of the link, because a yt-dlp that is not there fails for any link
    // and has no version to judge. An empty result from this method means that there is nothing to
    // offer.
    if (description == missing_yt_dlp_description())
        return QStringLiteral("yt-dlp, the program that Pellivant downloads with, was not found.");
    if (!is_service_host(url))
        return {};
    const QDate released = yt_dlp_release_date(facts.version);
    // The limit here is update_offer_days, not the outdated_yt_dlp_days of failure_reason(), so
    // the offer and the written advice can start at different ages.
    if (!released.isValid() || released.daysTo(today) <= update_offer_days)
        return {};
    // failure_family() needs the raw description: with a prefix put before it, one of the
    // program's own sentences would no longer be known by its beginning.
    if (!newer_yt_dlp_helps(failure_family(description)))
        return {};
    return QStringLiteral("This yt-dlp is version %1, and YouTube usually needs a current one.")
        .arg(facts.version);
}
