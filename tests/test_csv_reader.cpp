/*
 * Runs CsvReader over byte strings held in memory and compares the records, error kind, error text
 * and error offset with expected values. The data slots hold the cases, and the slot of the same
 * name without "_data" runs them. Each case goes through read_all once per entry in feedings, so
 * one expected result must hold for three ways of cutting the input. The last test swaps the
 * memory input for one whose second read fails, to see what becomes of the records read before it.
 */
#include "logic/csv_reader.h"

#include <QByteArrayList>
#include <QList>
#include <QTest>
#include <algorithm>
#include <cstring>

using Records = QList<QByteArrayList>;

namespace {

// What one complete read leaves behind. It holds copies, since the reader and its input are gone
// by the time a test looks at it.
struct Outcome {
    Records records;
    CsvError error = CsvError::none;
    QByteArray text;
    quint64 offset = 0;
};

// Drains the reader and then collects its error state. The input is built on a view of bytes, so
// bytes has to stay alive and unchanged until the function returns.
Outcome read_all(const QByteArray& bytes, const CsvReaderOptions& options, std::size_t max_read)
{
    CsvMemoryInput input(std::string_view(bytes.constData(), std::size_t(bytes.size())), max_read);
    CsvReader reader(input, options);
    Outcome outcome;
    // next() returns false both at the end of the input and on an error, so only the error read
    // after the loop tells the two apart. Records appended before a failure stay in the outcome.
    while (reader.next()) {
        QByteArrayList fields;
        for (const std::string_view field : reader.fields())
            fields.append(QByteArray(field.data(), qsizetype(field.size())));
        outcome.records.append(fields);
    }
    outcome.error = reader.error();
    outcome.text = QByteArray::fromStdString(reader.error_text());
    outcome.offset = reader.error_offset();
    return outcome;
}

// Records must not depend on where the input is cut into reads or how large the buffer starts, so
// every case also runs through a tiny buffer fed a few bytes at a time.
struct Feeding {
    // Passed to QVERIFY2 as the message, so that a failing case shows which way of feeding broke
    // it.
    const char* name;
    std::size_t buffer_size;
    std::size_t max_read;
};
// With reads of three bytes, "a,b\r\nc,d\r\n" arrives as "a,b", "\r\nc", ",d\r" and "\n", which
// splits the second CR LF. The four- and five-byte buffers are smaller than many of the records,
// so those records also exercise growth.
constexpr Feeding feedings[] = {
    {"whole", std::size_t(256) << 10, SIZE_MAX}, {"byte by byte", 4, 1}, {"odd pieces", 5, 3}};

// The default limit is 256 MiB, far above any case here, so only the tests that pass their own
// limit can run into it.
CsvReaderOptions options_for(const Feeding& feeding, std::size_t max_record_size = std::size_t(256) << 20)
{
    CsvReaderOptions options;
    options.buffer_size = feeding.buffer_size;
    options.max_record_size = max_record_size;
    return options;
}

} // namespace

class TestCsvReader : public QObject {
    Q_OBJECT

private slots:
    void records_data();
    void records();
    void invalid_utf8_data();
    void invalid_utf8();
    void record_size_limit_data();
    void record_size_limit();
    void read_failure_keeps_earlier_records();
};

