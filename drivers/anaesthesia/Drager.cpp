/*
 * Turns the byte stream of a Draeger machine into curves, numbers and texts on tracks, and keeps
 * the machine sending them. ProcessInput hands bytes to TakeByte, which parts them by the top bit:
 * from 0x80 up they build curve samples that FlushCurves places in time, below that they build
 * text frames that must pass their checksum. The replies drive the start: R leads to S, S to T,
 * and the reply to T sends the first request for measured values and starts the curves. That reply
 * also sets pollTime_, which the poll thread waits for before it asks for measured values and
 * settings in turn.
 */
#include "drivers/anaesthesia/Drager.h"

#include <algorithm>
#include <bit>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "core/Clock.h"
#include "core/Rec.h"
#include "core/ThreadGuard.h"
#include "core/Track.h"
#include "devices/Registry.h"
#include "drivers/anaesthesia/MachineTracks.h"

MEDRA_REGISTER_DRIVER("Draeger : Primus", Drager);
MEDRA_REGISTER_DRIVER("Draeger : MedibusX", MedibusX);

namespace {

// A setting the machine reports in its reply to ')'. The display range runs from 0 to maxdisp, and
// positiveOnly keeps a value of 0 or less off the track.
struct MedibusSetting {
    uint8_t code;
    const char* name;
    const char* unit;
    float maxdisp;
    bool positiveOnly;
};

// InitTracks makes a track of each row and DeviceSettings looks rows up by code, so a new setting
// needs only a row here. The codes are separate from those of the measured values: 0x06 is
// SET_EXP_TM here and COMPLIANCE there.
const MedibusSetting kMedibusSettings[] = {
    {0x01, "SET_FIO2", "%", 100, true},
    {0x04, "SET_TV_L", "L", 1, true},
    {0x05, "SET_INSP_TM", "sec", 10, true},
    {0x06, "SET_EXP_TM", "sec", 10, true},
    {0x07, "SET_IE_I", "", 3, true},
    {0x08, "SET_IE_E", "", 3, true},
    {0x0A, "SET_RR_IPPV", "/min", 10, false},
    {0x0B, "SET_PEEP", "mbar", 10, false},
    {0x0C, "SET_INTER_PEEP", "mbar", 10, false},
    {0x13, "SET_PIP", "mbar", 10, false},
    {0x27, "SET_INSP_PAUSE", "%", 100, false},
    {0x29, "SET_FLOW_TRIG", "L/min", 10, false},
    {0x2F, "SET_FRESH_FLOW", "mL/min", 10000, false},
    {0x40, "SET_TV", "mL", 800, true},
    {0x45, "SET_INSP_PRES", "mbar", 30, false},
    {0x49, "SET_IE_RATIO", "", 10, false},
    {0x54, "SET_SUPP_PRES", "mbar", 30, false},
    {0x55, "SET_FRESH_AGENT", "kPa", 10, false},
    {0x56, "SET_EXP_AGENT", "kPa", 10, false},
    {0x57, "SET_FRESH_HALO", "kPa", 3, false},
    {0x58, "SET_EXP_HALO", "kPa", 3, false},
    {0x59, "SET_FRESH_ENF", "kPa", 3, false},
    {0x5A, "SET_EXP_ENF", "kPa", 3, false},
    {0x5B, "SET_FRESH_ISO", "kPa", 3, false},
    {0x5C, "SET_EXP_ISO", "kPa", 3, false},
    {0x5F, "SET_FRESH_SEVO", "kPa", 3, false},
    {0x60, "SET_EXP_SEVO", "kPa", 3, false},
    {0x5D, "SET_FRESH_DES", "kPa", 10, false},
    {0x5E, "SET_EXP_DES", "kPa", 10, false},
    {0x61, "SET_FRESH_O2", "%", 100, false},
    {0x62, "SET_FRESH_FLOW_L", "L/min", 10, false},
};

struct MedibusMeasured {
    // Wider than the byte a frame carries, so that -1 can match no received code.
    int code;  // -1: filled otherwise
    const char* name;
    const char* unit;
    float mindisp, maxdisp;
    uint32_t colour;
    uint8_t montype;
    uint8_t kind;
};

constexpr uint32_t kMedibusPink = 0xFFFFC0CB;
constexpr uint32_t kMedibusRed = 0xFFFF0000;
constexpr uint32_t kMedibusTan = 0xFFD2B48C;

// Codes must stay unique, because MeasuredData keeps a single row for a code. The GAS2 rows have
// none, as their values are derived there from the expired agent codes.
const MedibusMeasured kMedibusMeasured[] = {
    {0x06, "COMPLIANCE", "mL / mbar", 0, 100, kMachineWhite, 0, REC_NUM},
    {0x08, "RESISTANCE", "mbar / L / s", 0, 1000, kMachineWhite, 0, REC_NUM},
    {0x0F, "SUPPLY_PRESSURE_O2", "mL", 0, 10000, kMachineWhite, 0, REC_NUM},
    {0x50, "INSP_HALO", "kPa", 0, 10, kMachineWhite, 0, REC_NUM},
    {0x51, "EXP_HALO", "kPa", 0, 10, kMachineWhite, 0, REC_NUM},
    {0x52, "INSP_ENF", "kPa", 0, 10, kMachineWhite, 0, REC_NUM},
    {0x53, "EXP_ENF", "kPa", 0, 10, kMachineWhite, 0, REC_NUM},
    {0x54, "INSP_ISO", "kPa", 0, 10, kMachineWhite, 0, REC_NUM},
    {0x55, "EXP_ISO", "kPa", 0, 10, kMachineWhite, 0, REC_NUM},
    {0x56, "INSP_DES", "kPa", 0, 10, kMachineWhite, 0, REC_NUM},
    {0x57, "EXP_DES", "kPa", 0, 10, kMachineWhite, 0, REC_NUM},
    {0x58, "INSP_SEVO", "kPa", 0, 10, kMachineWhite, 0, REC_NUM},
    {0x59, "EXP_SEVO", "kPa", 0, 10, kMachineWhite, 0, REC_NUM},
    {-1, "GAS1_AGENT", "", 0, 0, kMachineOrange, 28, REC_STR},
    {-1, "GAS1_EXPIRED", "%", 0, 10, kMachineOrange, 29, REC_NUM},
    {-1, "GAS2_AGENT", "", 0, 0, kMachineOrange, 26, REC_STR},
    {-1, "GAS2_EXPIRED", "%", 0, 10, kMachineOrange, 27, REC_NUM},
    {0x6B, "PAMB_MBAR", "mbar", 0, 1500, kMachineWhite, 0, REC_NUM},
    {0x73, "MAWP_MBAR", "mbar", 0, 40, kMachineWhite, 0, REC_NUM},
    {0x74, "PPLAT_MBAR", "mbar", 0, 40, kMachineWhite, 0, REC_NUM},
    {0x78, "PEEP_MBAR", "mbar", 0, 20, kMachineBlue, 38, REC_NUM},
    {0x7A, "MV_SPONT", "L", 0, 10, kMachineWhite, 0, REC_NUM},
    {0x7B, "RR_MANDATORY", "/min", 0, 30, kMachineBlue, 12, REC_NUM},
    {0x7C, "MV_MANDATORY", "L", 0, 10, kMachineWhite, 0, REC_NUM},
    {0x7D, "PIP_MBAR", "mbar", 5, 25, kMachineBlue, 25, REC_NUM},
    {0x7E, "TV_MANDATORY", "L", 0, 1, kMachineWhite, 0, REC_NUM},
    {0x7F, "TV_SPONT", "L", 0, 1, kMachineWhite, 0, REC_NUM},
    {0x88, "TV", "mL", 0, 1000, kMachineBlue, 23, REC_NUM},
    {0xAD, "MAC", "", 0, 2, kMachineWhite, 0, REC_NUM},
    {0xB2, "VENT_LEAK", "mL/min", 0, 1000, kMachineWhite, 0, REC_NUM},
    {0xB5, "RR_SPONT", "/min", 0, 30, kMachineWhite, 0, REC_NUM},
    {0xB9, "MV", "L", 0, 10, kMachineBlue, 0, REC_NUM},
    {0xD5, "RR_CO2", "/min", 0, 30, kMachineWhite, 12, REC_NUM},
    {0xD7, "RR_VF", "/min", 0, 30, kMachineBlue, 12, REC_NUM},
    {0xE5, "INCO2", "mmHg", 0, 5, kMachineWhite, 0, REC_NUM},
    {0xE6, "ETCO2", "mmHg", 0, 50, kMachineYellow, 15, REC_NUM},
    {0xEF, "FEO2", "%", 0, 100, kMachineWhite, 0, REC_NUM},
    {0xF0, "FIO2", "%", 0, 100, kMachineWhite, 0, REC_NUM},
    {0xFB, "FIN2O", "%", 0, 100, kMachineWhite, 0, REC_NUM},
    {0xFC, "FEN2O", "%", 0, 100, kMachineWhite, 0, REC_NUM},
    {0x19, "ST_I", "mm", -3, 3, kMachineGreen, 0, REC_NUM},
    {0x1A, "ST_II", "mm", -3, 3, kMachineGreen, 39, REC_NUM},
    {0x5E, "ST_III", "mm", -3, 3, kMachineGreen, 0, REC_NUM},
    {0x5F, "ST_AVL", "mm", -3, 3, kMachineGreen, 0, REC_NUM},
    {0x60, "ST_AVF", "mm", -3, 3, kMachineGreen, 0, REC_NUM},
    {0x61, "ST_AVR", "mm", -3, 3, kMachineGreen, 0, REC_NUM},
    {0x62, "ST_V5", "mm", -3, 3, kMachineGreen, 0, REC_NUM},
    {0x63, "ST_VPLUS", "mm", -3, 3, kMachineGreen, 0, REC_NUM},
    {0x21, "CI", "L/min/m2", 1, 5, kMedibusPink, 0, REC_NUM},
    {0x22, "SV", "ml", 0, 100, kMachineWhite, 0, REC_NUM},
    {0x23, "SVI", "ml/m2", 0, 100, kMachineWhite, 0, REC_NUM},
    {0x24, "LVSWI", "", 0, 0, kMachineWhite, 0, REC_NUM},
    {0x25, "RVSWI", "", 0, 0, kMachineWhite, 0, REC_NUM},
    {0x26, "SVR", "dn-s/cm5", 0, 0, kMachineWhite, 0, REC_NUM},
    {0x96, "NIBP_SBP", "mmHg", 0, 160, kMachineWhite, 16, REC_NUM},
    {0x8C, "NIBP_DBP", "mmHg", 0, 160, kMachineWhite, 17, REC_NUM},
    {0x91, "NIBP_MBP", "mmHg", 0, 160, kMachineWhite, 18, REC_NUM},
    {0x92, "NIBP_AGE", "min", 0, 0, kMachineWhite, 0, REC_NUM},
    {0xD2, "ART_SBP", "mmHg", 0, 160, kMedibusRed, 5, REC_NUM},
    {0xC8, "ART_DBP", "mmHg", 0, 160, kMedibusRed, 6, REC_NUM},
    {0xCD, "ART_MBP", "mmHg", 0, 160, kMedibusRed, 7, REC_NUM},
    {0xA5, "CVP", "mmHg", 0, 30, kMachineOrange, 21, REC_NUM},
    {0xAB, "PA_SBP", "mmHg", 0, 50, kMedibusRed, 0, REC_NUM},
    {0xA1, "PA_DBP", "mmHg", 0, 50, kMedibusRed, 0, REC_NUM},
    {0xA6, "PA_MBP", "mmHg", 0, 50, kMedibusRed, 0, REC_NUM},
    {0xA7, "RAP", "mmHg", 0, 30, kMedibusRed, 0, REC_NUM},
    {0x9B, "CO", "L/min", 1, 15, kMedibusPink, 34, REC_NUM},
    {0xC3, "BT1", "C", 20, 40, kMedibusTan, 19, REC_NUM},
    {0xBE, "BT2", "C", 20, 40, kMedibusTan, 0, REC_NUM},
    {0xDC, "RR", "/min", 0, 50, kMachineBlue, 12, REC_NUM},
    {0xEB, "PLETH_SPO2", "", 90, 100, kMachineBlue, 10, REC_NUM},
};

// The codes are those of the EXP_ agent rows above. Inspired agents and other values give null, so
// they don't touch the GAS2 tracks.
const char* MedibusExpiredAgent(uint8_t code)
{
    switch (code) {
    case 0x51: return "HALO";
    case 0x53: return "ENFL";
    case 0x55: return "ISOF";
    case 0x57: return "DESF";
    case 0x59: return "SEVO";
    default: return nullptr;
    }
}

// Blanks inside the field go too, not just the padding: "- 5" becomes "-5".
std::string WithoutBlanks(const std::string& field)
{
    std::string out;
    for (char c : field)
        if (c != ' ')
            out.push_back(c);
    return out;
}

// Where the number a value field starts with ends: only the field's own
// characters, a sign, digits and one point; digit tells whether it has one.
size_t MedibusNumberEnd(const std::string& text, bool& digit)
{
    size_t i = !text.empty() && (text[0] == '-' || text[0] == '+') ? 1 : 0;
    bool point = false;
    digit = false;
    for (; i < text.size(); ++i) {
        if (std::isdigit(static_cast<unsigned char>(text[i])))
            digit = true;
        else if (text[i] == '.' && !point)
            point = true;
        else
            break;
    }
    // For "-1.5x" this is 4 with digit true; for "-." it is 2 with digit false, so a caller must
    // look at digit before it uses the length.
    return i;
}

}  // namespace

