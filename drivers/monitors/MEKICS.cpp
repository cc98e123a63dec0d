/*
 * Parses a TCP byte stream of control-character framed messages into numeric, text and wave
 * tracks, and writes the replies the gateway expects. ProcessInput builds fields, records and a
 * message byte by byte in members, so a message may arrive over several calls; its end byte hands
 * it to HandleMessage, which echoes or acknowledges it and passes data on to ParseMessage. There a
 * damaged value rejects the whole message before anything is recorded. The options and pressure
 * labels are kept from message to message: options shape the wave request, labels decide which
 * track a pressure wave goes to.
 */
#include "drivers/monitors/MEKICS.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string_view>

#include "core/Clock.h"
#include "core/Display.h"
#include "core/Encoding.h"
#include "core/Rec.h"
#include "core/TimeText.h"
#include "core/Track.h"
#include "devices/DeviceText.h"
#include "devices/NumTracks.h"
#include "devices/Registry.h"

// The constructor passes this same string to TakeDeviceTypeDefaults; change both together.
MEDRA_REGISTER_DRIVER("MEKICS : MEKICS", MEKICS);

namespace {

constexpr char kSoh = 0x01, kEot = 0x04, kTab = 0x09, kVt = 0x0B, kStx = 0x02, kEtx = 0x03;

// ParseMessage looks wave tracks up by name, and a pressure wave takes its channel's label as that
// name (with PA and LA mapped to PAP and LAP). The ART, FEM, CVP and ICP rows must therefore keep
// the spelling of the labels, or their waves find no track and are skipped.
const TrackRow kFed[] = {
    {REC_WAV, "ECG_I", "mV", -1, 2.5f, 0xFF00FF00, 1, 240, FMT_SHORT, 0.005},
    {REC_WAV, "ECG_II", "mV", -1, 2.5f, 0xFF00FF00, 1, 240, FMT_SHORT, 0.005},
    {REC_WAV, "ECG_III", "mV", -1, 2.5f, 0xFF00FF00, 1, 240, FMT_SHORT, 0.005},
    {REC_WAV, "ECG_aVR", "mV", -1, 2.5f, 0xFF00FF00, 1, 240, FMT_SHORT, 0.005},
    {REC_WAV, "ECG_aVL", "mV", -1, 2.5f, 0xFF00FF00, 1, 240, FMT_SHORT, 0.005},
    {REC_WAV, "ECG_aVF", "mV", -1, 2.5f, 0xFF00FF00, 1, 240, FMT_SHORT, 0.005},
    {REC_WAV, "ECG_C", "mV", -1, 2.5f, 0xFF00FF00, 1, 240, FMT_SHORT, 0.005},
    {REC_WAV, "RESP", "unit", -1, 1, 0xFFFFFF00, 11, 25, FMT_SHORT, 0.005},
    {REC_WAV, "PLETH", "", -1, 1, 0xFF87CEFA, 8, 150, FMT_SHORT, 0.005},
    {REC_WAV, "ART", "mmHg", 0, 200, 0xFFFF0000, 4, 150, FMT_SHORT, 0.1},
    {REC_WAV, "FEM", "mmHg", 0, 200, 0xFFFF0000, 92, 150, FMT_SHORT, 0.1},
    {REC_WAV, "LAP", "mmHg", 0, 60, 0xFFFF0000, 91, 150, FMT_SHORT, 0.1},
    {REC_WAV, "PAP", "mmHg", 0, 60, 0xFFFF0000, 91, 150, FMT_SHORT, 0.1},
    {REC_WAV, "CVP", "mmHg", 0, 30, 0xFFFFA500, 20, 150, FMT_SHORT, 0.1},
    {REC_WAV, "ICP", "mmHg", 0, 40, 0xFFFFFFFF, 90, 150, FMT_SHORT, 0.1},
    {REC_NUM, "ST_I", "mm", -3, 3, 0xFF00FF00, 0, 1, FMT_FLOAT, 1},
    {REC_NUM, "ST_II", "mm", -3, 3, 0xFF00FF00, 39, 1, FMT_FLOAT, 1},
    {REC_NUM, "HR", "/min", 30, 150, 0xFF00FF00, 2, 1, FMT_FLOAT, 1},
    {REC_NUM, "PLETH_SPO2", "", 90, 100, 0xFF87CEFA, 10, 1, FMT_FLOAT, 1},
    {REC_NUM, "RR", "/min", 0, 50, 0xFF87CEFA, 0, 1, FMT_FLOAT, 1},
    {REC_NUM, "ETCO2", "mmHg", 0, 60, 0xFFFFFF00, 15, 1, FMT_FLOAT, 1},
    {REC_NUM, "INCO2", "mmHg", 0, 60, 0xFFFFFF00, 0, 1, FMT_FLOAT, 1},
    {REC_NUM, "NIBP_SBP", "mmHg", 0, 160, 0xFFFFFFFF, 16, 1, FMT_FLOAT, 1},
    {REC_NUM, "NIBP_DBP", "mmHg", 0, 160, 0xFFFFFFFF, 17, 1, FMT_FLOAT, 1},
    {REC_NUM, "NIBP_MBP", "mmHg", 0, 160, 0xFFFFFFFF, 18, 1, FMT_FLOAT, 1},
    {REC_NUM, "ART_SBP", "mmHg", 0, 160, 0xFFFF0000, 5, 1, FMT_FLOAT, 1},
    {REC_NUM, "ART_MBP", "mmHg", 0, 160, 0xFFFF0000, 7, 1, FMT_FLOAT, 1},
    {REC_NUM, "ART_DBP", "mmHg", 0, 160, 0xFFFF0000, 6, 1, FMT_FLOAT, 1},
    {REC_NUM, "ICP_ICP", "mmHg", 0, 30, 0xFFFFFFFF, 88, 1, FMT_FLOAT, 1},
    {REC_NUM, "LAP_LAP", "mmHg", 0, 30, 0xFFFF0000, 0, 1, FMT_FLOAT, 1},
    {REC_NUM, "CVP_CVP", "mmHg", 0, 30, 0xFFFFA500, 21, 1, FMT_FLOAT, 1},
    {REC_NUM, "BT1", "C", 20, 40, 0xFFD2B48C, 19, 1, FMT_FLOAT, 1},
    {REC_NUM, "BT2", "C", 20, 40, 0xFFD2B48C, 19, 1, FMT_FLOAT, 1},
};

// Declared for the gateway's other parameters; no message feeds them.
const char* const kUnfedTexts[] = {"GAS1_AGENT",  "GAS2_AGENT", "GAS3_AGENT", "ALARM_STATUS",
                                   "ALARM_LEVEL", "MSG_ECG",    "MSG_SPO2",   "MSG_RESP"};
// PA_SBP, PA_DBP and PA_MBP do receive values, from the PA branch of ParseMessage, so they must
// stay declared here.
const char* const kUnfedNumbers[] = {"ST_III",
                                     "ST_V1",
                                     "ST_V2",
                                     "ST_V3",
                                     "ST_V4",
                                     "ST_V5",
                                     "ST_V6",
                                     "ST_AVL",
                                     "ST_AVR",
                                     "ST_AVF",
                                     "PVC",
                                     "SVO2",
                                     "PLETH_HR",
                                     "RR_CO2",
                                     "FIO2",
                                     "FEO2",
                                     "CO",
                                     "VENT_RR",
                                     "VENT_PEEP",
                                     "VENT_MV",
                                     "VENT_TV",
                                     "VENT_PIP",
                                     "VENT_SENS",
                                     "VENT_PPLAT",
                                     "VENT_MAWP",
                                     "VENT_VNT_RR",
                                     "VENT_FLW_RT",
                                     "VENT_IN_HLD",
                                     "VENT_PR_SUP",
                                     "VENT_INSP_TM",
                                     "VENT_INSP_PC",
                                     "VENT_IE_E",
                                     "VENT_SPONT_MV",
                                     "VENT_SET_TV",
                                     "VENT_SET_PCP",
                                     "VENT_SET_IE_E",
                                     "VENT_BASE_FLOW",
                                     "VENT_FLOW_TRIG",
                                     "VENT_TOTAL_PEEP",
                                     "VENT_AUTO_PEEP",
                                     "VENT_STAT_COMPL",
                                     "VENT_STAT_RESIS",
                                     "VENT_DYN_COMPL",
                                     "VENT_DYN_RESIS",
                                     "VENT_SET_FIO2",
                                     "VENT_INSP_MEAS",
                                     "VENT_ASB_RAMP",
                                     "VENT_APRV_LOW_PRES",
                                     "VENT_APRV_HIGH_PRES",
                                     "VENT_APRV_LOW_TIME",
                                     "VENT_APRV_HIGH_TIME",
                                     "VENT_COMPL",
                                     "VENT_RESIS",
                                     "VENT_MEAS_PEEP",
                                     "VENT_INTRIN_PEEP",
                                     "VENT_SPONT_RR",
                                     "PEF",
                                     "MV_EXP",
                                     "MV_EXP_S",
                                     "MV_EXP_M",
                                     "TV_EXP",
                                     "TV_EXP_S",
                                     "TV_EXP_M",
                                     "PIP",
                                     "PAW_MEAN",
                                     "PEEP",
                                     "PEEP_I",
                                     "RR_S",
                                     "RR_M",
                                     "IE_E",
                                     "DYN_COMP",
                                     "RAW_ELS",
                                     "WOB_VT",
                                     "GAS1_EXPIRED",
                                     "GAS2_EXPIRED",
                                     "GAS3_EXPIRED",
                                     "GAS1_INSPIRED",
                                     "GAS2_INSPIRED",
                                     "GAS3_INSPIRED",
                                     "CPP",
                                     "PA_SBP",
                                     "PA_MBP",
                                     "PA_DBP",
                                     "FEM_SBP",
                                     "FEM_MBP",
                                     "FEM_DBP",
                                     "RAP_RAP",
                                     "VENT_INSP_TV",
                                     "SET_FLOW_TRIG"};

// Reads the number a text starts with. SplitPressure relies on the rest being ignored, as it
// passes tails such as "80(93)". The value goes through float and is only widened to double, so it
// has float precision.
std::optional<double> LeadingNumber(const std::string& text)
{
    const std::optional<float> v = ReadDeviceNumber(text, NumberForm::LeadingDecimal);
    return v ? std::optional<double>(*v) : std::nullopt;
}

// A value field is whole when it holds no digit (the gateway's "n/a": no
// value) or is a decimal number and blanks alone: a digit with a flipped bit
// ("7r") or a field run into the next message's ("70") is neither.
bool MekicsFieldWhole(std::string_view text)
{
    // An empty text holds no digit either, so it passes as a field without a value.
    // MekicsPressureWhole needs this for the empty text after a closing ')'.
    if (text.find_first_of("0123456789") == std::string_view::npos)
        return true;
    return ReadDeviceNumber(text, NumberForm::WholeDecimal).has_value();
}

// s/d(m), each part a whole field (or none), nothing after the ')'.
bool MekicsPressureWhole(std::string_view text)
{
    // For "120/80(93)" the '(' is at 6 and the '/' at 3, so the parts checked are "120", "80",
    // "93" and the empty rest. Without a '(' the position is npos and substr takes the whole text
    // as the head.
    const size_t paren = text.find('(');
    // The slash is looked for only ahead of the '(', so one inside the parentheses does not split
    // the head.
    const size_t slash = text.substr(0, paren).find('/');
    const std::string_view head = text.substr(0, paren);
    if (!MekicsFieldWhole(head.substr(0, slash)))
        return false;
    if (slash != std::string_view::npos && !MekicsFieldWhole(head.substr(slash + 1)))
        return false;
    if (paren == std::string_view::npos)
        return true;
    const size_t close = text.find(')', paren);
    // An opened parenthesis that never closes means the text was cut, even when the digits after
    // it look like a number.
    if (close == std::string_view::npos)
        return false;
    return MekicsFieldWhole(text.substr(paren + 1, close - paren - 1)) && MekicsFieldWhole(text.substr(close + 1));
}

// A part without a number writes nothing, so a missing pressure leaves a gap in its track instead
// of a zero.
void PutIf(DEVICE& d, const char* track, double time, std::optional<double> v)
{
    if (v)
        d.PutNum(track, time, float(*v));
}

// Every character outside the alphabet, '=' included, counts as 0.
int Base64Value(char c)
{
    // strchr also matches the terminating zero of the alphabet, so a zero byte has to be caught
    // first; otherwise it would give the alphabet's length, which does not fit in six bits.
    const char* at = c ? std::strchr(kBase64Alphabet, c) : nullptr;
    return at ? int(at - kBase64Alphabet) : 0;
}

}  // namespace

