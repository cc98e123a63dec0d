#include "drivers/anaesthesia/Datex.h"

#include <cctype>
#include <cstring>

#include "core/Clock.h"
#include "core/Display.h"
#include "core/Rec.h"
#include "devices/Registry.h"
#include "drivers/anaesthesia/MachineTracks.h"

MEDRA_REGISTER_DRIVER("GE : Datex-Ohmeda", Datex);

namespace {

// Declaration order of the numeric and text tracks.
const MachineTrack kDatexTracks[] = {
    {"TV_EXP", "mL", 1000, kMachineBlue, 23, REC_NUM},
    {"MV_EXP", "L", 10, kMachineBlue, 0, REC_NUM},
    {"RR_TOTAL", "/min", 30, kMachineBlue, 12, REC_NUM},
    {"O2_CIRCUIT", "%", 100, kMachineWhite, 0, REC_NUM},
    {"PIP", "cmH2O", 40, kMachineBlue, 25, REC_NUM},
    {"PPLAT", "cmH2O", 40, kMachineWhite, 0, REC_NUM},
    {"MAWP", "cmH2O", 40, kMachineWhite, 0, REC_NUM},
    {"PMIN", "cmH2O", 40, kMachineWhite, 0, REC_NUM},
    {"MV_EXP_SPONT", "L", 10, kMachineWhite, 0, REC_NUM},
    {"RR_SPONT", "/min", 30, kMachineWhite, 0, REC_NUM},
    {"PEEP_I", "cmH2O", 10, kMachineWhite, 0, REC_NUM},
    {"COMPLIANCE", "mL/cmH2O", 10, kMachineWhite, 0, REC_NUM},
    {"RAW", "cmH2O/L/s", 100, kMachineWhite, 0, REC_NUM},
    {"TV_EXP_SPONT", "mL", 800, kMachineWhite, 0, REC_NUM},
    {"TV_INSP", "mL", 800, kMachineWhite, 0, REC_NUM},
    {"MV_INSP", "L", 10, kMachineWhite, 0, REC_NUM},
    {"PAUX_PEAK", "cmH2O", 40, kMachineWhite, 0, REC_NUM},
    {"PAUX_MEAN", "cmH2O", 40, kMachineWhite, 0, REC_NUM},
    {"PAUX_MIN", "cmH2O", 40, kMachineWhite, 0, REC_NUM},
    {"PEEP_E", "cmH2O", 10, kMachineWhite, 0, REC_NUM},
    {"PEEP_TOTAL", "cmH2O", 10, kMachineBlue, 38, REC_NUM},
    {"PEEP_I_TIME", "min", 10, kMachineWhite, 0, REC_NUM},
    {"PAMB", "mmHg", 40, kMachineWhite, 0, REC_NUM},
    {"FIO2", "%", 100, kMachineWhite, 0, REC_NUM},
    {"ETO2", "%", 100, kMachineWhite, 0, REC_NUM},
    {"FIO2_ETO2", "%", 100, kMachineYellow, 0, REC_NUM},
    {"FICO2", "%", 100, kMachineYellow, 0, REC_NUM},
    {"FICO2_MMHG", "mmHg", 50, kMachineYellow, 0, REC_NUM},
    {"ETCO2", "%", 100, kMachineYellow, 0, REC_NUM},
    {"ETCO2_MMHG", "mmHg", 50, kMachineYellow, 15, REC_NUM},
    {"RRCO2", "/min", 30, kMachineYellow, 14, REC_NUM},
    {"FI_AGENT1", "%", 10, kMachineWhite, 0, REC_NUM},
    {"ET_AGENT1", "%", 10, kMachineOrange, 27, REC_NUM},
    {"AGENT1_NAME", "", 0, kMachineOrange, 26, REC_STR},
    {"FI_AGENT2", "%", 10, kMachineWhite, 0, REC_NUM},
    {"ET_AGENT2", "%", 10, kMachineOrange, 29, REC_NUM},
    {"AGENT2_NAME", "", 0, kMachineOrange, 28, REC_STR},
    {"FI_N2O", "%", 10, kMachineWhite, 0, REC_NUM},
    {"ET_N2O", "%", 10, kMachineWhite, 0, REC_NUM},
    {"MAC", "", 2, kMachineWhite, 0, REC_NUM},
    {"VO2", "mL/min", 1000, kMachineWhite, 0, REC_NUM},
    {"VO2_M2", "mL/min/m2", 100, kMachineWhite, 0, REC_NUM},
    {"VO2_KG", "mL/min/kg", 100, kMachineWhite, 0, REC_NUM},
    {"VCO2", "mL/min", 1000, kMachineWhite, 0, REC_NUM},
    {"RQ", "", 10, kMachineWhite, 0, REC_NUM},
    {"PR_SUPP_O2", "kPa", 1000, kMachineWhite, 0, REC_NUM},
    {"PR_SUPP_N2O", "kPa", 1000, kMachineWhite, 0, REC_NUM},
    {"PR_SUPP_AIR", "kPa", 1000, kMachineWhite, 0, REC_NUM},
    {"FLOW_O2", "L/min", 100, kMachineWhite, 0, REC_NUM},
    {"FLOW_N2O", "L/min", 100, kMachineWhite, 0, REC_NUM},
    {"FLOW_AIR", "L/min", 100, kMachineWhite, 0, REC_NUM},
    {"T_INSP", "s", 10, kMachineWhite, 0, REC_NUM},
    {"T_EXP", "s", 10, kMachineWhite, 0, REC_NUM},
    {"IE_RATIO", "", 10, kMachineWhite, 0, REC_NUM},
    {"IE_RATIO_I", "", 10, kMachineWhite, 0, REC_NUM},
    {"IE_RATIO_E", "", 10, kMachineWhite, 0, REC_NUM},
    {"FRC", "mL", 1000, kMachineWhite, 0, REC_NUM},
    {"SET_TV", "mL", 1000, kMachineWhite, 0, REC_NUM},
    {"SET_RR", "/min", 30, kMachineWhite, 0, REC_NUM},
    {"SET_IE", "", 10, kMachineWhite, 0, REC_NUM},
    {"SET_IE_I", "", 10, kMachineWhite, 0, REC_NUM},
    {"SET_IE_E", "", 10, kMachineWhite, 0, REC_NUM},
    {"SET_INSP_PAUSE", "%", 100, kMachineWhite, 0, REC_NUM},
    {"SET_PEEP", "cmH2O", 100, kMachineWhite, 0, REC_NUM},
    {"SET_PLIMIT", "cmH2O", 100, kMachineWhite, 0, REC_NUM},
    {"SET_PINSP", "cmH2O", 100, kMachineWhite, 0, REC_NUM},
    {"SET_MODE", "", 100, kMachineWhite, 0, REC_STR},
    {"SET_BIAS_FLOW", "L/min", 100, kMachineWhite, 0, REC_NUM},
    {"SET_FIO2", "%", 100, kMachineWhite, 0, REC_NUM},
    {"SET_PASB", "", 100, kMachineWhite, 0, REC_NUM},
    {"SET_PSUPP", "cmH2O", 100, kMachineWhite, 0, REC_NUM},
    {"SET_PMAX", "cmH2O", 100, kMachineWhite, 0, REC_NUM},
};

// A field of the ventilation and gas records: position, length, divisor.
struct DatexSlot {
    size_t position;
    size_t length;
    float divisor;
    const char* track;
};

const DatexSlot kDatexShortVent[] = {
    {4, 4, 1, "TV_EXP"}, {8, 4, 100, "MV_EXP"}, {12, 3, 1, "RR_TOTAL"}, {15, 3, 1, "FIO2"},
    {18, 3, 1, "PIP"},   {21, 3, 1, "PPLAT"},   {24, 3, 1, "MAWP"},
};

// The extended record up to PAMB; the gas fields after it depend on the code.
const DatexSlot kDatexVentHead[] = {
    {4, 4, 1, "TV_EXP"},       {8, 4, 100, "MV_EXP"},      {12, 3, 1, "RR_TOTAL"},
    {15, 3, 1, "O2_CIRCUIT"},  {18, 3, 1, "PIP"},          {21, 3, 1, "PPLAT"},
    {24, 3, 1, "MAWP"},        {27, 3, 1, "PMIN"},         {30, 4, 100, "MV_EXP_SPONT"},
    {34, 3, 1, "RR_SPONT"},    {37, 3, 10, "PEEP_I"},      {40, 2, 1, "COMPLIANCE"},
    {42, 3, 10, "RAW"},        {47, 4, 1, "TV_EXP_SPONT"}, {51, 4, 1, "TV_INSP"},
    {55, 4, 100, "MV_INSP"},   {59, 3, 1, "PAUX_PEAK"},    {62, 3, 1, "PAUX_MEAN"},
    {65, 3, 1, "PAUX_MIN"},    {68, 3, 10, "PEEP_E"},      {71, 3, 10, "PEEP_TOTAL"},
    {74, 2, 1, "PEEP_I_TIME"},
};

const DatexSlot kDatexVentTail[] = {
    {116, 3, 10, "FI_N2O"},   {119, 3, 10, "ET_N2O"},    {122, 2, 10, "MAC"},       {124, 4, 1, "VO2"},
    {128, 4, 10, "VO2_M2"},   {132, 4, 10, "VO2_KG"},    {136, 4, 1, "VCO2"},       {144, 3, 100, "RQ"},
    {184, 4, 100, "FLOW_O2"}, {188, 4, 100, "FLOW_N2O"}, {192, 4, 100, "FLOW_AIR"}, {199, 3, 10, "T_INSP"},
    {202, 3, 10, "T_EXP"},
};

bool DatexBlank(char c)
{
    return c == ' ' || c == '\r' || c == '\n' || c == '\v' || c == '\t' || c == '\0';
}

}  // namespace