// The sum modulo 256 as two upper-case hexadecimal digits. The bytes 0x1B and '$' (0x24) add up to
// 0x3F and give "3F".
std::string MedibusChecksum(const std::string& bytes)
{
    unsigned sum = 0;
    for (unsigned char c : bytes)
        sum += c;
    char digits[4];
    std::snprintf(digits, sizeof digits, "%02X", sum % 256);
    return digits;
}

// The checksum covers the start byte, the code and the data, so it has to be added after them and
// before the CR.
std::string MedibusFrame(uint8_t start, uint8_t code, const std::string& data)
{
    std::string frame;
    frame.push_back(static_cast<char>(start));
    frame.push_back(static_cast<char>(code));
    frame += data;
    frame += MedibusChecksum(frame);
    frame.push_back(static_cast<char>(Drager::kCr));
    return frame;
}

// A bad high digit gives 0 and a bad low digit leaves the high one alone, so "4G" reads as 4.
// MeasuredData and DeviceSettings call FieldsWhole first, which refuses such codes.
uint8_t MedibusHexByte(char high, char low)
{
    int h = MachineHexDigit(high);
    if (h < 0)
        return 0;
    int l = MachineHexDigit(low);
    return static_cast<uint8_t>(l < 0 ? h : h * 16 + l);
}

