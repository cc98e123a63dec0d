#include "drivers/monitors/Sentec.h"

#include <algorithm>
#include <cctype>
#include <optional>

#include "core/Clock.h"
#include "core/Display.h"
#include "core/Rec.h"
#include "core/StrUtil.h"
#include "devices/DeviceText.h"
#include "devices/Registry.h"

MEDRA_REGISTER_DRIVER("Sentec : SDM", Sentec);

namespace {

constexpr const char* kSentecTracks[Sentec::kColumnCount] = {"SpO2", "PR", "PCO2", "PO2", "PI"};
constexpr std::string_view kSentecTrim{" \r\n\v\t\0", 6};

// A line's columns, counted by its TABs so that an empty last column counts
// too.
size_t Columns(const std::string& line)
{
    return size_t(std::count(line.begin(), line.end(), '\t')) + 1;
}

// The first prefix a header's column begins with names it; "PO2" before
// "PR" and "PI" so that each is told apart.
constexpr std::pair<const char*, int> kPrefixes[] = {
    {"SpO2", Sentec::kSpO2}, {"PCO2", Sentec::kPCO2}, {"PO2", Sentec::kPO2}, {"PR", Sentec::kPR}, {"PI", Sentec::kPI}};

// The track a header's column names, or -1.
int TrackNamed(const std::string& column)
{
    for (const auto& [prefix, entry] : kPrefixes)
        if (column.rfind(prefix, 0) == 0)
            return entry;
    return -1;
}

// A data line's cell: a number, or a mark of no reading without a letter
// ("---", "--.-"); a header's names hold letters.
bool IsValueCell(const std::string& text)
{
    return !text.empty() && text.find_first_not_of("0123456789.+-:/ ") == std::string::npos;
}

// "N/A": a data line's mark of no reading, which holds letters.
bool IsNoReadingText(const std::string& text)
{
    return text == "N/A" || text == "n/a";
}

// Whether a column holds a time of day or a date ("12:00:01", "15.12.26").
bool IsTimeOrDate(const std::string& column)
{
    const std::string form = TextForm(Trim(column, kSentecTrim));
    return IsTimeForm(form) || form == "9.9.9" || form == "9/9/9" || form == "9-9-9";
}

}  // namespace

Sentec::Sentec()
{
    TakeDeviceTypeDefaults(this, "Sentec : SDM");
}

void Sentec::InitTracks()
{
    AddTrack(REC_NUM, "SpO2", "%", 90, 100, 0xFF87CEFA, 10, 1);
    AddTrack(REC_NUM, "PR", "/min", 20, 200, 0xFF87CEFA, 9, 1);
    AddTrack(REC_NUM, "PCO2", "mmHg", 0, 50, 0xFFFFFFFF, 0, 1);
    AddTrack(REC_NUM, "PO2", "mmHg", 0, 200, 0xFFFFFFFF, 0, 1);
    AddTrack(REC_NUM, "PI", "%", 0, 100, 0xFFFFFFFF, 0, 1);
}

