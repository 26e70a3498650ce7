#include "logic/csv_reader.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

namespace {

constexpr std::uint64_t low_bits = 0x0101010101010101ull;
constexpr std::uint64_t high_bits = 0x8080808080808080ull;

// The index of the first byte in memory order whose high bit is set in `flags`.
std::size_t first_flagged_byte(std::uint64_t flags)
{
    if constexpr (std::endian::native == std::endian::little)
        return std::size_t(std::countr_zero(flags)) / 8;
    else
        return std::size_t(std::countl_zero(flags)) / 8;
}

// Sets the high bit of the bytes of `word` that equal `byte`. Bytes after the first match may be
// flagged falsely, which first_flagged_byte() never looks at.
std::uint64_t flag_bytes(std::uint64_t word, unsigned char byte)
{
    const std::uint64_t x = word ^ (low_bits * byte);
    return (x - low_bits) & ~x & high_bits;
}

std::uint64_t load_word(const char* p)
{
    std::uint64_t word;
    std::memcpy(&word, p, 8);
    return word;
}

// The rules of UTF-8, one entry per lead byte: the length of the sequence it starts and the range its
// second byte must lie in; a length of 0 marks a byte that cannot start a sequence. `refusal` says
// why a sequence breaks the rules: for a byte that cannot start one, why not; otherwise what a second
// byte outside the range would make of it.
enum class Refusal : std::uint8_t { none, continuation, overlong, surrogate, above_max, never_occurs };

struct Lead {
    std::uint8_t length;
    std::uint8_t low;
    std::uint8_t high;
    Refusal refusal;
};

constexpr std::array<Lead, 256> make_leads()
{
    std::array<Lead, 256> leads{};
    for (unsigned c = 0x80; c < 0xC0; ++c)
        leads[c].refusal = Refusal::continuation;
    leads[0xC0].refusal = leads[0xC1].refusal = Refusal::overlong; // two bytes for one that fits in one
    for (unsigned c = 0xC2; c < 0xE0; ++c)
        leads[c] = {2, 0x80, 0xBF, Refusal::none};
    for (unsigned c = 0xE0; c < 0xF0; ++c)
        leads[c] = {3, 0x80, 0xBF, Refusal::none};
    for (unsigned c = 0xF0; c < 0xF5; ++c)
        leads[c] = {4, 0x80, 0xBF, Refusal::none};
    for (unsigned c = 0xF5; c < 0xF8; ++c)
        leads[c].refusal = Refusal::above_max;
    for (unsigned c = 0xF8; c < 0x100; ++c)
        leads[c].refusal = Refusal::never_occurs;
    leads[0xE0] = {3, 0xA0, 0xBF, Refusal::overlong};
    leads[0xED] = {3, 0x80, 0x9F, Refusal::surrogate};
    leads[0xF0] = {4, 0x90, 0xBF, Refusal::overlong};
    leads[0xF4] = {4, 0x80, 0x8F, Refusal::above_max};
    return leads;
}
constexpr std::array<Lead, 256> leads = make_leads();

const char* refusal_text(Refusal refusal)
{
    switch (refusal) {
    case Refusal::continuation:
        return "unexpected continuation byte";
    case Refusal::overlong:
        return "overlong form";
    case Refusal::surrogate:
        return "surrogate";
    case Refusal::above_max:
        return "code point above U+10FFFF";
    case Refusal::never_occurs:
    case Refusal::none:
        break;
    }
    return "byte that never occurs in UTF-8";
}

// Where the scan of a stretch of bytes stopped: at its end (all valid), at a sequence cut short by
// the end of what was read so far (`kind` null), or at an undecodable sequence (`kind` names why).
struct Utf8Stop {
    const unsigned char* at;
    const char* kind;
};

// Says what is wrong with the sequence at p, which the fast scan refused, by the same table.
Utf8Stop diagnose_utf8(const unsigned char* p, const unsigned char* const e, bool at_end)
{
    const Lead lead = leads[*p];
    if (lead.length == 0)
        return {p, refusal_text(lead.refusal)};
    for (std::size_t i = 1; i < lead.length; ++i) {
        if (p + i == e)
            return {p, at_end ? "truncated sequence" : nullptr};
        if ((p[i] & 0xC0) != 0x80)
            return {p, "truncated sequence"};
        if (i == 1 && (p[1] < lead.low || p[1] > lead.high))
            return {p, refusal_text(lead.refusal)};
    }
    return {e, nullptr}; // not reached: the fast scan accepts every valid sequence
}

Utf8Stop scan_utf8(const unsigned char* p, const unsigned char* const e, bool at_end)
{
    for (;;) {
        // Most of a CSV file is ASCII: skip it a word at a time.
        while (e - p >= 8) {
            if (const std::uint64_t high = load_word(reinterpret_cast<const char*>(p)) & high_bits) {
                p += first_flagged_byte(high);
                break;
            }
            p += 8;
        }
        while (p < e && *p < 0x80)
            ++p;
        if (p == e)
            return {e, nullptr};
        // Text in other scripts has runs of sequences; stay here while they last.
        do {
            const Lead lead = leads[*p];
            if (lead.length == 0 || std::size_t(e - p) < lead.length || p[1] < lead.low || p[1] > lead.high ||
                (lead.length > 2 && (p[2] & 0xC0) != 0x80) || (lead.length > 3 && (p[3] & 0xC0) != 0x80))
                return diagnose_utf8(p, e, at_end);
            p += lead.length;
        } while (p < e && *p >= 0x80);
    }
}

// Moves to the first byte of [p, e) that equals one of a, b, c, or to e.
const char* find_any_of(const char* p, const char* const e, char a, char b, char c)
{
    while (e - p >= 8) {
        const std::uint64_t word = load_word(p);
        if (const std::uint64_t found = flag_bytes(word, static_cast<unsigned char>(a)) |
                                        flag_bytes(word, static_cast<unsigned char>(b)) |
                                        flag_bytes(word, static_cast<unsigned char>(c)))
            return p + first_flagged_byte(found);
        p += 8;
    }
    while (p < e && *p != a && *p != b && *p != c)
        ++p;
    return p;
}

const char* skip_unquoted(const char* p, const char* const e)
{
    return find_any_of(p, e, ',', '\r', '\n');
}

const char* skip_quoted_run(const char* p, const char* const e)
{
    return find_any_of(p, e, '"', '\r', '\n');
}

// The LF of a CR LF split between two reads is left behind as an empty line, which is skipped;
// the first line is already read by then, so that is never the header.
const char* end_line_at_cr(const char* cr, const char* e)
{
    return cr + 1 < e && cr[1] == '\n' ? cr + 2 : cr + 1;
}

} // namespace

