#include "formats/Csv.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <string_view>
#include <utility>

#include "core/Encoding.h"
#include "core/LoadLimits.h"
#include "core/Log.h"
#include "core/StrUtil.h"
#include "core/TrackNames.h"
#include "formats/BedImportTarget.h"
#include "formats/CsvWaves.h"
#include "formats/DateTime.h"
#include "formats/ImportTarget.h"

namespace {
constexpr size_t kReadBufferBytes = 1 << 16;
constexpr int kScanRows = 10001;              // rows the first pass looks at
constexpr double kRelativeLimitSec = 360000;  // below: seconds from the time base
constexpr double kShortStepSec = 0.1;         // at most: a waveform's sample step
constexpr double kSingleColumnStepSec = 0.01;
constexpr int64_t kSingleColumnMaxRows = 8640000;  // one day at 100 Hz
}  // namespace

CsvParser::CsvParser(const std::string& path, char separator) : path_(path), separator_(separator)
{
    file_ = std::fopen(path.c_str(), "rb");
    if (!file_)
        return;
    if (fseeko(file_, 0, SEEK_END) == 0) {
        off_t size = ftello(file_);
        size_ = size > 0 ? uint64_t(size) : 0;
    }
    fseeko(file_, 0, SEEK_SET);
    unsigned char head[3] = {};
    const size_t got = std::fread(head, 1, sizeof head, file_);
    if (got == 3 && head[0] == 0xEF && head[1] == 0xBB && head[2] == 0xBF)
        dataStart_ = 3;
    else if (got >= 2 && ((head[0] == 0xFF && head[1] == 0xFE) || (head[0] == 0xFE && head[1] == 0xFF)))
        unreadEncoding_ = "UTF-16 (its byte-order mark)";
    else if (got >= 2 && (head[0] == 0) != (head[1] == 0))
        unreadEncoding_ = "UTF-16 (a zero byte beside each character)";
    buffer_.resize(kReadBufferBytes);
    Seek(dataStart_);
}

CsvParser::~CsvParser()
{
    if (file_)
        std::fclose(file_);
}

void CsvParser::SetLimits(size_t maxFields, size_t maxRowBytes)
{
    maxFields_ = maxFields;
    maxRowBytes_ = maxRowBytes;
}

void CsvParser::Rewind()
{
    if (!file_)
        return;
    Seek(dataStart_);
    rows_ = 0;
    error_.clear();
    notes_.clear();
    unclosedQuotes_ = 0;
}

int CsvParser::Get()
{
    if (bufferPos_ == bufferLen_) {
        bufferLen_ = std::fread(buffer_.data(), 1, buffer_.size(), file_);
        bufferPos_ = 0;
        if (bufferLen_ == 0) {
            ++bytesRead_;  // the end-of-file read counts
            return EOF;
        }
    }
    ++bytesRead_;
    return static_cast<unsigned char>(buffer_[bufferPos_++]);
}

int CsvParser::Peek()
{
    if (bufferPos_ == bufferLen_) {
        bufferLen_ = std::fread(buffer_.data(), 1, buffer_.size(), file_);
        bufferPos_ = 0;
        if (bufferLen_ == 0)
            return EOF;
    }
    return static_cast<unsigned char>(buffer_[bufferPos_]);
}

void CsvParser::Seek(uint64_t offset)
{
    fseeko(file_, off_t(offset), SEEK_SET);
    bufferPos_ = bufferLen_ = 0;
    bytesRead_ = offset;
    ended_ = false;
}

bool CsvParser::ReadRow(std::vector<std::string>& fields)
{
    fields.clear();
    if (!file_ || ended_)
        return false;
    std::string field;
    bool quoted = false;
    bool lastWasQuote = false;  // a closing quote just seen inside this field
    ++rows_;
    const uint64_t rowStart = bytesRead_;
    // The quote that opened the field being read: where its text begins, the
    // field's text before it, and whether a line feed has been read inside.
    uint64_t quoteAt = 0;
    size_t quoteField = 0;
    std::string beforeQuote;
    bool quoteSpansLines = false;
    // A quote that is never closed (the file ends inside it), or whose
    // closing quote, lines later, is followed by text, did not open a quoted
    // field: the lines after it would be swallowed into one field. The rest
    // of its line is read again as plain text (its quotes dropped, its
    // separators splitting fields), and the next line is a row again.
    bool plainToLineEnd = false;
    auto unclosedQuote = [&]() {
        Seek(quoteAt);
        fields.resize(quoteField);
        field = beforeQuote;
        quoted = lastWasQuote = false;
        plainToLineEnd = true;
        if (notes_.size() < kMaxNotes)
            notes_.push_back("row " + std::to_string(rows_) + ", column " + std::to_string(quoteField + 1) +
                             ": a quote is not closed; the rest of the line was read as plain text");
        ++unclosedQuotes_;
    };
    for (;;) {
        if (bytesRead_ - rowStart > maxRowBytes_) {
            if (quoted && quoteSpansLines) {
                unclosedQuote();
                continue;
            }
            error_ = "row " + std::to_string(rows_) + " is longer than " + ByteSizeText(maxRowBytes_);
            ended_ = true;
            fields.clear();
            return false;
        }
        int c = Get();
        if (c == EOF && quoted) {
            unclosedQuote();
            continue;
        }
        if (c == EOF) {
            ended_ = true;
            if (!field.empty())
                fields.push_back(std::move(field));
            return !fields.empty();
        }
        if (lastWasQuote && quoteSpansLines && c != '"' && c != separator_ && c != '\n' && c != '\r') {
            unclosedQuote();
            continue;
        }
        if (plainToLineEnd && c == '"')
            continue;
        if (c == '\r' && !quoted) {
            // A line end of any kind: CR LF, a CR alone (older spreadsheets),
            // or CR CR LF; a CR is kept inside a quoted field.
            const int next = Peek();
            if (next == '\n' || next == '\r')
                continue;
            fields.push_back(std::move(field));
            return true;
        }
        if (c == '"') {
            // Two quotes in a row inside a quoted field stand for one.
            if (!quoted && lastWasQuote) {
                field += '"';
                quoted = true;
                lastWasQuote = false;
                continue;
            }
            if (quoted) {
                lastWasQuote = true;
            } else {
                quoteAt = bytesRead_;
                quoteField = fields.size();
                beforeQuote = field;
                quoteSpansLines = false;
            }
            quoted = !quoted;
            continue;
        }
        lastWasQuote = false;
        if (!quoted && c == separator_) {
            if (fields.size() + 1 >= maxFields_) {
                error_ = "row " + std::to_string(rows_) + " has more than " + std::to_string(maxFields_) + " fields";
                ended_ = true;
                fields.clear();
                return false;
            }
            fields.push_back(std::move(field));
            field.clear();
            continue;
        }
        if (!quoted && c == '\n') {
            fields.push_back(std::move(field));
            return true;
        }
        if (c == '\n' || c == '\r')
            quoteSpansLines = true;
        field += char(c);
    }
}