MEKICS::MEKICS()
{
    TakeDeviceTypeDefaults(this, "MEKICS : MEKICS");
}

void MEKICS::InitTracks()
{
    for (const TrackRow& t : kFed)
        AddTrackRow(*this, t);
    for (const char* name : kUnfedTexts)
        AddTrack(REC_STR, name, "", 0, 0, 0xFFFFFFFF, 0, 1);
    for (const char* name : kUnfedNumbers)
        AddTrack(REC_NUM, name, "", 0, 0, 0xFFFFFFFF, 0, 1);
}

// Drops what a former connection left half parsed, and the wave placement with it, before the port
// opens, so that the first bytes are not joined to old ones. The options and labels are left as
// they are: they hold until a message changes them.
bool MEKICS::Open()
{
    message_.clear();
    record_.clear();
    field_.clear();
    messageBytes_ = 0;
    dropping_ = false;
    clock_.Reset();
    // The ends belong to the former connection's stream. Kept, they could push the first blocks of
    // the new one later or have them refused.
    waveEnds_.clear();
    oversized_.Reset();
    aheadWaves_.Reset();
    return Serial::Open();
}

// Packs each group of four characters into 24 bits and takes the bytes from the top. "AQID" has
// the values 0, 16, 8 and 3, which make 0x010203 and so the bytes 1, 2, 3.
std::vector<uint8_t> MEKICS::Base64ToBytes(const std::string& text)
{
    std::vector<uint8_t> out;
    for (size_t i = 0; i < text.size() && out.size() < kMaxBase64Bytes; i += 4) {
        const size_t k = std::min<size_t>(4, text.size() - i);
        uint32_t v = 0;
        for (size_t j = 0; j < 4; ++j)
            v = (v << 6) | uint32_t(j < k ? Base64Value(text[i + j]) : 0);
        // A short last group of k characters gives k - 1 bytes, so "AQ" gives the single byte 1
        // and a lone character gives none. Padding counts as ordinary characters of value 0:
        // "AQ==" is a full group and gives 1, 0, 0.
        const size_t bytes = k == 4 ? 3 : k - 1;
        for (size_t j = 0; j < bytes && out.size() < kMaxBase64Bytes; ++j)
            out.push_back(uint8_t(v >> (16 - 8 * j)));
    }
    return out;
}