uint8_t DatexChecksum(char lead, const std::string& text)
{
    unsigned sum = static_cast<unsigned char>(lead);
    for (unsigned char c : text)
        sum += c;
    return static_cast<uint8_t>(0x80 - sum % 128);
}

std::string DatexLine(char lead, const std::string& text)
{
    std::string line(1, lead);
    line += text;
    line.push_back(static_cast<char>(DatexChecksum(lead, text)));
    line.push_back('\r');
    return line;
}

bool DatexChecksumOk(const std::string& line)
{
    unsigned sum = 0;
    for (unsigned char c : line)
        sum += c & 0x7F;
    return !line.empty() && sum % 128 == 0;
}

std::optional<float> DatexField(const std::string& record, size_t length, size_t position, float divisor)
{
    if (record.size() < position + length)
        return std::nullopt;
    size_t begin = position, end = position + length;
    while (begin < end && DatexBlank(record[begin]))
        ++begin;
    while (end > begin && DatexBlank(record[end - 1]))
        --end;
    bool negative = false;
    if (begin < end && (record[begin] == '-' || record[begin] == '+'))
        negative = record[begin++] == '-';
    int32_t value = 0;
    size_t digits = 0;
    for (; begin < end && std::isdigit(static_cast<unsigned char>(record[begin])); ++begin, ++digits)
        value = value * 10 + (record[begin] - '0');  // at most a few digits: a field is short
    if (digits == 0)
        return std::nullopt;
    return static_cast<float>(negative ? -value : value) / divisor;
}

