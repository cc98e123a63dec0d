// Comma-separated text files: the row reader, the number rules shared by the
// CSV import and export, and the import into tracks.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

class DISPLAY;
class ImportTarget;

// What joins the events of one row in a table's event column: the export
// writes every event of a row's time, the import gives each back.
inline constexpr std::string_view kCsvEventJoin = " | ";

// Reads a delimited text file row by row. Rows end with LF, CR LF or a CR
// alone. Quoted fields may hold the separator, line breaks and doubled
// quotes.
class CsvParser {
public:
    CsvParser(const std::string& path, char separator);
    virtual ~CsvParser();
    CsvParser(const CsvParser&) = delete;
    CsvParser& operator=(const CsvParser&) = delete;

    bool IsOpen() const { return file_ != nullptr; }
    // Bounds every row by its fields and bytes: a row beyond either ends the
    // reading with Error() set, before it takes more memory than the bounds.
    void SetLimits(size_t maxFields, size_t maxRowBytes);
    // The next row's fields; false at the end of the file or at a row over
    // the limits (then Error() says which).
    bool ReadRow(std::vector<std::string>& fields);
    // Why the reading stopped early (empty at the end of the file).
    const std::string& Error() const { return error_; }
    // What was read other than as it stands (a quote never closed: the rest
    // of its line read as plain text), naming the rows: the first few, and
    // how many in all.
    const std::vector<std::string>& Notes() const { return notes_; }
    uint64_t UnclosedQuotes() const { return unclosedQuotes_; }
    // Back to the start of the file for another pass.
    void Rewind();
    // The number of the row read last (1: the first), as refusals name it.
    uint64_t Rows() const { return rows_; }
    char Separator() const { return separator_; }
    uint64_t Size() const { return size_; }
    uint64_t BytesRead() const { return bytesRead_; }
    // An encoding whose characters are not single bytes (UTF-16, marked or
    // not), named as found; empty when the rows can be read. A UTF-8
    // byte-order mark is the encoding's mark, not text: the rows begin
    // after it.
    const std::string& UnreadEncoding() const { return unreadEncoding_; }

private:
    static constexpr size_t kMaxNotes = 10;
    int Get();
    int Peek();  // the next character, left to Get
    void Seek(uint64_t offset);

    std::string path_;
    char separator_;
    FILE* file_ = nullptr;
    uint64_t size_ = 0;
    uint64_t dataStart_ = 0;  // after a UTF-8 byte-order mark
    std::string unreadEncoding_;
    uint64_t bytesRead_ = 0;
    uint64_t rows_ = 0;
    bool ended_ = false;
    size_t maxFields_ = SIZE_MAX;
    size_t maxRowBytes_ = SIZE_MAX;
    std::string error_;
    std::vector<std::string> notes_;
    uint64_t unclosedQuotes_ = 0;
    std::vector<char> buffer_;
    size_t bufferPos_ = 0, bufferLen_ = 0;
};

// The time base of files without a "#dtstart" line: 2100-01-01 00:00:00.
constexpr double kCsvDefaultTimeBase = 4102444800.0;

// Most value columns a file may have: each becomes a track.
constexpr size_t kMaxCsvColumns = 4096;
// Longest row: far beyond any table of 4096 columns of numbers or notes.
constexpr size_t kMaxCsvRowBytes = size_t(16) << 20;

// Fills the target from a CSV file. False, with the reason told through the
// target (and logged) with the file's name, when the file cannot be read, a
// row is over the limits of columns and bytes, a row's time format differs
// from the first data row's, a column's rate is one no recording has, or its
// records are over the load limit; each reason names the row or column.
// `separator` is ',' for CSV and TAB for TSV; quoted fields may hold it.
bool ImportCsvTo(ImportTarget& target, const std::string& path, char separator = ',');

// The bed's loading thread calls this for files ending in "csv" and "tsv"
// (TAB-separated).
bool ImportCsv(DISPLAY* bed, const std::string& path);
