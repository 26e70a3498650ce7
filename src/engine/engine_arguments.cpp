#include "engine/engine_arguments.h"

#include <QJsonDocument>

#ifdef Q_OS_WIN
#include "engine/download_target.h"

#include <QDir>
#include <algorithm>
#endif

namespace {

// Mark the lines that yt-dlp prints for us among whatever else it prints.
constexpr char progress_prefix[] = "[pellivant-progress]";
constexpr char file_prefix[] = "[pellivant-file]";

std::optional<QJsonObject> object_after(const QByteArray& line, const char* prefix, qsizetype prefix_size)
{
    if (!line.startsWith(prefix))
        return std::nullopt;
    const QJsonDocument document = QJsonDocument::fromJson(line.mid(prefix_size));
    if (!document.isObject())
        return std::nullopt;
    return document.object();
}

// yt-dlp makes these characters safe for a file name by their full-width forms, which take three
// bytes in UTF-8 instead of one. It does so after cutting the title, so they are replaced before,
// and the cut title then keeps within its budget.
QStringList full_width_replacements()
{
    static const QList<std::pair<const char*, char16_t>> characters{
        {"/", u'\u29F8'}, {"\\\\", u'\u29F9'}, {"\"", u'\uFF02'},  {"\\*", u'\uFF0A'}, {":", u'\uFF1A'},
        {"<", u'\uFF1C'}, {">", u'\uFF1E'},    {"\\?", u'\uFF1F'}, {"\\|", u'\uFF5C'}};
    QStringList arguments;
    for (const auto& [pattern, replacement] : characters) {
        arguments << QStringLiteral("--replace-in-metadata") << QStringLiteral("title")
                  << QString::fromLatin1(pattern) << QString(QChar(replacement));
    }
    return arguments;
}

// A title of nothing but dots, blanks, control characters and bidirectional controls would leave no
// file name once those are cleaned away: yt-dlp gets it empty, and the name template's "%(title,id)"
// then names the file by the video's id.
QStringList empty_title_replacement()
{
    return {QStringLiteral("--replace-in-metadata"), QStringLiteral("title"),
            QStringLiteral("^[\\s.\\x00-\\x1f\\x7f\\u061c\\u200e\\u200f\\u202a-\\u202e\\u2066-\\u2069]*$"),
            QString()};
}

} // namespace

QString fitted_name_template(const QString& name_template, int name_number, int budget)
{
    QString fitted = name_template;
    fitted.replace(QStringLiteral("%(title)s"), QStringLiteral("%(title,id).%1B").arg(budget));
    if (name_number > 1) {
        const qsizetype extension = fitted.lastIndexOf(QStringLiteral(".%(ext)s"));
        const QString suffix = QStringLiteral(" (%1)").arg(name_number);
        if (extension >= 0)
            fitted.insert(extension, suffix);
        else
            fitted.append(suffix);
    }
    return fitted;
}

QStringList download_options(const DownloadRequest& request, int name_number,
                             const QStringList& engine_options)
{
    QStringList arguments{QStringLiteral("--ignore-config")};
    if (!request.format.isEmpty())
        arguments << QStringLiteral("-f") << request.format;
#ifdef Q_OS_WIN
    const int budget = windows_title_budget(absolute_save_folder(request.save_folder));
#else
    const int budget = title_byte_budget;
#endif
    arguments << QStringLiteral("-o") << fitted_name_template(request.name_template, name_number, budget);
    // One link is one video: a video link that also names the playlist it was played in downloads
    // that video. A link to a playlist alone still downloads the playlist.
    arguments << QStringLiteral("--no-playlist");
    arguments << full_width_replacements() << empty_title_replacement();
#ifdef Q_OS_WIN
    arguments << windows_reserved_name_replacement();
#endif
    if (request.ignore_errors)
        arguments << QStringLiteral("--ignore-errors");
    if (request.no_warnings)
        arguments << QStringLiteral("--no-warnings");
    if (request.quiet)
        arguments << QStringLiteral("--quiet");
    arguments << QStringLiteral("--progress") << QStringLiteral("--newline")
              << QStringLiteral("--progress-template")
              << QStringLiteral("download:%1%(progress)j").arg(QLatin1String(progress_prefix));
    // Printed also when the file was there already, so that the program knows whose file it is.
    arguments << QStringLiteral("--print")
              << QStringLiteral("after_move:%1%(.{filepath,webpage_url})j").arg(QLatin1String(file_prefix));
    if (request.extract_audio) {
        arguments << QStringLiteral("-x") << QStringLiteral("--audio-format") << request.audio_codec
                  << QStringLiteral("--audio-quality") << request.audio_quality;
    }
    arguments << engine_options;
    return arguments;
}

QStringList download_arguments(const QString& url, const DownloadRequest& request, int name_number,
                               const QStringList& engine_options)
{
    return download_options(request, name_number, engine_options) << QStringLiteral("--") << url;
}

QStringList listing_arguments(const QString& url, const QStringList& engine_options)
{
    // A listing saves nothing, yet yt-dlp fills its name template for every entry it lists: a name
    // without fields takes a third off a listing of 10,000 entries and leaves the document as it is.
    return QStringList{QStringLiteral("--ignore-config"),
                       QStringLiteral("--flat-playlist"),
                       QStringLiteral("-J"),
                       QStringLiteral("--quiet"),
                       QStringLiteral("--no-warnings"),
                       QStringLiteral("--ignore-errors"),
                       QStringLiteral("-o"),
                       QStringLiteral("listing")}
           << engine_options << QStringLiteral("--") << url;
}

std::optional<QJsonObject> progress_report_in(const QByteArray& line)
{
    return object_after(line, progress_prefix, qsizetype(sizeof progress_prefix) - 1);
}

std::optional<SavedFile> saved_file_in(const QByteArray& line)
{
    const std::optional<QJsonObject> object =
        object_after(line, file_prefix, qsizetype(sizeof file_prefix) - 1);
    if (!object || !object->value(u"filepath").isString())
        return std::nullopt;
    return SavedFile{object->value(u"filepath").toString(), object->value(u"webpage_url").toString()};
}

#ifdef Q_OS_WIN
int windows_title_budget(const QString& folder)
{
    constexpr int path_limit = 259; // MAX_PATH less the terminating null
    // yt-dlp works in the video's work folder, "\.pellivant-<16 hex>" with "-99" for a name taken, and
    // in the one-process form in a folder of the video's own within the run's, "\<lane>-<number>".
    constexpr int work_folder_reserve = 1 + 11 + 16 + 3 + 1 + 7;
    // The separator, " (99)" for a same title, and ".f137-drc.webm.part-Frag12345.part" while working.
    constexpr int working_name_reserve = 1 + 5 + 34;
    constexpr int fewest = 16;
    // A byte of UTF-8 is never less than one UTF-16 character, so a budget in bytes keeps within one in
    // characters.
    const int left = path_limit - int(QDir::toNativeSeparators(folder).size()) - work_folder_reserve -
                     working_name_reserve;
    return std::clamp(left, fewest, title_byte_budget);
}

QStringList windows_reserved_name_replacement()
{
    // Windows reads "CON", "con.txt" and "CON .mp4" alike; the superscript digits count as digits.
    return {QStringLiteral("--replace-in-metadata"), QStringLiteral("title"),
            QStringLiteral("(?i)^(?=(?:CON|PRN|AUX|NUL|COM[1-9\u00B9\u00B2\u00B3]|LPT[1-9\u00B9\u00B2\u00B3])"
                           "\\s*(?:\\.|$))"),
            QStringLiteral("_")};
}
#endif