namespace {

struct ColumnStats {
    bool isText = false;  // decided once every row is counted
    bool seen = false;    // a value (a number or a word) in the rows
    // Cells that are numbers, and words (text that is neither a number nor
    // a mark of no value), over every row: a column is numeric when it
    // holds no word, its marks then no value; a word makes it text.
    int64_t numbers = 0;
    int64_t words = 0;
    int64_t marks = 0;  // marks of no value
    double lastTime = 0;
    int longGaps = 0;
    int shortSteps = 0;
    // The first short steps and zero steps (rows whose written times are
    // equal), for the rate; a bounded sample whatever the file's width.
    std::vector<double> steps;
    // Text cells that are numbers written with a comma ("1,5"), the first
    // of them, and whether the column holds other text too.
    int64_t commaNumbers = 0;
    int64_t commaRow = 0;
    std::string commaCell;
    bool otherText = false;
};

constexpr size_t kRateSteps = 256;

// A waveform column's rate (its track's) from the typical step between its
// first values, not their mean: steps over empty cells (a slower track in a
// faster table) or a missed row would otherwise pull an exported 100 Hz
// track to 99 Hz; zero steps are kept, so that times written to the
// millisecond still give a rate like 300 or 1024 Hz. Where the rate changes
// further on, the blocks take each stretch's own (CsvWaveColumn).
float WaveRate(const ColumnStats& c)
{
    return float(RatesOfSteps(c.steps).whole);
}

// A column's track name: the track part of "device/track", trimmed. The
// device is what stands before the first "/" outside brackets
// (DeviceSeparatorOf): the track's name is all after it, so a name that
// holds "/" itself comes back whole, one ending in "/" included (the export
// writes such a name after its device, or after an empty one: "/A/B",
// "/A/"), and a unit in brackets ("MV (L/min)") is no device. A header of
// one name and a "/" ("HR/") keeps the name.
std::string TrackNameOf(const std::string& header, size_t column)
{
    std::string name = header;
    if (const size_t slash = DeviceSeparatorOf(name); slash != std::string::npos)
        name = slash + 1 == name.size() ? name.substr(0, slash) : name.substr(slash + 1);
    if (name.empty() && SplitString(header, '/').empty())
        return "TRK_" + std::to_string(column + 1);
    return Latin1OrUtf8(Trim(name, " \t"));
}

// The device of "device/track": what stands before the first "/" outside
// brackets (a name ending in "/" read without it, as TrackNameOf reads it),
// trimmed; empty when the name has none.
std::string DeviceNameOf(const std::string& header)
{
    std::string name = header;
    if (name.ends_with('/'))
        name.pop_back();
    const size_t slash = DeviceSeparatorOf(name);
    return slash == std::string::npos ? std::string() : Latin1OrUtf8(Trim(name.substr(0, slash), " \t"));
}

// What a cell of a value column holds. A mark of no value ("-", "NA", a
// lone "." or "+") is no number: never read as 0. A word makes its column
// text. A number beyond what a track's value holds (+/-3.4e38) is no value.
enum class Cell { Empty, Number, Beyond, Mark, Word };

// The marks that tables write for a value not taken: dashes, a dot or a
// sign alone, and the missing-value words of R, pandas, databases and
// spreadsheets, in any case; a NaN with its sign, as C's printf writes it
// ("-nan"); a spreadsheet's error values, which stand where a formula gave
// no number (a failed look-up "#N/A", a division by zero "#DIV/0!"); and
// the words tables are written with for a reading not taken ("?", "n.a.",
// "missing", as pandas' na_rep writes them). Compared in place, without a
// copy: every cell that is no number passes here.
bool IsNoValueMark(const std::string& cell)
{
    static constexpr std::string_view kMarks[] = {
        "-",    "--",      "---",     ".",     "+",      "na",    "n/a",    "nan", "null", "-nan",    "+nan",
        "#n/a", "#div/0!", "#value!", "#ref!", "#name?", "#num!", "#null!", "?",   "n.a.", "missing",
    };
    constexpr size_t kLongest = 7;
    if (cell.size() > kLongest)
        return false;
    auto sameWord = [&](std::string_view mark) {
        if (mark.size() != cell.size())
            return false;
        for (size_t i = 0; i < mark.size(); ++i) {
            char c = cell[i];
            if (c >= 'A' && c <= 'Z')
                c = char(c - 'A' + 'a');
            if (c != mark[i])
                return false;
        }
        return true;
    };
    return std::any_of(std::begin(kMarks), std::end(kMarks), sameWord);
}

// An infinity as C, numpy, pandas and R write it ("inf", "-Inf",
// "Infinity"): a number beyond any track's value, not a word.
bool IsInfinity(const std::string& cell)
{
    std::string_view v(cell);
    if (!v.empty() && (v[0] == '-' || v[0] == '+'))
        v.remove_prefix(1);
    if (v.size() != 3 && v.size() != 8)
        return false;
    const std::string lower = ToLower(std::string(v));
    return lower == "inf" || lower == "infinity";
}

// A text that is a decimal number as a whole, read: it has digits
// (IsNumber alone passes a sign or a point by itself, and "--1", which no
// conversion reads whole). Past double's range a large number reads as an
// infinity, a tiny one as 0.
bool ReadNumber(const std::string& text, double& v)
{
    if (text.empty() || !IsNumber(text))
        return false;
    const char* first = text.data();
    const char* last = first + text.size();
    if (*first == '+')
        ++first;
    const auto [end, error] = std::from_chars(first, last, v);
    if (end != last)
        return false;
    if (error == std::errc::result_out_of_range)
        v = StrToDouble(text);
    return error == std::errc() || error == std::errc::result_out_of_range;
}

Cell ReadCell(const std::string& cell, float& value)
{
    if (cell.empty())
        return Cell::Empty;
    if (double v = 0; ReadNumber(cell, v)) {
        if (!(std::fabs(v) <= double(std::numeric_limits<float>::max())))
            return Cell::Beyond;
        value = float(v);
        return Cell::Number;
    }
    if (IsInfinity(cell))
        return Cell::Beyond;
    return IsNoValueMark(cell) ? Cell::Mark : Cell::Word;
}

bool IsNumberCell(const std::string& cell)
{
    float v = 0;
    return ReadCell(cell, v) == Cell::Number;
}

// A cell that gives a column a value: a number, or a word (text columns).
bool HoldsValue(const std::string& cell)
{
    float v = 0;
    const Cell k = ReadCell(cell, v);
    return k == Cell::Number || k == Cell::Word;
}

int Percent(const CsvParser& p)
{
    return p.Size() ? int(p.BytesRead() * 100 / p.Size()) : 0;
}

// A time standing alone in a field (a row's time, the "#dtstart" time): the
// one place every date and time form of a table passes. What follows the
// time (AM or PM, a zone such as "Z", "+01:00" or "CET", a fraction of a
// minute) is not read by the date reader, and ignoring it would put the row
// hours or a fraction of a second off as a success: the time is refused and
// `unread` names that text. Blanks after the time are no text. 0 when the
// text is no time.
double ReadTableTime(const std::string& text, double bias, std::string& unread)
{
    unread.clear();
    const DateTimeRead read = ReadDateTimeBias(text, bias, 0);
    if (read.used == 0)
        return 0;
    if (std::string rest = Trim(text.substr(read.used), " \t"); !rest.empty()) {
        unread = std::move(rest);
        return 0;
    }
    return read.time;
}

// What the first pass learns of a file: its time base, the kind of its
// times, its header's names and what its columns hold.
struct CsvLayout {
    double timeBase = kCsvDefaultTimeBase;
    std::string timeKind;  // "rel" or "abs", fixed by the first data row
    // Numbers of seconds: from the time base (the first data row's number
    // lies below kRelativeLimitSec) or since 1970, for every row alike, so
    // a relative time column stays relative however long it runs.
    bool fromTimeBase = false;
    bool haveHeader = false;
    // The header is the last "#" line before the first row (HeaderOf), or
    // the file has none: the first row is data.
    bool firstRowIsData = false;
    bool noHeader = false;
    bool haveData = false;     // a data row among the rows looked at
    std::string headerText;    // the header's fields, joined, to look for a separator in
    std::string fallbackName;  // a single column's name: the header's first field
    size_t headerFields = 0;   // the header's fields, untitled ones included
    std::vector<std::string> names;
    std::vector<ColumnStats> stats;
    bool singleColumn = false;  // no value columns: the first column is a 100 Hz wave
    // The typical step between rows: the grid the times are written to.
    double rowStep = 0;
    // Relative times from the default base: such files show 2100-01-01 as
    // UTC. Set on the bed once the reading is chosen.
    bool zeroBias = false;
    // How the rows are read (ApplyReading), chosen from the whole file.
    // A column of row names that the header's shape states, beside a column
    // of times, is no time: it is dropped from the rows, and from the header
    // too where the header gives it an empty title (`headerKeepsFirst`
    // clear); where the header leaves it out (every row holding one field
    // more) and no other column holds times, the row names are the times,
    // and the header names the columns after them (`headerShift`). A comma
    // after a time of whole seconds that stands before its fraction
    // ("14:07:09,250", Python's logging) joins the two fields.
    bool dropRowNumbers = false;
    bool headerKeepsFirst = false;
    bool headerShift = false;
    bool commaFraction = false;
    // Both readings remain after every fact of the file: read with the
    // comma separating fields, and said.
    bool twoWays = false;
    // What was read of the row names, for the message.
    std::string rowNamesNote;
    // A first row of numbers counting the columns (LabelRowFacts) that the
    // rows after it state as the header: read as the header. What was
    // decided of such a row, for the message.
    bool labelsHeader = false;
    std::string labelsNote;
    // Data rows without a time, skipped by the first pass.
    int64_t rowsWithoutTime = 0;

    // The file's column (1: the first) of a row's field as read, and of
    // value column j, as messages name them.
    size_t FieldColumn(size_t field) const { return field + 1 + size_t(dropRowNumbers) + size_t(commaFraction); }
    size_t FileColumn(size_t j) const { return FieldColumn(singleColumn ? 0 : j + 1); }
};

// A row as the chosen reading reads it (see CsvLayout). The header has no
// fraction to join.
void ApplyReading(std::vector<std::string>& row, const CsvLayout& layout, bool header)
{
    if (header && layout.headerShift)
        row.insert(row.begin(), std::string());
    if (layout.dropRowNumbers && !row.empty() && !(header && layout.headerKeepsFirst))
        row.erase(row.begin());
    if (layout.commaFraction && !header && row.size() >= 2) {
        if (!row[1].empty())
            row[0] += "," + row[1];
        row.erase(row.begin() + 1);
    }
}

// A time cell that holds nothing but blanks: the row is no row of the table
// (a footnote under it, a row left without its time).
bool WithoutTime(const std::vector<std::string>& row)
{
    return row.empty() || row[0].find_first_not_of(" \t") == std::string::npos;
}

// The times of the rows by the file's time kind. The earliest and latest
// times placed are kept for both passes: a row that would make the file
// span more than any recording spans refuses the file (Refusal()).
class CsvRowTimes {
public:
    CsvRowTimes(const CsvLayout& layout, ImportTarget& target) : layout_(layout), target_(target) {}