bool DatexFieldWhole(const std::string& record, size_t length, size_t position)
{
    if (record.size() < position + length)
        return true;
    size_t begin = position, end = position + length;
    while (begin < end && DatexBlank(record[begin]))
        ++begin;
    while (end > begin && DatexBlank(record[end - 1]))
        --end;
    if (begin == end || record.find_first_not_of('-', begin) >= end)
        return true;  // no reading
    if (record[begin] == '-' || record[begin] == '+')
        ++begin;
    if (begin == end)
        return false;
    for (; begin < end; ++begin)
        if (!std::isdigit(static_cast<unsigned char>(record[begin])))
            return false;
    return true;
}

std::optional<int> DatexDigit(const std::string& record, size_t position)
{
    if (record.size() < position + 1 || !std::isdigit(static_cast<unsigned char>(record[position])))
        return std::nullopt;
    return record[position] - '0';
}

std::optional<int32_t> DatexSample(const std::string& record, size_t position)
{
    if (record.size() < position + 3)
        return std::nullopt;
    int32_t value = 0;
    for (size_t i = 0; i < 3; ++i) {
        int digit = MachineHexDigit(record[position + i]);
        if (digit < 0)
            return std::nullopt;
        value = value * 16 + digit;
    }
    return value;
}

std::string DatexAgentName(int code)
{
    switch (code) {
    case 0: return "Halothane";
    case 1: return "Isoflurane";
    case 2: return "Enflurane";
    case 5: return "Desflurane";
    case 6: return "Sevoflurane";
    default: return "";
    }
}

