#include "drivers/monitors/CardioQ.h"

#include <algorithm>

#include <cmath>
#include <iterator>
#include <limits>
#include <vector>

#include "core/Clock.h"
#include "core/Rec.h"
#include "core/StrUtil.h"
#include "devices/DeviceText.h"
#include "devices/Registry.h"

MEDRA_REGISTER_DRIVER("Deltex : CardioQ", CardioQ);

namespace {

constexpr const char* kCardioQNumerics[] = {"CO", "SV", "HR", "MD", "SD", "FTc", "FTp", "MA", "PV", "CI", "SVI"};

}  // namespace

CardioQ::CardioQ()
{
    TakeDeviceTypeDefaults(this, "Deltex : CardioQ");
}

void CardioQ::InitTracks()
{
    flow_ = AddTrack(REC_WAV, "FLOW", "cm/sec", -100, 1000, 0xFF00FF00, 0, kWaveRate);
    abp_ = AddTrack(REC_WAV, "ABP", "mmHg", 0, 200, 0xFFFF0000, 4, kWaveRate);
    AddTrack(REC_NUM, "CO", "L/min", 1, 15, 0xFFFFC0CB, 34, 1);
    AddTrack(REC_NUM, "SV", "mL", 0, 100, 0xFFFFFFFF, 0, 1);
    AddTrack(REC_NUM, "HR", "/min", 0, 200, 0xFFFFFFFF, 0, 1);
    AddTrack(REC_NUM, "MD", "cm", 0, 2000, 0xFFFFFFFF, 0, 1);
    AddTrack(REC_NUM, "SD", "cm", 0, 10, 0xFFFFFFFF, 0, 1);
    AddTrack(REC_NUM, "FTc", "ms", 0, 500, 0xFFFFFFFF, 0, 1);
    AddTrack(REC_NUM, "FTp", "ms", 0, 200, 0xFFFFFFFF, 0, 1);
    AddTrack(REC_NUM, "MA", "cm/sec2", 0, 100, 0xFFFFFFFF, 0, 1);
    AddTrack(REC_NUM, "PV", "cm/sec", 0, 100, 0xFFFFFFFF, 0, 1);
    AddTrack(REC_NUM, "CI", "L/min/m2", 1, 5, 0xFFFFC0CB, 0, 1);
    AddTrack(REC_NUM, "SVI", "mL/m2", 0, 100, 0xFFFFFFFF, 0, 1);
}

namespace {

// A number field of a line: no digit at all is no value; a decimal to its
// end is the value; digits with anything else beside them are damage.
enum class CardioQField : uint8_t { None, Value, Damaged };

CardioQField ReadCardioQField(const std::string& text, float& out)
{
    if (text.find_first_of("0123456789") == std::string::npos)
        return CardioQField::None;
    const auto v = ReadDeviceNumber(text, NumberForm::WholeDecimal);
    if (!v)
        return CardioQField::Damaged;
    out = *v;
    return CardioQField::Value;
}

// A line's form: its marker field, then each field's count of ';' parts
// ("#,4.5,70" -> "#|1|1", "$,1;2,3;4" -> "$|2|2").
std::string CardioQForm(const std::string& line)
{
    const std::vector<std::string> fields = SplitString(line, ',');
    std::string form = fields.empty() ? std::string() : fields[0];
    for (size_t i = 1; i < fields.size(); ++i)
        form += "|" + std::to_string(SplitString(fields[i], ';').size());
    return form;
}

}  // namespace

