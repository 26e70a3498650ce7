// What the user reads about a failure: a plain sentence, advice only where it fits, then yt-dlp's
// own words cleaned of Python's noise. The messages are yt-dlp's as its two releases here build them
// (Debian's 2023.03.04 and the backports' 2025.04.30); the reasons after "[youtube] ID: " are
// YouTube's own, which yt-dlp quotes.
#include "engine/download_target.h"
#include "engine/download_watch.h"
#include "engine/engine.h"
#include "engine/work_folder.h"
#include "logic/download_options.h"
#include "logic/failure_reason.h"

#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Runs yt-dlp's raw error messages, and the program's own sentences, through the whole path from
// message to text the user reads. Most messages first become a description through
// engine_error_text; from it come a failure family, cleaned words, a full reason and, in one test,
// an offer to update yt-dlp. Qt Test calls each slot once for each row of the data function with
// the same name plus "_data". The slots share only the constants below, above all a fixed date, so
// that version ages never shift with the day of the run. Other slots make real folders, files and
// an engine to get sentences from the code that produces them.
const QString watch_link = QStringLiteral("https://www.youtube.com/watch?v=dQw4w9WgXcQ");
// The "now" handed to every call that judges a version's age. The boundary rows are counted from
// this date, for example 2026.09.16 as 90 days and 2026.10.16 as 60, so changing it means moving
// those versions too.
const QDate today(2026, 12, 15);

// The old yt-dlp, as if it also took a JavaScript runtime and had none: every advice that a
// family allows then shows.
YtDlpFacts wanting_everything()
{
    // The fields are the version, whether this yt-dlp takes a JavaScript runtime, and whether one
    // was found. A version from March 2023 is far past both age limits at the fixed date, and
    // "takes one, found none" opens the runtime advice, so an advice still absent was held back by
    // the family or the link.
    return YtDlpFacts{QStringLiteral("2023.03.04"), true, false};
}

// Fragments that show whether an advice is present in a reason. This one holds the version from
// wanting_everything(), so the two must change together.
const QString old_advice_mark = QStringLiteral("This yt-dlp is version 2023.03.04");
const QString runtime_advice_mark = QStringLiteral("needs a JavaScript runtime");

// Begins with a space because rows append it straight after YouTube's closing full stop. When the
// cleaning cuts this hint it takes that full stop too: "...to this video. Use --cookies..." is
// expected back as "...to this video".
const QString newer_login_hint = QStringLiteral(
    " Use --cookies-from-browser or --cookies for the authentication. See  "
    "https://github.com/yt-dlp/yt-dlp/wiki/FAQ#how-do-i-pass-cookies-to-yt-dlp  for how to manually pass "
    "cookies. Also see  https://github.com/yt-dlp/yt-dlp/wiki/Extractors#exporting-youtube-cookies  for tips "
    "on effectively exporting YouTube cookies");
// Begins with "; " because yt-dlp joins it to the end of its message. The expected words end
// before the semicolon, so the cleaning has to cut from there and not from "please".
const QString bug_report = QStringLiteral(
    "; please report this issue on  https://github.com/yt-dlp/yt-dlp/issues?q= , filling out the appropriate "
    "issue template. Confirm you are on the latest version using  yt-dlp -U");

// The failure's description as the engine makes it from one of yt-dlp's error messages, whole as
// yt-dlp gives it to the engine helper (a message may run over several lines).
QString description_of(const QString& error_message)
{
    // The braces make a list with one message in it. A message of several lines stays one element,
    // line breaks included, which the row about the uploader's country relies on.
    return engine_error_text({error_message});
}

} // namespace