void TestCsvReader::records_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<Records>("expected");

    // Line ends
    QTest::newRow("LF") << QByteArray("a,b\nc,d\n") << Records{{"a", "b"}, {"c", "d"}};
    QTest::newRow("CR LF") << QByteArray("a,b\r\nc,d\r\n") << Records{{"a", "b"}, {"c", "d"}};
    QTest::newRow("lone CR") << QByteArray("a,b\rc,d\r") << Records{{"a", "b"}, {"c", "d"}};
    QTest::newRow("mixed ends, none at the end")
        << QByteArray("h\rx\r\ny\nz") << Records{{"h"}, {"x"}, {"y"}, {"z"}};
    // LF ends "x", and the CR after it ends an empty line of its own, which is skipped. Reading LF
    // CR as one end would give the same records, as would any count of empty lines.
    QTest::newRow("LF CR is two ends") << QByteArray("h\nx\n\ry\n") << Records{{"h"}, {"x"}, {"y"}};

    // Byte-order mark
    QTest::newRow("BOM skipped") << QByteArray("\xEF\xBB\xBFid,name\n1,x\n")
                                 << Records{{"id", "name"}, {"1", "x"}};
    // Only the first three bytes of the input are dropped. The second mark stays as the start of
    // the first field's value.
    QTest::newRow("only the first BOM skipped")
        << QByteArray("\xEF\xBB\xBF\xEF\xBB\xBFid\n") << Records{{"\xEF\xBB\xBFid"}};
    QTest::newRow("BOM past the start is data")
        << QByteArray("h\n\xEF\xBB\xBFx\n") << Records{{"h"}, {"\xEF\xBB\xBFx"}};
    QTest::newRow("BOM alone") << QByteArray("\xEF\xBB\xBF") << Records{};

    // Separators and plain fields
    QTest::newRow("only comma separates")
        << QByteArray("a;b\tc|d\n1;2\t3\n") << Records{{"a;b\tc|d"}, {"1;2\t3"}};
    QTest::newRow("blanks belong to the value") << QByteArray(" a , b \n") << Records{{" a ", " b "}};
    QTest::newRow("quote inside a field is data")
        << QByteArray("a\"b,c\"\"d,e\"\n") << Records{{"a\"b", "c\"\"d", "e\""}};
    // The quote after the first backslash closes the field, and "b" is then text after a closing
    // quote, which gives a\b. In the last field the quote is not at the start, so it is plain
    // data.
    QTest::newRow("backslash escapes nothing")
        << QByteArray("\"a\\\"b,c\\,d\\\"\n") << Records{{"a\\b", "c\\", "d\\\""}};
    QTest::newRow("blank before a quote makes it data")
        << QByteArray(" \"a,b\"\n") << Records{{" \"a", "b\""}};
    // A comma at the end of a line opens one more, empty field: ",," has three fields and "a," has
    // two.
    QTest::newRow("empty fields") << QByteArray(",,\na,\n") << Records{{"", "", ""}, {"a", ""}};
    QTest::newRow("multibyte text")
        << QByteArray("\xF0\x9F\x98\x80,\xE2\x82\xAC\n\xF4\x8F\xBF\xBF,\xED\x9F\xBF,\xEF\xBF\xBF,\xC2\x80\n")
        << Records{{"\xF0\x9F\x98\x80", "\xE2\x82\xAC"},
                   {"\xF4\x8F\xBF\xBF", "\xED\x9F\xBF", "\xEF\xBF\xBF", "\xC2\x80"}};

    // Quoted fields
    QTest::newRow("comma and line break in quotes")
        << QByteArray("h\n\"a,b\",\"c\nd\"\n") << Records{{"h"}, {"a,b", "c\nd"}};
    // In the second field the outer two quotes open and close it, and the doubled pair between
    // them stands for one quote.
    QTest::newRow("doubled quote") << QByteArray("\"a\"\"b\",\"\"\"\"\n") << Records{{"a\"b", "\""}};
    QTest::newRow("text after the closing quote") << QByteArray("\"ab\"cd,e\n") << Records{{"abcd", "e"}};
    QTest::newRow("quotes after the closing quote are data")
        << QByteArray("\"a\"\"b\"x\"y\n") << Records{{"a\"bx\"y"}};
    QTest::newRow("every line break in quotes becomes LF")
        << QByteArray("\"1\r\n2\r3\n4\"\r\n") << Records{{"1\n2\n3\n4"}};
    // A pair of quotes makes a record with one empty field, while a line with no bytes at all is
    // skipped after the first line.
    QTest::newRow("empty quoted field is a record") << QByteArray("h\n\"\"\n") << Records{{"h"}, {""}};
    QTest::newRow("closing quote at the end of the file") << QByteArray("\"a\"") << Records{{"a"}};
    QTest::newRow("CR after a closing quote ends the line")
        << QByteArray("\"a\"\rb\r") << Records{{"a"}, {"b"}};
    // The open quote takes in commas and line ends up to the end of the file. CR LF and the last
    // CR become LF, and the doubled quote still becomes one quote, all without an error.
    QTest::newRow("never closed: the rest of the file")
        << QByteArray("h\n\"abc\r\ndef,g\n\"\"x\r") << Records{{"h"}, {"abc\ndef,g\n\"x\n"}};
    QTest::newRow("never closed after a doubled quote") << QByteArray("\"a\"\"") << Records{{"a\""}};

    // Empty lines and the header
    QTest::newRow("empty lines skipped")
        << QByteArray("h\n\nx\n\r\n\r\ry\n\n") << Records{{"h"}, {"x"}, {"y"}};
    QTest::newRow("blank line is one field") << QByteArray("h\n  \n\t\n") << Records{{"h"}, {"  "}, {"\t"}};
    // The empty first line gives a record with no fields, which differs from the single empty
    // field that a pair of quotes gives.
    QTest::newRow("empty first line is the header") << QByteArray("\nx\n") << Records{{}, {"x"}};
    QTest::newRow("empty first line after a BOM") << QByteArray("\xEF\xBB\xBF\r\nx") << Records{{}, {"x"}};
    QTest::newRow("empty file") << QByteArray() << Records{};
}