// Reads the number at the start of the field: " 12.5" gives 12.5, "12a" gives 12, and blanks or
// dashes give none.
std::optional<float> MedibusValue(const std::string& field)
{
    const std::string text = WithoutBlanks(field);
    bool digit = false;
    const size_t end = MedibusNumberEnd(text, digit);
    if (!digit)
        return std::nullopt;
    // The cut at end keeps strtof from reading forms the scan doesn't accept: "1e5" gives 1, not
    // 100000.
    return std::strtof(text.substr(0, end).c_str(), nullptr);
}

// Stricter than MedibusValue, which takes the 12 out of "12a": here the number must fill the
// field. An empty or dashed field passes, since it is a regular way to send no reading.
bool MedibusValueWhole(const std::string& field)
{
    const std::string text = WithoutBlanks(field);
    if (text.find_first_not_of('-') == std::string::npos)
        return true;  // no reading
    bool digit = false;
    return MedibusNumberEnd(text, digit) == text.size() && digit;
}

// Reads up to nine digits and stops at the first other character. A sign counts only in decimal
// fields: "  -20" gives -20, hexadecimal "7D0" gives 2000, and hexadecimal "-1" gives none.
std::optional<int32_t> MedibusInteger(const std::string& field, bool hex)
{
    const std::string text = WithoutBlanks(field);
    size_t i = 0;
    bool negative = false;
    if (!hex && i < text.size() && (text[i] == '-' || text[i] == '+'))
        negative = text[i++] == '-';
    int64_t value = 0;
    size_t digits = 0;
    for (; i < text.size() && digits < 9; ++i, ++digits) {
        int d =
            hex ? MachineHexDigit(text[i]) : (std::isdigit(static_cast<unsigned char>(text[i])) ? text[i] - '0' : -1);
        if (d < 0)
            break;
        value = value * (hex ? 16 : 10) + d;
    }
    if (digits == 0)
        return std::nullopt;
    return static_cast<int32_t>(negative ? -value : value);
}

