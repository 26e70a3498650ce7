#pragma once

// The CSV reader depends on the standard library only, so that the fuzz target builds without Qt.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// Where a CsvReader takes its bytes from.
class CsvInput {
public:
    virtual ~CsvInput() = default;
    // Writes up to `capacity` bytes into `buffer` and returns how many; 0 means the end of the input
    // and -1 a failure to read, which error() then describes.
    virtual std::ptrdiff_t read(char* buffer, std::size_t capacity) = 0;
    virtual std::string error() const { return {}; }
};

// Bytes already in memory; `max_read` caps what one read() hands out.
class CsvMemoryInput final : public CsvInput {
public:
    explicit CsvMemoryInput(std::string_view bytes, std::size_t max_read = SIZE_MAX)
        : rest_(bytes), max_read_(max_read)
    {}
    std::ptrdiff_t read(char* buffer, std::size_t capacity) override;

private:
    std::string_view rest_;
    std::size_t max_read_;
};

struct CsvReaderOptions {
    // The buffer starts at this size and doubles while one record does not fit.
    std::size_t buffer_size = std::size_t(256) << 10;
    // A longer record, counted in bytes of the file without its line end, is a failure.
    std::size_t max_record_size = std::size_t(256) << 20;
};

enum class CsvError { none, invalid_utf8, record_too_long, read_failed };

// Reads a UTF-8 CSV file record by record through a buffer of bounded size (a record must fit).
// The first record is the file's first line, the header, even when that line is empty; later empty
// lines are skipped. Field values are returned as views that stay valid until the next call to next().
// Undecodable bytes end the reading at the record that holds them; the records before are returned.
class CsvReader {
public:
    explicit CsvReader(CsvInput& input, const CsvReaderOptions& options = {});
    CsvReader(const CsvReader&) = delete;
    CsvReader& operator=(const CsvReader&) = delete;

    // Moves to the next record; false at the end of the input or on a failure.
    bool next();
    std::span<const std::string_view> fields() const { return fields_; }

    CsvError error() const { return error_; }
    // Empty unless error() is set, e.g. "invalid UTF-8 at byte 1234 (truncated sequence)".
    const std::string& error_text() const { return error_text_; }
    // The byte of the file the failure is at: the undecodable sequence, the start of the record
    // that is too long, or where reading failed.
    std::uint64_t error_offset() const { return error_offset_; }

private:
    const char* parse_record(const char* p, const char* e, bool final);
    void refill();
    void grow_buffer();
    void fail_too_long(std::size_t start);
    void fail(CsvError error, std::uint64_t offset, std::string text);

    CsvInput& input_;
    CsvReaderOptions options_;
    std::unique_ptr<char[]> buffer_;
    // Quoted values of the current record, unescaped; as large as buffer_, which bounds them.
    std::unique_ptr<char[]> unescaped_;
    std::size_t capacity_ = 0;
    std::size_t pos_ = 0;         // start of the first record not yet returned
    std::size_t end_ = 0;         // end of the bytes read
    std::size_t limit_ = 0;       // end of the bytes known to be valid UTF-8
    std::uint64_t buffer_at_ = 0; // file offset of buffer_[0]
    bool at_eof_ = false;
    bool fault_ahead_ = false; // the byte at limit_ is undecodable; pending_* describe it
    bool bom_checked_ = false;
    bool header_read_ = false;
    bool finished_ = false;
    std::string pending_text_;
    std::vector<std::string_view> fields_;
    const char* line_end_ = nullptr; // where the line end of the last record parsed is

    CsvError error_ = CsvError::none;
    std::string error_text_;
    std::uint64_t error_offset_ = 0;
};