Datex::Datex()
{
    TakeDeviceTypeDefaults(this, "GE : Datex-Ohmeda");
}

void Datex::InitTracks()
{
    awp_ = AddTrack(REC_WAV, "AWP", "cmH2O", -10, 30, kMachineWhite, 37, kWaveRate, FMT_WORD, 5.0 / 128, -20.0);
    flow_ = AddTrack(REC_WAV, "Flow", "L/min", -50, 50, kMachineWhite, 0, kWaveRate, FMT_WORD, 25.0 / 384,
                     -2048 * (25.0 / 384));
    volume_ = AddTrack(REC_WAV, "Volume", "mL", 0, 1000, kMachineWhite, 0, kWaveRate, FMT_WORD, 125.0 / 192,
                       -512 * (125.0 / 192));
    co2_ =
        AddTrack(REC_WAV, "CO2", "%", 0, 7, kMachineYellow, 13, kWaveRate, FMT_WORD, 35.0 / 3072, -512 * (35.0 / 3072));
    AddMachineTracks(*this, kDatexTracks);
}

bool Datex::Open()
{
    frame.clear();
    if (!Serial::Open())
        return false;
    // The wave channels come in the order asked for below. The bed's
    // watchdog does not hold the device lock while it opens a device, so
    // the list is copied under a short shared hold of its own.
    bool intelliVue = false;
    if (DISPLAY* display = GetDisplay())
        for (DEVICE* d : display->GetDevices())
            if (d != this && d->model == "Intellivue") {
                intelliVue = true;
                break;
            }
    intelliVue_.store(intelliVue);
    ambient_.store(kNormalAmbient);
    badChecksum_.Reset();
    damagedFields_.Reset();
    SendCommand("VTD");
    SendCommand("VTS");
    SendCommand("VTO12");
    SendCommand("VTX");
    SendCommand(intelliVue ? "VTwCFVP00" : "VTwPFVC00");
    return true;
}

void Datex::SendCommand(const std::string& text)
{
    WriteString(DatexLine(static_cast<char>(kEsc), text));
}

void Datex::SendReply(const std::string& text)
{
    WriteString(DatexLine(':', text));
}

void Datex::OnReceiveGap()
{
    SerialFramed::OnReceiveGap();
    for (auto& s : samples_)
        s.clear();
}

void Datex::OnFrame(const std::string& line)
{
    if (line.size() < 5)
        return;
    const uint8_t lead = static_cast<uint8_t>(line[0]);
    if (lead != kEsc && lead != ':')
        return;
    if (DatexChecksumOk(line)) {
        if (lead == kEsc)
            OnCommand(line);
        else
            OnDataRecord(line.substr(0, line.size() - 1));
    } else if (DatexChecksumOk(line + '\r')) {
        // The checksum byte was a CR and ended the line itself (the CR that
        // follows makes an empty line).
        if (lead == kEsc)
            OnCommand(line + '\r');
        else
            OnDataRecord(line);
    } else {
        badChecksum_.Add(GetName());
    }
}

