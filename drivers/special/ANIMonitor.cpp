#include "drivers/special/ANIMonitor.h"

#include <algorithm>
#include <cctype>

#include "core/Rec.h"
#include "core/StrUtil.h"
#include "devices/DeviceText.h"
#include "devices/Registry.h"

MEDRA_REGISTER_DRIVER("MDMS : ANIMonitor", ANIMonitor);
MEDRA_REGISTER_DRIVER("MDMS : ANIMonitor2", ANIMonitor2);

namespace {
constexpr size_t kAniFields = 6;

// The form of a field: its digits as '9', every other character as it is
// ("12:00:01" -> "99:99:99").
std::string AniShape(const std::string& field)
{
    std::string shape = Trim(field, kFieldBlanks);
    for (char& c : shape)
        if (c >= '0' && c <= '9')
            c = '9';
    return shape;
}

// Whether field 1 is a clock time as the monitor writes it: digits and
// colons, at least one of each ("12:00:01").
bool IsAniTime(const std::string& shape)
{
    return shape.find(':') != std::string::npos && shape.find('9') != std::string::npos &&
           shape.find_first_not_of("9:") == std::string::npos;
}

// Whether field 1 holds more than one clock time: more colons than a time
// of hours, minutes and seconds has, or, made of digits and colons only, a
// group of more than two digits ("12:00:0012:00:01", "12:00:0001"). That is
// a line cut after its time and run into the next line's head.
bool HoldsASecondTime(const std::string& field)
{
    if (std::count(field.begin(), field.end(), ':') > 2)
        return true;
    const std::string shape = AniShape(field);
    return IsAniTime(shape) && shape.find("999") != std::string::npos;
}

// Fields 2 to 5 of a line, in this order.
const char* const kAniTracks[] = {"SQI", "ANI_I", "ANI_M", "SIG_ENERGY"};
}  // namespace

ANIMonitor::ANIMonitor()
{
    TakeDeviceTypeDefaults(this, "MDMS : ANIMonitor");
}

ANIMonitor2::ANIMonitor2()
{
    TakeDeviceTypeDefaults(this, "MDMS : ANIMonitor2");
}

void ANIMonitor::InitTracks()
{
    AddTrack(REC_NUM, "SQI", "", 0, 1, 0xFFFFFFFF, 0, 1);
    AddTrack(REC_NUM, "ANI_I", "", 0, 100, 0xFFD45423, 97, 1);
    AddTrack(REC_NUM, "ANI_M", "", 0, 100, 0xFFD45423, 98, 1);
    AddTrack(REC_NUM, "SIG_ENERGY", "", 0, 3, 0xFFFFFFFF, 0, 1);
}

std::string ANIMonitor::FormOf(const std::vector<std::string>& fields)
{
    // Where the monitor's time stands: in field 0 or 1, before the values
    // (their count after field 5, and what else heads a line, varies).
    for (size_t i = 0; i < std::min<size_t>(fields.size(), 2); ++i)
        if (IsTimeForm(TextForm(Trim(fields[i], kFieldBlanks))))
            return std::to_string(i);
    return "-";
}

void ANIMonitor::OnFrame(const std::string& line)
{
    if (line.empty())
        return;
    // A line whose field 1 holds the time is whole: a tail that lost a
    // field has it in field 0 or not at all. Alone, a line with its time in
    // field 0 is whole when field 1 holds a word (a state, "A") and no line
    // of another form was read: a tail of a line with its time in field 1
    // has a reading there, a number or a no-reading's dashes.
    const auto fields = SplitString(line, '|');
    const std::string form = FormOf(fields);
    const std::string state = fields.size() > 1 ? Trim(fields[1], kFieldBlanks) : std::string();
    const bool word = std::any_of(state.begin(), state.end(), [](char c) { return std::isalpha(uint8_t(c)) != 0; }) &&
                      state.find_first_of("0123456789") == std::string::npos;
    const bool alone = form == "0" && fields.size() >= kAniFields && word && (readForm_.empty() || readForm_ == form);
    TakeByForm(line, form, form == "1", alone);
}

void ANIMonitor::ReadByForm(const std::string& line, double time)
{
    // Six fields at least; those after field 5 are not used, whatever they
    // hold. A value field that is no whole number is a damaged digit or a
    // line cut inside a value and run into the next. A line whose end was
    // lost right after a separator takes the next line's head as its later
    // fields: the next line's time (a field of exactly the form of this
    // line's time in field 1), followed by a line's four values. That drops
    // the line, so that no part of two lines becomes a value; a later field
    // of another form ("0:05") or without four fields after it is kept as
    // one the monitor may add. A line cut right after its time runs into
    // the next one's head in field 1, which then holds a second time.
    auto fields = SplitString(line, '|');
    readForm_ = FormOf(fields);
    if (fields.size() < kAniFields) {
        DropMalformed();
        return;
    }
    if (HoldsASecondTime(fields[1])) {
        DropMalformed();
        return;
    }
    if (const std::string clock = AniShape(fields[1]); IsAniTime(clock))
        for (size_t i = kAniFields; i + 4 < fields.size(); ++i)
            if (AniShape(fields[i]) == clock) {
                DropMalformed();
                return;
            }
    DeviceField values[4];
    for (size_t i = 0; i < 4; ++i) {
        values[i] = ReadWholeField(fields[i + 2]);
        if (values[i].damaged) {
            DropMalformed();
            return;
        }
    }
    for (size_t i = 0; i < 4; ++i)
        if (values[i].value)
            PutNum(kAniTracks[i], time, *values[i].value);
}