// To cover a new message, add a row to the matching data function; the slot itself need not
// change. A failed check leaves the slot for that row only, and the remaining rows still run.
// Functions that are not slots, such as check_clean, are not run as tests.
class FailureReasonTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void sentence_first_then_yt_dlp_words_data()
    {
        // Each row must stream its values in exactly this order and with these types, as Qt Test
        // checks them when the row is built. The two flags say which advice the family allows at
        // all; whether it is shown also depends on the link and on the facts about yt-dlp.
        QTest::addColumn<QString>("error_output");
        // The family travels as an int, which Qt Test can store and print without registering the
        // enum as a type. The slot casts it back wherever it needs the enum.
        QTest::addColumn<int>("family");
        QTest::addColumn<bool>("old_engine_advice");
        QTest::addColumn<bool>("runtime_advice");
        QTest::addColumn<QString>("words");

        // Keeps the order of the columns in one place and turns the family into the int that its
        // column wants, so a row cannot stream a value of the wrong type.
        const auto row = [](const char* name, const QString& output, FailureFamily family, bool old_advice,
                            bool runtime_advice, const QString& words) {
            QTest::newRow(name) << output << int(family) << old_advice << runtime_advice << words;
        };
        using F = FailureFamily;
        // The start shared by the YouTube rows. The expected words lose "ERROR: " but keep
        // "[youtube] dQw4w9WgXcQ: ", so only the first part counts as noise.
        const QString id = QStringLiteral("ERROR: [youtube] dQw4w9WgXcQ: ");

        // Network and HTTP, as both releases print them against the local test server.
        row("404 page, 2023",
            QStringLiteral("ERROR: [generic] None: Unable to download webpage: HTTP Error 404: "
                           "Not Found (caused by <HTTPError 404: 'Not Found'>)") +
                bug_report,
            F::NotFound, false, false,
            QStringLiteral("[generic] Unable to download webpage: HTTP Error 404: Not Found"));
        // This form has no "None: " and no quotes inside the angle brackets, yet must give exactly
        // the words of the 2023 row. Both shapes therefore have to stay covered when the cleaning
        // changes.
        row("404 page, 2025",
            QStringLiteral(
                "ERROR: [generic] Unable to download webpage: HTTP Error 404: Not Found (caused by "
                "<HTTPError 404: Not Found>)"),
            F::NotFound, false, false,
            QStringLiteral("[generic] Unable to download webpage: HTTP Error 404: Not Found"));
        // No extractor in brackets stands in front here, so the family has to come from the HTTP
        // status alone. Compare the 403 row further down: it has the same opening words but
        // another status, another family and both advices.
        row("404 media", QStringLiteral("ERROR: unable to download video data: HTTP Error 404: Not Found"),
            F::NotFound, false, false,
            QStringLiteral("unable to download video data: HTTP Error 404: Not Found"));
        // Three things go at once: the "None: " after the extractor, the "(caused by ...)" with a
        // Python exception in it, and the request to report the issue that follows the bracket.
        // What is left is "timed out", which also decides the family.
        row("timeout, 2023",
            QStringLiteral("ERROR: [generic] None: Unable to download webpage: timed out (caused by "
                           "TimeoutError('timed out'))") +
                bug_report,
            F::TimedOut, false, false, QStringLiteral("[generic] Unable to download webpage: timed out"));
        row("timeout, 2025",
            QStringLiteral("ERROR: [generic] Unable to download webpage: timed out (caused by "
                           "TransportError('timed out'))"),
            F::TimedOut, false, false, QStringLiteral("[generic] Unable to download webpage: timed out"));
        // Here the useful text sits inside "<urlopen error ...>". The wrapper has to be peeled off
        // while its content stays, so "[Errno 111] Connection refused" survives and equals what
        // the 2025 row prints without a wrapper.
        row("refused, 2023",
            QStringLiteral(
                "ERROR: [generic] None: Unable to download webpage: <urlopen error [Errno 111] Connection "
                "refused> (caused by URLError(ConnectionRefusedError(111, 'Connection refused')))"),
            F::ConnectionRefused, false, false,
            QStringLiteral("[generic] Unable to download webpage: [Errno 111] Connection refused"));
        row("refused, 2025",
            QStringLiteral(
                "ERROR: [generic] Unable to download webpage: [Errno 111] Connection refused (caused by "
                "TransportError('[Errno 111] Connection refused'))"),
            F::ConnectionRefused, false, false,
            QStringLiteral("[generic] Unable to download webpage: [Errno 111] Connection refused"));
        // No network on a YouTube link: the name lookup fails, and a newer yt-dlp would not help.
        row("no network, YouTube, 2023",
            id + QStringLiteral(
                     "Unable to download webpage: <urlopen error [Errno -3] Temporary failure in name "
                     "resolution> (caused by URLError(gaierror(-3, 'Temporary failure in name "
                     "resolution')))"),
            F::NoNetwork, false, false,
            QStringLiteral(
                "[youtube] dQw4w9WgXcQ: Unable to download webpage: [Errno -3] Temporary failure in "
                "name resolution"));
        // A second error number for a failed name lookup: -2 here, -3 in the row above. Both must
        // end in the same family.
        row("no network, 2025",
            QStringLiteral(
                "ERROR: [generic] Unable to download webpage: [Errno -2] Name or service not known "
                "(caused by TransportError('[Errno -2] Name or service not known'))"),
            F::NoNetwork, false, false,
            QStringLiteral("[generic] Unable to download webpage: [Errno -2] Name or service not known"));
        // A refused stream is a failure that a newer yt-dlp or a runtime may cure, so both flags
        // are true. The status matters: 404 on the same step is NotFound and gets no advice.
        row("403 on the stream",
            QStringLiteral("ERROR: unable to download video data: HTTP Error 403: Forbidden"),
            F::StreamForbidden, true, true,
            QStringLiteral("unable to download video data: HTTP Error 403: Forbidden"));
        // The link is on YouTube and yt-dlp is old, yet no advice is due, because the family
        // decides first and this one allows none.
        row("429 on the API, 2023",
            id + QStringLiteral("Unable to download API page: HTTP Error 429: Too Many Requests (caused by "
                                "<HTTPError 429: 'Too Many Requests'>)"),
            F::TooManyRequests, false, false,
            QStringLiteral(
                "[youtube] dQw4w9WgXcQ: Unable to download API page: HTTP Error 429: Too Many Requests"));
        // The message holds no status 429, so the family has to be found from the sentence about
        // the rate limit. The words stop before "It is recommended to use", which drops the
        // command-line option and the link, and the full stop before them goes as well.
        row("rate-limited session, 2025",
            id + QStringLiteral(
                     "This content isn't available, try again later. The current session has been "
                     "rate-limited by YouTube for up to an hour. It is recommended to use `-t sleep` to "
                     "add a delay between video requests to avoid exceeding the rate limit. For more "
                     "information, refer to  "
                     "https://github.com/yt-dlp/yt-dlp/wiki/"
                     "Extractors#this-content-isnt-available-try-again-later"),
            F::TooManyRequests, false, false,
            QStringLiteral(
                "[youtube] dQw4w9WgXcQ: This content isn't available, try again later. The current "
                "session has been rate-limited by YouTube for up to an hour"));
        // The family stands for trouble on the server's side, so neither a newer yt-dlp nor a
        // runtime is advised.
        row("503 page",
            QStringLiteral(
                "ERROR: [generic] None: Unable to download webpage: HTTP Error 503: Service Unavailable "
                "(caused by <HTTPError 503: 'Service Unavailable'>)"),
            F::ServerTrouble, false, false,
            QStringLiteral("[generic] Unable to download webpage: HTTP Error 503: Service Unavailable"));
        // A message with no status, no error number and no extractor: only its wording can tell
        // the family.
        row("no data", QStringLiteral("ERROR: Did not get any data blocks"), F::ConnectionBroken, false,
            false, QStringLiteral("Did not get any data blocks"));
        // A route is missing, not a name: the name was looked up already, or needs no look-up.
        row("no route, YouTube, 2023",
            id + QStringLiteral(
                     "Unable to download webpage: <urlopen error [Errno 101] Network is unreachable> "
                     "(caused by URLError(OSError(101, 'Network is unreachable')))"),
            F::NoRoute, false, false,
            QStringLiteral(
                "[youtube] dQw4w9WgXcQ: Unable to download webpage: [Errno 101] Network is unreachable"));
        row("no route, 2025",
            QStringLiteral(
                "ERROR: [generic] Unable to download webpage: [Errno 101] Network is unreachable (caused by "
                "TransportError('[Errno 101] Network is unreachable'))"),
            F::NoRoute, false, false,
            QStringLiteral("[generic] Unable to download webpage: [Errno 101] Network is unreachable"));
        // The server announced more than it sent, every time yt-dlp asked again; both releases alike.
        row("cut short",
            QStringLiteral(
                "ERROR: \r[download] Got error: Downloaded 23083 bytes, expected 46166 bytes. Giving "
                "up after 10 retries"),
            F::CutShort, false, false,
            QStringLiteral(
                "[download] Got error: Downloaded 23083 bytes, expected 46166 bytes. Giving up after "
                "10 retries"));

        // What YouTube says of the video itself.
        row("private, 2023",
            id + QStringLiteral("Private video. Sign in if you've been granted access to this video"),
            F::PrivateVideo, false, false,
            QStringLiteral(
                "[youtube] dQw4w9WgXcQ: Private video. Sign in if you've been granted access to this "
                "video"));
        // The login hint must not change the family or the words. Though it speaks of cookies and
        // authentication, the result equals that of the 2023 row.
        row("private, 2025",
            id + QStringLiteral("Private video. Sign in if you've been granted access to this video.") +
                newer_login_hint,
            F::PrivateVideo, false, false,
            QStringLiteral(
                "[youtube] dQw4w9WgXcQ: Private video. Sign in if you've been granted access to this "
                "video"));
        // The bare reason gives UnavailableVideo. Two rows below open with the same "Video
        // unavailable" and go on about the country; they must become NotInCountry, so the country
        // has to be recognised before this general wording is.
        row("unavailable", id + QStringLiteral("Video unavailable"), F::UnavailableVideo, false, false,
            QStringLiteral("[youtube] dQw4w9WgXcQ: Video unavailable"));
        // Nothing is cut from the end here, so the full stop stays in the expected words. It
        // disappears only together with a hint that followed it.
        row("removed",
            id + QStringLiteral("This video has been removed for violating YouTube's policy on hate "
                                "speech."),
            F::UnavailableVideo, false, false,
            QStringLiteral(
                "[youtube] dQw4w9WgXcQ: This video has been removed for violating YouTube's policy on "
                "hate speech."));
        // "Sign in to confirm" also opens the bot check, so the family has to rest on what comes
        // after it: "your age" here, "not a bot" there.
        row("age, 2023",
            id + QStringLiteral(
                     "Sign in to confirm your age. This video may be inappropriate for some users."),
            F::AgeRestricted, false, false,
            QStringLiteral(
                "[youtube] dQw4w9WgXcQ: Sign in to confirm your age. This video may be inappropriate "
                "for some users."));
        // The same text as in the 2023 row, but its last full stop goes along with the login hint,
        // so the expected words end in "users" without one.
        row("age, 2025",
            id +
                QStringLiteral(
                    "Sign in to confirm your age. This video may be inappropriate for some users.") +
                newer_login_hint,
            F::AgeRestricted, false, false,
            QStringLiteral(
                "[youtube] dQw4w9WgXcQ: Sign in to confirm your age. This video may be inappropriate "
                "for some users"));
        // The words keep the whole sentence with its full stop. The family must come from the talk
        // of joining or of members, as no code or number is given.
        row("members only",
            id +
                QStringLiteral("Join this channel to get access to members-only content like this video, and "
                               "other exclusive perks."),
            F::MembersOnly, false, false,
            QStringLiteral(
                "[youtube] dQw4w9WgXcQ: Join this channel to get access to members-only content like "
                "this video, and other exclusive perks."));
        // The message runs over three lines. The line breaks become spaces, the second sentence
        // about Japan is kept, and the third goes because it names the --proxy option. The full
        // stop after "Japan" stays, unlike where a hint on the same line is cut.
        row("not in the country",
            id + QStringLiteral(
                     "The uploader has not made this video available in your country.\nThis video is "
                     "available in Japan.\nYou might want to use a VPN or a proxy server (with --proxy) "
                     "to workaround."),
            F::NotInCountry, false, false,
            QStringLiteral("[youtube] dQw4w9WgXcQ: The uploader has not made this video available in your "
                           "country. This video is available in Japan."));
        // YouTube's subreason after its reason; only the uploader's own block is raised apart, as above.
        row("blocked on copyright grounds",
            id + QStringLiteral(
                     "Video unavailable. This video contains content from SME, who has blocked it in "
                     "your country on copyright grounds."),
            F::NotInCountry, false, false,
            QStringLiteral(
                "[youtube] dQw4w9WgXcQ: Video unavailable. This video contains content from SME, who "
                "has blocked it in your country on copyright grounds."));
        // Without a final full stop and with "Video unavailable" in front, the message still has
        // to count as a matter of country and not of a missing video.
        row("unavailable in the country",
            id + QStringLiteral(
                     "Video unavailable. The uploader has not made this video available in your country"),
            F::NotInCountry, false, false,
            QStringLiteral("[youtube] dQw4w9WgXcQ: Video unavailable. The uploader has not made this video "
                           "available in your country"));
        // Two quite different wordings lead to NotStartedYet: "Premieres in" here and "will begin"
        // in the next row.
        row("premiere", id + QStringLiteral("Premieres in 2 hours"), F::NotStartedYet, false, false,
            QStringLiteral("[youtube] dQw4w9WgXcQ: Premieres in 2 hours"));
        row("live event", id + QStringLiteral("This live event will begin in a few moments."),
            F::NotStartedYet, false, false,
            QStringLiteral("[youtube] dQw4w9WgXcQ: This live event will begin in a few moments."));
        // The apostrophe in "you’re" is the typographic one and not the ASCII sign, so recognising
        // this family must work with that character. It must also come through the cleaning
        // unchanged.
        row("bot check, 2023",
            id + QString::fromUtf8("Sign in to confirm you’re not a bot. This helps protect our community. "
                                   "Learn more"),
            F::BotCheck, false, false,
            QString::fromUtf8(
                "[youtube] dQw4w9WgXcQ: Sign in to confirm you’re not a bot. This helps protect our "
                "community. Learn more"));
        // The shorter text without "This helps protect our community" must be enough for the
        // family, and the hint goes together with the full stop before it.
        row("bot check, 2025",
            id + QString::fromUtf8("Sign in to confirm you’re not a bot.") + newer_login_hint, F::BotCheck,
            false, false, QString::fromUtf8("[youtube] dQw4w9WgXcQ: Sign in to confirm you’re not a bot"));

        // What a newer yt-dlp or a JavaScript runtime cures.
        row("format missing",
            id + QStringLiteral(
                     "Requested format is not available. Use --list-formats for a list of available "
                     "formats"),
            F::FormatMissing, true, true,
            QStringLiteral("[youtube] dQw4w9WgXcQ: Requested format is not available"));
        // The exclamation mark is part of yt-dlp's words and stays. The family is the one of
        // "Requested format is not available", so both advices are allowed.
        row("no formats", id + QStringLiteral("No video formats found!"), F::FormatMissing, true, true,
            QStringLiteral("[youtube] dQw4w9WgXcQ: No video formats found!"));
        // The tail "Some formats may be missing" must not turn this into FormatMissing: the
        // signature named at the start decides.
        row("signature", id + QStringLiteral("Signature extraction failed: Some formats may be missing"),
            F::SignatureOrChallenge, true, true,
            QStringLiteral(
                "[youtube] dQw4w9WgXcQ: Signature extraction failed: Some formats may be missing"));
        // The request to report the issue appears twice, once inside the quoted exception and once
        // after the closing bracket. Cutting only the last one would leave the exception behind,
        // so the whole part from "(caused by" on has to go, leaving "Unable to extract nsig
        // function code".
        row("n challenge, 2023",
            id +
                QStringLiteral(
                    "Unable to extract nsig function code (caused by RegexNotFoundError('Unable to "
                    "extract Initial JS player n function name") +
                bug_report + QStringLiteral("'))") + bug_report,
            F::SignatureOrChallenge, true, true,
            QStringLiteral("[youtube] dQw4w9WgXcQ: Unable to extract nsig function code"));
        // The wording differs from 2023, and "nsig" is what the two messages share. The tail about
        // missing formats again has no say in the family.
        row("n challenge, 2025", id + QStringLiteral("nsig extraction failed: Some formats may be missing"),
            F::SignatureOrChallenge, true, true,
            QStringLiteral("[youtube] dQw4w9WgXcQ: nsig extraction failed: Some formats may be missing"));
        // In this family a newer yt-dlp is advised but a runtime is not, which makes it the case
        // that shows the two flags are independent. "Unable to extract" alone leads here, whereas
        // with "nsig" after it the failure belongs to the challenge family.
        row("extraction, 2023", id + QStringLiteral("Unable to extract yt initial data") + bug_report,
            F::Extraction, true, false,
            QStringLiteral("[youtube] dQw4w9WgXcQ: Unable to extract yt initial data"));
        row("extraction, 2025", id + QStringLiteral("Failed to extract any player response") + bug_report,
            F::Extraction, true, false,
            QStringLiteral("[youtube] dQw4w9WgXcQ: Failed to extract any player response"));

        // The disk and the folder; the file's path holds the title, which must not decide the family.
        row("disk full", QStringLiteral("ERROR: unable to write data: [Errno 28] No space left on device"),
            F::DiskFull, false, false,
            QStringLiteral("unable to write data: [Errno 28] No space left on device"));
        // The file name holds "private video" and "Premieres in 2 hours", which would fit two
        // YouTube families. The error must be judged by "[Errno 13] Permission denied", and the
        // path has to stay in the words untouched, as it tells the user which file was refused.
        row("no permission",
            QStringLiteral("ERROR: unable to open for writing: [Errno 13] Permission denied: "
                           "'/home/user/Videos/My private video, Premieres in 2 hours.mp4.part'"),
            F::NoPermission, false, false,
            QStringLiteral("unable to open for writing: [Errno 13] Permission denied: "
                           "'/home/user/Videos/My private video, Premieres in 2 hours.mp4.part'"));
        // Another error number with the same meaning for the user: the folder cannot be written
        // to. Numbers 13 and 30 therefore share one family.
        row("read-only folder",
            QStringLiteral("ERROR: unable to open for writing: [Errno 30] Read-only file system: "
                           "'/media/cd/Song.mp4.part'"),
            F::NoPermission, false, false,
            QStringLiteral(
                "unable to open for writing: [Errno 30] Read-only file system: '/media/cd/Song.mp4.part'"));

        // FFmpeg after the download: yt-dlp's "Postprocessing: " before FFmpeg's own last line, which follows
        // "audio conversion failed: " for the MP3 and the path (with the title) of the file it could not
        // read.
        row("no FFmpeg",
            QStringLiteral(
                "ERROR: Postprocessing: ffprobe and ffmpeg not found. Please install or provide the "
                "path using --ffmpeg-location"),
            F::FFmpegMissing, false, false, QStringLiteral("Postprocessing: ffprobe and ffmpeg not found"));
        // A family apart from the plain lack of FFmpeg, since here the picture and sound cannot be
        // joined. The sentence that names --abort-on-error is dropped from the words.
        row("no FFmpeg to merge",
            QStringLiteral(
                "ERROR: You have requested merging of multiple formats but ffmpeg is not installed. "
                "Aborting due to --abort-on-error"),
            F::FFmpegMissingToJoin, false, false,
            QStringLiteral("You have requested merging of multiple formats but ffmpeg is not installed"));
        // The title in the path contains both "Private video" and "Conversion failed", each of
        // which would suit another family. Only the text after the path, "Invalid data found when
        // processing input", may decide.
        row("unreadable stream",
            QStringLiteral(
                "ERROR: Postprocessing: file:.pellivant-0123456789abcdef/Private video, Conversion "
                "failed.f140.m4a: Invalid data found when processing input"),
            F::FileUnreadable, false, false,
            QStringLiteral("Postprocessing: file:.pellivant-0123456789abcdef/Private video, Conversion "
                           "failed.f140.m4a: Invalid data found when processing input"));
        // The "WARNING: " inside the message is kept; only the leading "ERROR: " counts as a
        // prefix to remove.
        row("no sound for the MP3",
            QStringLiteral("ERROR: Postprocessing: WARNING: unable to obtain file audio codec with ffprobe"),
            F::NoSound, false, false,
            QStringLiteral("Postprocessing: WARNING: unable to obtain file audio codec with ffprobe"));
        // FFmpeg's own last line says no more than that it failed, so this is the general family
        // for conversions. The next row has the MP3 prefix in front and must land in the same one.
        row("merge failed", QStringLiteral("ERROR: Postprocessing: Conversion failed!"), F::ConversionFailed,
            false, false, QStringLiteral("Postprocessing: Conversion failed!"));
        row("MP3 conversion failed",
            QStringLiteral("ERROR: Postprocessing: audio conversion failed: Conversion failed!"),
            F::ConversionFailed, false, false,
            QStringLiteral("Postprocessing: audio conversion failed: Conversion failed!"));
        // The prefix "audio conversion failed" would fit ConversionFailed, but the cause at the
        // end is more telling, so DiskFull must win. No "[Errno 28]" is given here, hence the
        // family has to be found from the words "No space left on device" as well.
        row("conversion out of space",
            QStringLiteral("ERROR: Postprocessing: audio conversion failed: Error closing file "
                           "file:.pellivant-0123456789abcdef/Song.mp3: No space left on device"),
            F::DiskFull, false, false,
            QStringLiteral("Postprocessing: audio conversion failed: Error closing file "
                           "file:.pellivant-0123456789abcdef/Song.mp3: No space left on device"));

        // Anything else keeps yt-dlp's words alone.
        row("unknown", id + QStringLiteral("This video is DRM protected"), F::Unknown, false, false,
            QStringLiteral("[youtube] dQw4w9WgXcQ: This video is DRM protected"));
    }

    // Checks one message in three stages: the single functions for family, words and advice, then
    // the full reason where every advice could show, then the two settings in which none may. When
    // a row fails, the earliest failing stage tells which function to look at.
    void sentence_first_then_yt_dlp_words()
    {
        QFETCH(QString, error_output);
        QFETCH(int, family);
        QFETCH(bool, old_engine_advice);
        QFETCH(bool, runtime_advice);
        QFETCH(QString, words);

        // All later calls start from this description and not from the raw message, as the
        // engine's callers would see it.
        const QString description = description_of(error_output);
        QCOMPARE(int(failure_family(description)), family);
        QCOMPARE(engine_words(description), words);
        // Asks the family alone, without link, version or date. The same expected flag is compared
        // again below with the finished reason, which ties the rule for the family to what the
        // user reads.
        QCOMPARE(newer_yt_dlp_helps(FailureFamily(family)), old_engine_advice);
        QCOMPARE(js_runtime_helps(FailureFamily(family)), runtime_advice);

        const QString reason = failure_reason(description, watch_link, wanting_everything(), today);
        // A reason ends with "yt-dlp said: " and the cleaned words. Unknown has the further choice
        // of being nothing but the words, as there is no sentence to put before them.
        QVERIFY2(reason.endsWith(QStringLiteral("yt-dlp said: ") + words) ||
                     (FailureFamily(family) == FailureFamily::Unknown && reason == words),
                 qPrintable(reason));
        // A sentence of its own comes first, ending before the advice and yt-dlp's words.
        if (FailureFamily(family) != FailureFamily::Unknown) {
            // Takes everything before yt-dlp's words, so an advice, where there is one, is part of
            // it too. It has to end in a full stop and must not contain "[youtube]", which would
            // mean that yt-dlp's text had slipped into the program's own sentence.
            const QString sentence = reason.left(reason.indexOf(QStringLiteral(" yt-dlp said: ")));
            QVERIFY2(sentence.endsWith(u'.') && !sentence.contains(QStringLiteral("[youtube]")),
                     qPrintable(reason));
        }
        // With facts that open every advice and a YouTube link, presence must match the family's
        // flags exactly, so an advice that is shown wrongly fails just like one that is lacking.
        QCOMPARE(reason.contains(old_advice_mark), old_engine_advice);
        QCOMPARE(reason.contains(runtime_advice_mark), runtime_advice);
        check_clean(reason);

        // Away from the service, or with a current yt-dlp that has its runtime, no advice at all.
        const QString elsewhere =
            failure_reason(description, QStringLiteral("http://127.0.0.1:8000/page.html?v=youtube.com"),
                           wanting_everything(), today);
        // The version is 14 days old at the fixed date and its runtime was found, so neither
        // advice has a ground although the link is on YouTube. The other reason has old facts but
        // a local address, with "youtube.com" only in the query: the host has to decide, not the
        // text of the link.
        const QString current = failure_reason(description, watch_link,
                                               YtDlpFacts{QStringLiteral("2026.12.01"), true, true}, today);
        for (const QString& plain : {elsewhere, current}) {
            QVERIFY2(!plain.contains(old_advice_mark) && !plain.contains(runtime_advice_mark),
                     qPrintable(plain));
            // Taking the advice away must not cost the user yt-dlp's words, which still close the
            // reason in both settings and for every family, Unknown included.
            QVERIFY(plain.endsWith(words));
        }
    }

    // The failure is the same in all rows, so these vary only the link and the facts about yt-dlp.
    // The last two columns hold what is expected: the advice about the version and the one about
    // the runtime, each judged by itself.
    void advice_about_age_and_runtime_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("version");
        QTest::addColumn<bool>("takes_runtime");
        QTest::addColumn<bool>("runtime_found");
        QTest::addColumn<bool>("old_advice");
        QTest::addColumn<bool>("runtime_advice");
        // Two things in one row: the short host youtu.be counts as the service, and a version with
        // a fourth part after the date is still read as 30 April 2025, long past the limit.
        QTest::newRow("old nightly, short link")
            << QStringLiteral("https://youtu.be/abc") << QStringLiteral("2025.04.30.120000") << false << false
            << true << false;
        // A subdomain of the service counts as the service itself.
        QTest::newRow("old, music subdomain")
            << QStringLiteral("https://music.youtube.com/watch?v=a") << QStringLiteral("2023.03.04") << false
            << false << true << false;
        // The advice needs an age above 90 days. From 16 September to 15 December are 14 + 31 + 30
        // + 15 = 90 days, so none is due; the next row, one day older, is the first that gets it.
        QTest::newRow("exactly 90 days old")
            << watch_link << QStringLiteral("2026.09.16") << false << false << false << false;
        QTest::newRow("91 days old") << watch_link << QStringLiteral("2026.09.15") << false << false << true
                                     << false;
        // With no version there is no date and so no age. That must count as "do not advise" and
        // not as infinitely old.
        QTest::newRow("unreadable version") << watch_link << QString() << false << false << false << false;
        // The version is recent, so only the advice about the runtime may show. It takes both
        // facts: this yt-dlp can use a runtime, and none was found.
        QTest::newRow("current, takes a runtime, none found")
            << watch_link << QStringLiteral("2026.12.01") << true << false << false << true;
        QTest::newRow("current, runtime found")
            << watch_link << QStringLiteral("2026.12.01") << true << true << false << false;
        // "notyoutube.com" ends with the letters of "youtube.com", so comparing only the end of
        // the host would accept it. The match has to stop at a dot or at the start of the host.
        QTest::newRow("look-alike host") << QStringLiteral("https://notyoutube.com/watch?v=a")
                                         << QStringLiteral("2023.03.04") << true << false << false << false;
        // An empty link names no host, so no advice is given even though the facts would allow
        // both.
        QTest::newRow("no link") << QString() << QStringLiteral("2023.03.04") << true << false << false
                                 << false;
    }

    void advice_about_age_and_runtime()
    {
        QFETCH(QString, url);
        QFETCH(QString, version);
        QFETCH(bool, takes_runtime);
        QFETCH(bool, runtime_found);
        QFETCH(bool, old_advice);
        QFETCH(bool, runtime_advice);
        // A 403 on the stream belongs to a family that allows both advices, so the family never
        // holds one back here.
        const QString description =
            description_of(QStringLiteral("ERROR: unable to download video data: HTTP Error 403: Forbidden"));
        const QString reason =
            failure_reason(description, url, YtDlpFacts{version, takes_runtime, runtime_found}, today);
        // The quoted name "A current yt-dlp" has to appear as soon as one of the advices is given,
        // and must be absent when there is none.
        QCOMPARE(reason.contains(QStringLiteral("\"A current yt-dlp\"")), old_advice || runtime_advice);
        // The row's own version must stand in the sentence. For the row without a version the
        // search is for the bare start of the sentence, so it proves that no sentence about a
        // version was written at all.
        QCOMPARE(reason.contains(QStringLiteral("This yt-dlp is version ") + version), old_advice);
        QCOMPARE(reason.contains(runtime_advice_mark), runtime_advice);
    }

    // The window offers to get the current yt-dlp when there is none, and otherwise only where a newer
    // one may cure the failure: on the service, from a yt-dlp more than two months old.
    void engine_update_offer_data()
    {
        // The first three columns are the input; "offer" is the exact sentence expected, and an
        // empty one means that nothing is offered.
        QTest::addColumn<QString>("description");
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("version");
        QTest::addColumn<QString>("offer");
        const QString id = QStringLiteral("ERROR: [youtube] dQw4w9WgXcQ: ");
        // Serves the rows about age, version and site. Its family allows the offer, so in those
        // rows only the other inputs can prevent it.
        const QString format_missing =
            description_of(id + QStringLiteral("Requested format is not available"));
        // Compared as a whole, version included, so it fits only rows that pass 2023.03.04. The
        // row with 2026.10.15 spells out its own sentence.
        const QString old_offer =
            QStringLiteral("This yt-dlp is version 2023.03.04, and YouTube usually needs a current one.");
        const QString not_found =
            QStringLiteral("yt-dlp, the program that Pellivant downloads with, was not found.");

        QTest::newRow("no yt-dlp, any link")
            << missing_yt_dlp_description() << QStringLiteral("http://127.0.0.1:8000/page.html") << QString()
            << not_found;
        // With no yt-dlp at all, neither a link nor a version is needed for the offer; the
        // description alone decides.
        QTest::newRow("no yt-dlp, no link")
            << missing_yt_dlp_description() << QString() << QString() << not_found;
        QTest::newRow("format missing")
            << format_missing << watch_link << QStringLiteral("2023.03.04") << old_offer;
        // The short host counts as the service here too, just as it does for the advice in a
        // failure's reason.
        QTest::newRow("403 on the stream, short link")
            << description_of(
                   QStringLiteral("ERROR: unable to download video data: HTTP Error 403: Forbidden"))
            << QStringLiteral("https://youtu.be/dQw4w9WgXcQ") << QStringLiteral("2023.03.04") << old_offer;
        QTest::newRow("n challenge")
            << description_of(id + QStringLiteral("nsig extraction failed: Some formats may be missing"))
            << watch_link << QStringLiteral("2023.03.04") << old_offer;
        QTest::newRow("player response")
            << description_of(id + QStringLiteral("Failed to extract any player response") + bug_report)
            << watch_link << QStringLiteral("2023.03.04") << old_offer;
        // The link and the old version would both allow an offer, but nothing says that a newer
        // yt-dlp cures an unknown failure, so none is made.
        QTest::newRow("unknown failure") << description_of(id + QStringLiteral("This video is DRM protected"))
                                         << watch_link << QStringLiteral("2023.03.04") << QString();
        // A page that is not there stays not there with any yt-dlp.
        QTest::newRow("page not found")
            << description_of(
                   QStringLiteral("ERROR: [youtube] dQw4w9WgXcQ: Unable to download webpage: HTTP Error 404: "
                                  "Not Found (caused by <HTTPError 404: 'Not Found'>)") +
                   bug_report)
            << watch_link << QStringLiteral("2023.03.04") << QString();
        QTest::newRow("private video")
            << description_of(id + QStringLiteral("Private video. Sign in if you've been granted access"))
            << watch_link << QStringLiteral("2023.03.04") << QString();
        // A sentence of the program's own is no failure of yt-dlp, so it brings no offer even on
        // YouTube and with an old version.
        QTest::newRow("the program's own sentence")
            << QStringLiteral("FFmpeg was not found: install it") << watch_link
            << QStringLiteral("2023.03.04") << QString();
        // The limit for the offer is 60 days, lower than the 90 of the advice. From 16 October to
        // 15 December are 15 + 30 + 15 = 60 days, which is not yet more than the limit.
        QTest::newRow("exactly 60 days old")
            << format_missing << watch_link << QStringLiteral("2026.10.16") << QString();
        // One day older, and the offer appears. Between 61 and 90 days the offer is thus made
        // while the reason still has no advice about the version.
        QTest::newRow("61 days old")
            << format_missing << watch_link << QStringLiteral("2026.10.15")
            << QStringLiteral("This yt-dlp is version 2026.10.15, and YouTube usually needs a current one.");
        QTest::newRow("unreadable version") << format_missing << watch_link << QString() << QString();
        // The version is old and the family fits, but the host is not the service, so nothing is
        // offered.
        QTest::newRow("another site") << format_missing << QStringLiteral("https://vimeo.com/123")
                                      << QStringLiteral("2023.03.04") << QString();
    }

    void engine_update_offer()
    {
        QFETCH(QString, description);
        QFETCH(QString, url);
        QFETCH(QString, version);
        QFETCH(QString, offer);
        // The leading "::" is needed because this slot has the same name as the function under
        // test. Without it the name would mean the slot, which takes no arguments, and the call
        // would not compile. The runtime facts are both false and play no part in these rows.
        QCOMPARE(::engine_update_offer(description, url, YtDlpFacts{version, false, false}, today), offer);
    }

    // The sentences of the program's own checks before yt-dlp runs, and of a download it ended, as the
    // engine gives them: shown as they are, without advice, whatever words the folder's name holds.
    void program_sentences_stay_as_they_are()
    {
        QTemporaryDir home;
        QVERIFY(home.isValid());
        // An ordinary file that is later used as if it were a folder. No folder can be made at or
        // below such a path, which gives a sure failure on every system without touching
        // permissions.
        QFile blocker(home.filePath(QStringLiteral("a file")));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();

        const QString link = watch_link;
        DownloadRequest request;
        request.save_folder = home.path();
        QStringList sentences;
        // Collects the sentence of a preparation that must fail. A failed QVERIFY leaves only this
        // lambda and adds nothing to the list, so the count checked after the calls is what stops
        // the test then.
        const auto failure_of = [&](const Result<DownloadTarget>& prepared) {
            QVERIFY(!prepared);
            sentences << prepared.error();
        };
        // The five calls each break one thing: no link, a link of spaces only, no yt-dlp path, no
        // FFmpeg for the MP3, and a save folder that cannot be made. The rest of the request stays
        // usable, so each sentence comes from its own check.
        failure_of(prepare_download(std::nullopt, request, QStringLiteral("yt-dlp"), {}));
        failure_of(prepare_download(QStringLiteral("  "), request, QStringLiteral("yt-dlp"), {}));
        failure_of(prepare_download(link, request, QString(), {}));
        DownloadRequest audio = request;
        audio.extract_audio = true;
        // The last argument is the search path for FFmpeg. It names the temporary folder, which
        // holds none, so the result does not depend on what is installed on the computer.
        failure_of(prepare_download(link, audio, QStringLiteral("yt-dlp"), home.path()));
        DownloadRequest blocked = request;
        // The folder's name is made of words that would fit other families: a missing format, a
        // 403 and a timeout. The sentence must still be seen as the program's own.
        blocked.save_folder =
            blocker.fileName() + QStringLiteral("/Requested format is not available 403 timed out");
        failure_of(prepare_download(link, blocked, QStringLiteral("yt-dlp"), {}));
        QCOMPARE(sentences.size(), 5);
        // A save folder where no work folder can be made.
        const Result<WorkFolder> work = WorkFolder::claim(blocker.fileName(), link);
        // Claiming a work folder inside a plain file has to fail, and its sentence joins the list
        // for the same checks as the others.
        QVERIFY(!work);
        sentences << work.error();
        // A download with no data since Stop, the limit made nil so that the verdict comes at once. (A
        // stall without Stop has a sentence of its own: program_failures.)
        const QJsonObject downloading{{QStringLiteral("status"), QStringLiteral("downloading")}};
        // The first limit is for a stall in general, the second for a stall after Stop. With an
        // hour and zero, only the second can be reached, so the verdict is known to be the one
        // about Stop.
        DownloadWatch::set_time_limits(std::chrono::hours(1), std::chrono::milliseconds(0));
        // The function answers whether Stop was asked for; here it always says yes. The watch is
        // then shown one "downloading" status with no amount of data in it, so there is no
        // progress to report.
        DownloadWatch watch([] { return true; });
        watch.saw(downloading);
        sentences << watch.verdict().value_or(QString());
        // The limits are set on the class and not on this watch, so they would also hold for later
        // tests in the process. Nothing between the two calls can leave the slot early, so the
        // defaults always come back.
        DownloadWatch::set_time_limits(DownloadWatch::stall_limit, DownloadWatch::stall_at_stop_limit);
        QCOMPARE(sentences.size(), 7);

        // The facts would open every advice and the link is on YouTube, so a reason equal to the
        // sentence shows that the Program family adds nothing: no sentence before it, no advice
        // and no "yt-dlp said".
        for (const QString& sentence : sentences) {
            QCOMPARE(failure_family(sentence), FailureFamily::Program);
            QCOMPARE(failure_reason(sentence, link, wanting_everything(), today), sentence);
        }
    }

    // With no FFmpeg on the search path, a download that needs it fails before anything starts, and the
    // row shows the sentence as it is. Every video quality joins the picture and sound that YouTube
    // sends apart; a selection that takes a single file first does not.
    void ffmpeg_checked_before_the_download_data()
    {
        // "need" is the start of the expected sentence; the slot adds the part about installing
        // for each system. An empty one means that the preparation must succeed without FFmpeg.
        QTest::addColumn<QString>("format");
        QTest::addColumn<bool>("extract_audio");
        QTest::addColumn<QString>("need");
        const QString join = QStringLiteral("FFmpeg is needed to join the video's picture and sound, which "
                                            "YouTube sends apart for this quality, and it was not found");
        const QString mp3 =
            QStringLiteral("FFmpeg was not found, and Audio Only (MP3) needs it to make MP3 files");
        // The selections come from format_for_quality and are not written out here, so a change to
        // what a quality asks for is checked along with the rest. Each of these must still count
        // as joining two streams.
        for (const char* quality : {"best", "1080", "720", "480"})
            QTest::newRow(quality) << format_for_quality(QString::fromLatin1(quality)) << false << join;
        // With extract_audio set, the sentence about MP3 is due and not the one about joining.
        QTest::newRow("audio") << format_for_quality(QStringLiteral("audio")) << true << mp3;
        // yt-dlp's own choice takes a single file where it finds no FFmpeg.
        QTest::newRow("yt-dlp's own choice") << QString() << false << QString();
        // yt-dlp tries the choices between "/" from left to right. The first, best[ext=mp4], has
        // no "+" and is a single file, so the later one that joins must not lead to a refusal.
        QTest::newRow("a single file first")
            << QStringLiteral("best[ext=mp4]/bestvideo+bestaudio") << false << QString();
        // The signs inside the square brackets belong to the condition. The first choice is the
        // whole of "best[format_note!=a/b+c]", still a single file; taking its "+" for a join
        // would refuse the download for nothing.
        QTest::newRow("\"+\" and \"/\" inside a condition")
            << QStringLiteral("best[format_note!=a/b+c]/bestvideo+bestaudio") << false << QString();
        // The "/" within the round brackets does not end the first choice, which is
        // "(bestvideo/best)+bestaudio". Splitting at that sign would leave "(bestvideo", with no
        // "+" in it, and the need for FFmpeg would be missed.
        QTest::newRow("joined inside a group")
            << QStringLiteral("(bestvideo/best)+bestaudio/best") << false << join;
    }

    void ffmpeg_checked_before_the_download()
    {
        QFETCH(QString, format);
        QFETCH(bool, extract_audio);
        QFETCH(QString, need);
        // An empty folder with two uses: it is the search path on which no FFmpeg can be found,
        // and the parent of the save folder. A copy of FFmpeg installed on the computer therefore
        // has no influence.
        QTemporaryDir no_ffmpeg;
        QVERIFY(no_ffmpeg.isValid());
        DownloadRequest request;
        // Only a path so far; the folder is not created here. That lets the check near the end see
        // whether the preparation made it.
        request.save_folder = no_ffmpeg.filePath(QStringLiteral("save"));
        request.format = format;
        request.extract_audio = extract_audio;
        const Result<DownloadTarget> prepared =
            prepare_download(watch_link, request, QStringLiteral("yt-dlp"), no_ffmpeg.path());
        // These rows end here: the selection works without FFmpeg, so a successful preparation is
        // all there is to check.
        if (need.isEmpty()) {
            QVERIFY2(prepared, qPrintable(prepared.error()));
            return;
        }
        QVERIFY(!prepared);
#ifdef Q_OS_WIN
        // The whole sentence is compared, with the way to get FFmpeg that fits the system. Any
        // change to the wording in the engine has to be made in both branches here.
        QCOMPARE(prepared.error(),
                 need + QStringLiteral(": install Pellivant again, which puts ffmpeg.exe beside it (or put "
                                       "one next to yt-dlp.exe or in a folder on PATH), and start the batch "
                                       "again"));
#else
        QCOMPARE(prepared.error(),
                 need + QStringLiteral(": install it (Debian or Ubuntu: apt install ffmpeg) and start the "
                                       "batch again"));
#endif
        // The check for FFmpeg has to come before anything is written, so a refused download
        // leaves no empty save folder behind.
        QVERIFY(!QFileInfo::exists(request.save_folder));
        QCOMPARE(failure_family(prepared.error()), FailureFamily::Program);
        QCOMPARE(failure_reason(prepared.error(), watch_link, wanting_everything(), today), prepared.error());
    }

    // The program's own words for a download that stalled or a yt-dlp that could not be started: a
    // sentence of their family before them where the words alone do not say what to do.
    void program_failures_data()
    {
        QTest::addColumn<QString>("description");
        QTest::addColumn<int>("family");
        // Since the program ends the download itself here, yt-dlp has no words for it. The
        // description still gets a family with a sentence of its own, unlike the stall after Stop
        // in the test above.
        QTest::newRow("stalled") << QStringLiteral("the download stalled: no data came for 30 seconds")
                                 << int(FailureFamily::Stalled);
        // The folder "Timed out" in the path would suggest a timeout. The family has to come from
        // "could not be started" together with "Permission denied", with or without a path in
        // brackets between them.
        QTest::newRow("version asked of a yt-dlp that may not run")
            << QStringLiteral("yt-dlp (/home/user/Timed out/yt-dlp) could not be started: Permission denied")
            << int(FailureFamily::EngineNotRunnable);
        // The save folder, entered before yt-dlp runs, refused: not yt-dlp's own file.
        QTest::newRow("folder refused")
            << QStringLiteral("yt-dlp could not be started: chdir: Permission denied")
            << int(FailureFamily::Program);
        // The description already says what is wrong, so it stays as it is in the Program family.
        // The same opening with "Permission denied" is another family, so the end of the sentence
        // has to be read as well.
        QTest::newRow("no such program")
            << QStringLiteral("yt-dlp could not be started: No such file or directory")
            << int(FailureFamily::Program);
    }

    void program_failures()
    {
        QFETCH(QString, description);
        QFETCH(int, family);
        QCOMPARE(int(failure_family(description)), family);
        const QString reason = failure_reason(description, watch_link, wanting_everything(), today);
        // For the Program family, reason and description must be equal to the letter.
        if (FailureFamily(family) == FailureFamily::Program) {
            QCOMPARE(reason, description);
            return;
        }
        const QString sentence = family_sentence(FailureFamily(family));
        QVERIFY(sentence.endsWith(u'.'));
        // The link between sentence and description is "Details:" and not "yt-dlp said:", since
        // these words are the program's own. The exact comparison also shows that no advice slips
        // in, though the facts would allow it.
        QCOMPARE(reason, sentence + QStringLiteral(" Details: ") + description);
    }

    // A yt-dlp file that the system will not run, as the engine that starts one process per video
    // reports it.
    void yt_dlp_that_may_not_run()
    {
#ifdef Q_OS_WIN
        QSKIP("a file without the permission to run is a Unix case: Windows has no such permission bit");
#endif
        QTemporaryDir home;
        QVERIFY(home.isValid());
        QFile program(home.filePath(QStringLiteral("yt-dlp")));
        QVERIFY(program.open(QIODevice::WriteOnly));
        // A complete script that would end with success if it ran. The permission to run is thus
        // the only thing lacking, and the failure cannot come from the file's content.
        program.write("#!/bin/sh\nexit 0\n");
        program.close();
        // Read and write for the owner and nothing else, so the system refuses to start the file
        // although it exists. The file was closed first, so its content is already on disk.
        QVERIFY(program.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner));

        DownloadRequest request;
        request.save_folder = home.path();
        // The engine gets the full path of the file, so no other yt-dlp on the computer can be
        // started in its place.
        const auto engine = make_media_engine(EngineForm::PerCall, program.fileName(), QString());
        const Result<void> downloaded = engine->download(watch_link, request);
        QVERIFY(!downloaded);
        QCOMPARE(failure_family(downloaded.error()), FailureFamily::EngineNotRunnable);
        const QString reason = failure_reason(downloaded.error(), watch_link, wanting_everything(), today);
        QVERIFY2(reason.startsWith(family_sentence(FailureFamily::EngineNotRunnable)), qPrintable(reason));
        // A refused save folder also ends in "Permission denied". The folder here is a usable one,
        // so a reason that speaks of it would send the user to the wrong place.
        QVERIFY2(!reason.contains(QStringLiteral("save folder")), qPrintable(reason));
    }

    // Where a signed-in account may get the video, the reason says how; where yt-dlp could not read the
    // chosen browser, one sentence names it and the way out, whatever words yt-dlp used.
    void sign_in_advice_data()
    {
        QTest::addColumn<QString>("error_output");
        QTest::addColumn<QString>("sentence");
        const QString id = QStringLiteral("ERROR: [youtube] dQw4w9WgXcQ: ");
        // The shared ending that offers both ways out. The Firefox row has its own ending with
        // only the cookies file, as telling the user to choose Firefox would lead back to the same
        // failure.
        const QString choose =
            QStringLiteral("choose Firefox or a cookies file under \"Sign in with\" instead.");
        // This row and the next three take their sentence from the family, so they check that the
        // reason opens with it and that it points to the sign-in setting, without fixing its
        // wording here.
        QTest::newRow("bot check") << id + QString::fromUtf8("Sign in to confirm you’re not a bot.") +
                                          newer_login_hint
                                   << family_sentence(FailureFamily::BotCheck);
        QTest::newRow("age-restricted") << id + QStringLiteral("Sign in to confirm your age.")
                                        << family_sentence(FailureFamily::AgeRestricted);
        QTest::newRow("members only")
            << id + QStringLiteral("Join this channel to get access to members-only content")
            << family_sentence(FailureFamily::MembersOnly);
        // A shortened form of YouTube's text. The family must not depend on the end of the
        // sentence being there.
        QTest::newRow("private") << id +
                                        QStringLiteral("Private video. Sign in if you've been granted access")
                                 << family_sentence(FailureFamily::PrivateVideo);
        // The browser's name has to be taken from yt-dlp's message, where it is in lower case, and
        // shown as "Chrome".
        QTest::newRow("no Chrome profile, 2025")
            << QStringLiteral(
                   "ERROR: could not find chrome cookies database in \"/home/u/.config/google-chrome\"")
            << QStringLiteral("yt-dlp found no Chrome profile with cookies on this computer: ") + choose;
        // Debian's yt-dlp ends with a traceback, whose last line is all the description holds.
        QTest::newRow("no Firefox profile, 2023")
            << QStringLiteral(
                   "yt-dlp stopped with exit code 1: FileNotFoundError: could not find firefox cookies "
                   "database in /home/u/.mozilla/firefox")
            << QStringLiteral(
                   "yt-dlp found no Firefox profile with cookies on this computer: choose a cookies "
                   "file under \"Sign in with\" instead.");
        // Here Chrome does have cookies, but they could not be copied. The sentence therefore
        // gives a further way out, closing the browser, before the shared ending.
        QTest::newRow("database held by the browser")
            << QStringLiteral("ERROR: Could not copy Chrome cookie database. See  "
                              "https://github.com/yt-dlp/yt-dlp/issues/7271  for more info")
            << QStringLiteral("yt-dlp could not read Chrome's cookies while Chrome is open: close it, or ") +
                   choose;
        // The message names no browser, so the sentence can only speak of "the chosen browser".
        QTest::newRow("app-bound encryption")
            << QStringLiteral("ERROR: Failed to decrypt with DPAPI. See  "
                              "https://github.com/yt-dlp/yt-dlp/issues/10927  for more info")
            << QStringLiteral("The chosen browser locks its cookies on Windows so that only it can read them "
                              "(app-bound encryption): ") +
                   choose;
        // Again no browser is named; the sentence explains the failure through the keyring that
        // holds the key to the cookies.
        QTest::newRow("keyring") << QStringLiteral("ERROR: failed to read from keyring")
                                 << QStringLiteral("yt-dlp could not open the keyring that holds the chosen "
                                                   "browser's cookie key: ") +
                                        choose;
        // Neither the browser nor a cause that the user could remove can be read from this, so the
        // general sentence for an unreadable browser is expected. The same goes for the next row,
        // where the helper has wrapped the failure.
        QTest::newRow("a cookie database that is none")
            << QStringLiteral(
                   "yt-dlp stopped with exit code 1: sqlite3.DatabaseError: file is not a database")
            << family_sentence(FailureFamily::BrowserUnreadable);
        QTest::newRow("the helper's wrapped failure") << QStringLiteral("ERROR: failed to load cookies")
                                                      << family_sentence(FailureFamily::BrowserUnreadable);
    }

    void sign_in_advice()
    {
        QFETCH(QString, error_output);
        QFETCH(QString, sentence);
        const QString reason =
            failure_reason(description_of(error_output), watch_link, wanting_everything(), today);
        // The sentence must be followed directly by yt-dlp's words. With facts that would allow
        // every advice, this also proves that none is put between them for these failures.
        QVERIFY2(reason.startsWith(sentence + QStringLiteral(" yt-dlp said: ")), qPrintable(reason));
        // Looks at the expected sentence itself, which matters for the rows that take it from
        // family_sentence: each has to name the setting where the user can act.
        QVERIFY2(sentence.contains(QStringLiteral("\"Sign in with\"")), qPrintable(sentence));
        check_clean(reason);
    }

    void words_lose_python_noise_data()
    {
        QTest::addColumn<QString>("description");
        QTest::addColumn<QString>("words");
        // The exception call is replaced by its text, without the quotes, while the tuple around
        // it stays. Of the two closing brackets at the end one belonged to the call and goes; the
        // other closes the tuple and remains.
        QTest::newRow("nested exception calls")
            << QStringLiteral("Unable to download webpage: ('Connection aborted.', "
                              "RemoteDisconnected('Remote end closed connection without response'))")
            << QStringLiteral(
                   "Unable to download webpage: ('Connection aborted.', Remote end closed connection "
                   "without response)");
        // A class name with a colon at the start is dropped. The quotes around 'yt_dlp' stay, as
        // they belong to the message and not to an exception call.
        QTest::newRow("exception name before its text")
            << QStringLiteral("ModuleNotFoundError: No module named 'yt_dlp'")
            << QStringLiteral("No module named 'yt_dlp'");
        // Every leading "ERROR: " has to go, not just the first, and after that "None: " behind
        // the extractor.
        QTest::newRow("doubled prefix from the helper")
            << QStringLiteral("ERROR: ERROR: [generic] None: Unable to download webpage: timed out")
            << QStringLiteral("[generic] Unable to download webpage: timed out");
        // The text breaks off inside the bracket. A cleaning that waits for the closing bracket
        // would leave the exception's name in, so without one the cut has to reach to the end.
        QTest::newRow("caused by never closed")
            << QStringLiteral(
                   "[youtube] x: Unable to extract nsig function code (caused by RegexNotFoundError('Unable")
            << QStringLiteral("[youtube] x: Unable to extract nsig function code");
        // An ordinary remark in brackets is no noise: "(signal 9)" has to survive.
        QTest::newRow("plain words stay") << QStringLiteral("the engine stopped unexpectedly (signal 9)")
                                          << QStringLiteral("the engine stopped unexpectedly (signal 9)");
    }

    void words_lose_python_noise()
    {
        QFETCH(QString, description);
        QFETCH(QString, words);
        // The description goes in directly, without engine_error_text, so these rows test the
        // cleaning by itself, on forms that need not come from a whole message.
        QCOMPARE(engine_words(description), words);
    }