std::string MEKICS::BytesToBase64(const std::vector<uint8_t>& bytes)
{
    return Base64Encode(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), false);
}

// Each pair of characters carries one signed 14-bit sample, seven bits to a character, high part
// first. The result lies in -8192..8191, and an odd last character is ignored.
std::vector<int16_t> MEKICS::WaveSamples(const std::string& text)
{
    std::vector<int16_t> out;
    out.reserve(text.size() / 2);
    for (size_t i = 0; i + 1 < text.size(); i += 2) {
        // The cast to int8_t gives the same result whether plain char is signed or unsigned on the
        // platform.
        const int b0 = int8_t(text[i]), b1 = int8_t(text[i + 1]);
        // The sample is placed two bits up in a 16-bit word so that its top bit becomes the sign,
        // and the shift back spreads that sign. Bytes 1 and 2 give 520, then 130; bytes 0x7F and
        // 0x7F give 65532, which is -4 as int16_t, then -1.
        const auto word = int16_t(uint16_t(b0 * 512 + b1 * 4));
        out.push_back(int16_t(word >> 2));
    }
    return out;
}

// Each part is read from its own delimiter on: "120/80(93)" gives 120 from "120", 80 from "80(93)"
// and 93 from "93)". In "n/a" the slash splits two texts without a number, so all three parts stay
// empty. Damage is not detected here; RecordsWhole has to run first.
MEKICS::Pressure MEKICS::SplitPressure(const std::string& text)
{
    const size_t slash = text.find('/');
    const size_t paren = text.find('(');
    Pressure p;
    p.s = LeadingNumber(text.substr(0, slash));
    if (slash != std::string::npos)
        p.d = LeadingNumber(text.substr(slash + 1));
    if (paren != std::string::npos)
        p.m = LeadingNumber(text.substr(paren + 1));
    return p;
}