void TestCsvReader::records()
{
    QFETCH(QByteArray, input);
    QFETCH(Records, expected);
    for (const Feeding& feeding : feedings) {
        const Outcome outcome = read_all(input, options_for(feeding), feeding.max_read);
        QVERIFY2(outcome.error == CsvError::none, feeding.name);
        QVERIFY2(outcome.records == expected, feeding.name);
    }
}

// Each row names the records that must survive, the offset of the first byte of the bad sequence,
// and the words expected in parentheses in the error text.
void TestCsvReader::invalid_utf8_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<Records>("before");
    QTest::addColumn<quint64>("offset");
    QTest::addColumn<QByteArray>("kind");

    QTest::newRow("first byte") << QByteArray("\x80h\nx\n") << Records{} << quint64(0)
                                << QByteArray("unexpected continuation byte");
    // "h\nok\n" fills bytes 0 to 4, so the lead byte is at 5. The offset points there and not at
    // the "(" at 6, where the sequence turns out to be cut short.
    QTest::newRow("ASCII lead cut short") << QByteArray("h\nok\n\xC3(\n") << Records{{"h"}, {"ok"}}
                                          << quint64(5) << QByteArray("truncated sequence");
    QTest::newRow("cut short by the end") << QByteArray("h\nok\n\xE2\x82") << Records{{"h"}, {"ok"}}
                                          << quint64(5) << QByteArray("truncated sequence");
    QTest::newRow("two-byte overlong")
        << QByteArray("h\n\xC1\xBF") << Records{{"h"}} << quint64(2) << QByteArray("overlong form");
    QTest::newRow("three-byte overlong")
        << QByteArray("h\n\xE0\x9F\xBF") << Records{{"h"}} << quint64(2) << QByteArray("overlong form");
    QTest::newRow("four-byte overlong")
        << QByteArray("h\n\xF0\x8F\xBF\xBF") << Records{{"h"}} << quint64(2) << QByteArray("overlong form");
    QTest::newRow("surrogate") << QByteArray("h\n\xED\xA0\x80") << Records{{"h"}} << quint64(2)
                               << QByteArray("surrogate");
    QTest::newRow("above U+10FFFF") << QByteArray("h\n\xF4\x90\x80\x80") << Records{{"h"}} << quint64(2)
                                    << QByteArray("code point above U+10FFFF");
    QTest::newRow("lead above U+10FFFF") << QByteArray("h\n\xF5\x80\x80\x80") << Records{{"h"}} << quint64(2)
                                         << QByteArray("code point above U+10FFFF");
    QTest::newRow("never a UTF-8 byte") << QByteArray("h\n\xFF") << Records{{"h"}} << quint64(2)
                                        << QByteArray("byte that never occurs in UTF-8");
    // The record holding the bad byte is dropped, even its fields before it or on earlier lines.
    QTest::newRow("mid record") << QByteArray("h\nab,c\xFF,d\ne\n") << Records{{"h"}} << quint64(6)
                                << QByteArray("byte that never occurs in UTF-8");
    QTest::newRow("quoted record over lines") << QByteArray("h\n\"a\nb\xFF\"\n") << Records{{"h"}}
                                              << quint64(6) << QByteArray("byte that never occurs in UTF-8");
    // After a CR the reader has to see whether an LF follows. The bad byte found there belongs to
    // the next record, so "x" is still delivered.
    QTest::newRow("right after a CR") << QByteArray("h\nx\r\x80") << Records{{"h"}, {"x"}} << quint64(4)
                                      << QByteArray("unexpected continuation byte");
    // The mark takes bytes 0 to 2, "h" is at 3 and LF at 4, so the bad sequence starts at 5
    // although the mark is not part of any record.
    QTest::newRow("offset counts the BOM") << QByteArray("\xEF\xBB\xBFh\n\xC0\x80") << Records{{"h"}}
                                           << quint64(5) << QByteArray("overlong form");
}

