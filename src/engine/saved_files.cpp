#include "engine/saved_files.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QUrl>
#include <QUrlQuery>

#ifdef Q_OS_LINUX
#include <cerrno>
#include <cstring>
#include <sys/xattr.h>
#endif

namespace {

constexpr char origin_attribute[] = "user.xdg.origin.url";
// Far more same-title files than any folder holds; the loop only has to end.
constexpr int most_name_numbers = 100000;

// The service's video ids are 11 characters of this alphabet.
bool is_video_id(const QString& text)
{
    static const QRegularExpression id(QStringLiteral("^[0-9A-Za-z_-]{11}$"));
    return id.match(text).hasMatch();
}

QString service_video_id(const QUrl& url)
{
    const QString host = url.host().toLower();
    const QStringList path = url.path().split(u'/', Qt::SkipEmptyParts);
    if (host == u"youtu.be")
        return path.isEmpty() ? QString() : path.first();
    if (host != u"youtube.com" && !host.endsWith(QStringLiteral(".youtube.com")))
        return {};
    if (path.size() == 1 && path.first() == u"watch")
        return QUrlQuery(url).queryItemValue(QStringLiteral("v"));
    if (path.size() >= 2 && (path.first() == u"shorts" || path.first() == u"live" ||
                             path.first() == u"embed" || path.first() == u"v"))
        return path.at(1);
    return {};
}

} // namespace

QString page_address_of_link(const QString& link)
{
    const QUrl url(link.trimmed(), QUrl::StrictMode);
    const QString id = url.isValid() ? service_video_id(url) : QString();
    if (is_video_id(id))
        return QStringLiteral("https://www.youtube.com/watch?v=") + id;
    return link;
}

QString partial_folder_name(const QString& page)
{
    const QByteArray digest = QCryptographicHash::hash(page.toUtf8(), QCryptographicHash::Sha1);
    return QStringLiteral(".pellivant-") + QString::fromLatin1(digest.toHex().left(16));
}

QString visible_file_name(const QString& name)
{
    QString visible;
    visible.reserve(name.size());
    for (const QChar c : name) {
        if (!is_bidi_control(c.unicode()))
            visible.append(c);
    }
    // The extension keeps its dot: only the title's leading dots go, and the blanks that would then
    // begin the name (". Intro" is yt-dlp's name for that title).
    const qsizetype dot = visible.lastIndexOf(u'.');
    const qsizetype stem_size = dot > 0 ? dot : visible.size();
    qsizetype hidden = 0;
    while (hidden < stem_size && (visible.at(hidden) == u'.' || visible.at(hidden).isSpace()))
        ++hidden;
    visible.remove(0, hidden);
    if (hidden == stem_size)
        visible.prepend(u'_');
    return visible;
}

std::optional<QString> recorded_page(const QString& file)
{
#ifdef Q_OS_LINUX
    const QByteArray path = QFile::encodeName(file);
    char value[4096];
    // A symbolic link carries no attribute of its own; the file it points to may be anywhere.
    const ssize_t size = ::lgetxattr(path.constData(), origin_attribute, value, sizeof value);
    if (size < 0)
        return std::nullopt;
    return QString::fromUtf8(value, qsizetype(size));
#else
    Q_UNUSED(file);
    return std::nullopt;
#endif
}

Result<void> record_page(const QString& file, const QString& page)
{
#ifdef Q_OS_LINUX
    const QByteArray path = QFile::encodeName(file);
    const QByteArray value = page.toUtf8();
    if (::lsetxattr(path.constData(), origin_attribute, value.constData(), std::size_t(value.size()), 0) != 0)
        return Failure(QString::fromLocal8Bit(std::strerror(errno)));
    return {};
#else
    Q_UNUSED(file);
    Q_UNUSED(page);
    return Failure(QStringLiteral("this system keeps no page address with a file"));
#endif
}

QMultiHash<QString, QString> files_by_page(const QString& folder)
{
    QMultiHash<QString, QString> index;
    QSet<QString> known;
    add_files_by_page(folder, index, known);
    return index;
}

void add_files_by_page(const QString& folder, QMultiHash<QString, QString>& index, QSet<QString>& known)
{
    const QDir dir(folder);
    const QStringList names =
        dir.entryList(QDir::Files | QDir::Hidden | QDir::NoSymLinks, QDir::Name | QDir::Reversed);
    for (const QString& name : names) {
        if (known.contains(name))
            continue;
        known.insert(name);
        const QString path = dir.filePath(name);
        if (const std::optional<QString> page = recorded_page(path))
            index.insert(*page, path);
    }
}

std::optional<QString> file_holding(const QMultiHash<QString, QString>& index, const QStringList& pages,
                                    bool audio, const QString& audio_extension)
{
    for (const QString& page : pages) {
        for (auto file = index.constFind(page); file != index.cend() && file.key() == page; ++file) {
            const QFileInfo info(*file);
            // The folder may have changed since it was read.
            if ((info.suffix().compare(audio_extension, Qt::CaseInsensitive) == 0) == audio &&
                info.isFile() && !info.isSymLink() && recorded_page(*file) == page)
                return *file;
        }
    }
    return std::nullopt;
}

Result<QString> move_to_free_name(const QString& file, const QString& folder)
{
    const QString name = visible_file_name(QFileInfo(file).fileName());
    const qsizetype dot = name.lastIndexOf(u'.');
    const QString stem = dot > 0 ? name.left(dot) : name;
    const QString extension = dot > 0 ? name.mid(dot) : QString();
    const QDir target_folder(folder);
    QString last_error;
    for (int number = 1; number <= most_name_numbers; ++number) {
        const QString target = target_folder.filePath(
            number == 1 ? name : QStringLiteral("%1 (%2)%3").arg(stem).arg(number).arg(extension));
        const QFileInfo taken(target);
        if (taken.exists() || taken.isSymLink())
            continue;
        QFile moved(file);
        if (moved.rename(target))
            return target;
        last_error = moved.errorString();
        // Taken meanwhile; anything else would fail for every name.
        if (!QFileInfo(target).exists())
            return Failure(
                QStringLiteral("the file could not be moved into the save folder: %1").arg(last_error));
    }
    return Failure(QStringLiteral("no free file name was found for this video beside the other files of "
                                  "the same title"));
}
