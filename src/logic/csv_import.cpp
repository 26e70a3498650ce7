/*
 * Reads a CSV file of videos into a VideoList, keeping the rows whose link points_to_service()
 * accepts. import_csv() checks and opens the path, and CsvReader pulls the bytes through
 * FileInput. The first record is the header, in which ColumnGroup finds the link, title and number
 * columns; each later record adds at most one entry. The result is the count of entries added, or
 * a Failure worded for the user.
 */
#include "logic/csv_import.h"

#include "logic/csv_reader.h"
#include "logic/service_link.h"
#include "logic/video_list.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <array>
#include <charconv>
#include <optional>
#include <span>
#include <string_view>

namespace {

// Lets CsvReader read from a QFile. It keeps only a reference, so the file must outlive it.
class FileInput final : public CsvInput {
public:
    explicit FileInput(QFile& file) : file_(file) {}
    std::ptrdiff_t read(char* buffer, std::size_t capacity) override
    {
        return std::ptrdiff_t(file_.read(buffer, qint64(capacity)));
    }
    std::string error() const override { return file_.errorString().toStdString(); }

private:
    QFile& file_;
};

// The order is the priority: value() takes the first name whose cell is filled. Names must match
// exactly, including upper and lower case.
constexpr std::array<std::string_view, 4> url_names{"videoUrl", "url", "URL", "link"};
constexpr std::array<std::string_view, 3> title_names{"title", "Title", "name"};
constexpr std::array<std::string_view, 3> num_names{"#", "num", "position"};

// Greater than any real index, so the bounds check in value() also turns down a column the header
// lacks.
constexpr std::size_t no_column = SIZE_MAX;

template <std::size_t N> struct ColumnGroup {
    std::array<std::size_t, N> columns;

    // When a name repeats in the header, its rightmost column is the one that counts.
    ColumnGroup(std::span<const std::string_view> header, const std::array<std::string_view, N>& names)
    {
        columns.fill(no_column);
        for (std::size_t i = 0; i < N; ++i) {
            // Testing before decrementing lets the unsigned index stop after 0: three columns give
            // 2, 1, 0, and an empty header gives no round.
            for (std::size_t c = header.size(); c-- > 0;) {
                if (header[c] == names[i]) {
                    columns[i] = c;
                    break;
                }
            }
        }
    }

    std::optional<std::string_view> value(std::span<const std::string_view> fields) const
    {
        // Chosen anew for each row: with the columns "url" and "link", a row whose "url" cell is
        // empty uses its "link" cell. The bounds check also covers rows shorter than the header.
        // The view returned points into the row's own text.
        for (const std::size_t c : columns) {
            if (c < fields.size() && !fields[c].empty())
                return fields[c];
        }
        return std::nullopt;
    }
};

QString quoted_path(const QString& path)
{
    return QLatin1Char('"') + QDir::toNativeSeparators(path) + QLatin1Char('"');
}

} // namespace

Result<qsizetype> import_csv(const QString& path, VideoList& list)
{
    const QFileInfo info(path);
    // exists() follows links, so a link whose target is gone is reported here too.
    if (!info.exists())
        return Failure(QStringLiteral("the file %1 does not exist").arg(quoted_path(path)));
    if (info.isDir())
        return Failure(QStringLiteral("%1 is a folder, not a CSV file").arg(quoted_path(path)));
    // Opening a pipe would wait for a writer, and a device may never end: only files are read.
    if (!info.isFile())
        return Failure(
            QStringLiteral("%1 is not a regular file, such as a pipe or a device, and cannot be read "
                           "as a CSV file")
                .arg(quoted_path(path)));
    QFile file(path);
    // The reader has its own buffer; QFile's would only add a copy.
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        return Failure(QStringLiteral("cannot open %1: %2").arg(quoted_path(path), file.errorString()));

    FileInput input(file);
    CsvReader reader(input);
    qsizetype accepted = 0;
    if (reader.next()) {
        const std::span<const std::string_view> header = reader.fields();
        // The groups keep column indexes and not the header's text, so they still hold after
        // next() moves on to another record.
        const ColumnGroup urls(header, url_names);
        const ColumnGroup titles(header, title_names);
        const ColumnGroup nums(header, num_names);
        // Room for any 64-bit number, which takes 20 characters at most with its sign. to_chars()
        // writes no closing zero, hence the explicit length below.
        char counter[24];
        while (reader.next()) {
            const std::span<const std::string_view> fields = reader.fields();
            const std::optional<std::string_view> url = urls.value(fields);
            if (!url || !points_to_service(*url))
                continue;
            std::optional<std::string_view> num = nums.value(fields);
            // Counts accepted rows, so skipped ones leave no gap: after two accepted rows, a third
            // without a number gets "3" even if others were passed over between them.
            if (!num) {
                const auto written = std::to_chars(counter, counter + sizeof counter, accepted + 1);
                num = std::string_view(counter, std::size_t(written.ptr - counter));
            }
            list.append_utf8(*num, titles.value(fields).value_or("Unknown"), *url);
            ++accepted;
        }
    }
    // next() also answers false on an error, so only error() tells a finished file from a broken
    // one. Entries added before the error stay in list.
    if (reader.error() == CsvError::read_failed)
        return Failure(QStringLiteral("cannot read %1: %2")
                           .arg(quoted_path(path), QString::fromStdString(reader.error_text())));
    if (reader.error() != CsvError::none)
        return Failure(QString::fromStdString(reader.error_text()));
    // Zero is a success: a file without a known link column ends here with nothing added.
    return accepted;
}