CardioQLine DecodeCardioQLine(const std::string& line)
{
    CardioQLine out;
    if (line.size() < CardioQ::kMinLineBytes || (line[0] != '#' && line[0] != '$'))
        return out;
    // A marker inside the line: the line was cut and the next one runs on in
    // it. Neither part is this line.
    if (line.find_first_of("#$", 1) != std::string::npos) {
        out.status = CardioQLine::Status::Damaged;
        return out;
    }
    const std::vector<std::string> fields = SplitString(line, ',');
    constexpr float kMissing = std::numeric_limits<float>::quiet_NaN();
    out.status = CardioQLine::Status::Damaged;
    if (line[0] == '#') {
        // Positions 1 to 11 are read; fields after them are not, whatever
        // they hold. (A line cut and run into the next after the next one's
        // marker was lost reads as a longer line of numbers, which the
        // monitor may send: nothing tells the two apart.)
        const size_t read = std::min(fields.size(), 1 + std::size(kCardioQNumerics));
        for (size_t i = 1; i < read; ++i) {
            float v = 0;
            const CardioQField f = ReadCardioQField(fields[i], v);
            if (f == CardioQField::Damaged)
                return CardioQLine{CardioQLine::Status::Damaged, {}, {}, {}};
            if (f == CardioQField::Value)
                out.numerics.emplace_back(kCardioQNumerics[i - 1], v);
        }
        out.status = CardioQLine::Status::Numerics;
        return out;
    }
    if (fields.size() < 2)
        return CardioQLine{};
    for (size_t i = 1; i < fields.size(); ++i) {
        // A sample set is "flow;pressure" or the flow alone (parts after
        // the pressure are not used); a sample that is not a number is a
        // missing sample, not a value.
        const std::vector<std::string> parts = SplitString(fields[i], ';');
        if (parts.empty())
            return CardioQLine{CardioQLine::Status::Damaged, {}, {}, {}};
        std::vector<float>* into[] = {&out.flow, &out.abp};
        for (size_t j = 0; j < std::min<size_t>(parts.size(), 2); ++j) {
            float v = kMissing;
            if (ReadCardioQField(parts[j], v) == CardioQField::Damaged)
                return CardioQLine{CardioQLine::Status::Damaged, {}, {}, {}};
            into[j]->push_back(v);
        }
    }
    out.status = CardioQLine::Status::Samples;
    out.sets = fields.size() - 1;
    return out;
}

bool CardioQ::InnerLineWhole(const std::string& line) const
{
    const std::string form = CardioQForm(line);
    const std::string& last = line[0] == '#' ? numericsForm_ : samplesForm_;
    if (!last.empty())
        return form == last;
    // No line of its kind read yet: eleven numbers, or sample sets each of
    // a flow and a pressure.
    if (line[0] == '#') {
        std::string eleven = "#";
        for (size_t i = 0; i < std::size(kCardioQNumerics); ++i)
            eleven += "|1";
        return form == eleven;
    }
    return form.rfind("$|", 0) == 0 && form.find_first_not_of("|2", 1) == std::string::npos;
}

void CardioQ::OnFrame(const std::string& line)
{
    const CardioQLine decoded = DecodeCardioQLine(line);
    const double now = ClockNow();
    switch (decoded.status) {
    case CardioQLine::Status::Ignored:
        // The monitor sends only "#" and "$" lines: anything else on the
        // line (noise, a line cut before its marker) is counted.
        if (line.find_first_not_of(" \r\n") != std::string::npos)
            DropMalformed();
        return;
    case CardioQLine::Status::Damaged: {
        badLines_.Add(GetName());
        // The whole line that follows a cut one, from its marker on, when
        // its form is a whole line's: a digit changed into a marker leaves
        // a line whose marker field holds the rest of the digits, or fewer
        // fields than the line it was part of.
        const size_t next = line.find_last_of("#$");
        if (next == 0 || next == std::string::npos)
            return;
        const std::string inner = line.substr(next);
        if (InnerLineWhole(inner))
            OnFrame(inner);
        return;
    }
    case CardioQLine::Status::Numerics:
        numericsForm_ = CardioQForm(line);
        for (const auto& [name, value] : decoded.numerics)
            PutNum(name, now, value);
        return;
    case CardioQLine::Status::Samples: samplesForm_ = CardioQForm(line); break;
    }
    const uint64_t n = decoded.sets;
    const double estimated = now - static_cast<double>(n) / kWaveRate;
    const double continuation = previousStart + static_cast<double>(previousCount) / kWaveRate;
    // Close to where the last line ended: continue it without gap or overlap.
    // A line that would start well before that end (the device sent faster
    // than real time) also continues it, so that times never go back.
    const double start =
        (std::fabs(estimated - continuation) < kJoinSec || estimated < continuation) ? continuation : estimated;
    previousStart = start;
    previousCount = n;
    if (!decoded.flow.empty())
        AddWav(flow_, start, decoded.flow);
    if (!decoded.abp.empty())
        AddWav(abp_, start, decoded.abp);
}