std::ptrdiff_t CsvMemoryInput::read(char* buffer, std::size_t capacity)
{
    const std::size_t n = std::min({capacity, max_read_, rest_.size()});
    std::memcpy(buffer, rest_.data(), n);
    rest_.remove_prefix(n);
    return std::ptrdiff_t(n);
}

CsvReader::CsvReader(CsvInput& input, const CsvReaderOptions& options)
    : input_(input), options_(options), capacity_(std::max<std::size_t>(options.buffer_size, 4))
{
    buffer_.reset(new char[capacity_]);
    unescaped_.reset(new char[capacity_]);
}

void CsvReader::fail(CsvError error, std::uint64_t offset, std::string text)
{
    error_ = error;
    error_offset_ = offset;
    error_text_ = std::move(text);
    finished_ = true;
}

bool CsvReader::next()
{
    for (;;) {
        if (finished_)
            return false;
        // Without a fault ahead, limit_ is then the true end of the input.
        const bool final = at_eof_ && !fault_ahead_;
        if (!bom_checked_ && (limit_ >= 3 || final || fault_ahead_)) {
            bom_checked_ = true;
            if (limit_ >= 3 && std::memcmp(buffer_.get(), "\xEF\xBB\xBF", 3) == 0)
                pos_ = 3;
        }
        if (bom_checked_ && pos_ < limit_) {
            if (const char* stop = parse_record(buffer_.get() + pos_, buffer_.get() + limit_, final)) {
                const std::size_t start = pos_;
                pos_ = std::size_t(stop - buffer_.get());
                if (std::size_t(line_end_ - buffer_.get()) - start > options_.max_record_size) {
                    fail_too_long(start);
                    return false;
                }
                if (!header_read_) {
                    header_read_ = true;
                    return true;
                }
                if (!fields_.empty())
                    return true;
                continue;
            }
        }
        // An undecodable sequence ends the reading at the record that holds it: every record that
        // ends before it has been returned, and the one it sits in is not.
        if (fault_ahead_) {
            fail(CsvError::invalid_utf8, buffer_at_ + limit_, std::move(pending_text_));
            return false;
        }
        if (at_eof_) {
            finished_ = true;
            return false;
        }
        refill();
    }
}