Drager::Drager()
{
    TakeDeviceTypeDefaults(this, "Draeger : Primus");
}

MedibusX::MedibusX()
{
    TakeDeviceTypeDefaults(this, "Draeger : MedibusX");
}

Drager::~Drager()
{
    // The thread works on members of this object, so it has to end before they are destroyed. Its
    // loop ends when WaitStop reports a stop.
    if (pollThread_.joinable())
        pollThread_.join();
}

void Drager::InitTracks()
{
    // The scales of these three curves are starting values; RealtimeConfiguration replaces gain
    // and offset with what the machine reports.
    awp_ = AddTrack(REC_WAV, "AWP", "hPa", -10, 30, kMachineWhite, 37, kCurveRate, FMT_WORD, 0.1, -20);
    awf_ = AddTrack(REC_WAV, "AWF", "L/min", -100, 100, kMachineWhite, 37, kCurveRate, FMT_WORD, 0.1, -200);
    co2_ = AddTrack(REC_WAV, "CO2", "mmHg", 0, 50, kMachineYellow, 13, kCurveRate, FMT_WORD, 0.1, 0);
    for (const auto& s : kMedibusSettings)
        AddTrack(REC_NUM, s.name, s.unit, 0, s.maxdisp, kMachineWhite, 0, 1);
    for (const auto& m : kMedibusMeasured)
        AddTrack(m.kind, m.name, m.unit, m.mindisp, m.maxdisp, m.colour, m.montype, 1);
}