// Options 1 and 15 are counts, while 13, 14 and 19 are switches. With option 1 at 7, option 14 set
// and option 15 at 2, the list is 1 to 7, 14, 15, 16. An option 1 other than 1 or 7 adds no wave,
// and an option 15 above 4 still stops at wave 18.
std::vector<uint8_t> MEKICS::WaveList() const
{
    std::vector<uint8_t> w;
    if (options[1] == 1)
        w.push_back(1);
    if (options[1] == 7)
        for (uint8_t i = 1; i <= 7; ++i)
            w.push_back(i);
    if (options[14])
        w.push_back(14);
    if (options[13])
        w.push_back(13);
    for (uint8_t i = 0; i < 4; ++i)
        if (options[15] >= i + 1)
            w.push_back(uint8_t(15 + i));
    if (options[19])
        w.push_back(19);
    return w;
}

// An empty field is not stored, so two tabs in a row count as one separator and the fields after
// them move up one index. In return, every stored field has at least one character.
void MEKICS::EndField()
{
    if (!field_.empty())
        record_.push_back(std::move(field_));
    // A moved-from string has an unspecified content; the clear makes it empty for the next field.
    field_.clear();
}

// Ends the open field first, since the last field of a record has no tab after it. Empty records
// are not stored, so every record in message_ has at least its field 0, which ParseMessage and
// RecordsWhole index without a check.
void MEKICS::EndRecord()
{
    EndField();
    if (!record_.empty())
        message_.push_back(std::move(record_));
    record_.clear();
}