void CsvReader::fail_too_long(std::size_t start)
{
    const std::uint64_t at = buffer_at_ + start;
    fail(CsvError::record_too_long, at,
         "the record at byte " + std::to_string(at) + " is longer than " +
             std::to_string(options_.max_record_size) + " bytes");
}

void CsvReader::grow_buffer()
{
    const std::size_t capacity = capacity_ * 2;
    std::unique_ptr<char[]> buffer(new char[capacity]);
    std::memcpy(buffer.get(), buffer_.get(), end_);
    buffer_ = std::move(buffer);
    unescaped_.reset(); // drop the old one first: both can be large
    unescaped_.reset(new char[capacity]);
    capacity_ = capacity;
}

void CsvReader::refill()
{
    if (pos_ > 0) {
        std::memmove(buffer_.get(), buffer_.get() + pos_, end_ - pos_);
        buffer_at_ += pos_;
        end_ -= pos_;
        limit_ -= pos_;
        pos_ = 0;
    }
    // What is left is the start of one record, and it goes on past limit_.
    if (limit_ > options_.max_record_size) {
        fail_too_long(0);
        return;
    }
    // Past half the buffer, reading on would re-parse the record too often for too little new data.
    if (end_ > capacity_ / 2)
        grow_buffer();
    const std::ptrdiff_t n = input_.read(buffer_.get() + end_, capacity_ - end_);
    if (n < 0) {
        fail(CsvError::read_failed, buffer_at_ + end_, input_.error());
        return;
    }
    if (n == 0)
        at_eof_ = true;
    end_ += std::size_t(n);

    const auto* base = reinterpret_cast<const unsigned char*>(buffer_.get());
    const Utf8Stop stop = scan_utf8(base + limit_, base + end_, at_eof_);
    limit_ = std::size_t(stop.at - base);
    if (stop.kind) {
        fault_ahead_ = true;
        pending_text_ =
            "invalid UTF-8 at byte " + std::to_string(buffer_at_ + limit_) + " (" + stop.kind + ")";
    }
}

// Parses the record at p, which ends at a line end or, when `final`, at e. Returns where the next
// record starts, or null when the record may go on past e.
const char* CsvReader::parse_record(const char* p, const char* const e, bool final)
{
    fields_.clear();
    line_end_ = p;
    if (*p == '\n')
        return p + 1;
    if (*p == '\r')
        return end_line_at_cr(p, e);

    char* out = unescaped_.get();
    for (;;) {
        if (p < e && *p == '"') {
            char* const value = out;
            const char* q = p + 1;
            for (;;) {
                const char* run = q;
                q = skip_quoted_run(q, e);
                std::memcpy(out, run, std::size_t(q - run));
                out += q - run;
                if (q == e) {
                    // Never closed: the value is the rest of the file.
                    if (!final)
                        return nullptr;
                    fields_.emplace_back(value, std::size_t(out - value));
                    line_end_ = e;
                    return e;
                }
                if (*q == '"') {
                    // A quote at e closes the field for now; the record then ends at e, which
                    // re-parses it with more input unless this is the end of the file.
                    if (q + 1 < e && q[1] == '"') {
                        *out++ = '"';
                        q += 2;
                        continue;
                    }
                    ++q;
                    break;
                }
                *out++ = '\n';
                q += (*q == '\r' && q + 1 < e && q[1] == '\n') ? 2 : 1;
            }
            // Whatever follows the closing quote up to the separator belongs to the value.
            const char* run = q;
            q = skip_unquoted(q, e);
            std::memcpy(out, run, std::size_t(q - run));
            out += q - run;
            fields_.emplace_back(value, std::size_t(out - value));
            p = q;
        } else {
            const char* q = skip_unquoted(p, e);
            fields_.emplace_back(p, std::size_t(q - p));
            p = q;
        }
        if (p < e && *p == ',') {
            ++p;
            continue;
        }
        line_end_ = p;
        if (p == e)
            return final ? e : nullptr;
        if (*p == '\n')
            return p + 1;
        return end_line_at_cr(p, e);
    }
}