Sentec::TailEvidence Sentec::WeighTail(const std::vector<std::string>& cols) const
{
    // A header's tail holds names only: a whole column (any after the
    // first, which the open may have cut) that is a value, or a piece of
    // one column that reads as one, is a data line's tail. Blank cells and
    // marks of no reading say nothing either way.
    TailEvidence out;
    std::vector<std::string> cells;
    for (const std::string& col : cols)
        cells.push_back(Trim(col, kSentecTrim));
    bool named = false;
    for (size_t j = 0; j < cells.size(); ++j) {
        if (IsValueCell(cells[j]) && (j > 0 || cells.size() == 1))
            return out;
        if (j > 0 && !cells[j].empty() && !IsNoReadingText(cells[j]))
            named = true;
    }
    const bool oneColumn = cells.size() == 1;
    if (!named && !(oneColumn && !cells[0].empty()))
        return out;  // a data line's tail of no-reading marks, or nothing
    out.headerPiece = true;
    if (header_.empty()) {
        // No header known: the default map stands unless the piece names a
        // track in a whole column, whose place in a header never seen is
        // not known.
        for (size_t j = 1; j < cells.size(); ++j)
            if (TrackNamed(cells[j]) >= 0) {
                out.changed = true;
                out.why = "its header names " + std::string(kSentecTracks[TrackNamed(cells[j])]) +
                          " in a column not known before";
                return out;
            }
        return out;
    }
    // The piece ends where the header ends: its columns stand in the known
    // header's last places. A longer piece shows a longer header.
    const size_t n = cells.size();
    const size_t h = header_.size();
    if (n > h) {
        out.changed = true;
        out.why = "its header has more columns than the one known";
        return out;
    }
    std::vector<bool> same(h, false);
    for (size_t j = 0; j < n; ++j) {
        const size_t place = h - n + j;
        const std::string& known = header_[place];
        const std::string& cell = cells[j];
        if (cell.empty() || (j > 0 && IsNoReadingText(cell)))
            continue;
        // The first column may have lost its head: its end is compared.
        const bool agrees =
            j == 0 ? known.size() >= cell.size() && known.compare(known.size() - cell.size(), cell.size(), cell) == 0
                   : cell == known;
        if (agrees) {
            same[place] = j > 0;
            continue;
        }
        out.changed = true;
        if (out.why.empty())
            out.why =
                (j == 0 ? "a piece of a line first, \"" + CleanDeviceText(cell) + "\", ends no name its header gave"
                        : "its header names \"" + CleanDeviceText(cell) + "\"") +
                " where it named \"" + CleanDeviceText(known) + "\"";
    }
    if (!out.changed)
        return out;
    out.fragmentOnly = oneColumn;
    // A track is known in its column only where the piece names that
    // column as before, and names the track nowhere else.
    for (int entry = 0; entry < kColumnCount; ++entry) {
        const int32_t column = columns[size_t(entry)];
        out.unchanged[size_t(entry)] = column >= 0 && size_t(column) < h && same[size_t(column)];
    }
    for (size_t j = 1; j < n; ++j) {
        const int entry = TrackNamed(cells[j]);
        if (entry >= 0 && !same[h - n + j])
            out.unchanged[size_t(entry)] = false;
    }
    return out;
}

void Sentec::Tell(const std::string& text)
{
    AddLog(text + "\n");
    if (bed)
        bed->ShowMessage(text, kMessageMs);
}

void Sentec::OnFrame(const std::string& line)
{
    const std::vector<std::string> cols = SplitString(line, '\t');
    const std::string first = cols.empty() ? std::string() : Trim(cols[0], kSentecTrim);
    // A piece first after an open may begin inside a name of the known
    // header that begins with "D" ("Device"): a line whose first column is
    // not the known header's first is weighed as a piece, else its names
    // would be read one place or more from where the data lines carry them.
    const bool header =
        !first.empty() && first[0] == 'D' && !(MayBeTail() && !header_.empty() && first != header_.front());
    // A piece that may be the end of a line begun before the port opened:
    // a header's tail that names columns otherwise than the known header
    // holds the data lines until one comes whole; any other piece (a status
    // line, a data line's tail, an unchanged header's tail) changes nothing.
    if (!header && MayBeTail()) {
        const TailEvidence evidence = WeighTail(cols);
        if (evidence.changed)
            AwaitHeader(evidence.why, evidence.unchanged, evidence.fragmentOnly);
        if (evidence.headerPiece)
            return;
    }
    if (cols.size() < kMinColumns || first.empty())
        return;
    if (!header && (first[0] < '0' || first[0] > '9'))
        return;
    // A header is whole whenever it comes. A data line's form is its count
    // of columns, and only a data line shows another's: a header may name
    // fewer columns than its data lines hold. Alone, a data line is whole
    // when it begins with its time (or date) and no data line showed
    // another count of columns (the tail of a line of a date and a time
    // begins with the time).
    const size_t columns = Columns(line);
    const bool alone =
        !header && IsTimeOrDate(cols[0]) && columns >= headerColumns && (dataColumns_ == 0 || dataColumns_ == columns);
    TakeByForm(line, (header ? "D" : "") + std::to_string(columns), header, alone);
}

void Sentec::AwaitHeader(const std::string& why, const std::array<bool, kColumnCount>& unchanged, bool fragmentOnly)
{
    if (awaiting_) {
        // Two signs: a track is known unchanged only where both leave it.
        for (int entry = 0; entry < kColumnCount; ++entry)
            unchanged_[size_t(entry)] = unchanged_[size_t(entry)] && unchanged[size_t(entry)];
        fragmentOnly_ = fragmentOnly_ && fragmentOnly;
        return;
    }
    awaiting_ = true;
    fragmentOnly_ = fragmentOnly;
    // A sign met while reading in part narrows what is read, never widens it.
    for (int entry = 0; entry < kColumnCount; ++entry)
        unchanged_[size_t(entry)] = unchanged[size_t(entry)] && (!inPart_ || unchanged_[size_t(entry)]);
    held_.clear();
    holdSince_ = SteadyNow();
    Tell(GetName() + ": the monitor's columns may have changed (" + why +
         "); its data lines are held until its header comes whole");
}

