// libFuzzer target for CsvReader; scripts/fuzz_csv.sh builds and runs it.
//
// Checks, for any input: the records do not depend on how the input is cut into reads; fields never
// hold a CR; the records survive being written out as RFC 4180 and read back; the UTF-8 verdict and
// its offset agree with a plain decoder written here; and input without any double quote reads the
// same as a naive split on line ends and commas.

#include "logic/csv_reader.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

using Record = std::vector<std::string>;

struct Outcome {
    std::vector<Record> records;
    CsvError error = CsvError::none;
    std::string text;
    std::uint64_t offset = 0;

    bool operator==(const Outcome&) const = default;
};

[[noreturn]] void broken(const char* what)
{
    std::fprintf(stderr, "invariant broken: %s\n", what);
    std::abort();
}

void check(bool holds, const char* what)
{
    if (!holds)
        broken(what);
}

Outcome read_all(std::string_view bytes, std::size_t buffer_size, std::size_t max_read)
{
    CsvMemoryInput input(bytes, max_read);
    CsvReaderOptions options;
    options.buffer_size = buffer_size;
    CsvReader reader(input, options);
    Outcome outcome;
    while (reader.next())
        outcome.records.emplace_back(reader.fields().begin(), reader.fields().end());
    outcome.error = reader.error();
    outcome.text = reader.error_text();
    outcome.offset = reader.error_offset();
    return outcome;
}

// Where the first sequence that is not UTF-8 starts, decoding one code point at a time.
std::optional<std::size_t> first_invalid_utf8(std::string_view s)
{
    std::size_t i = 0;
    while (i < s.size()) {
        const unsigned c = static_cast<unsigned char>(s[i]);
        if (c < 0x80) {
            ++i;
            continue;
        }
        const std::size_t length = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 0;
        if (length == 0 || c > 0xF4 || i + length > s.size())
            return i;
        std::uint32_t point = c & (0x7F >> length);
        for (std::size_t k = 1; k < length; ++k) {
            const unsigned b = static_cast<unsigned char>(s[i + k]);
            if ((b & 0xC0) != 0x80)
                return i;
            point = (point << 6) | (b & 0x3F);
        }
        const std::uint32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
        if (point < smallest[length] || (point >= 0xD800 && point <= 0xDFFF) || point > 0x10FFFF)
            return i;
        i += length;
    }
    return std::nullopt;
}

// The records of quote-free input: its complete lines before `stop` (and the last line too when
// the input is valid to its end), split at every comma.
std::vector<Record> split_naively(std::string_view s, std::size_t stop, bool whole)
{
    std::vector<Record> records;
    std::size_t start = s.substr(0, 3) == "\xEF\xBB\xBF" && stop >= 3 ? 3 : 0;
    auto add_line = [&](std::string_view line) {
        if (line.empty() && !records.empty())
            return;
        Record fields;
        for (std::size_t from = 0; !line.empty();) {
            const std::size_t comma = line.find(',', from);
            fields.emplace_back(line.substr(from, comma == std::string_view::npos ? comma : comma - from));
            if (comma == std::string_view::npos)
                break;
            from = comma + 1;
        }
        records.push_back(std::move(fields));
    };
    std::size_t i = start;
    while (i < stop) {
        if (s[i] == '\r' || s[i] == '\n') {
            add_line(s.substr(start, i - start));
            i += (s[i] == '\r' && i + 1 < stop && s[i + 1] == '\n') ? 2 : 1;
            start = i;
        } else {
            ++i;
        }
    }
    if (whole && start < stop)
        add_line(s.substr(start, stop - start));
    return records;
}

// The canonical RFC 4180 form: a field is quoted when it holds a comma, quote or line break, when
// it is the lone empty field of a record (a bare empty line would be skipped), and when it would
// otherwise begin the file with a byte-order mark.
std::string write_rfc4180(const std::vector<Record>& records, std::string_view line_end)
{
    std::string out;
    for (std::size_t r = 0; r < records.size(); ++r) {
        const Record& record = records[r];
        for (std::size_t f = 0; f < record.size(); ++f) {
            const std::string& field = record[f];
            const bool quote = field.find_first_of(",\"\r\n") != std::string::npos ||
                               (record.size() == 1 && field.empty()) ||
                               (r == 0 && f == 0 && field.starts_with("\xEF\xBB\xBF"));
            if (f > 0)
                out += ',';
            if (!quote) {
                out += field;
                continue;
            }
            out += '"';
            for (const char c : field) {
                if (c == '"')
                    out += '"';
                out += c;
            }
            out += '"';
        }
        out += line_end;
    }
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const Outcome outcome = read_all(input, 1 << 16, SIZE_MAX);

    // The way the input is cut into reads, chosen from its own bytes, changes nothing.
    std::uint32_t hash = 2166136261u;
    for (const std::uint8_t byte : input)
        hash = (hash ^ byte) * 16777619u;
    check(read_all(input, 4 + hash % 13, 1 + (hash >> 8) % 7) == outcome, "records depend on the reads");

    const std::optional<std::size_t> fault = first_invalid_utf8(input);
    if (fault) {
        check(outcome.error == CsvError::invalid_utf8, "invalid UTF-8 not reported");
        check(outcome.offset == *fault && outcome.offset < size, "wrong offset of invalid UTF-8");
    } else {
        check(outcome.error == CsvError::none, "valid input reported as failed");
    }

    for (std::size_t r = 0; r < outcome.records.size(); ++r) {
        check(r == 0 || !outcome.records[r].empty(), "empty data record returned");
        for (const std::string& field : outcome.records[r])
            check(field.find('\r') == std::string::npos, "a field holds a CR");
    }

    if (input.find('"') == std::string_view::npos) {
        check(outcome.records == split_naively(input, fault.value_or(size), !fault),
              "quote-free input differs from a plain split");
    }

    const std::string written = write_rfc4180(outcome.records, hash & 1 ? "\r\n" : "\n");
    const Outcome again = read_all(written, 1 << 16, SIZE_MAX);
    check(again.error == CsvError::none && again.records == outcome.records,
          "records do not survive RFC 4180");
    return 0;
}
