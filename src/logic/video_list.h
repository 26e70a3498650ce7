#pragma once

#include <QString>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

// One listed video. `status` is what the item was made with; the live status lives in the table row.
struct VideoItem {
    QString num;
    QString title;
    std::optional<QString> url;
    QString status = QStringLiteral("Pending");
};

// The ordered sequence of listed videos. Items are kept as UTF-8 in large blocks rather than as four
// heap strings each, so that a list of a million videos costs about the size of its text.
// A list is filled once, on the UI thread, and is read-only afterwards, so batches may share it.
class VideoList {
public:
    VideoList() = default;
    VideoList(const VideoList&) = delete;
    VideoList& operator=(const VideoList&) = delete;

    void append(const VideoItem& item);
    // Fast path for the CSV import: the three texts are valid UTF-8; an absent url has no value.
    void append_utf8(std::string_view num, std::string_view title, std::optional<std::string_view> url);

    qsizetype size() const { return qsizetype(entries_.size()); }
    bool empty() const { return entries_.empty(); }

    VideoItem at(qsizetype index) const;
    QString num(qsizetype index) const;
    QString title(qsizetype index) const;
    std::optional<QString> url(qsizetype index) const;

    // The title as the table shows it: at most 60 code points, then "...".
    QString title_display(qsizetype index) const;

    // Bytes held, for the benchmarks.
    std::size_t memory_used() const;

private:
    struct Entry {
        const char* data;
        std::uint32_t num_len;
        std::uint32_t title_len;
        std::uint32_t url_len; // absent_url when the item has no link
    };
    static constexpr std::uint32_t absent_url = UINT32_MAX;
    static constexpr std::size_t block_size = 1 << 20;

    char* reserve_bytes(std::size_t length);

    std::vector<Entry> entries_;
    std::vector<std::unique_ptr<char[]>> blocks_;
    char* current_block_ = nullptr;
    std::size_t block_used_ = 0;
    std::size_t bytes_held_ = 0;
};

using VideoListPtr = std::shared_ptr<VideoList>;

// The first `count` characters of a text, counted in code points.
QString left_code_points(const QString& text, qsizetype count);

// A title shortened for display: longer than 60 code points gives the first 60 and "...".
QString title_display(const QString& title);