std::string Sentec::UnchangedTracks() const
{
    std::string out;
    for (int entry = 0; entry < kColumnCount; ++entry)
        if (unchanged_[size_t(entry)] && columns[size_t(entry)] >= 0)
            out += (out.empty() ? "" : ", ") + std::string(kSentecTracks[entry]);
    return out;
}

void Sentec::EndHold(bool headerCame)
{
    if (!awaiting_)
        return;
    awaiting_ = false;
    std::vector<std::pair<std::string, double>> held;
    held.swap(held_);
    if (headerCame) {
        inPart_ = false;
        if (!held.empty() && bed)
            bed->ShowMessage(GetName() + ": " + std::to_string(held.size()) +
                                 (held.size() == 1 ? " data line" : " data lines") +
                                 " held until the monitor's header came whole, read with it",
                             kMessageMs);
    } else if (fragmentOnly_) {
        // The piece may have been a whole status line: nothing showed a
        // column moved.
        Tell(GetName() + ": no header came after a piece that may have been its end; " + std::to_string(held.size()) +
             (held.size() == 1 ? " data line" : " data lines") + " held are read with the columns known before");
    } else {
        inPart_ = true;
        notReadSince_ = 0;
        notReadToldAt_ = SteadyNow();
        const std::string tracks = UnchangedTracks();
        Tell(GetName() + ": the monitor's changed header did not come whole; " +
             (tracks.empty() ? "its data lines are not recorded until it comes"
                             : "only " + tracks + " (in columns it showed unchanged) recorded until it comes") +
             (held.empty() ? std::string() : ", from the " + std::to_string(held.size()) + " lines held on"));
    }
    for (const auto& [line, time] : held)
        ReadData(line, time);
}

void Sentec::StartFramingAtOpen()
{
    SerialFramed::StartFramingAtOpen();
    dataSinceOpen_ = false;
    firstData_.reset();
}

void Sentec::OnClosing()
{
    SerialFramed::OnClosing();
    // A first data line no other followed is read as any line; lines held
    // to the close are read as if the time had run out: the next
    // connection's first bytes may be the tail of anything.
    if (firstData_) {
        const auto [line, time] = std::move(*firstData_);
        firstData_.reset();
        TakeData(line, time);
    }
    EndHold(false);
}