// Takes the waiting bytes one at a time. The start byte is tested ahead of everything else, as it
// is the one byte that ends the dropping of an overlong message.
void MEKICS::ProcessInput()
{
    char byte = 0;
    while (Read(1, &byte)) {
        if (byte == kSoh) {
            // What came since the last EOT is a message whose end was lost
            // (or noise): dropped whole, the parse starts again here.
            if (!dropping_ && (!message_.empty() || !record_.empty() || !field_.empty()))
                cutShort_.Add(GetName());
            message_.clear();
            record_.clear();
            field_.clear();
            messageBytes_ = 0;
            dropping_ = false;
            continue;
        }
        if (dropping_)
            continue;  // the rest of an overlong message, up to the next SOH
        // Separators count towards the limit, the start byte does not. The first byte past 1048576
        // frees what was gathered and counts the message once; the bytes after it are skipped
        // before they reach this line.
        if (++messageBytes_ > kMaxMessageBytes) {
            message_.clear();
            record_.clear();
            field_.clear();
            dropping_ = true;
            oversized_.Add(GetName());
            continue;
        }
        if (byte == kTab) {
            EndField();
        } else if (byte == kVt) {
            EndRecord();
        } else if (byte == kEot) {
            // The last record has no separator after it, so the end byte has to close it before
            // the message is handled. This also leaves record_ and field_ empty, which is why only
            // message_ and the byte count are cleared afterwards.
            EndRecord();
            HandleMessage();
            message_.clear();
            messageBytes_ = 0;
        } else {
            field_ += byte;
        }
    }
}

