// Comma-separated text files: the row reader, the number rules shared by the
// CSV import and export, and the import into tracks.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

class DISPLAY;
class ImportTarget;

// Reads a delimited text file row by row. Quoted fields may hold the
// separator, line feeds and doubled quotes; carriage returns are dropped.
class CsvParser {
public:
    CsvParser(const std::string& path, char separator);
    virtual ~CsvParser();
    CsvParser(const CsvParser&) = delete;
    CsvParser& operator=(const CsvParser&) = delete;

    bool IsOpen() const { return file_ != nullptr; }
    // The next row's fields; false at the end of the file.
    bool ReadRow(std::vector<std::string>& fields);
    // Back to the start of the file for another pass.
    void Rewind();
    uint64_t Size() const { return size_; }
    uint64_t BytesRead() const { return bytesRead_; }

private:
    int Get();

    std::string path_;
    char separator_;
    FILE* file_ = nullptr;
    uint64_t size_ = 0;
    uint64_t bytesRead_ = 0;
    bool ended_ = false;
    std::vector<char> buffer_;
    size_t bufferPos_ = 0, bufferLen_ = 0;
};

// The time base of files without a "#dtstart" line: 2100-01-01 00:00:00.
constexpr double kCsvDefaultTimeBase = 4102444800.0;

// Fills the target from a CSV file. False when the file cannot be read or
// when its rows mix relative and absolute times.
bool ImportCsvTo(ImportTarget& target, const std::string& path);

// The bed's loading thread calls this for files ending in "csv".
bool ImportCsv(DISPLAY* bed, const std::string& path);