    // The row's time; false when it cannot be placed (not a time, text after
    // the time that is not read: Unread(), or too far).
    bool Place(const std::string& text, int64_t rowNumber, double& t)
    {
        unread_.clear();
        if (layout_.timeKind == "rel") {
            // A time that is no number is no time (a word, a lone "-"),
            // never 0 seconds.
            double v = 0;
            if (!ReadNumber(text, v))
                return false;
            t = layout_.fromTimeBase ? v + layout_.timeBase : v;
        } else {
            t = ReadTableTime(text, target_.Bias(), unread_);
            if (t == 0)
                return false;
        }
        if (!std::isfinite(t))
            return false;
        if (!haveFirst_) {
            haveFirst_ = true;
            lo_ = hi_ = t;
        }
        const double lo = std::min(lo_, t), hi = std::max(hi_, t);
        if (!IsImportableSpan(hi - lo)) {
            if (refusal_.empty())
                refusal_ = "the time \"" + text + "\" of row " + std::to_string(rowNumber) +
                           " lies so far from the other rows that the file would span more than 100 years";
            return false;
        }
        lo_ = lo;
        hi_ = hi;
        return true;
    }
    // Why the file is refused: a row too far from the others; empty otherwise.
    const std::string& Refusal() const { return refusal_; }
    // What follows the time of the row last refused, when its time was read.
    const std::string& Unread() const { return unread_; }

private:
    const CsvLayout& layout_;
    ImportTarget& target_;
    double lo_ = 0, hi_ = 0;
    bool haveFirst_ = false;
    std::string refusal_;
    std::string unread_;
};

// Fields of a row up to its last that is not empty, but no fewer than
// `least`: separators at the end of a row hold no value.
size_t FieldsHeld(const std::vector<std::string>& row, size_t least)
{
    size_t n = row.size();
    while (n > least && row[n - 1].empty())
        --n;
    return n;
}

// A row as the table reads it: the parser's row with its fields of blanks
// after the first made empty. A blank or a TAB after a row's last
// separator holds no value, as an empty field holds none; the time field is
// kept as written. Every row of both passes is read here.
bool ReadTableRow(CsvParser& parser, std::vector<std::string>& row)
{
    if (!parser.ReadRow(row))
        return false;
    for (size_t j = 1; j < row.size(); ++j)
        if (row[j].find_first_not_of(" \t") == std::string::npos)
            row[j].clear();
    return true;
}

// A row that holds nothing: an empty line, a line of blanks, or of
// separators alone. It is no header and no data row, has no time kind and
// loses no value: both passes step over it, and a blank line before the
// header, between the rows or at the end of the file reads as no line.
bool HoldsNothing(const std::vector<std::string>& row)
{
    return std::all_of(row.begin(), row.end(),
                       [](const std::string& f) { return f.find_first_not_of(" \t") == std::string::npos; });
}

// A row of a comma-separated file that reads two ways: its time states
// whole seconds (no fraction, nothing after it), the field after the time
// is digits, and it holds one field more than the header names. The comma
// separates its fields, and the field past the header's columns is not
// read; or the comma stands before the time's fraction ("13:00:00,250", as
// Python's logging writes it unquoted), and every value stands one column
// to the left. The file does not tell which: such rows are read with the
// comma separating fields and said with both readings. A file separated by
// another character keeps a comma fraction inside its time field, and a
// row whose fields the header's columns hold reads one way only.
//
// A header ending in a separator ("Time,A,B,") may end in an untitled
// column or in a separator written after every field. A row that fills that
// column and ends in a separator as well ("13:00:00,250,1,2,") reads two
// ways too: its last value in the untitled column, its line ending in a
// separator the header's does not have; or, every line ending in one, the
// comma before the time's fraction. A row that fills the column and ends
// there ("13:00:00,72,98,note") ends as the header does: one way.
bool ReadsTwoWays(const std::vector<std::string>& row, const CsvLayout& layout, char separator)
{
    const size_t headerFields = layout.headerFields;
    if (separator != ',' || headerFields < 2)
        return false;
    const size_t held = FieldsHeld(row, 1);
    const bool pastHeader = held == headerFields + 1;
    const bool pastUntitledLast = layout.names.back().empty() && held == headerFields && row.size() > headerFields;
    if (!pastHeader && !pastUntitledLast)
        return false;
    const std::string& digits = row[1];
    if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return false;
    const DateTimeRead read = ReadDateTimeBias(row[0], 0, kCsvDefaultTimeBase);
    return read.used == row[0].size() && read.seconds && !read.fraction;
}

// The header: the first row that is no "#" line names the value columns.
void TakeHeader(const std::vector<std::string>& row, CsvLayout& layout)
{
    layout.haveHeader = true;
    // An untitled column is a column: its track is "TRK_n", and its values
    // are no fields past the header's.
    layout.headerFields = row.size();
    for (const std::string& field : row)
        layout.headerText += field;
    layout.fallbackName = row[0];
    layout.names.assign(row.begin() + 1, row.end());
    for (std::string& n : layout.names)
        n = Trim(n, " \t");
    layout.stats.assign(layout.names.size(), {});
}

// The time format: the first data row whose time is a number or a date
// fixes it as relative (seconds) or absolute (dates); a row of the other
// kind refuses the file, naming it. A time that is neither (a word, a lone
// "-", a form the date reader does not take) fixes nothing: its row is
// skipped by the second pass, and said.
std::string CheckTimeFormat(const std::string& time, int64_t rowNumber, CsvLayout& layout)
{
    double seconds = 0;
    std::string kind;
    if (ReadNumber(time, seconds))
        kind = "rel";
    else if (ReadDateTimeBias(time, 0, kCsvDefaultTimeBase).used > 0)
        kind = "abs";
    else
        return {};
    if (layout.timeKind.empty()) {
        layout.timeKind = kind;
        layout.fromTimeBase = kind == "rel" && seconds < kRelativeLimitSec;
    }
    if (kind != layout.timeKind)
        return "The time formats of the rows are not identical: row " + std::to_string(rowNumber) + " holds " +
               (kind == "rel" ? "a number of seconds" : "a date") + " where the rows before it hold " +
               (kind == "rel" ? "dates" : "numbers of seconds");
    if (kind == "rel" && seconds < kRelativeLimitSec && layout.timeBase == kCsvDefaultTimeBase)
        layout.zeroBias = true;
    return {};
}

std::string SeparatorName(char c)
{
    return c == '\t' ? std::string("TAB") : "\"" + std::string(1, c) + "\"";
}

// A file whose columns another character separates (a spreadsheet's ";"
// beside decimal commas, a TAB, a "|") reads as rows of one field: the
// header holds that character, and so does the first data row's time (or
// its one value), or the header is one field while that row splits at its
// decimal commas. Refused, naming the character found: the file is not
// read as one column of numbers.
std::string CheckSeparator(const std::vector<std::string>& row, const CsvLayout& layout, char separator)
{
    const std::string others = separator == ',' ? ";\t|" : ",;|";
    for (char c : others) {
        if (layout.headerText.find(c) == std::string::npos)
            continue;
        if (row[0].find(c) != std::string::npos || (layout.names.empty() && row.size() > 1))
            return "its columns are separated by " + SeparatorName(c) + ", which this reader does not read: it reads " +
                   "columns separated by " + SeparatorName(separator) + " with \".\" as the decimal point";
    }
    return {};
}

// A cell as a message quotes it: its first 40 bytes (whole characters).
std::string QuotedCell(const std::string& cell)
{
    constexpr size_t kShownBytes = 40;
    if (cell.size() <= kShownBytes)
        return "\"" + Latin1OrUtf8(cell) + "\"";
    size_t cut = kShownBytes;
    while (cut > 0 && (static_cast<unsigned char>(cell[cut]) & 0xC0) == 0x80)
        --cut;
    return "\"" + Latin1OrUtf8(cell.substr(0, cut)) + "...\"";
}

// A row's fields joined by the file's separator, as the row stands.
std::string JoinedRow(const std::vector<std::string>& row, const CsvParser& parser)
{
    std::string text;
    for (size_t j = 0; j < row.size(); ++j)
        text += (j ? std::string(1, parser.Separator()) : std::string()) + row[j];
    return text;
}

// What a time text that is no time looks like, for the refusal: the forms
// spreadsheets write that the date reader does not take.
std::string TimeFormOf(const std::string& text)
{
    const std::string t = ToLower(Trim(text, " \t"));
    auto digit = [&](size_t i) { return i < t.size() && t[i] >= '0' && t[i] <= '9'; };
    if (t.ends_with("am") || t.ends_with("pm"))
        return "a time of day with AM or PM";
    if (digit(0) && digit(1) && digit(2) && digit(3) && t.size() > 10 && t[10] == 't')
        return "a date and time joined by \"T\"";
    // Digits from `at` on: how many.
    auto digits = [&](size_t at) {
        size_t n = 0;
        while (digit(at + n))
            ++n;
        return n;
    };
    auto dateMark = [&](size_t i) { return i < t.size() && (t[i] == '.' || t[i] == '/' || t[i] == '-'); };
    // Day and month of one or two digits each, then the year of four.
    const size_t first = digits(0);
    if (first >= 1 && first <= 2 && dateMark(first)) {
        const size_t second = digits(first + 1);
        const size_t yearAt = first + 1 + second + 1;
        if (second >= 1 && second <= 2 && dateMark(yearAt - 1) && digits(yearAt) == 4)
            return "a date with the year last";
    }
    if (first >= 1 && first < t.size() && t[first] == ',' && digit(first + 1))
        return "a number with a decimal comma";
    return {};
}

// Why a row's time text was not read, for the messages: the text after the
// time that was not read, and the form the text looks like.
std::string TimeProblemOf(const std::string& text, const std::string& unread)
{
    const std::string form = TimeFormOf(text);
    if (unread.empty())
        return form.empty() ? form : " (" + form + ")";
    return " (the time is followed by " + QuotedCell(unread) + (form.empty() ? "" : ": " + form) + ")";
}

// A cell that is a number written with a decimal comma ("1,5", "-0,25"):
// one comma between digits, a number once it is a point.
bool IsCommaNumber(const std::string& cell)
{
    const size_t comma = cell.find(',');
    if (comma == std::string::npos || comma == 0 || cell.find(',', comma + 1) != std::string::npos)
        return false;
    auto digit = [](char c) { return c >= '0' && c <= '9'; };
    if (comma + 1 >= cell.size() || !digit(cell[comma - 1]) || !digit(cell[comma + 1]))
        return false;
    std::string point = cell;
    point[comma] = '.';
    return IsNumber(point);
}

// What a data row shows of each column, over every row: which cells are
// numbers and which words.
void CountCells(const std::vector<std::string>& row, int64_t rowNumber, CsvLayout& layout)
{
    for (size_t j = 1; j < row.size() && j <= layout.stats.size(); ++j) {
        float v = 0;
        const Cell kind = ReadCell(row[j], v);
        ColumnStats& c = layout.stats[j - 1];
        if (kind == Cell::Number) {
            ++c.numbers;
            c.seen = true;
        } else if (kind == Cell::Mark) {
            ++c.marks;
        } else if (kind == Cell::Word) {
            ++c.words;
            c.seen = true;
            if (!IsCommaNumber(row[j])) {
                c.otherText = true;
            } else if (c.commaNumbers++ == 0) {
                c.commaRow = rowNumber;
                c.commaCell = row[j];
            }
        }
    }
}

// The steps between each column's values, from the first rows: a cell of
// no value is no step.
void ScanRow(const std::vector<std::string>& row, double t, CsvLayout& layout)
{
    for (size_t j = 1; j < row.size() && j <= layout.stats.size(); ++j) {
        if (!HoldsValue(row[j]))
            continue;
        ColumnStats& c = layout.stats[j - 1];
        if (c.lastTime != 0) {
            double d = t - c.lastTime;
            if (d > kShortStepSec) {
                ++c.longGaps;
            } else if (d > 0) {
                ++c.shortSteps;
            }
            if (d >= 0 && d <= kShortStepSec && c.steps.size() < kRateSteps)
                c.steps.push_back(d);
        }
        c.lastTime = t;
    }
}

bool AllDigits(const std::string& text)
{
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A header title that names its column the time: "time" or "timestamp" in
// any case, with a unit after it ("Time (s)", "time_s").
bool TitlesATime(const std::string& title)
{
    const std::string t = ToLower(Trim(title, " \t"));
    if (t.rfind("time", 0) != 0)
        return false;
    const std::string rest = t.substr(4);
    return rest.empty() || rest == "stamp" || rest[0] == ' ' || rest[0] == '_' || rest[0] == '(' || rest[0] == '[';
}

// The header's own shape states a column of row names: a first field left
// empty (pandas' index, R's write.csv), or every row holding exactly one
// field more than the header (R's write.table, whose header has no title
// over its row names). Whatever the names are (numbers that count, restart
// after a concatenation, or words), the time is then the column after
// them when the rest of the file reads it as times: dates or clock times in
// most rows, or seconds that never go back, under any title. Row names are
// the time only when no other column can be; then, where the header leaves
// them untitled, it names the columns after them. A first column of seconds
// since 1970 (its first number at least 360000) is a time, not row names.
// Where every row holds one field more than a header whose first title
// names a time over a column that holds none, the first column is that time
// and the rows' last fields are past the header: read and said as such.
struct RowNameFacts {
    enum class Reading { Fields, Drop, Shift };
    bool untitled = false;    // the header's first field is empty
    bool oneMore = false;     // every data row so far holds one field more than the header
    int64_t oneMoreHeld = 0;  // rows whose field past the header holds a value
    bool titledTime = false;  // the header's first title names a time
    size_t headerFields = 0;
    int64_t rows = 0;
    bool firstIs1970 = false;  // the first row's first field: seconds since 1970
    int64_t firstTimes = 0;    // rows whose first field is a number or a date
    int64_t firstDated = 0;    // rows whose first field is a date or clock time
    int64_t nextDated = 0, nextNumbers = 0;
    bool nextWords = false, nextFalls = false;
    double nextFirst = 0, nextLast = 0;
    bool numbered = true;  // every row name is digits
    // A first field of a number with a fraction or a sign ("0.01"): a
    // measured time, not a name that counts rows, which is digits only.
    bool firstMeasured = false;
    // The first row's first field is the digit 0: R numbers its rows from
    // 1, so a column of counts that starts at 0 is not R's row names.
    bool firstZero = false;
    std::string seen;  // the first two row names, for the message

    void Start(const std::vector<std::string>& header, bool weigh)
    {
        headerFields = header.size();
        untitled = weigh && header.size() >= 3 && Trim(header[0], " \t").empty();
        oneMore = weigh && !untitled;
        titledTime = TitlesATime(header[0]);
    }

    void Add(const std::vector<std::string>& row, double bias)
    {
        // A separator after a row's last field adds an empty one: neutral.
        if (oneMore && row.size() != headerFields + 1)
            oneMore = false;
        if (!untitled && !oneMore)
            return;
        oneMoreHeld += !row.back().empty();
        double v = 0;
        std::string unread;
        const bool firstNumber = ReadNumber(row[0], v);
        if (rows++ == 0) {
            firstIs1970 = firstNumber && v >= kRelativeLimitSec;
            firstZero = firstNumber && v == 0 && AllDigits(row[0]);
        }
        if (firstNumber) {
            ++firstTimes;
        } else if (ReadTableTime(row[0], bias, unread) != 0) {
            ++firstTimes;
            ++firstDated;
        }
        numbered = numbered && AllDigits(row[0]);
        firstMeasured = firstMeasured || (firstNumber && !AllDigits(row[0]));
        if (rows <= 2)
            seen += (seen.empty() ? "" : ", ") + QuotedCell(row[0]);
        if (row.size() < 2)
            return;
        // A cell left empty or marked as no value is neutral.
        const std::string& next = row[1];
        if (next.empty() || IsNoValueMark(next))
            return;
        if (ReadNumber(next, v) && std::isfinite(v)) {
            if (nextNumbers++ == 0)
                nextFirst = v;
            else if (v < nextLast)
                nextFalls = true;
            nextLast = v;
        } else if (ReadTableTime(next, bias, unread) != 0) {
            ++nextDated;
        } else if (next.find_first_not_of(" \t") != std::string::npos) {
            nextWords = true;
        }
    }

    // The column after the row names holds the times: dates in most rows (a
    // column of notes that now and then hold a clock time does not), or
    // seconds that rise and never go back.
    bool NextIsTime() const
    {
        if (nextDated > 0)
            return nextDated > rows - nextDated;
        return nextNumbers >= 2 && !nextWords && !nextFalls && nextLast > nextFirst;
    }

    Reading Choose() const
    {
        if (rows == 0 || (!untitled && (!oneMore || oneMoreHeld == 0)))
            return Reading::Fields;
        // A header whose first title names a time, over a first column of
        // dates or clock times, titles that column: a next column of
        // numbers is its first values, not the times.
        if (!untitled && titledTime && firstDated > rows - firstDated && nextDated == 0)
            return Reading::Fields;
        // A first column of measured seconds is the time, not row names; an
        // untitled first column of dates beside a column without any (a
        // pandas frame indexed by its times) is the time too.
        if (firstMeasured || (untitled && firstDated > rows - firstDated && nextDated == 0))
            return Reading::Fields;
        // One field more than the header in every row over a first column
        // counting from 0: seconds with a field past the header, not R's
        // row numbers (pandas, which counts from 0, leaves the title empty).
        if (oneMore && firstZero)
            return Reading::Fields;
        if (!firstIs1970 && NextIsTime() && headerFields >= 2)
            return Reading::Drop;
        if (oneMore && !titledTime && firstTimes > rows - firstTimes)
            return Reading::Shift;
        return Reading::Fields;
    }

    std::string Note(Reading r, const std::string& timeTitle) const
    {
        const std::string what = numbered ? "row numbers (" : "row names (";
        const std::string shape = untitled ? "the untitled first column holds "
                                           : "every row holds one field more than the header's " +
                                                 std::to_string(headerFields) + ": the first column holds ";
        if (r == Reading::Drop)
            return shape + what + seen + ", ...), not times: it was not read, and the times were read from column 2 " +
                   QuotedCell(timeTitle);
        return shape + what + seen + ", ...): they were read as the times, no other column holding times, and the " +
               "header's names as those of the columns after it";
    }
};

// A comma-separated row whose time states whole seconds and whose next
// field is digits reads two ways: the comma separates fields, or stands
// before the time's fraction ("14:07:09,250", Python's logging unquoted).
// The file's facts, over every data row, choose (Choose). Facts that rule a
// reading out come first: times that do not rise by one reading where they
// rise in every row by the other (a log of four rows a second repeats each
// whole second four times), then a field past the header in every row by
// the fields' reading and in none by the fraction's. A cell left empty is
// neutral to both: a row whose field past the header is empty neither shows
// nor denies one. Only where no fact decides, the reading that gives the
// header's titled columns more numbers; where that ties too, both remain.
// Digits of varying widths are no fraction written by a logger, which
// writes it to a fixed width ("%03d"), unless the times decide.
struct FractionFacts {
    bool possible = false;
    bool widthsVary = false;
    int64_t rows = 0;
    int64_t numbersByFields = 0, numbersByFraction = 0;
    int64_t stillByFields = 0, stillByFraction = 0;  // times not above the row before's
    int64_t pastByFields = 0;                        // rows with a value past the header
    int64_t withinByFields = 0;                      // rows with no field past the header
    int64_t pastByFraction = 0;
    double lastByFields = 0, lastByFraction = 0;
    size_t width = 0;  // of the digits after the time

    void Add(const std::vector<std::string>& row, const CsvLayout& layout)
    {
        if (!possible)
            return;
        if (row.size() < 2) {
            possible = false;
            return;
        }
        const DateTimeRead read = ReadDateTimeBias(row[0], 0, kCsvDefaultTimeBase);
        if (read.used != row[0].size() || !read.seconds || read.fraction || read.time == 0 ||
            (!row[1].empty() && !AllDigits(row[1]))) {
            possible = false;
            return;
        }
        if (!row[1].empty()) {
            if (width != 0 && row[1].size() != width)
                widthsVary = true;
            width = row[1].size();
        }
        const double byFields = read.time;
        const double byFraction = byFields + (row[1].empty() ? 0.0 : StrToDouble("0." + row[1].substr(0, 9)));
        if (rows++ > 0) {
            stillByFields += byFields <= lastByFields;
            stillByFraction += byFraction <= lastByFraction;
        }
        lastByFields = byFields;
        lastByFraction = byFraction;
        for (size_t j = 0; j < layout.names.size(); ++j) {
            if (layout.names[j].empty())
                continue;
            numbersByFields += j + 1 < row.size() && IsNumberCell(row[j + 1]);
            numbersByFraction += j + 2 < row.size() && IsNumberCell(row[j + 2]);
        }
        const size_t fields = layout.headerFields;
        if (row.size() <= fields)
            ++withinByFields;
        else if (FieldsHeld(row, fields) > fields)
            ++pastByFields;
        pastByFraction += FieldsHeld(row, fields + 1) > fields + 1;
    }

    enum class Reading { Fields, Fraction, Both };
    // The reading the facts rule in, or Both when none rules one out.
    Reading ByFacts() const
    {
        if (stillByFields > 0 && stillByFraction == 0)
            return Reading::Fraction;
        if (stillByFraction > 0 && stillByFields == 0)
            return Reading::Fields;
        if (!widthsVary && pastByFields > 0 && withinByFields == 0 && pastByFraction == 0)
            return Reading::Fraction;
        return Reading::Both;
    }
    Reading Choose() const
    {
        if (!possible || rows == 0)
            return Reading::Fields;
        if (const Reading facts = ByFacts(); facts != Reading::Both)
            return facts;
        if (widthsVary)
            return Reading::Fields;
        if (numbersByFields != numbersByFraction)
            return numbersByFields > numbersByFraction ? Reading::Fields : Reading::Fraction;
        return Reading::Both;
    }
};

// pandas writes a frame's default column labels as a first row "0,1,2"
// (to_csv(index=False)): numbers only, so data by the row alone. Where the
// row counts its columns, 0,1,2,... or 1,2,3,..., written as whole numbers,
// the rows after it decide. Facts that it is no data row: the times after it
// repeat or go back at its time while they rise after that; they are dates
// or clock times; or every later value of every column is written with a
// fraction or an exponent, where the row's own are whole (a writer that
// writes 0.5 so writes 0 as "0.0"). Facts that it is data: its time stands
// on the step of the two times after it (a counter column, numpy's arange),
// or a later row counts across its columns too. Only the first kind alone
// makes it the header. A column whose every later value is written with a
// fraction, where the row's is whole, is a doubt: data with it is said. No
// fact, or facts of both kinds, keep it as data and say so:
// a header read as data costs one row named by its column, a data row read
// as a header loses a sample. A blank cell is neutral.
// The unit of the last digit a number is written with: 0.001 for "0.004",
// 1 for "12", 1e-7 for "3.5e-06".
double WrittenUnit(const std::string& text)
{
    const size_t e = text.find_first_of("eE");
    const std::string_view mantissa = std::string_view(text).substr(0, e);
    const size_t point = mantissa.find('.');
    const int decimals = point == std::string_view::npos ? 0 : int(mantissa.size() - point - 1);
    int exponent = 0;
    if (e != std::string::npos)
        std::from_chars(text.data() + e + 1 + (text[e + 1] == '+'), text.data() + text.size(), exponent);
    return std::pow(10.0, double(exponent - decimals));
}

struct LabelRowFacts {
    enum class Reading { NotLabels, Data, Header, Doubt };
    bool candidate = false;
    std::vector<std::string> labels;
    double first = 0;   // the row's time
    int64_t later = 0;  // rows after it looked at
    int64_t timeNumbers = 0, timeTexts = 0;
    double t2 = 0, last = 0;
    bool backwards = false;  // a time after it that does not rise
    // The steps between the times after it, and the unit of the last digit
    // the times are written with: a time written "0.00333" stands for
    // 1/300 s only to that digit.
    double minStep = 0, maxStep = 0, unit = 0;
    bool countsAgain = false;
    std::vector<int64_t> pointed, whole;  // per column: later numbers with a fraction or exponent, without

    void Start(const std::vector<std::string>& row)
    {
        candidate = false;
        if (row.size() < 2)
            return;
        int base = -1;
        for (size_t j = 0; j < row.size(); ++j) {
            const std::string& f = row[j];
            if (f.empty() || f.size() > 6 || f.find_first_not_of("0123456789") != std::string::npos)
                return;
            const long v = std::stol(f);
            if (j == 0 && v > 1)
                return;
            if (j == 0)
                base = int(v);
            if (v != long(j) + base)
                return;
        }
        candidate = true;
        labels = row;
        first = double(base);
        pointed.assign(row.size(), 0);
        whole.assign(row.size(), 0);
    }
    void Add(const std::vector<std::string>& row, double bias)
    {
        ++later;
        double v = 0;
        if (ReadNumber(row[0], v)) {
            ++timeNumbers;
            if (timeNumbers == 1)
                t2 = v;
            else if (v <= last)
                backwards = true;
            else {
                minStep = timeNumbers == 2 ? v - last : std::min(minStep, v - last);
                maxStep = std::max(maxStep, v - last);
            }
            unit = std::max(unit, WrittenUnit(row[0]));
            last = v;
        } else if (std::string unread; ReadTableTime(row[0], bias, unread) != 0) {
            ++timeTexts;
        }
        bool counts = row.size() == labels.size();
        double v0 = 0;
        for (size_t j = 0; j < row.size() && j < labels.size(); ++j) {
            const std::string& f = row[j];
            if (f.empty() || !ReadNumber(f, v)) {
                counts = false;
                continue;
            }
            if (j == 0)
                v0 = v;
            counts = counts && v - v0 == double(j);
            ++(f.find_first_of(".eE") != std::string::npos ? pointed : whole)[j];
        }
        countsAgain = countsAgain || counts;
    }
    // Why the row is no data row, or empty.
    std::string HeaderFact() const
    {
        if (timeNumbers >= 2 && timeTexts == 0 && t2 <= first && !backwards)
            return "their times do not rise from its time " + labels[0] + " but rise after";
        if (timeTexts > 0 && timeNumbers == 0)
            return "their first column holds dates or times of day";
        bool fractions = later >= 2;
        for (size_t j = 0; j < labels.size() && fractions; ++j)
            fractions = pointed[j] > 0 && whole[j] == 0;
        if (fractions)
            return "every value of theirs is written with a fraction, its own as whole numbers";
        return {};
    }
    // A column written with a fraction in every later row, the row's own
    // value whole.
    bool SomeFractions() const
    {
        for (size_t j = 0; j < labels.size(); ++j)
            if (pointed[j] > 0 && whole[j] == 0)
                return true;
        return false;
    }
    bool DataFact() const
    {
        // Its time rises to the times after it by a step as theirs are,
        // to the digits they are written with (a counter, a rate's times,
        // a logger's jittered or a beat's times), where they all rise.
        const double tol = 2 * unit + 1e-9 * std::max(1.0, std::fabs(t2));
        const bool onStep =
            timeNumbers >= 2 && !backwards && t2 > first && t2 - first >= minStep - tol && t2 - first <= maxStep + tol;
        return onStep || countsAgain;
    }
    Reading Choose() const
    {
        if (!candidate)
            return Reading::NotLabels;
        const bool header = !HeaderFact().empty();
        const bool data = DataFact();
        if (header && !data)
            return Reading::Header;
        return data && !header && !SomeFractions() ? Reading::Data : Reading::Doubt;
    }
    std::string Labels() const
    {
        std::string joined;
        for (size_t j = 0; j < labels.size() && j < 4; ++j)
            joined += (j ? "," : "") + labels[j];
        return joined + (labels.size() > 4 ? ",..." : "");
    }
    std::string Note(Reading reading) const
    {
        if (reading == Reading::Header)
            return "its first row \"" + Labels() +
                   "\" counts the columns, as pandas writes a frame's default column labels, and the rows after it "
                   "state it is no data: " +
                   HeaderFact() + "; it was read as the header";
        if (reading == Reading::Doubt)
            return "its first row \"" + Labels() +
                   "\" counts the columns, as pandas writes a frame's default column labels, but the rows after it "
                   "do not tell a header from data: it was kept as data";
        return {};
    }
};

// The header is the row the file states as one. Where a "#" line stands
// right before the first row, with as many fields, holding names where
// that row holds numbers (numpy's savetxt writes its header so, "# time,ECG"),
// the "#" line is the header and the first row is data. Where the first row
// holds numbers only, its time a number, the file has no header (Octave's
// csvwrite, MATLAB's writematrix): it is data, and `header` is left empty.
// Otherwise the first row is the header. True when the first row is data.
bool HeaderOf(const std::vector<std::string>& first, const std::vector<std::string>& comment,
              std::vector<std::string>& header)
{
    double v = 0;
    auto numbersOnly = [&]() {
        if (!ReadNumber(first[0], v))
            return false;
        for (const std::string& f : first)
            if (!f.empty() && !ReadNumber(f, v))
                return false;
        return true;
    };
    if (!numbersOnly()) {
        header = first;
        return false;
    }
    if (comment.size() == first.size()) {
        std::vector<std::string> names = comment;
        names[0] = Trim(names[0].substr(1), " \t");
        bool holdsNames = true;
        for (size_t j = 0; j < first.size() && holdsNames; ++j)
            holdsNames = first[j].empty() || (!Trim(names[j], " \t").empty() && !ReadNumber(names[j], v));
        if (holdsNames) {
            header = std::move(names);
            return true;
        }
    }
    header.clear();
    return true;
}

// The first pass, over every row: the header, which cells of each column
// are numbers, rows without a time; from the first kScanRows rows the
// "#dtstart" time base, the time format and the steps between values.
// With `weigh`, the facts that choose how the rows are read (an untitled
// column of row numbers, a comma before a time's fraction) are gathered
// and the reading set in the layout: the pass is then made again with it.
// The refusal, or empty.
std::string ScanLayout(CsvParser& parser, ImportTarget& target, CsvLayout& layout, CsvRowTimes& times,
                       LabelRowFacts& labelRow, bool weigh)
{
    std::vector<std::string> row;
    int lastPercent = -1;
    int64_t scanned = 0;
    // The steps between the rows placed, for the grid their times stand on.
    std::vector<double> rowSteps;
    double lastPlaced = 0;
    bool havePlaced = false;
    bool sawComment = false;
    std::vector<std::string> lastComment;  // the last "#" line before the header
    RowNameFacts rowNames;
    FractionFacts fraction;
    bool atFirstRow = false;  // the row read is the first under the header, or the first row itself
    while (ReadTableRow(parser, row)) {
        const bool looked = ++scanned <= kScanRows;
        // Past the rows looked at, a first row that the rows after it state
        // as the header ends the pass: the file is read again with it.
        if (!looked && weigh && layout.noHeader && labelRow.Choose() == LabelRowFacts::Reading::Header)
            return {};
        if (HoldsNothing(row))
            continue;
        if (row[0].starts_with("#")) {
            sawComment = true;
            if (!looked)
                continue;
            // The start line holds its time alone (empty fields after it
            // aside): a time holding the separator unquoted is refused, not
            // left for the default base.
            size_t fields = row.size();
            while (fields > 2 && row[fields - 1].empty())
                --fields;
            if (row[0] == "#dtstart" && fields > 2)
                return "its \"#dtstart\" line holds " + std::to_string(fields - 1) +
                       " fields where it holds one, the start time (a time that holds " +
                       SeparatorName(parser.Separator()) + " is written in quotes)";
            if (fields == 2 && row[0].substr(1) == "dtstart") {
                // Every relative time is counted from it: one not read
                // whole refuses the file.
                std::string unread;
                const double t = ReadTableTime(row[1], target.Bias(), unread);
                if (t == 0)
                    return "the start time " + QuotedCell(row[1]) + " of its \"#dtstart\" line" +
                           (unread.empty() ? " is no date and time" : " is followed by " + QuotedCell(unread)) +
                           ", which this reader does not read; it reads a date and time written "
                           "2024-03-05 14:07:09.250";
                layout.timeBase = t;
            } else if (!layout.haveHeader) {
                lastComment = row;
            }
            continue;
        }
        if (!layout.haveHeader) {
            std::vector<std::string> header;
            if (layout.labelsHeader)
                header = row;
            else
                layout.firstRowIsData = HeaderOf(row, lastComment, header);
            layout.noHeader = layout.firstRowIsData && header.empty();
            if (layout.noHeader && weigh)
                labelRow.Start(row);
            if (layout.noHeader)
                header.assign(row.size(), std::string());
            atFirstRow = true;
            ApplyReading(header, layout, true);
            TakeHeader(header, layout);
            // A file without a header states no row names.
            rowNames.Start(header, weigh && !layout.noHeader);
            fraction.possible = weigh && parser.Separator() == ',' && layout.headerFields >= 2;
            if (!layout.firstRowIsData)
                continue;
        }
        ApplyReading(row, layout, false);
        // A row without a time (a footnote, a time cell left empty) is no
        // row of the table: no value of it is placed at any time.
        if (WithoutTime(row)) {
            ++layout.rowsWithoutTime;
            continue;
        }
        if (layout.noHeader && labelRow.candidate && looked && !std::exchange(atFirstRow, false))
            labelRow.Add(row, target.Bias());
        if (!layout.haveData) {
            layout.haveData = true;
            if (std::string refusal = CheckSeparator(row, layout, parser.Separator()); !refusal.empty())
                return refusal;
        }
        const int64_t rowNumber = int64_t(parser.Rows());
        rowNames.Add(row, target.Bias());
        if (layout.names.empty()) {
            // A single column: its field is a value, placed by its row.
            if (double v = 0;
                looked && ReadNumber(row[0], v) && v < kRelativeLimitSec && layout.timeBase == kCsvDefaultTimeBase)
                layout.zeroBias = true;
        } else {
            // A row whose time cannot be read is skipped by the reading: its
            // cells (a footnote's words) say nothing of their columns.
            bool placed = true;
            if (looked) {
                if (std::string refusal = CheckTimeFormat(row[0], rowNumber, layout); !refusal.empty())
                    return refusal;
                double t = 0;
                placed = times.Place(row[0], rowNumber, t);
                if (placed) {
                    ScanRow(row, t, layout);
                    if (havePlaced && t > lastPlaced)
                        rowSteps.push_back(t - lastPlaced);
                    havePlaced = true;
                    lastPlaced = t;
                } else if (!times.Refusal().empty()) {
                    return times.Refusal();
                }
            }
            if (placed)
                CountCells(row, rowNumber, layout);
            fraction.Add(row, layout);
        }
        if (int p = Percent(parser); p != lastPercent) {
            lastPercent = p;
            target.SetStatus("Parsing tracks", p);
        }
    }
    if (!rowSteps.empty()) {
        auto middle = rowSteps.begin() + std::ptrdiff_t(rowSteps.size() / 2);
        std::nth_element(rowSteps.begin(), middle, rowSteps.end());
        layout.rowStep = *middle;
    }
    if (!parser.Error().empty())
        return parser.Error();
    // A file without a data row opens as nothing: refused, saying so.
    if (!layout.haveHeader)
        return parser.Size() == 0 ? "the file is empty"
               : sawComment       ? "the file holds no rows but \"#\" lines"
                                  : "the file holds only empty lines";
    if (!layout.haveData)
        return layout.rowsWithoutTime > 0 ? "no row under the header holds a time in its first column"
                                          : "the file holds a header but no data rows";
    // No row's time was read: the second pass names the first.
    if (layout.timeKind.empty())
        layout.timeKind = "abs";
    // A column without a number in any row is no numeric column: its marks
    // ("---" in an exported text track) are its texts, kept.
    for (ColumnStats& c : layout.stats) {
        c.isText = c.words > 0 || (c.numbers == 0 && c.marks > 0);
        c.seen = c.seen || c.isText;
    }
    layout.singleColumn = layout.stats.empty();
    if (layout.singleColumn) {
        layout.names = {layout.haveHeader ? layout.fallbackName : std::string()};
        ColumnStats single;
        single.seen = true;
        single.shortSteps = 1;
        single.steps = {kSingleColumnStepSec};
        layout.stats.assign(1, single);
        layout.rowStep = kSingleColumnStepSec;
    }
    // The next column is the time column when most of its rows hold a
    // time: a column of texts that now and then hold a clock time is not.
    // A log's fraction after a comma first: its whole seconds are no row
    // names. Then the row names the header's shape states.
    const auto reading = fraction.Choose();
    const auto names = reading == FractionFacts::Reading::Fraction ? RowNameFacts::Reading::Fields : rowNames.Choose();
    if (reading == FractionFacts::Reading::Fraction) {
        layout.commaFraction = true;
    } else if (names == RowNameFacts::Reading::Drop) {
        layout.dropRowNumbers = true;
        layout.headerKeepsFirst = !rowNames.untitled;
        layout.rowNamesNote = rowNames.Note(names, rowNames.untitled ? layout.names[0] : layout.fallbackName);
    } else if (names == RowNameFacts::Reading::Shift) {
        layout.headerShift = true;
        layout.rowNamesNote = rowNames.Note(names, {});
    } else {
        layout.twoWays = reading == FractionFacts::Reading::Both;
    }
    return {};
}

// A wave's rate comes from the step between its rows: one beyond what any
// importer takes refuses the file, naming the column, before any track is
// made.
std::string CheckRates(const CsvLayout& layout)
{
    for (size_t j = 0; j < layout.names.size(); ++j) {
        const ColumnStats& c = layout.stats[j];
        if (!c.isText && c.shortSteps > c.longGaps && !IsImportableRate(WaveRate(c)))
            return "column " + std::to_string(layout.FileColumn(j)) + " \"" + layout.names[j] +
                   "\": " + RateRefusal(WaveRate(c)) + " (from the step between its rows)";
    }
    return {};
}

// Where each column's values go.
struct CsvColumns {
    static constexpr int kLater = -1, kEvents = -2;
    std::vector<int> tracks;  // a track, kLater or kEvents
    std::vector<int> kinds;
    std::vector<float> rates;
    std::vector<ImportTrackSpec> laterSpecs;
};

// The export's own last column holds the bed's events: they go back to the
// events, not to a track of their own. A column without a value in the rows
// looked at gets its track only with its first value (numeric, or text when
// that value is no number): an empty column makes none.
CsvColumns MakeTracks(ImportTarget& target, const CsvLayout& layout)
{
    CsvColumns out;
    const auto& names = layout.names;
    out.laterSpecs.resize(names.size());
    // A column's device is read where another column has its track under
    // another device; elsewhere the device is not used.
    std::vector<std::pair<std::string, std::string>> split;
    for (size_t j = 0; j < names.size(); ++j)
        split.push_back({DeviceNameOf(names[j]), TrackNameOf(names[j], j)});
    const std::vector<bool> shared = TracksOfSharedNames(split);
    auto deviceOf = [&](size_t j) { return shared[j] ? split[j].first : std::string(); };
    for (size_t j = 0; j < names.size(); ++j) {
        if (!layout.singleColumn && names[j] == "Event" && j + 1 == names.size()) {
            out.tracks.push_back(CsvColumns::kEvents);
            out.kinds.push_back(5);
            out.rates.push_back(0);
            continue;
        }
        if (!layout.singleColumn && !layout.stats[j].seen) {
            out.tracks.push_back(CsvColumns::kLater);
            out.kinds.push_back(0);
            out.rates.push_back(0);
            out.laterSpecs[j].name = TrackNameOf(names[j], j);
            out.laterSpecs[j].device = deviceOf(j);
            continue;
        }
        ImportTrackSpec spec;
        spec.name = TrackNameOf(names[j], j);
        spec.device = deviceOf(j);
        const ColumnStats& c = layout.stats[j];
        if (c.isText) {
            spec.kind = 5;
        } else if (c.shortSteps > c.longGaps) {
            spec.kind = 1;
            spec.rate = WaveRate(c);
        } else {
            spec.kind = 2;
        }
        out.tracks.push_back(target.AddTrack(spec));
        out.kinds.push_back(spec.kind);
        out.rates.push_back(spec.rate);
    }
    return out;
}

// The rows that read two ways (ReadsTwoWays): how many, the first of their
// numbers, and the first row, whose two readings the message shows.
struct TwoWayRows {
    static constexpr size_t kNamedRows = 10;
    static constexpr size_t kShownColumns = 4;
    int64_t count = 0;
    std::vector<uint64_t> rows;
    std::vector<std::string> first;

    void Note(const std::vector<std::string>& row, uint64_t rowNumber, size_t headerFields)
    {
        if (count++ == 0) {
            first = row;
            first.resize(std::max(first.size(), headerFields + 1));
        }
        if (rows.size() < kNamedRows)
            rows.push_back(rowNumber);
    }

    // The header's columns with the values a reading gives them, `values`
    // holding one per column.
    static std::string Columns(const CsvLayout& layout, const std::vector<std::string>& values)
    {
        std::string text;
        for (size_t j = 0; j < layout.names.size(); ++j) {
            if (j == kShownColumns) {
                text += ", ...";
                break;
            }
            const std::string& name = layout.names[j];
            text += ", " + (name.empty() ? "column " + std::to_string(j + 2) : QuotedCell(name)) + " " +
                    QuotedCell(j < values.size() ? values[j] : std::string());
        }
        return text;
    }

    std::string Text(const CsvLayout& layout) const
    {
        std::string numbers;
        for (uint64_t r : rows)
            numbers += (numbers.empty() ? "" : ", ") + std::to_string(r);
        if (uint64_t(count) > rows.size())
            numbers += " and " + std::to_string(uint64_t(count) - rows.size()) + " more";
        const size_t columns = layout.headerFields;
        const std::vector<std::string> byFields(first.begin() + 1, first.begin() + std::ptrdiff_t(columns));
        const std::vector<std::string> byFraction(first.begin() + 2, first.begin() + std::ptrdiff_t(columns) + 1);
        return std::to_string(count) + (count == 1 ? " row" : " rows") + " (" + (count == 1 ? "row " : "rows ") +
               numbers + ") can be read two ways: a time of whole seconds, then digits, and one field more than " +
               "the header's " + std::to_string(columns) + ". They were read with the comma separating fields: row " +
               std::to_string(rows[0]) + " as time " + QuotedCell(first[0]) + Columns(layout, byFields) +
               (first[columns].empty() ? std::string()
                                       : ", and " + QuotedCell(first[columns]) + " in column " +
                                             std::to_string(columns + 1) + " not read") +
               ". With the comma before the time's fraction it reads as time " + QuotedCell(first[0] + "," + first[1]) +
               Columns(layout, byFraction) +
               ". A time with a comma before its fraction is written in quotes, or in a TAB-separated file named .tsv";
    }
};

// Cells of numeric and wave columns that gave no value: no number in them
// (a mark such as "-" or "NA", or a word), or a number beyond what a track
// holds. Counted per column, with the first of each, for the message.
class CellsWithoutValue {
public:
    explicit CellsWithoutValue(size_t columns) : columns_(columns) {}

    void Note(size_t j, Cell kind, const std::string& cell, uint64_t rowNumber)
    {
        Count& c = kind == Cell::Beyond ? columns_[j].beyond : columns_[j].noNumber;
        if (c.count++ == 0) {
            c.first = cell;
            c.row = rowNumber;
        }
    }

    // The lines of the message, empty when every cell gave its value.
    std::string Text(const CsvLayout& layout) const
    {
        std::string text;
        const auto said = [&](bool beyond, const char* heading) {
            std::string lines;
            size_t listed = 0, unlisted = 0;
            for (size_t j = 0; j < columns_.size(); ++j) {
                const Count& c = beyond ? columns_[j].beyond : columns_[j].noNumber;
                if (c.count == 0)
                    continue;
                if (listed++ == kListedColumns) {
                    ++unlisted;
                    continue;
                }
                lines += "\ncolumn " + std::to_string(layout.FileColumn(j)) + " " + QuotedCell(layout.names[j]) + ": " +
                         std::to_string(c.count) + (c.count == 1 ? " cell" : " cells") + " (" + QuotedCell(c.first) +
                         " in row " + std::to_string(c.row) + (c.count == 1 ? ")" : " the first)");
            }
            if (unlisted)
                lines += "\nand " + std::to_string(unlisted) + " more columns";
            if (!lines.empty())
                text += (text.empty() ? "" : "\n") + std::string(heading) + lines;
        };
        said(false, "cells that hold no number were read as no value, not as 0:");
        said(true, "cells beyond what a track's value holds (+/-3.4e38) were read as no value:");
        return text;
    }

private:
    static constexpr size_t kListedColumns = 20;
    struct Count {
        int64_t count = 0;
        std::string first;
        uint64_t row = 0;
    };
    struct Column {
        Count noNumber, beyond;
    };
    std::vector<Column> columns_;
};

// The second pass: every row's values into their tracks, counted against
// the load limit. The refusal, or empty.
std::string ReadRecords(CsvParser& parser, ImportTarget& target, const std::string& path, const CsvLayout& layout,
                        CsvColumns& columns, CsvRowTimes& times)
{
    parser.Rewind();
    bool haveHeader = false;
    LoadBudget budget;
    // Each wave column's samples go to blocks of their stretch's rate.
    std::vector<std::unique_ptr<CsvWaveColumn>> waves(layout.names.size());
    for (size_t j = 0; j < waves.size(); ++j) {
        if (columns.kinds[j] != 1)
            continue;
        const int track = columns.tracks[j];
        waves[j] = std::make_unique<CsvWaveColumn>(layout.rowStep, columns.rates[j], [&, track](CsvWaveBlock&& b) {
            budget.Take(WaveRecordBytes(b.samples.size()));
            target.AddWaveAtRate(track, b.start, std::move(b.samples), b.rate);
        });
    }

    std::vector<std::string> row;
    int64_t rowNumber = 0;
    int64_t skipped = 0, placed = 0;
    std::string firstSkipped;  // "row N holds \"TEXT\"", for the message
    int64_t extraRows = 0;     // rows with values past the header's columns
    std::string firstExtra;
    TwoWayRows twoWays;
    int64_t withoutTime = 0;  // rows without a time, skipped
    std::string firstWithoutTime;
    CellsWithoutValue noValue(layout.names.size());
    int lastPercent = -1;
    while (ReadTableRow(parser, row)) {
        ++rowNumber;
        if (target.StopRequested())
            break;
        if (budget.Over())
            return budget.Refusal();
        if (layout.singleColumn && rowNumber > kSingleColumnMaxRows) {
            const std::string text = path + ": a single column is read for its first " +
                                     std::to_string(kSingleColumnMaxRows) +
                                     " rows (one day at 100 Hz); the rest was left out";
            AddLog(text);
            target.Message(text);
            break;
        }
        if (HoldsNothing(row) || row[0].starts_with("#"))
            continue;
        if (!haveHeader) {
            haveHeader = true;
            if (!layout.firstRowIsData)
                continue;
        }
        ApplyReading(row, layout, false);
        if (WithoutTime(row)) {
            if (withoutTime++ == 0)
                firstWithoutTime = "row " + std::to_string(parser.Rows()) + ": " + QuotedCell(JoinedRow(row, parser));
            continue;
        }
        // Fields past the header's columns are not read: said, with the
        // first such row, as they may be the pieces of a split cell; a row
        // that reads two ways is said with both readings.
        const size_t columnsRead = layout.singleColumn ? 1 : layout.names.size() + 1;
        if (layout.twoWays && ReadsTwoWays(row, layout, parser.Separator()))
            twoWays.Note(row, parser.Rows(), layout.headerFields);
        else if (FieldsHeld(row, columnsRead) > columnsRead && extraRows++ == 0)
            firstExtra = "row " + std::to_string(parser.Rows()) + " holds " + QuotedCell(row[columnsRead]) +
                         " in column " + std::to_string(layout.FieldColumn(columnsRead));
        double t = 0;
        if (layout.singleColumn) {
            t = layout.timeBase + double(rowNumber) * kSingleColumnStepSec;
        } else if (!times.Place(row[0], int64_t(parser.Rows()), t)) {
            if (!times.Refusal().empty())
                return times.Refusal();
            if (skipped++ == 0)
                firstSkipped = "row " + std::to_string(parser.Rows()) + " holds " + QuotedCell(row[0]) +
                               TimeProblemOf(row[0], times.Unread());
            continue;
        }
        ++placed;
        size_t count = layout.singleColumn ? 1 : std::min(layout.names.size(), row.size() - 1);
        for (size_t j = 0; j < count; ++j) {
            const std::string& cell = layout.singleColumn ? row[0] : row[j + 1];
            if (cell.empty())
                continue;
            int& track = columns.tracks[j];
            int& kind = columns.kinds[j];
            // A numeric or wave column takes numbers; any other cell of it
            // is no value, said.
            float value = 0;
            const Cell got = track == CsvColumns::kEvents || kind == 5 ? Cell::Word : ReadCell(cell, value);
            if (got != Cell::Number && got != Cell::Word) {
                noValue.Note(j, got, cell, parser.Rows());
                continue;
            }
            if (track == CsvColumns::kLater) {
                columns.laterSpecs[j].kind = kind = got == Cell::Number ? 2 : 5;
                track = target.AddTrack(columns.laterSpecs[j]);
            }
            if (track != CsvColumns::kEvents && kind != 5 && got == Cell::Word) {
                noValue.Note(j, got, cell, parser.Rows());
                continue;
            }
            if (track == CsvColumns::kEvents) {
                // Events of one row are joined by kCsvEventJoin.
                size_t from = 0;
                while (from <= cell.size()) {
                    size_t at = cell.find(kCsvEventJoin, from);
                    if (at == std::string::npos)
                        at = cell.size();
                    const std::string text = Latin1OrUtf8(cell.substr(from, at - from));
                    if (!text.empty()) {
                        budget.Take(TextRecordBytes(text.size()));
                        target.AddEvent(t, text);
                    }
                    from = at + kCsvEventJoin.size();
                }
            } else if (kind == 5) {
                budget.Take(TextRecordBytes(cell.size()));
                target.AddStr(track, t, Latin1OrUtf8(cell));
            } else if (kind == 2) {
                budget.Take(NumRecordBytes());
                target.AddNum(track, t, value);
            } else {
                waves[j]->Add(t, value);
            }
        }
        if (int p = Percent(parser); p != lastPercent) {
            lastPercent = p;
            target.SetStatus("Reading data", p);
        }
    }
    if (!parser.Error().empty())
        return parser.Error();
    for (auto& wave : waves)
        if (wave)
            wave->Finish();
    if (budget.Over())
        return budget.Refusal();
    // Rows whose time is of a form the date reader does not take: none
    // placed refuses the file, some are said.
    if (skipped && !placed && !target.StopRequested())
        return "no row's time could be read: " + firstSkipped +
               ", which this reader does not read; it reads seconds, or a date and time written "
               "2024-03-05 14:07:09";
    if (skipped) {
        const std::string text =
            path + ": " + std::to_string(skipped) +
            (skipped == 1 ? " row whose time could not be read was" : " rows whose time could not be read were") +
            " skipped (" + firstSkipped + ")";
        AddLog(text);
        target.Message(text);
    }
    // What the rows held that is no value, in one message: the row numbers
    // dropped, rows without a time, cells without a number.
    std::string notes;
    notes += layout.rowNamesNote;
    if (layout.noHeader) {
        std::string named;
        for (size_t j = 0; j < layout.names.size() && j < 3; ++j)
            named += (j ? ", " : "") + TrackNameOf(layout.names[j], j);
        notes += std::string(notes.empty() ? "" : "\n") +
                 "the file has no header: its first row holds numbers only and was read as data, and the tracks "
                 "are named by their column (" +
                 named + (layout.names.size() > 3 ? ", ...)" : ")");
    }
    if (!layout.labelsNote.empty())
        notes += std::string(notes.empty() ? "" : "\n") + layout.labelsNote;
    if (withoutTime)
        notes += std::string(notes.empty() ? "" : "\n") + std::to_string(withoutTime) +
                 (withoutTime == 1 ? " row without a time was" : " rows without a time were") + " skipped (" +
                 firstWithoutTime + ")";
    if (const std::string cells = noValue.Text(layout); !cells.empty())
        notes += (notes.empty() ? "" : "\n") + cells;
    if (!notes.empty()) {
        const std::string text = path + ": " + notes;
        AddLog(text);
        target.Message(text);
    }
    if (twoWays.count) {
        const std::string text = path + ": " + twoWays.Text(layout);
        AddLog(text);
        target.Message(text);
    }
    if (extraRows) {
        const std::string text =
            path + ": " + std::to_string(extraRows) + (extraRows == 1 ? " row holds" : " rows hold") +
            " more fields than the header's " + std::to_string(layout.headerFields) + "; " +
            (extraRows == 1 ? "its" : "their") + " fields after column " +
            std::to_string(layout.FieldColumn(layout.singleColumn ? 0 : layout.names.size())) + " were not read (" +
            firstExtra + "; a time or number holding " + SeparatorName(parser.Separator()) + " is written in quotes)";
        AddLog(text);
        target.Message(text);
    }
    // Numbers written with a decimal comma are text to this reader: a
    // column of them becomes a text track, and the user is told which.
    std::string commaColumns;
    for (size_t j = 0; j < layout.stats.size() && !layout.singleColumn; ++j) {
        const ColumnStats& c = layout.stats[j];
        if (c.commaNumbers > 0 && !c.otherText && columns.tracks[j] != CsvColumns::kEvents)
            commaColumns += "\ncolumn " + std::to_string(layout.FileColumn(j)) + " \"" + layout.names[j] + "\" (" +
                            QuotedCell(c.commaCell) + " in row " + std::to_string(c.commaRow) + ")";
    }
    if (!commaColumns.empty()) {
        const std::string text = path +
                                 ": numbers written with a decimal comma were read as text, as this reader "
                                 "reads \".\" as the decimal point:" +
                                 commaColumns;
        AddLog(text);
        target.Message(text);
    }
    if (parser.UnclosedQuotes() > 0) {
        std::string text = path + ": " + std::to_string(parser.UnclosedQuotes()) +
                           (parser.UnclosedQuotes() == 1 ? " quote is" : " quotes are") +
                           " not closed; the rest of its line was read as plain text";
        for (const std::string& note : parser.Notes())
            text += "\n" + note;
        if (parser.UnclosedQuotes() > parser.Notes().size())
            text += "\n...";
        AddLog(text);
        target.Message(text);
    }
    return {};
}

}  // namespace

// The steps: the layout (header, time format, columns) from the first rows,
// the rates, the tracks, then the records. Each step's refusal names what it
// refused: the row over the parser's limits, the row whose time format
// differs, the column whose rate no recording has, or the load limit.
bool ImportCsvTo(ImportTarget& target, const std::string& path, char separator)
{
    CsvParser parser(path, separator);
    if (!parser.IsOpen()) {
        ReportImportFailure(target, path, std::strerror(errno));
        return false;
    }
    if (!parser.UnreadEncoding().empty()) {
        ReportImportFailure(target, path,
                            "the file is written in " + parser.UnreadEncoding() +
                                ", which this reader does not read: it reads UTF-8 or single-byte text");
        return false;
    }
    // The time column and the value columns.
    parser.SetLimits(kMaxCsvColumns + 1, kMaxCsvRowBytes);
    CsvLayout layout;
    auto times = std::make_unique<CsvRowTimes>(layout, target);
    LabelRowFacts labelRow;
    std::string refusal = ScanLayout(parser, target, layout, *times, labelRow, true);
    // A first row counting the columns that the rows after it state as the
    // header: the file is read again with it as the header (a refusal of
    // the rows read under it as data included). Labels of numbers title
    // every column, the first too, and leave no field past them: they state
    // no row names, and a log's time has no labels of numbers over it.
    if (const auto labels = labelRow.Choose(); labels == LabelRowFacts::Reading::Header) {
        layout = CsvLayout();
        layout.labelsHeader = true;
        layout.labelsNote = labelRow.Note(labels);
        parser.Rewind();
        times = std::make_unique<CsvRowTimes>(layout, target);
        refusal = ScanLayout(parser, target, layout, *times, labelRow, false);
    } else {
        layout.labelsNote = labelRow.Note(labels);
    }
    if (refusal.empty() && (layout.dropRowNumbers || layout.headerShift || layout.commaFraction)) {
        // The file's facts chose another reading than its fields as they
        // stand: its layout is found again by that reading.
        CsvLayout chosen;
        chosen.dropRowNumbers = layout.dropRowNumbers;
        chosen.headerKeepsFirst = layout.headerKeepsFirst;
        chosen.headerShift = layout.headerShift;
        chosen.commaFraction = layout.commaFraction;
        chosen.rowNamesNote = layout.rowNamesNote;
        chosen.labelsHeader = layout.labelsHeader;
        chosen.labelsNote = layout.labelsNote;
        layout = std::move(chosen);
        parser.Rewind();
        times = std::make_unique<CsvRowTimes>(layout, target);
        refusal = ScanLayout(parser, target, layout, *times, labelRow, false);
    }
    if (refusal.empty() && layout.zeroBias)
        target.SetBias(0);  // such files show 2100-01-01 as UTC
    if (refusal.empty())
        refusal = CheckRates(layout);
    if (refusal.empty()) {
        CsvColumns columns = MakeTracks(target, layout);
        refusal = ReadRecords(parser, target, path, layout, columns, *times);
    }
    if (!refusal.empty()) {
        ReportImportFailure(target, path, refusal);
        return false;
    }
    target.ShowTracks();
    target.SetStatus("Reading data", 100);
    return true;
}