// Sorts messages by their header, whose third field is the id. A header of exactly three fields is
// data; with a fourth field only "P" is answered, and any other kind is dropped without a reply.
void MEKICS::HandleMessage()
{
    if (message_.empty() || message_[0].size() < 3)
        return;
    const Record& header = message_[0];
    const std::string& id = header[2];
    if (header.size() >= 4) {
        if (header[3] != "P")
            return;
        // The echo is rebuilt from the parsed records, so empty fields and records of the received
        // message do not appear in it. Its header is written anew with the received id and "O" in
        // place of "P".
        std::string echo = std::string(1, kSoh) + "0\t0\t" + id + "\tO";
        for (size_t r = 1; r < message_.size(); ++r) {
            echo += kVt;
            for (size_t f = 0; f < message_[r].size(); ++f)
                echo += (f ? "\t" : "") + message_[r][f];
        }
        echo += kEot;
        WriteString(echo);
        return;
    }
    // The acknowledgement goes out before the content is looked at, so a message that ParseMessage
    // rejects as damaged is acknowledged too.
    SendAck(id);
    // ParseMessage reads the first record after the header without checking that there is one.
    if (message_.size() > 1)
        ParseMessage();
}

double MEKICS::WaveStart(TRACK* track, double w, size_t n)
{
    constexpr double kMessageSec = 0.1;
    // A track without a rate counts as 1 Hz, which keeps the division below from dividing by zero.
    const double rate = track->srate > 0 ? double(track->srate) : 1;
    auto it = std::find_if(waveEnds_.begin(), waveEnds_.end(), [&](const auto& e) { return e.first == track; });
    // A track seen for the first time gets an end of 0, which is earlier than any clock time, so
    // its first block starts at w.
    if (it == waveEnds_.end())
        it = waveEnds_.insert(waveEnds_.end(), {track, 0.0});
    const double end = it->second;
    // A refused block leaves the stored end as it was, so the track takes blocks again once w has
    // caught up to within a message of it.
    if (end > w + kMessageSec)
        return std::nan("");
    // At 25 Hz, three samples placed at 10.0 end at 10.12. The next message, at 10.1, then starts
    // its block at 10.12, and two samples bring the end to 10.20, level with the message after it.
    const double start = std::max(end, w);
    it->second = start + double(n) / rate;
    return start;
}

// The id stands twice: as the id of the reply's own header and, after the "A", as the id of the
// message acknowledged.
void MEKICS::SendAck(const std::string& id)
{
    WriteString(std::string(1, kSoh) + "0\t0\t" + id + "\tA\t" + id + std::string(1, kEot));
}

// Sends a message whose id is the current time and whose one record carries the wave list in
// Base64. Without a bed the clock is used with no offset.
void MEKICS::SendWaveRequest()
{
    const double utcOffset = bed ? bed->UtcOffset() : 0;
    const TimeFields t = SplitTime(ClockNow() - utcOffset);
    const int whole = int(std::floor(t.seconds));
    // Seconds and milliseconds are both cut, not rounded, so the milliseconds stay below 1000 and
    // need no carry: 7.25 s is written "07.250".
    const int ms = int((t.seconds - whole) * 1000);
    char stamp[40];
    std::snprintf(stamp, sizeof stamp, "%04d%02d%02d%02d%02d%02d.%03d", t.year, t.month, t.day, t.hour, t.minute, whole,
                  ms);
    WriteString(std::string(1, kSoh) + "0\t0\t" + stamp + std::string(1, kVt) + "SY-WV-REQ\t" +
                BytesToBase64(WaveList()) + std::string(1, kEot));
}

namespace {

// Pairs a code of the protocol with the track it fills; ParseMessage uses the same type for its
// wave table.
struct Numeric {
    const char* code;
    const char* track;
};
// RecordsWhole checks and ParseMessage records by this one table, so a code added here is covered
// by both.
const Numeric kNumerics[] = {{"EC-HR", "HR"}, {"EC-ST1", "ST_I"},      {"EC-ST2", "ST_II"},
                             {"EC-RR", "RR"}, {"SP-RT", "PLETH_SPO2"}, {"TM1", "BT1"},
                             {"TM2", "BT2"},  {"CO-ET", "ETCO2"},      {"CO-INS", "INCO2"}};

bool IsNumericCode(const std::string& code)
{
    for (const Numeric& n : kNumerics)
        if (code == n.code)
            return true;
    return false;
}

}  // namespace