bool Drager::Open()
{
    if (!Serial::Open())
        return false;
    text_.clear();
    textOverlong_ = false;
    // A new connection starts a new curve stream.
    for (auto& buffer : samples_)
        buffer.clear();
    // With no curves expected, sample bytes are ignored until the first sync byte, so a connection
    // made in the middle of a block can't yield a shifted sample.
    halfCount_ = 0;
    curveCount_ = 0;
    // handedEnd_ is not cleared along with this: FlushCurves needs it to keep the first block of
    // this connection behind the last one of the connection before.
    blockTime_ = 0;
    // Zero keeps the poll thread silent until the reply to T has come.
    pollTime_.store(0);
    badChecksum_.Reset();
    overlong_.Reset();
    cut_.Reset();
    damagedFields_.Reset();
    // Started last, after the state it shares has been reset.
    pollThread_ = GuardedThread(GetName() + ": the poll thread", [this] { PollThread(); });
    return true;
}

void Drager::Close()
{
    // The driver's own thread ends before the port closes, so it never
    // writes to a closed or reopened port.
    RequestStop();
    if (pollThread_.joinable())
        pollThread_.join();
    Serial::Close();
}

// ESC leads a request of this side, SOH in SendResponse an answer to the machine. Requests come
// both from the poll thread and from the handling of received frames.
void Drager::SendCommand(uint8_t code, const std::string& data)
{
    WriteString(MedibusFrame(kEsc, code, data));
}

void Drager::SendResponse(uint8_t code, const std::string& data)
{
    WriteString(MedibusFrame(kSoh, code, data));
}

void Drager::PollThread()
{
    GuardedPasses passes(GetName() + ": the poll thread");
    while (!WaitStop(kPollWaitMs)) {
        passes.Run([this] {
            const double last = pollTime_.load();
            // The start sequence has not got as far as the reply to T.
            if (last == 0)
                return;
            const double now = SteadyNow();
            if (now - last <= kPollIntervalSec)
                return;
            // Set before the request goes out, so the interval runs from one request to the next
            // and is not lengthened by the sending.
            pollTime_.store(now);
            // The two requests take turns, so each kind comes round every second interval.
            SendCommand(askMeasured_ ? '$' : ')');
            askMeasured_ = !askMeasured_;
        });
    }
}

// Bytes from before and after a gap must not be joined into one frame or one sample. Samples
// already complete stay in their buffers, and new ones wait for the next sync byte.
void Drager::OnReceiveGap()
{
    text_.clear();
    halfCount_ = 0;
    curveCount_ = 0;
}

void Drager::ProcessInput()
{
    uint8_t chunk[4096];
    for (;;) {
        // Asks for no more than is already waiting, and goes round until nothing is left.
        size_t n = std::min(BytesWaiting(), sizeof chunk);
        if (n == 0 || !Read(n, chunk))
            return;
        for (size_t i = 0; i < n; ++i)
            TakeByte(chunk[i]);
    }
}