void Datex::OnCommand(const std::string& line)
{
    static const char* const kAnswered[] = {"VTD", "VTE", "VTS", "VTX", "VTQ", "VTO", "VTw", "VTM"};
    const std::string code = line.substr(1, 3);
    bool answer = false;
    for (const char* c : kAnswered)
        answer = answer || code == c;
    if (code == "VTC" && (line[4] == 'S' || line[4] == 'C' || line[4] == 'D'))
        answer = true;
    if (answer)
        SendReply("VTY");
}

void Datex::Post(const std::string& record, size_t position, size_t length, float divisor, const char* track)
{
    if (auto v = Field(record, length, position, divisor))
        Keep(track, *v);
}

void Datex::OnDataRecord(const std::string& record)
{
    const std::string code = record.substr(1, 3);
    if (code == "VTw") {
        WaveRecord(record);
        return;
    }
    damaged_ = false;
    newAmbient_.reset();
    numbers_.clear();
    texts_.clear();
    if (code == "VTD")
        for (const auto& s : kDatexShortVent)
            Post(record, s.position, s.length, s.divisor, s.track);
    else if (code == "VTd" || code == "VTu")
        VentilationRecord(record, code == "VTd");
    else if (code == "VTQ" || code == "VTq" || code == "VTv")
        SettingsRecord(record, code[2]);
    // A field that is no number was changed on the line where the checksum
    // does not see it (two flipped bits that add 128): the record is dropped.
    if (damaged_) {
        damagedFields_.Add(GetName());
        return;
    }
    if (newAmbient_)
        ambient_.store(*newAmbient_);
    for (const auto& [track, value] : numbers_)
        PutNumNow(track, value);
    for (const auto& [track, text] : texts_)
        PutStrNow(track, text);
}

std::optional<float> Datex::Field(const std::string& record, size_t length, size_t position, float divisor)
{
    if (!DatexFieldWhole(record, length, position))
        damaged_ = true;
    return DatexField(record, length, position, divisor);
}

void Datex::Keep(const std::string& track, float value)
{
    numbers_.emplace_back(track, value);
}

void Datex::KeepText(const std::string& track, const std::string& text)
{
    texts_.emplace_back(track, text);
}

void Datex::VentilationRecord(const std::string& record, bool extended)
{
    for (const auto& s : kDatexVentHead)
        Post(record, s.position, s.length, s.divisor, s.track);
    float ambient = ambient_.load();
    if (auto pamb = Field(record, 3, 80, 1)) {
        Keep("PAMB", *pamb);
        if (extended) {
            ambient = *pamb;
            newAmbient_ = *pamb;
        }
    }
    Post(record, 83, 3, 1, "FIO2");
    Post(record, 86, 3, 1, "ETO2");
    Post(record, 89, 4, 10, "FIO2_ETO2");
    if (auto v = Field(record, 3, 93, 10)) {
        Keep("FICO2", *v);
        if (extended)
            Keep("FICO2_MMHG", *v * ambient / 100);
    }
    if (auto v = Field(record, 3, 96, 10)) {
        Keep("ETCO2", *v);
        if (extended)
            Keep("ETCO2_MMHG", *v * ambient / 100);
    }
    Post(record, 99, 3, 1, "RRCO2");
    GasAgents(record);
    for (const auto& s : kDatexVentTail)
        Post(record, s.position, s.length, s.divisor, s.track);
    if (extended) {
        Post(record, 205, 4, 100, "IE_RATIO");
    } else {
        Post(record, 205, 3, 10, "IE_RATIO_I");
        Post(record, 208, 3, 10, "IE_RATIO_E");
        Post(record, 211, 3, 100, "IE_RATIO");
    }
}

