#include "drivers/monitors/Sentec.h"

#include <algorithm>
#include <cctype>
#include <iterator>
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

// The names a header gives the columns the driver reads, and its time's.
constexpr const char* kHeaderNames[] = {"SpO2", "PCO2", "PO2", "PR", "PI", "Time"};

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

bool Sentec::HoldsHeaderNames(const std::vector<std::string>& cols) const
{
    // Letters in a piece too short to be read as any line ("x", "2\tx" of
    // "PCO2\tx"), or in a line of no number at all: the end of a header
    // whose last names are new to the driver. A data line's tail holds a
    // letter only where the open cut it after a text of no reading ("N/A");
    // the two cannot be told apart, and reading a renamed column by the map
    // it left would record one track's values as another's, so the data
    // lines wait for the header. A whole line of another kind has its
    // columns and numbers in them.
    const auto hasLetter = [](const std::string& col) {
        return std::any_of(col.begin(), col.end(), [](char c) { return std::isalpha(uint8_t(c)) != 0; });
    };
    const auto isNumber = [](const std::string& col) {
        const std::string text = Trim(col, kSentecTrim);
        return !text.empty() && text.find_first_of("0123456789") != std::string::npos &&
               text.find_first_not_of("0123456789.+-:/") == std::string::npos;
    };
    if (std::any_of(cols.begin(), cols.end(), hasLetter) &&
        (cols.size() < kMinColumns || std::none_of(cols.begin(), cols.end(), isNumber)))
        return true;
    std::vector<std::string> names(std::begin(kHeaderNames), std::end(kHeaderNames));
    names.insert(names.end(), headerNames_.begin(), headerNames_.end());
    for (size_t i = 0; i < cols.size(); ++i) {
        const std::string col = Trim(cols[i], kSentecTrim);
        if (col.find_first_of("[]") != std::string::npos)
            return true;  // a unit, as "SpO2[%]"
        for (const std::string& name : names) {
            if (col.empty())
                continue;
            if (col.rfind(name, 0) == 0)
                return true;
            // The first column may be the end of a name an open cut ("I"
            // of "PI"); it holds a letter, which the end of a number never
            // does.
            const bool letter = std::any_of(col.begin(), col.end(), [](char c) { return std::isalpha(uint8_t(c)); });
            if (i == 0 && letter && name.size() > col.size() &&
                name.compare(name.size() - col.size(), col.size(), col) == 0)
                return true;
        }
    }
    return false;
}

void Sentec::Tell(const std::string& text)
{
    AddLog(text + "\n");
    if (bed)
        bed->ShowMessage(text, kHeldBackMessageMs);
}

void Sentec::OnFrame(const std::string& line)
{
    const std::vector<std::string> cols = SplitString(line, '\t');
    const std::string first = cols.empty() ? std::string() : Trim(cols[0], kSentecTrim);
    const bool header = !first.empty() && first[0] == 'D';
    // The end of a header begun before the port opened (or a header whose
    // head a changed byte cut off): the monitor may name its columns
    // anew, so no data line is read by the map it may have left.
    if (!header && MayBeTail() && HoldsHeaderNames(cols)) {
        if (!headerAwaited_) {
            const std::string text = GetName() + ": the monitor's header came in part; its data lines are not "
                                                 "recorded until it comes whole, as the columns may have changed";
            Tell(text);
            heldBackSinceHeader_ = 0;
            heldBackToldAt_ = SteadyNow();
        }
        headerAwaited_ = true;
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
        // The first prefix a column begins with names it; "PO2" before "PR"
        // and "PI" so that each is told apart.
        static constexpr std::pair<const char*, int> kPrefixes[] = {
            {"SpO2", kSpO2}, {"PCO2", kPCO2}, {"PO2", kPO2}, {"PR", kPR}, {"PI", kPI}};
        // A track two columns name is read from the last; which one the
        // monitor meant is not known, so the user is told.
        std::array<int32_t, kColumnCount> named;
        named.fill(-1);
        for (size_t i = 0; i < cols.size(); ++i)
            for (const auto& [prefix, entry] : kPrefixes)
                if (cols[i].rfind(prefix, 0) == 0) {
                    if (named[size_t(entry)] >= 0) {
                        const std::string track = kSentecTracks[entry];
                        const std::string text =
                            GetName() + ": the monitor's header names two " + track + " columns, \"" +
                            CleanDeviceText(Trim(cols[size_t(named[size_t(entry)])], kSentecTrim)) + "\" and \"" +
                            CleanDeviceText(Trim(cols[i], kSentecTrim)) + "\": " + track + " is read from the last";
                        Tell(text);
                    }
                    named[size_t(entry)] = static_cast<int32_t>(i);
                    columns[entry] = static_cast<int32_t>(i);
                    break;
                }
        // A track the monitor no longer sends is said, once, where the user
        // looks: its values stop.
        for (int entry = 0; entry < kColumnCount; ++entry)
            if (before[size_t(entry)] >= 0 && columns[size_t(entry)] < 0) {
                const std::string track = kSentecTracks[entry];
                const std::string text =
                    GetName() + ": the monitor's header names the column " + track + " was read from \"" +
                    CleanDeviceText(Trim(cols[size_t(before[size_t(entry)])], kSentecTrim)) + "\" and names no " +
                    track + " column: " + track + " is not recorded until a header names one";
                Tell(text);
            }
        headerColumns = cols.size();
        // Its names that hold a letter: the end of a number is none of them.
        headerNames_.clear();
        for (const std::string& col : cols)
            if (std::any_of(col.begin(), col.end(), [](char c) { return std::isalpha(uint8_t(c)) != 0; }))
                headerNames_.push_back(Trim(col, kSentecTrim));
        // The lines held back while the header was awaited are said where
        // the user looks, not only in the log.
        if (headerAwaited_ && heldBackSinceHeader_ > 0 && bed)
            bed->ShowMessage(GetName() + ": " + std::to_string(heldBackSinceHeader_) +
                                 (heldBackSinceHeader_ == 1 ? " data line was" : " data lines were") +
                                 " not recorded while the monitor's header was awaited",
                             kHeldBackMessageMs);
        headerAwaited_ = false;
        heldBackSinceHeader_ = 0;
        return;
    }
    if (headerAwaited_) {
        heldBack_.Add(GetName());
        ++heldBackSinceHeader_;
        // The monitor may send its header only when it starts or its
        // settings change: while none comes, the user is told again (at
        // most once a minute) that its values are not being recorded.
        if (SteadyNow() - heldBackToldAt_ >= kHeldBackRemindSec) {
            heldBackToldAt_ = SteadyNow();
            if (bed)
                bed->ShowMessage(GetName() + ": " + std::to_string(heldBackSinceHeader_) +
                                     (heldBackSinceHeader_ == 1 ? " data line" : " data lines") +
                                     " not recorded so far: the monitor's header came in part and has not come "
                                     "whole since",
                                 kHeldBackMessageMs);
        }
        return;
    }
    if (Columns(line) < headerColumns) {
        DropMalformed();
        return;
    }
    // The values of the named columns, each read whole: a column that holds
    // no number whole (a changed digit) spoils the line, which is dropped.
    std::optional<float> values[kColumnCount];
    for (int entry = 0; entry < kColumnCount; ++entry) {
        const int32_t column = columns[entry];
        if (column < 0 || static_cast<size_t>(column) >= cols.size())
            continue;
        // A column named twice fills the first entry that names it.
        if (std::find(columns.begin(), columns.begin() + entry, column) != columns.begin() + entry)
            continue;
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
}