void Sentec::ReadByForm(const std::string& line, double time)
{
    const std::vector<std::string> cols = SplitString(line, '\t');
    const std::string first = Trim(cols[0], kSentecTrim);
    if (first[0] == 'D') {
        // A header says what each column it names is, whatever the name: a
        // track an earlier header placed in a column this one names is read
        // there no more (unless this one names it there too). A track it
        // does not name keeps its column only where it leaves that column
        // unnamed.
        const std::array<int32_t, kColumnCount> before = columns;
        for (int32_t& column : columns)
            if (column >= 0 && size_t(column) < cols.size() && !Trim(cols[size_t(column)], kSentecTrim).empty())
                column = -1;
        // A track two columns name is read from the last; which one the
        // monitor meant is not known, so the user is told.
        std::array<int32_t, kColumnCount> named;
        named.fill(-1);
        for (size_t i = 0; i < cols.size(); ++i) {
            const int entry = TrackNamed(cols[i]);
            if (entry < 0)
                continue;
            if (named[size_t(entry)] >= 0) {
                const std::string track = kSentecTracks[entry];
                Tell(GetName() + ": the monitor's header names two " + track + " columns, \"" +
                     CleanDeviceText(Trim(cols[size_t(named[size_t(entry)])], kSentecTrim)) + "\" and \"" +
                     CleanDeviceText(Trim(cols[i], kSentecTrim)) + "\": " + track + " is read from the last");
            }
            named[size_t(entry)] = static_cast<int32_t>(i);
            columns[size_t(entry)] = static_cast<int32_t>(i);
        }
        // A track the monitor no longer sends is said, once, where the user
        // looks: its values stop.
        for (int entry = 0; entry < kColumnCount; ++entry)
            if (before[size_t(entry)] >= 0 && columns[size_t(entry)] < 0) {
                const std::string track = kSentecTracks[entry];
                Tell(GetName() + ": the monitor's header names the column " + track + " was read from \"" +
                     CleanDeviceText(Trim(cols[size_t(before[size_t(entry)])], kSentecTrim)) + "\" and names no " +
                     track + " column: " + track + " is not recorded until a header names one");
            }
        // A data line of another count just before it is read with it.
        if (firstData_) {
            if (!awaiting_)
                AwaitHeader("its data lines have another count of columns", {}, false);
            held_.insert(held_.begin(), *firstData_);
            firstData_.reset();
        }
        headerColumns = cols.size();
        header_.clear();
        for (const std::string& col : cols)
            header_.push_back(Trim(col, kSentecTrim));
        // The data lines the new header's columns are known by start anew.
        mapColumns_ = 0;
        inPart_ = false;
        EndHold(true);
        return;
    }
    // The first data lines after an open in another count of columns than
    // the known one show the columns changed while the port was closed:
    // the first such line waits for the next to show it is no damaged one.
    if (!dataSinceOpen_) {
        const size_t count = Columns(line);
        if (!firstData_) {
            const bool differs = mapColumns_ > 0 ? count != mapColumns_ : count < headerColumns;
            if (differs) {
                firstData_.emplace(line, time);
                return;
            }
            dataSinceOpen_ = true;
        } else {
            const auto [first, firstTime] = std::move(*firstData_);
            firstData_.reset();
            dataSinceOpen_ = true;
            if (Columns(first) == count)
                AwaitHeader("its data lines have " + std::to_string(count) + " columns where they had " +
                                std::to_string(mapColumns_ > 0 ? mapColumns_ : headerColumns),
                            {}, false);
            TakeData(first, firstTime);
        }
    }
    TakeData(line, time);
}

void Sentec::TakeData(const std::string& line, double time)
{
    if (!awaiting_) {
        ReadData(line, time);
        return;
    }
    held_.emplace_back(line, time);
    if (held_.size() >= kHoldLines || SteadyNow() - holdSince_ >= kHoldSec)
        EndHold(false);
}

void Sentec::ReadData(const std::string& line, double time)
{
    const std::vector<std::string> cols = SplitString(line, '\t');
    if (Columns(line) < headerColumns) {
        DropMalformed();
        return;
    }
    // The values of the named columns, each read whole: a column that holds
    // no number whole (a changed digit) spoils the line, which is dropped.
    std::optional<float> values[kColumnCount];
    bool leftOut = false;
    for (int entry = 0; entry < kColumnCount; ++entry) {
        const int32_t column = columns[entry];
        if (column < 0 || static_cast<size_t>(column) >= cols.size())
            continue;
        // A column named twice fills the first entry that names it.
        if (std::find(columns.begin(), columns.begin() + entry, column) != columns.begin() + entry)
            continue;
        // While a changed header is not known whole, a column it may have
        // moved is no track's.
        if (inPart_ && !unchanged_[size_t(entry)]) {
            leftOut = true;
            continue;
        }
        const DeviceField field = ReadWholeField(Trim(cols[size_t(column)], kSentecTrim));
        if (field.damaged) {
            DropMalformed();
            return;
        }
        values[entry] = field.value;
    }
    for (int entry = 0; entry < kColumnCount; ++entry)
        // 0 is how the monitor shows a value it does not have.
        if (values[entry] && *values[entry] != 0)
            PutNum(kSentecTracks[entry], time, *values[entry]);
    dataColumns_ = Columns(line);
    if (!inPart_) {
        mapColumns_ = dataColumns_;
        return;
    }
    if (!leftOut)
        return;
    // What is not recorded is counted, and said again at most once a
    // minute while no header comes.
    const bool none = UnchangedTracks().empty();
    (none ? notReadLog_ : inPartLog_).Add(GetName());
    ++notReadSince_;
    if (SteadyNow() - notReadToldAt_ >= kRemindSec) {
        notReadToldAt_ = SteadyNow();
        if (bed)
            bed->ShowMessage(GetName() + ": " + std::to_string(notReadSince_) +
                                 (notReadSince_ == 1 ? " data line" : " data lines") +
                                 (none ? " not recorded" : " recorded in part") +
                                 " so far: the monitor's changed header has not come whole",
                             kMessageMs);
    }
}
