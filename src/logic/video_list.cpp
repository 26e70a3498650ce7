/*
 * Packs each video's number, title and link back to back as UTF-8 in large blocks, and builds
 * QStrings again when asked. append converts and hands over to append_utf8, which gets room from
 * reserve_bytes and records a pointer and three lengths; the readers find a text by adding the
 * lengths before it. Blocks stay in place for the life of the list, so those pointers hold while
 * the vectors grow.
 */
#include "logic/video_list.h"

#include <cstring>
#include <stdexcept>

namespace {

constexpr qsizetype display_limit = 60;

std::uint32_t checked_length(std::size_t length)
{
    // UINT32_MAX itself is refused too, because as a link length it means "no link".
    if (length >= UINT32_MAX)
        throw std::length_error("a field of 4 GiB or more cannot be listed");
    return std::uint32_t(length);
}

} // namespace

QString left_code_points(const QString& text, qsizetype count)
{
    // A surrogate pair is one character: never cut between its two halves.
    qsizetype end = 0;
    for (qsizetype points = 0; points < count && end < text.size(); ++points) {
        // An unpaired surrogate counts as one character. For "a", an emoji and "b" with count 2,
        // end goes 0, 1, 3.
        const bool pair =
            text.at(end).isHighSurrogate() && end + 1 < text.size() && text.at(end + 1).isLowSurrogate();
        end += pair ? 2 : 1;
    }
    return text.left(end);
}

QString title_display(const QString& title)
{
    const QString shown = left_code_points(title, display_limit);
    // A shorter result means something was cut: 60 code points come back unchanged, 61 lose the
    // last and gain the dots.
    return shown.size() < title.size() ? shown + QStringLiteral("...") : title;
}

char* VideoList::reserve_bytes(std::size_t length)
{
    if (length > block_size / 4) {
        // A large item gets a block of its own, so the shared block keeps filling.
        blocks_.emplace_back(new char[length]);
        bytes_held_ += length;
        return blocks_.back().get();
    }
    // Lengths here are at most 262,144 bytes, so the unused tail left in a full block is always
    // smaller than that.
    if (!current_block_ || block_used_ + length > block_size) {
        blocks_.emplace_back(new char[block_size]);
        current_block_ = blocks_.back().get();
        block_used_ = 0;
        bytes_held_ += block_size;
    }
    char* place = current_block_ + block_used_;
    block_used_ += length;
    return place;
}

void VideoList::append_utf8(std::string_view num, std::string_view title, std::optional<std::string_view> url)
{
    const std::size_t url_size = url ? url->size() : 0;
    // The lengths are checked before any room is reserved, so a text that is too long throws with
    // the list unchanged.
    Entry entry{nullptr, checked_length(num.size()), checked_length(title.size()),
                url ? checked_length(url_size) : absent_url};
    char* place = reserve_bytes(num.size() + title.size() + url_size);
    std::memcpy(place, num.data(), num.size());
    std::memcpy(place + num.size(), title.data(), title.size());
    // An empty link is stored with length 0 and reads back as empty text, distinct from an absent
    // one.
    if (url)
        std::memcpy(place + num.size() + title.size(), url->data(), url_size);
    entry.data = place;
    entries_.push_back(entry);
}

void VideoList::append(const VideoItem& item)
{
    const QByteArray num = item.num.toUtf8();
    const QByteArray title = item.title.toUtf8();
    // These arrays must outlive the call below, which receives only views of them and copies the
    // bytes.
    const QByteArray url = item.url ? item.url->toUtf8() : QByteArray();
    append_utf8(std::string_view(num.constData(), num.size()),
                std::string_view(title.constData(), title.size()),
                item.url ? std::optional(std::string_view(url.constData(), url.size())) : std::nullopt);
}

QString VideoList::num(qsizetype index) const
{
    // at() throws std::out_of_range for a bad index, and a negative one becomes a huge unsigned
    // value and throws too.
    const Entry& e = entries_.at(index);
    return QString::fromUtf8(e.data, e.num_len);
}

QString VideoList::title(qsizetype index) const
{
    const Entry& e = entries_.at(index);
    return QString::fromUtf8(e.data + e.num_len, e.title_len);
}

std::optional<QString> VideoList::url(qsizetype index) const
{
    const Entry& e = entries_.at(index);
    if (e.url_len == absent_url)
        return std::nullopt;
    return QString::fromUtf8(e.data + e.num_len + e.title_len, e.url_len);
}

VideoItem VideoList::at(qsizetype index) const
{
    // The status is not stored, so the item comes back with the default "Pending" whatever it was
    // appended with.
    return VideoItem{num(index), title(index), url(index)};
}

QString VideoList::title_display(qsizetype index) const
{
    // The leading :: is needed: the plain name would find this member, which takes an index.
    return ::title_display(title(index));
}

std::size_t VideoList::memory_used() const
{
    // Counts whole blocks and reserved entries, so the first short item already adds 1,048,576
    // bytes.
    return bytes_held_ + entries_.capacity() * sizeof(Entry);
}