void Drager::OnProcessTick()
{
    // Curves that fall silent hand the samples they hold over at their own
    // time; the samples after the silence start a stream of their own,
    // whether or not the silence came in the middle of a block.
    if (SteadyNow() - lastSampleAt_ < kSilenceSec)
        return;
    // Every complete block adds a sample to curve 0, so this buffer is empty only when the others
    // are too.
    if (!samples_[0].empty())
        FlushCurves(lastSampleWall_);
    blockTime_ = 0;
}

void Drager::OnClosing()
{
    // Hands over the last samples even though they are fewer than a full block.
    if (!samples_[0].empty())
        FlushCurves(lastSampleWall_);
}

void Drager::TakeByte(uint8_t b)
{
    // Curve bytes may come in the middle of a text frame. They are taken out before text_ is
    // touched, so the frame goes on undisturbed.
    if (b >= 0x80) {
        RealtimeByte(b);
        return;
    }
    if (b == kSoh || b == kEsc) {
        // A frame still open here lost its CR: it is dropped.
        if (!text_.empty() && !textOverlong_)
            cut_.Add(GetName());
        // The start byte stays in the buffer: OnTextFrame tells commands from replies by it, and
        // the checksum includes it.
        text_.assign(1, static_cast<char>(b));
        textOverlong_ = false;
    } else if (b == kCr) {
        // After an overlong line the CR only ends the skipping; there is nothing left to read.
        if (!textOverlong_)
            OnTextFrame();
        text_.clear();
        textOverlong_ = false;
    } else if (text_.size() >= kMaxFrameBytes) {
        if (!textOverlong_)
            overlong_.Add(GetName());
        // Clearing text_ brings it back under the limit, so the bytes that follow reach the last
        // branch, where this flag drops them until a CR or a new start byte. The line is thus
        // counted once.
        textOverlong_ = true;
        text_.clear();
    } else if (!textOverlong_) {
        text_.push_back(static_cast<char>(b));
    }
}

void Drager::OnTextFrame()
{
    // Start byte, code and two checksum digits are the least a frame can hold.
    if (text_.size() < 4)
        return;
    const uint8_t start = static_cast<uint8_t>(text_[0]);
    if (start != kSoh && start != kEsc)
        return;
    const size_t end = text_.size() - 2;
    const std::string sent = text_.substr(end);
    const std::string expected = MedibusChecksum(text_.substr(0, end));
    // The expected digits are upper case, so the received ones are raised first and "3f" matches
    // "3F".
    if (std::toupper(static_cast<unsigned char>(sent[0])) != expected[0] ||
        std::toupper(static_cast<unsigned char>(sent[1])) != expected[1]) {
        badChecksum_.Add(GetName());
        return;
    }
    // The data lies between the code and the checksum. In a frame of four bytes end is 2, and the
    // data is an empty string.
    const uint8_t code = static_cast<uint8_t>(text_[1]);
    if (start == kEsc)
        OnDeviceCommand(code);
    else
        OnResponse(code, text_.substr(2, end - 2));
}

// Answers what the machine asks. Q and V also move the start sequence on, with R and S, after
// their answer has gone out; '$' gets no answer, and other codes get an empty reply under their
// own code.
void Drager::OnDeviceCommand(uint8_t code)
{
    switch (code) {
    case '$': return;
    case 'Q':
        SendResponse('Q');
        SendCommand('R');
        return;
    case 'V':
        SendResponse('V');
        SendCommand('S');
        return;
    default: SendResponse(code);
    }
}

void Drager::OnResponse(uint8_t code, const std::string& data)
{
    switch (code) {
    case '$': MeasuredData(data); return;
    case ')': DeviceSettings(data); return;
    case 'Q': SendCommand('Q'); return;
    case 'R': SendCommand('S'); return;
    // The scales are taken over before T is sent, so they are in place when the reply to T starts
    // the curves.
    case 'S':
        RealtimeConfiguration(data);
        SendCommand('T', "06010001");
        return;
    case 'T': {
        SendCommand('$');
        // Wakes the poll thread. As '$' has just been sent, its first request comes a full
        // interval later.
        pollTime_.store(SteadyNow());
        static const uint8_t kStart[] = {0xD0, 0xC1, 0xC3, 0xC0, 0xC0};
        // These bytes have the top bit set and belong to no text frame, so they go out bare,
        // without checksum or CR.
        Write(kStart, sizeof kStart);
        return;
    }
    default: return;
    }
}