// Must pass before ParseMessage records anything, because one bad record costs the whole message,
// waves included. Records of other codes, the waves among them, are not checked.
bool MEKICS::RecordsWhole() const
{
    // A data record is code, value and an optional scale: a record of more
    // fields is one run into the next, and a value that is not whole is a
    // damaged one. Either makes the message's numbers untrustworthy.
    for (size_t r = 1; r < message_.size(); ++r) {
        const Record& rec = message_[r];
        if (rec.size() < 2)
            continue;
        const std::string& code = rec[0];
        if (IsNumericCode(code)) {
            if (rec.size() > 3 || !MekicsFieldWhole(rec[1]) || (rec.size() == 3 && !MekicsFieldWhole(rec[2])))
                return false;
        } else if (code == "NB-SDM" || code.rfind("IB", 0) == 0) {
            // The third field of a pressure record is its label, not a scale, so only the count of
            // fields and the value are tested.
            if (rec.size() > 3 || !MekicsPressureWhole(rec[1]))
                return false;
        }
    }
    return true;
}

// The code of the first record after the header decides the kind of message: options, a request
// for waves, or data. Data is recorded in one pass over the records, numerics and pressures at the
// current time and waves at the time the stream clock gives.
void MEKICS::ParseMessage()
{
    const std::string& first = message_[1][0];
    if (first == "SY-OPT") {
        if (message_[1].size() >= 2) {
            const std::string& v = message_[1][1];
            // The option block is taken only when it is enclosed in STX and ETX and holds
            // something between them; otherwise the options stay as they were.
            if (v.size() > 2 && v.front() == kStx && v.back() == kEtx) {
                const std::vector<uint8_t> b = Base64ToBytes(v.substr(1, v.size() - 2));
                // The bytes are pairs of option number and value: 15, 2 sets options[15] to 2. A
                // byte can index all 256 slots, so no range check is needed. Options not named
                // keep their value, and an odd last byte is ignored.
                for (size_t i = 0; i + 1 < b.size(); i += 2)
                    options[b[i]] = b[i + 1];
            }
        }
        // Labels belong to the former setup; the pressure records of later messages fill them
        // again. Until then a pressure wave has no name and is skipped.
        for (auto& l : labels)
            l.clear();
        return;
    }
    if (first.rfind("AL", 0) == 0) {
        SendWaveRequest();
        return;
    }
    if (!RecordsWhole()) {
        damaged_.Add(GetName());
        return;
    }
    const double now = ClockNow();
    double w = now;
    bool wavesKept = true;
    // The clock is advanced once for the message, at its first wave record, however many waves
    // follow: all of them cover the same tenth of a second. A message without waves does not move
    // it.
    for (size_t r = 1; r < message_.size(); ++r)
        if (message_[r][0].rfind("WV", 0) == 0) {
            // A message late past the bound starts the waves over at its
            // arrival; one that would run past the clock (a burst of
            // backlog, a step back of the computer's clock) loses its waves,
            // as do those after it until the waves are back at the clock, so
            // that no two blocks overlap and none stays late.
            w = clock_.Place(1, ReceivedAt());
            // A step of the computer's clock moved the stream: each track's
            // last block end moves with it, so that the blocks after a step
            // back follow at the clock instead of being refused until it
            // passes the ends from before the step.
            if (clock_.Shift() != 0)
                for (auto& e : waveEnds_)
                    e.second += clock_.Shift();
            wavesKept = !std::isnan(w);
            if (!wavesKept)
                aheadWaves_.Add(GetName());
            break;
        }

    // When several channels carry the label ART or CVP, the first one in the message is recorded,
    // so that two sources do not write to one track at the same time.
    bool artDone = false, cvpDone = false;
    for (size_t r = 1; r < message_.size(); ++r) {
        const Record& rec = message_[r];
        if (rec.size() < 2)
            continue;
        const std::string& code = rec[0];
        bool numeric = false;
        for (const Numeric& n : kNumerics)
            if (code == n.code) {
                // The value is sent as an integer with an optional scale beside it: "365" with
                // "0.1" is recorded as 36.5. A scale that is zero or has no number is ignored and
                // the integer stands as it is.
                std::optional<float> v = ReadDeviceNumber(rec[1], NumberForm::LeadingInteger);
                if (v && rec.size() >= 3) {
                    const std::optional<double> scale = LeadingNumber(rec[2]);
                    if (scale && *scale != 0)
                        v = float(double(*v) * *scale);
                }
                if (v)
                    PutNum(n.track, now, *v);
                // Set even when there was no value to record, as the code is known and needs no
                // further matching.
                numeric = true;
                break;
            }
        if (numeric)
            continue;
        if (code == "NB-SDM") {
            const Pressure p = SplitPressure(rec[1]);
            PutIf(*this, "NIBP_SBP", now, p.s);
            PutIf(*this, "NIBP_DBP", now, p.d);
            PutIf(*this, "NIBP_MBP", now, p.m);
        } else if (code.rfind("IB", 0) == 0) {
            // Channels are numbered 1 to 5 in the third character; a pressure code without such a
            // digit is skipped.
            if (code.size() <= 2 || code[2] < '1' || code[2] > '5')
                continue;
            const int channel = code[2] - '0';
            // Without a label field the code itself serves as the label. It matches none of the
            // names below, so such a pressure is not recorded.
            const std::string label = rec.size() >= 3 ? rec[2] : code;
            // Channel 5 has no label slot; its values are recorded by label all the same.
            if (!artDone && channel <= 4)
                labels[size_t(channel - 1)] = label;
            const Pressure p = SplitPressure(rec[1]);
            // Left atrial, intracranial and central venous pressure are recorded by their mean
            // alone; for PA and ART all three parts are kept.
            if (label == "LA") {
                PutIf(*this, "LAP_LAP", now, p.m);
            } else if (label == "ICP") {
                PutIf(*this, "ICP_ICP", now, p.m);
            } else if (label == "CVP" && !cvpDone) {
                PutIf(*this, "CVP_CVP", now, p.m);
                cvpDone = true;
            } else if (label == "PA") {
                // The catalogue keeps pulmonary-artery pressures as PA_*.
                PutIf(*this, "PA_SBP", now, p.s);
                PutIf(*this, "PA_DBP", now, p.d);
                PutIf(*this, "PA_MBP", now, p.m);
            } else if (label == "ART" && !artDone) {
                PutIf(*this, "ART_SBP", now, p.s);
                PutIf(*this, "ART_DBP", now, p.d);
                PutIf(*this, "ART_MBP", now, p.m);
                artDone = true;
            }
        } else if (code.rfind("WV", 0) == 0) {
            // Only the waves are given up when the message could not be placed; its numerics and
            // pressures are still recorded.
            if (!wavesKept)
                continue;
            // The wave's name follows the first three characters of the code, two characters at
            // most: "WV-E2" gives "E2", and a single letter such as "R" is taken as it is.
            const std::string wave = code.size() > 3 ? code.substr(3, 2) : std::string();
            if (wave.empty())
                continue;
            static const Numeric kWaves[] = {{"E1", "ECG_I"},   {"E2", "ECG_II"},  {"E3", "ECG_III"},
                                             {"E4", "ECG_aVR"}, {"E5", "ECG_aVL"}, {"E6", "ECG_aVF"},
                                             {"E7", "ECG_C"},   {"R", "RESP"},     {"S", "PLETH"}};
            std::string name;
            for (const Numeric& n : kWaves)
                if (wave == n.code)
                    name = n.track;
            // I1 to I4 are the waves of pressure channels 1 to 4. Their track comes from the label
            // last stored for the channel, so a pressure record has to come before the wave, in
            // this message or an earlier one.
            if (name.empty() && wave.size() == 2 && wave[0] == 'I' && wave[1] >= '1' && wave[1] <= '4') {
                const std::string& l = labels[size_t(wave[1] - '1')];
                name = l == "PA" ? "PAP" : l == "LA" ? "LAP" : l;
            }
            TRACK* track = name.empty() ? nullptr : FindTrack(name);
            if (!track)
                continue;
            const std::vector<int16_t> samples = WaveSamples(rec[1]);
            if (samples.empty())
                continue;
            // All waves of the message share w, but each track keeps its own end, so one track may
            // refuse its block while the others take theirs.
            const double start = WaveStart(track, w, samples.size());
            if (std::isnan(start))
                aheadWaves_.Add(GetName());
            else
                AddWavInt16(track, start, samples.data(), samples.size());
        }
    }
}
