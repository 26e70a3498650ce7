#pragma once

#include <QDate>
#include <QString>

// How old a yt-dlp may be before a failure that a newer yt-dlp fixes reminds the user that the
// service usually needs a current one.
constexpr int outdated_yt_dlp_days = 90;
// How old a yt-dlp may be before such a failure makes the window offer to get the current one.
constexpr int update_offer_days = 60;

// The kinds of failure the user is told about in words of their own. Program is a sentence of this
// program's own checks before yt-dlp runs (no link, no yt-dlp, no FFmpeg, a folder that cannot be
// made): already plain, it is shown as it is. Stalled and EngineNotRunnable are the program's own
// sentences too, yet say little about what the user can do. Unknown is anything else yt-dlp says.
enum class FailureFamily {
    Program,
    Stalled,
    EngineNotRunnable,
    Unknown,
    PrivateVideo,
    UnavailableVideo,
    AgeRestricted,
    MembersOnly,
    NotInCountry,
    NotStartedYet,
    BotCheck,
    TooManyRequests,
    StreamForbidden,
    PageForbidden,
    NotFound,
    ServerTrouble,
    FormatMissing,
    SignatureOrChallenge,
    Extraction,
    UnsupportedLink,
    TimedOut,
    ConnectionRefused,
    NoNetwork,
    NoRoute,
    ConnectionBroken,
    CutShort,
    DiskFull,
    NoPermission,
    WriteFailed,
    FFmpegMissing,
    // yt-dlp found no FFmpeg to join a video's picture and sound, which the site sends apart.
    FFmpegMissingToJoin,
    FileUnreadable,
    NoSound,
    ConversionFailed,
    // yt-dlp could not read the cookies of the browser chosen under "Sign in with".
    BrowserUnreadable,
};

// What the yt-dlp in use offers, for the advice a failure may carry.
struct YtDlpFacts {
    // As "yt-dlp --version" gives it; empty when unknown.
    QString version;
    // It takes --js-runtimes, and so needs a JavaScript runtime for the service.
    bool takes_js_runtime = false;
    // A runtime was found to hand it.
    bool js_runtime_found = false;
};

// Those facts for one yt-dlp program; all empty for an empty path. Runs the program the first time.
YtDlpFacts yt_dlp_facts(const QString& yt_dlp_program);

// The family a failure's description belongs to.
FailureFamily failure_family(const QString& description);

// Whether a newer yt-dlp commonly cures failures of the family, and whether a JavaScript runtime does.
bool newer_yt_dlp_helps(FailureFamily family);
bool js_runtime_helps(FailureFamily family);

// The plain sentence that opens the reason for a family; empty for Program and Unknown.
QString family_sentence(FailureFamily family);

// The sentence for a browser whose cookies yt-dlp could not read, naming the browser and the cause
// where yt-dlp's words tell them.
QString browser_unreadable_sentence(const QString& words);

// yt-dlp's words without what only gets in the way of reading them: its "ERROR:" prefixes and
// bug-report advice, Python's "(caused by ...)" repetition and exception names, "None" for an
// unknown video, and hints about command-line options that this program does not offer.
QString engine_words(const QString& description);

// What the user reads about a failure of the link url: for a known family a plain sentence (what
// happened and what the user can do), then advice about the yt-dlp in use where it fits (only on the
// service's own links), then "yt-dlp said: " and yt-dlp's cleaned words. The program's own sentences
// stay as they are, after the family's sentence where they have one; an unknown failure is yt-dlp's
// cleaned words alone.
QString failure_reason(const QString& description, const QString& url, const YtDlpFacts& facts,
                       const QDate& today);

// Why the window offers to get the current yt-dlp after this failure of the link url, as one sentence;
// empty when a newer yt-dlp is not likely to cure it. It is offered when there is no yt-dlp at all, and
// on the service's own links when the yt-dlp in use was released more than update_offer_days before
// today and the failure is of a family that a newer yt-dlp commonly cures.
QString engine_update_offer(const QString& description, const QString& url, const YtDlpFacts& facts,
                            const QDate& today);