void TestCsvReader::invalid_utf8()
{
    QFETCH(QByteArray, input);
    QFETCH(Records, before);
    QFETCH(quint64, offset);
    QFETCH(QByteArray, kind);
    for (const Feeding& feeding : feedings) {
        const Outcome outcome = read_all(input, options_for(feeding), feeding.max_read);
        QVERIFY2(outcome.records == before, feeding.name);
        QCOMPARE(outcome.error, CsvError::invalid_utf8);
        QCOMPARE(outcome.offset, offset);
        QCOMPARE(outcome.text, "invalid UTF-8 at byte " + QByteArray::number(offset) + " (" + kind + ")");
    }
}

// The failing offset is where the record starts, not where it passes the limit: in the last row
// "h\nab\n" fills bytes 0 to 4, so the record starts at 5.
void TestCsvReader::record_size_limit_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<Records>("before");
    QTest::addColumn<qint64>("failing_record_at"); // -1: no failure

    // The limit is 8 bytes, line end excluded, so a CR LF split between reads counts the same.
    QTest::newRow("at the limit") << QByteArray("h\n12345678\nabc\n") << Records{{"h"}, {"12345678"}, {"abc"}}
                                  << qint64(-1);
    QTest::newRow("at the limit, CR LF")
        << QByteArray("h\n12345678\r\nx") << Records{{"h"}, {"12345678"}, {"x"}} << qint64(-1);
    QTest::newRow("at the limit, end of file")
        << QByteArray("h\n12345678") << Records{{"h"}, {"12345678"}} << qint64(-1);
    QTest::newRow("one byte over") << QByteArray("h\n123456789\r\nabc\n") << Records{{"h"}} << qint64(2);
    // No line end ever comes, so the limit has to act while the record is still being gathered.
    QTest::newRow("far over, no line end")
        << QByteArray("h\n" + QByteArray(100, 'x')) << Records{{"h"}} << qint64(2);
    QTest::newRow("unclosed quote over")
        << QByteArray("h\nab\n\"" + QByteArray(50, '\n')) << Records{{"h"}, {"ab"}} << qint64(5);
}

void TestCsvReader::record_size_limit()
{
    QFETCH(QByteArray, input);
    QFETCH(Records, before);
    QFETCH(qint64, failing_record_at);
    for (const Feeding& feeding : feedings) {
        // The "whole" feeding starts with a buffer much larger than 8 bytes, so the limit must
        // hold even when the record fits the buffer easily.
        const Outcome outcome = read_all(input, options_for(feeding, 8), feeding.max_read);
        QVERIFY2(outcome.records == before, feeding.name);
        if (failing_record_at < 0) {
            QCOMPARE(outcome.error, CsvError::none);
            continue;
        }
        QCOMPARE(outcome.error, CsvError::record_too_long);
        QCOMPARE(outcome.offset, quint64(failing_record_at));
        QCOMPARE(outcome.text,
                 "the record at byte " + QByteArray::number(failing_record_at) + " is longer than 8 bytes");
    }
}

// "b" has no line end when the read fails, so it may be incomplete and must not come out as a
// record. At a normal end of input the same bytes would give a last record.
void TestCsvReader::read_failure_keeps_earlier_records()
{
    class FailingInput final : public CsvInput {
    public:
        // Serves its text once and reports failure with -1 on the next call. The copy is cut to
        // capacity, so it cannot run past the reader's buffer.
        std::ptrdiff_t read(char* buffer, std::size_t capacity) override
        {
            if (served_)
                return -1;
            served_ = true;
            constexpr std::string_view head = "h\na\nb";
            const std::size_t n = std::min(capacity, head.size());
            std::memcpy(buffer, head.data(), n);
            return std::ptrdiff_t(n);
        }
        std::string error() const override { return "device gone"; }

    private:
        bool served_ = false;
    };
    FailingInput input;
    CsvReader reader(input);
    Records records;
    while (reader.next())
        records.append(
            QByteArrayList{QByteArray(reader.fields()[0].data(), qsizetype(reader.fields()[0].size()))});
    // The inner parentheses keep the commas in the braces from being taken as separate macro
    // arguments.
    QCOMPARE(records, (Records{{"h"}, {"a"}}));
    QCOMPARE(reader.error(), CsvError::read_failed);
    QCOMPARE(reader.error_text(), std::string("device gone"));
}

// Runs without a GUI application, as nothing here uses widgets. The moc include below is needed
// because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestCsvReader)
#include "test_csv_reader.moc"