// Runs over the whole frame before a value is stored, so a damaged record at the end also holds
// back the good ones before it. A remainder shorter than a record is left out, as in the loops of
// the callers.
bool Drager::FieldsWhole(const std::string& data, size_t recordSize)
{
    // A code that is no hexadecimal number or a value that is no number was
    // changed on the line where the checksum does not see it (flipped bits
    // whose changes cancel in the sum): the frame is dropped.
    for (size_t at = 0; at + recordSize <= data.size(); at += recordSize)
        if (MachineHexDigit(data[at]) < 0 || MachineHexDigit(data[at + 1]) < 0 ||
            !MedibusValueWhole(data.substr(at + 2, recordSize - 2))) {
            damagedFields_.Add(GetName());
            return false;
        }
    return true;
}

// Records are six characters, two for the code and four for the value: "E6  38" puts 38 on ETCO2.
// Fields with no reading and codes without a row are skipped.
void Drager::MeasuredData(const std::string& data)
{
    if (!FieldsWhole(data, 6))
        return;
    for (size_t at = 0; at + 6 <= data.size(); at += 6) {
        const uint8_t code = MedibusHexByte(data[at], data[at + 1]);
        const auto value = MedibusValue(data.substr(at + 2, 4));
        if (!value)
            continue;
        const MedibusMeasured* row = nullptr;
        for (const auto& m : kMedibusMeasured)
            if (m.code == code)
                row = &m;
        if (!row)
            continue;
        PutNumNow(row->name, *value);
        const char* agent = MedibusExpiredAgent(code);
        // An agent at 0 leaves the GAS2 tracks as they are. If several are above 0 in one frame,
        // each is put in turn and the last in the frame is the latest.
        if (agent && *value > 0) {
            PutStrNow("GAS2_AGENT", agent);
            PutNumNow("GAS2_EXPIRED", *value);
        }
    }
}

// Records are seven characters, since the value takes five here: "0B    5" sets SET_PEEP to 5. A 0
// is stored for SET_PEEP but not for SET_TV, which is marked positiveOnly.
void Drager::DeviceSettings(const std::string& data)
{
    if (!FieldsWhole(data, 7))
        return;
    for (size_t at = 0; at + 7 <= data.size(); at += 7) {
        const uint8_t code = MedibusHexByte(data[at], data[at + 1]);
        const auto value = MedibusValue(data.substr(at + 2, 5));
        if (!value)
            continue;
        for (const auto& s : kMedibusSettings)
            if (s.code == code && (!s.positiveOnly || *value > 0))
                PutNum(s.name, ClockNow(), *value);
    }
}

void Drager::RealtimeConfiguration(const std::string& data)
{
    // An entry is 23 characters: the curve number in the first two, the low and high ends of the
    // range in five each from 10 and 15, and the raw maximum in three hexadecimal digits from 20.
    // The characters between 2 and 10 are not used.
    for (size_t at = 0; at + 23 <= data.size(); at += 23) {
        const auto curve = MedibusInteger(data.substr(at, 2), false);
        const auto lo = MedibusInteger(data.substr(at + 10, 5), false);
        const auto hi = MedibusInteger(data.substr(at + 15, 5), false);
        const auto rawMax = MedibusInteger(data.substr(at + 20, 3), true);
        if (!curve || !lo || !hi || !rawMax)
            continue;
        TRACK* track = *curve == 0 ? awp_ : *curve == 1 ? awf_ : *curve == 6 ? co2_ : nullptr;
        // A raw maximum of 0 or less would make the gain infinite.
        if (!track || *rawMax <= 0)
            continue;
        // The scale fields change together under the track's lock, so that a reader holding it
        // can't see a new gain with an old offset.
        std::unique_lock lock(track->lock);
        track->rectype = REC_WAV;
        track->recfmt = FMT_WORD;
        track->srate = kCurveRate;
        // Maps raw 0 to lo and the raw maximum to hi: a range of -20 to 100 over 2000 steps gives
        // 0.06 a step, so raw 500 stands for 10. The cast avoids an integer division.
        track->gain = static_cast<double>(*hi - *lo) / *rawMax;
        track->offset = *lo;
    }
}