void Datex::GasAgents(const std::string& record)
{
    std::string firstName;
    for (int n = 0; n < 2; ++n) {
        const size_t base = 102 + 7 * static_cast<size_t>(n);
        const float fi = Field(record, 3, base, 10).value_or(0);
        const float et = Field(record, 3, base + 3, 10).value_or(0);
        auto code = DatexDigit(record, base + 6);
        const std::string agent = code ? DatexAgentName(*code) : std::string();
        if (n == 0)
            firstName = agent;
        if (agent.empty() || et == 0 || (n == 1 && agent == firstName))
            continue;
        const std::string index = std::to_string(n + 1);
        KeepText("AGENT" + index + "_NAME", agent);
        Keep("FI_AGENT" + index, fi);
        Keep("ET_AGENT" + index, et);
    }
}

void Datex::SettingsRecord(const std::string& record, char code)
{
    // Positions shift by two in "VTq" and by four in "VTv" after SET_RR.
    const size_t shift = code == 'Q' ? 0 : code == 'q' ? 2 : 4;
    const bool positiveOnly = code == 'v';
    auto post = [&](size_t position, size_t length, float divisor, const char* track, bool positive) {
        auto v = Field(record, length, position, divisor);
        if (v && (!positive || *v > 0))
            Keep(track, *v);
    };
    post(4, 4, 1, "SET_TV", positiveOnly);
    post(8, 3, 1, "SET_RR", positiveOnly);
    if (code == 'v') {
        post(11, 3, 10, "SET_IE_I", true);
        post(14, 3, 10, "SET_IE_E", true);
        post(17, 2, 1, "SET_INSP_PAUSE", false);
        post(19, 2, 1, "SET_PEEP", false);
        post(21, 3, 1, "SET_PLIMIT", false);
        post(24, 2, 1, "SET_PINSP", false);
    } else {
        post(11, 4, 10, "SET_IE", false);
        post(15, 2, 1, "SET_INSP_PAUSE", false);
        post(17, 2, 1, "SET_PEEP", false);
        post(19, 3, 1, "SET_PLIMIT", false);
        post(22, 2, 1, "SET_PINSP", false);
    }
    const size_t modeAt = 44 + shift;
    if (record.size() > modeAt) {
        if (record[modeAt] == 'b')
            KeepText("SET_MODE", "Pressure");
        else if (record[modeAt] == 'v')
            KeepText("SET_MODE", "Volume");
    }
    if (code == 'Q')
        return;
    post(45 + shift, 3, 10, "SET_BIAS_FLOW", false);
    post(48 + shift, 3, 1, "SET_FIO2", true);
    post(51 + shift, 2, 1, "SET_PASB", false);
    post(53 + shift, 2, 1, "SET_PSUPP", false);
    post(57 + shift, 3, 1, "SET_PMAX", false);
}

void Datex::WaveRecord(const std::string& record)
{
    for (size_t channel = 0; channel < 4; ++channel) {
        const size_t start = 4 + 30 * channel;
        for (size_t i = 0; i < 10 && start + 3 * i + 3 <= record.size(); ++i)
            samples_[channel].push_back(DatexSample(record, start + 3 * i).value_or(0x7FFFFFFF));
    }
    if (samples_[0].size() < kBlockSamples)
        return;
    const double duration = static_cast<double>(samples_[0].size()) / kWaveRate;
    const double start = ClockNow() - duration;
    if (waveClock_ - start > kWaveClockSlackSec || start - waveClock_ > kWaveClockSlackSec)
        waveClock_ = start;
    TRACK* const straight[4] = {awp_, flow_, volume_, co2_};
    TRACK* const swapped[4] = {co2_, flow_, volume_, awp_};
    const bool intelliVue = intelliVue_.load();
    for (size_t channel = 0; channel < 4; ++channel) {
        TRACK* track = intelliVue ? swapped[channel] : straight[channel];
        if (track && !samples_[channel].empty())
            AddWavInt32(track, waveClock_, samples_[channel].data(), samples_[channel].size());
        samples_[channel].clear();
    }
    waveClock_ += duration;
}