private:
    // Looks for remains that no reason may hold, whatever its family. A failed check here returns
    // only from this function: the failure is recorded, but the calling slot goes on to its next
    // line.
    static void check_clean(const QString& reason)
    {
        // Finds names of Python exceptions such as HTTPError or URLError. The capital letter and
        // the ending must be one word, so "HTTP Error 404" and "Error closing file" pass. The
        // lower-case gaierror and urlopen do not fit that form and are listed apart. The
        // expression is built once and shared by all rows.
        static const QRegularExpression exception_name(
            QStringLiteral("\\b[A-Z][A-Za-z]*(Error|Exception)\\b|gaierror|urlopen"));
        QVERIFY2(!reason.contains(QStringLiteral("(caused by")), qPrintable(reason));
        QVERIFY2(!exception_name.match(reason).hasMatch(), qPrintable(reason));
        QVERIFY2(!reason.contains(QStringLiteral("ERROR:")), qPrintable(reason));
        QVERIFY2(!reason.contains(QStringLiteral("report this issue")), qPrintable(reason));
        QVERIFY2(!reason.contains(QStringLiteral("None:")), qPrintable(reason));
        // Options of yt-dlp's command line that appear in the messages above: in the login hint,
        // the advice about a proxy, the missing format and the failed merge. The reason must keep
        // none of them.
        QVERIFY2(!reason.contains(QStringLiteral("--cookies")) &&
                     !reason.contains(QStringLiteral("--proxy")) &&
                     !reason.contains(QStringLiteral("--list-formats")) &&
                     !reason.contains(QStringLiteral("--abort-on-error")),
                 qPrintable(reason));
    }
};

// Starts the tests with a core application and no window system, so they also run without a
// display. The include after it is needed because the class with Q_OBJECT is defined in a source
// file, and its generated code has to be compiled together with it.
QTEST_GUILESS_MAIN(FailureReasonTest)
#include "test_failure_reason.moc"