void Drager::RealtimeByte(uint8_t b)
{
    if (b >= 0xD0 && b <= 0xDF) {
        halfCount_ = 0;
        // Each set bit of the low four announces one curve, and a curve takes two bytes: 0xD7 has
        // three bits set, so six bytes follow. A sync byte also discards an unfinished block.
        curveCount_ = static_cast<uint8_t>(std::popcount(static_cast<unsigned>(b & 0x0F)));
        return;
    }
    // True when the block is already full or no sync byte has come. Dropping to zero curves makes
    // the following sample bytes end here too, until the next sync byte. It also keeps halfCount_
    // below 8, the most that four curves need.
    if (halfCount_ >= 2 * curveCount_) {
        halfCount_ = 0;
        curveCount_ = 0;
        return;
    }
    // Other bytes above the sample range are passed over without breaking the block.
    if (b > 0xBF)
        return;
    halves_[halfCount_++] = b & 0x3F;
    if (halfCount_ < 2 * curveCount_)
        return;
    for (size_t k = 0; k < curveCount_; ++k)
        samples_[k].push_back(halves_[2 * k] + 64 * halves_[2 * k + 1]);
    blockCurves_ = curveCount_;
    // The steady time serves to detect silence, the wall time to place the samples on the tracks.
    lastSampleAt_ = SteadyNow();
    lastSampleWall_ = ClockNow();
    if (samples_[0].size() >= kBlockSamples)
        FlushCurves(lastSampleWall_);
}

// Places the collected samples as one block; now is the wall time of the last sample, so the block
// covers the d seconds before it.
void Drager::FlushCurves(double now)
{
    const double d = static_cast<double>(samples_[0].size()) / kCurveRate;
    // A step of the computer's clock ahead, or back farther than a stream
    // refuses its length of, re-bases the curves at the step: they go on at
    // the clock instead of being dropped until it passes the old block ends.
    const double step = steps_.Step(ArrivalNow());
    if (step > 0 || step < -StreamClock::kStepBackSec) {
        // Zero means that no stream is running, and a shift would turn it into a false start time.
        // The same holds for handedEnd_ before the first block.
        if (blockTime_ != 0)
            blockTime_ += step;
        if (handedEnd_ != 0)
            handedEnd_ += step;
    }
    // A stream that starts anew (the first block, after a silence, on a new
    // connection) starts where its samples came, but never before the end of
    // the blocks already handed over: a stream that ran ahead of the clock
    // (a backlog read in one burst) ends later than the clock says, and the
    // new block would lie over it.
    if (blockTime_ == 0)
        blockTime_ = std::max(now - d, handedEnd_);
    // Curves more than the slack ahead of the clock (line noise taken for
    // realtime bytes, faster than the machine ever sends them) would
    // overlap the blocks before them once placed back at the present: they
    // are dropped. A stream that fell behind starts again at the present.
    if (blockTime_ != 0 && blockTime_ + d - now > kClockSlackSec) {
        // blockTime_ stays where it is, so later blocks are accepted again once the clock has
        // caught up.
        for (auto& buffer : samples_)
            buffer.clear();
        ahead_.Add(GetName());
        return;
    }
    // Streams too far ahead have left above, so this catches one that fell behind. The start moves
    // forward, which leaves a gap but no overlap.
    if (std::abs(blockTime_ + d - now) > kClockSlackSec)
        blockTime_ = now - d;
    // Here the index is the curve's place in the block, not the curve number used in
    // RealtimeConfiguration: CO2 comes first, then pressure, then flow. A fourth curve has no
    // track and is only cleared.
    TRACK* const tracks[3] = {co2_, awp_, awf_};
    for (size_t k = 0; k < 4; ++k) {
        if (k < blockCurves_ && k < 3 && tracks[k] && !samples_[k].empty())
            AddWavInt32(tracks[k], blockTime_, samples_[k].data(), samples_[k].size());
        samples_[k].clear();
    }
    // Advances by the length of the samples and not by the clock, so blocks join without gaps when
    // bytes arrive unevenly.
    blockTime_ += d;
    handedEnd_ = blockTime_;
}
