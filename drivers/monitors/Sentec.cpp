#include "drivers/monitors/Sentec.h"

#include <algorithm>
#include <optional>

#include "core/Clock.h"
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

void Sentec::OnFrame(const std::string& line)
{
    const std::vector<std::string> cols = SplitString(line, '\t');
    if (cols.size() < kMinColumns)
        return;
    const std::string first = Trim(cols[0], kSentecTrim);
    if (first.empty())
        return;
    const bool header = first[0] == 'D';
    if (!header && (first[0] < '0' || first[0] > '9'))
        return;
    // A header is whole whenever it comes. A data line's form is its count
    // of columns, and only a data line shows another's: a header may name
    // fewer columns than its data lines hold.
    const std::string form = (header ? "D" : "") + std::to_string(Columns(line));
    for (const ArrivedLine& arrived : TakeByForm(line, form, header))
        ReadLine(arrived.text, arrived.time);
}

void Sentec::ReadLine(const std::string& line, double time)
{
    const std::vector<std::string> cols = SplitString(line, '\t');
    const std::string first = Trim(cols[0], kSentecTrim);
    if (first[0] == 'D') {
        // The first prefix a column begins with names it; "PO2" before "PR"
        // and "PI" so that each is told apart.
        static constexpr std::pair<const char*, int> kPrefixes[] = {
            {"SpO2", kSpO2}, {"PCO2", kPCO2}, {"PO2", kPO2}, {"PR", kPR}, {"PI", kPI}};
        for (size_t i = 0; i < cols.size(); ++i)
            for (const auto& [prefix, entry] : kPrefixes)
                if (cols[i].rfind(prefix, 0) == 0) {
                    columns[entry] = static_cast<int32_t>(i);
                    break;
                }
        headerColumns = cols.size();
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
}
