/*
 * Polls a patient monitor on a serial line for numeric values and posts each under a track name.
 * The loop started on opening writes a fixed request; what comes in is searched for a sync byte,
 * and the bytes from there on are checked against the whole reply layout before any value is read.
 * The check is strict, while the decoding after it guards little more than its bounds and relies
 * on the check to refuse replies changed on the line. Track names tie the parameter table to the
 * declared tracks, so a name has to be changed in both.
 */
#include "drivers/monitors/Infinity.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <string_view>

#include "core/Clock.h"
#include "core/Rec.h"
#include "devices/DeviceText.h"
#include "devices/QuietPoll.h"
#include "devices/Registry.h"

MEDRA_REGISTER_DRIVER("Draeger : Infinity", Infinity);

namespace {

// The first of these eight bytes is the record's length, which counts the header too; the other
// seven are skipped unread.
constexpr size_t kInfRecordHeader = 8;
constexpr size_t kInfFieldHeader = 3;  // id (2 bytes) and a byte not used
// A value of five characters has no NUL behind it, so the next field starts right after the fifth.
// Shorter ones take one byte more: "72" fills three bytes, "120.5" five.
constexpr size_t kInfMaxValueChars = 5;
// The last byte of the 24-byte head: 3 bytes of sync and length and 20 more put the count at
// offset 23.
constexpr size_t kInfCountOffset = 23;
constexpr int kInfWaitMs = 500;
constexpr int kInfQuietTickMs = 100;

// Pairs a parameter id with the track it feeds. Two ids may share a track, as 122 and 123 do with
// PEEP. The names are literals, so the pointers InfinityTrackOf hands out stay valid as long as
// the program runs.
struct InfParam {
    uint16_t id;
    const char* track;
};

// Sorted by id. 28 is the burst suppression ratio (the SR track); 196..198
// are the ST leads aVL, aVR and aVF.
constexpr InfParam kInfParams[] = {
    {1, "HR"},
    {4, "PVC"},
    {25, "BIS"},
    {26, "SQI"},
    {27, "EMG"},
    {28, "SR"},
    {29, "SEF"},
    {30, "TOTPOW"},
    {32, "ART_SBP"},
    {33, "ART_DBP"},
    {34, "ART_MBP"},
    {35, "PA_SBP"},
    {36, "PA_DBP"},
    {37, "PA_MBP"},
    {38, "RV_SBP"},
    {39, "RV_DBP"},
    {40, "RV_MBP"},
    {41, "LV_SBP"},
    {42, "LV_DBP"},
    {43, "LV_MBP"},
    {44, "RAP"},
    {45, "LAP"},
    {46, "CVP"},
    {47, "ICP"},
    {48, "CPP"},
    {91, "NIBP_SBP"},
    {92, "NIBP_DBP"},
    {93, "NIBP_MBP"},
    {94, "PWP"},
    {96, "RR"},
    {97, "IBP_SBP"},
    {98, "IBP_DBP"},
    {99, "IBP_MBP"},
    {100, "PLETH_SPO2"},
    {101, "PLETH_HR"},
    {102, "RR_CO2"},
    {103, "ETCO2_MMHG"},
    {104, "RR_CALC"},
    {105, "INCO2_MMHG"},
    {111, "BT_B"},
    {112, "TV"},
    {113, "TV_I"},
    {114, "TV_E"},
    {115, "MV"},
    {116, "MV_I"},
    {117, "MV_E"},
    {118, "MAWP"},
    {119, "PIP"},
    {120, "EEP"},
    {121, "RR_VENT"},
    {122, "PEEP"},
    {123, "PEEP"},
    {126, "FIO2"},
    {128, "BT_A"},
    {138, "BT"},
    {139, "CO"},
    {140, "ICO"},
    {141, "CCO"},
    {142, "SVR"},
    {144, "O2"},
    {145, "INO2"},
    {146, "FIO2"},
    {147, "ETO2"},
    {148, "CO2"},
    {149, "INCO2"},
    {150, "ETCO2"},
    {151, "INCO2_PERCENT"},
    {152, "ETCO2_PERCENT"},
    {153, "N2O"},
    {154, "INN2O"},
    {155, "ETN2O"},
    {159, "DES"},
    {160, "INSP_DES"},
    {161, "EXP_DES"},
    {162, "SEVO"},
    {163, "INSP_SEVO"},
    {164, "EXP_SEVO"},
    {165, "HALO"},
    {166, "INSP_HALO"},
    {167, "EXP_HALO"},
    {171, "ISO"},
    {172, "INSP_ISO"},
    {173, "EXP_ISO"},
    {192, "ST"},
    {193, "ST_I"},
    {194, "ST_II"},
    {195, "ST_III"},
    {196, "ST_AVL"},
    {197, "ST_AVR"},
    {198, "ST_AVF"},
    {0xFE21, "ST_V1"},
    {0xFE22, "ST_V3"},
    {0xFE23, "ST_V4"},
    {0xFE24, "ST_V6"},
};

// Both ends belong to the range. Inside a value, a byte beyond it other than the closing NUL makes
// the reply Broken.
constexpr uint8_t kInfFirstPrintable = 0x20, kInfLastPrintable = 0x7E;

bool InfDigit(char c)
{
    // isdigit is undefined for negative arguments, which bytes from 0x80 up become where char is
    // signed; the cast prevents that.
    return std::isdigit(static_cast<unsigned char>(c)) != 0;
}

// A value as the monitor writes it: a decimal number with an optional
// exponent, or a text without digits ("OFF", "--.-", blanks: no reading,
// which records nothing for its own id). A number with anything else in
// it ("1%5", "7w") was changed on the line.
bool InfValueWhole(std::string_view text)
{
    // Tested first, so that the trimming below can count on a digit: first is then a real position
    // and core is not empty.
    if (std::none_of(text.begin(), text.end(), InfDigit))
        return true;
    const size_t first = text.find_first_not_of(' ');
    const std::string_view core = text.substr(first, text.find_last_not_of(' ') - first + 1);
    // One sign is passed over. For "-12.5" i starts at 1, the whole part counts two digits and the
    // fraction one more.
    size_t i = core[0] == '+' || core[0] == '-' ? 1 : 0;
    size_t digits = 0;
    for (; i < core.size() && InfDigit(core[i]); ++i)
        ++digits;
    if (i < core.size() && core[i] == '.')
        for (++i; i < core.size() && InfDigit(core[i]); ++i)
            ++digits;
    // Digits in the exponent alone make no number: ".e5" gets past the first test but arrives here
    // with digits still 0.
    if (digits == 0)
        return false;
    if (i < core.size() && (core[i] == 'e' || core[i] == 'E')) {
        ++i;
        if (i < core.size() && (core[i] == '+' || core[i] == '-'))
            ++i;
        size_t exponent = 0;
        for (; i < core.size() && InfDigit(core[i]); ++i)
            ++exponent;
        // "12e" and "12e+" end here, as an exponent letter needs a digit after it.
        if (exponent == 0)
            return false;
    }
    // Anything left over refuses the value: "7w" stops at i = 1 of 2, and "1 2" at the blank
    // inside it.
    return i == core.size();
}

// Tracks that share a unit, a range and a colour; within a group only the name and the monitor
// type differ.
struct InfTrackGroup {
    std::vector<std::pair<const char*, uint8_t>> tracks;  // name, monitor type
    const char* unit;
    float lo, hi;
    uint32_t colour;
};

}  // namespace

const char* InfinityTrackOf(uint16_t id)
{
    // A binary search, which works only while kInfParams stays sorted by id. lower_bound gives the
    // first id not below the one sought, so 31 lands on 32 and the comparison at the end turns
    // that into nullptr.
    const auto* end = std::end(kInfParams);
    const auto* it =
        std::lower_bound(std::begin(kInfParams), end, id, [](const InfParam& p, uint16_t v) { return p.id < v; });
    return it != end && it->id == id ? it->track : nullptr;
}

std::vector<std::pair<uint16_t, std::string>> InfinityRecordFields(const uint8_t* record, size_t size)
{
    std::vector<std::pair<uint16_t, std::string>> fields;
    size_t pos = kInfRecordHeader;
    // At least one byte of value must fit behind the three header bytes; fewer bytes at the end of
    // the record are left alone.
    while (pos + kInfFieldHeader + 1 <= size) {
        // Low byte first: the bytes 21 FE make 0xFE21, the track ST_V1.
        const auto id = uint16_t(record[pos] | record[pos + 1] << 8);
        pos += kInfFieldHeader;
        std::string value;
        // Up to a NUL (consumed), the record's end or five characters.
        while (pos < size && value.size() < kInfMaxValueChars) {
            const uint8_t c = record[pos++];
            if (c == 0)
                break;
            value.push_back(char(c));
        }
        // An empty value has still moved pos past its NUL, so the fields behind it are read as
        // usual.
        if (!value.empty())
            fields.emplace_back(id, std::move(value));
    }
    return fields;
}

std::vector<std::pair<const char*, float>> InfinityReplyValues(const uint8_t* reply, size_t size)
{
    std::vector<std::pair<const char*, float>> values;
    if (size < Infinity::kRecordsOffset)
        return values;
    const size_t count = reply[kInfCountOffset];
    size_t pos = Infinity::kRecordsOffset;
    // A record of length 0 posts nothing; the walk still ends after N records.
    for (size_t i = 0; i < count && pos < size; ++i) {
        const size_t length = reply[pos];
        // A record that reaches past the reply ends the walk, and the values read before it are
        // kept.
        if (pos + length > size)
            break;
        // Only a known id whose text reads as a number gives a pair, so the result may be shorter
        // than the list of fields, or empty.
        for (const auto& [id, text] : InfinityRecordFields(reply + pos, length)) {
            const char* track = InfinityTrackOf(id);
            if (!track)
                continue;
            if (const auto v = ReadDeviceNumber(text, NumberForm::LeadingScientific))
                values.emplace_back(track, *v);
        }
        pos += length;
    }
    return values;
}

InfinityLayout InfinityReplyLayout(const uint8_t* bytes, size_t available, size_t size)
{
    // size comes from the length field, and no further bytes can mend one too small for the head:
    // that is Broken, not Incomplete.
    if (size < Infinity::kRecordsOffset)
        return InfinityLayout::Broken;
    // Two limits run through the walk: nothing at or beyond have may be read, while size tells
    // where the reply has to end.
    const size_t have = std::min(available, size);
    if (have < Infinity::kRecordsOffset)
        return InfinityLayout::Incomplete;
    // One record with HR "72" gives count 1, size 38 and a record length of 14 at offset 24. end
    // is then 38, the field starts at 32 and its value at 35; '7', '2' and the NUL bring at to 38,
    // no further field fits, and pos becomes 38, which is size.
    const size_t count = bytes[kInfCountOffset];
    size_t pos = Infinity::kRecordsOffset;
    for (size_t i = 0; i < count; ++i) {
        // The walk ends at the reply's end: fewer records than counted.
        if (pos == size)
            break;
        if (pos >= have)
            return InfinityLayout::Incomplete;
        // A length byte of 0 ends the walk (the rest of the count reads it
        // again): it is the reply's last byte.
        if (bytes[pos] == 0)
            return pos + 1 != size ? InfinityLayout::Broken
                   : have == size  ? InfinityLayout::Whole
                                   : InfinityLayout::Incomplete;
        const size_t end = pos + bytes[pos];
        // The end of the record is held against size and not have, as a record still arriving is
        // not broken.
        if (bytes[pos] < kInfRecordHeader || end > size)
            return InfinityLayout::Broken;
        size_t at = pos + kInfRecordHeader;
        // A field is read while its id, spare byte and a byte of value fit;
        // fewer bytes at the record's end are spare.
        while (at + kInfFieldHeader + 1 <= end) {
            // The id and the spare byte may not have arrived yet. They are not read here, and the
            // value loop then finds at beyond have and answers Incomplete.
            at += kInfFieldHeader;
            std::string value;
            while (value.size() < kInfMaxValueChars) {
                // Asked before the test for missing bytes, so a value that cannot end within its
                // record is Broken without waiting for more.
                if (at >= end)
                    return InfinityLayout::Broken;  // a value cut by the record's end
                if (at >= have)
                    return InfinityLayout::Incomplete;
                const uint8_t c = bytes[at++];
                if (c == 0)
                    break;
                if (c < kInfFirstPrintable || c > kInfLastPrintable)
                    return InfinityLayout::Broken;
                value.push_back(char(c));
            }
            if (!InfValueWhole(value))
                return InfinityLayout::Broken;
        }
        pos = end;
    }
    // The records fill the reply exactly.
    if (pos != size)
        return InfinityLayout::Broken;
    // The walk can get here with bytes still to come: spare bytes at the end of the last record
    // are passed over without being read.
    return have == size ? InfinityLayout::Whole : InfinityLayout::Incomplete;
}

Infinity::Infinity()
{
    // The text has to stay the same as in the registration at the top.
    TakeDeviceTypeDefaults(this, "Draeger : Infinity");
}

std::vector<uint8_t> Infinity::Request()
{
    // Built anew on each call; PollThread keeps one copy for all its requests.
    return {kSync, 0x02, 0x00, 0x77, 0x1E};
}

void Infinity::InitTracks()
{
    // The top byte is alpha, followed by red, green and blue.
    constexpr uint32_t kGreen = 0xFF00FF00, kPlum = 0xFFDDA0DD, kRed = 0xFFFF0000, kOrange = 0xFFFFA500,
                       kWhite = 0xFFFFFFFF, kSky = 0xFF87CEFA, kYellow = 0xFFFFFF00, kTan = 0xFFD2B48C,
                       kPink = 0xFFFFC0CB;
    // Static, so the vectors in it are built on the first call only. Tracks are added in the order
    // written here, and values are later posted by the names in kInfParams, so the spelling must
    // agree.
    static const InfTrackGroup kGroups[] = {
        {{{"HR", 2}}, "/min", 30, 150, kGreen},
        {{{"PVC", 0}}, "/min", 0, 10, kGreen},
        {{{"ST", 0}, {"ST_I", 0}, {"ST_II", 0}, {"ST_III", 0}, {"ST_V1", 0}, {"ST_V3", 0}, {"ST_V4", 0}, {"ST_V6", 0}},
         "mm",
         -3,
         3,
         kGreen},
        {{{"BIS", 22}}, "", 0, 100, kPlum},
        {{{"SQI", 0}}, "%", 0, 100, kPlum},
        {{{"SEF", 36}}, "Hz", 0, 30, kPlum},
        {{{"SR", 0}}, "%", 0, 100, kPlum},
        {{{"TOTPOW", 0}}, "dB", 40, 100, kPlum},
        {{{"EMG", 0}}, "dB", 0, 100, kPlum},
        {{{"ART_SBP", 5}, {"ART_MBP", 7}, {"ART_DBP", 6}, {"IBP_SBP", 5}, {"IBP_MBP", 7}, {"IBP_DBP", 6}},
         "mmHg",
         0,
         160,
         kRed},
        {{{"PA_SBP", 76},
          {"PA_MBP", 77},
          {"PA_DBP", 78},
          {"RV_SBP", 0},
          {"RV_MBP", 0},
          {"RV_DBP", 0},
          {"LV_SBP", 0},
          {"LV_MBP", 0},
          {"LV_DBP", 0},
          {"RAP", 0},
          {"LAP", 0}},
         "mmHg",
         0,
         60,
         kRed},
        {{{"CVP", 21}}, "mmHg", 0, 30, kOrange},
        {{{"ICP", 88}}, "mmHg", 0, 30, kWhite},
        {{{"CPP", 89}}, "mmHg", 0, 150, kWhite},
        {{{"PWP", 0}}, "mmHg", 0, 60, kRed},
        {{{"NIBP_SBP", 16}, {"NIBP_DBP", 17}, {"NIBP_MBP", 18}}, "mmHg", 0, 160, kWhite},
        {{{"PLETH_SPO2", 10}}, "", 90, 100, kSky},
        {{{"PLETH_HR", 9}}, "", 50, 150, kSky},
        {{{"RR", 12}, {"RR_CO2", 14}}, "/min", 0, 50, kYellow},
        {{{"ETCO2_MMHG", 15}, {"INCO2_MMHG", 0}}, "mmHg", 0, 50, kYellow},
        {{{"RR_CALC", 12}}, "/min", 0, 50, kYellow},
        {{{"BT", 19}, {"BT_A", 19}, {"BT_B", 19}}, "C", 20, 40, kTan},
        {{{"TV", 23}, {"TV_I", 0}, {"TV_E", 0}}, "mL", 0, 50, kSky},
        {{{"MV", 24}, {"MV_I", 0}, {"MV_E", 0}}, "L", 0, 10, kSky},
        {{{"PIP", 25}}, "cmH2O", 0, 40, kSky},
        {{{"PPLAT", 0}, {"MAWP", 0}}, "cmH2O", 0, 40, kWhite},
        {{{"RR_VENT", 0}}, "/min", 0, 30, kWhite},
        {{{"EEP", 0}}, "cmH2O", 0, 10, kWhite},
        {{{"PEEP", 38}}, "mbar", 0, 50, kSky},
        {{{"CO", 34}, {"ICO", 0}, {"CCO", 0}}, "L/min", 1, 15, kPink},
        {{{"SVR", 0}}, "dn-s/cm5", 0, 0, kWhite},
        {{{"O2", 0}, {"INO2", 0}, {"FIO2", 0}, {"ETO2", 0}}, "%", 0, 100, kWhite},
        {{{"CO2", 0}, {"INCO2", 0}, {"ETCO2", 0}}, "mmHg", 0, 50, kWhite},
        {{{"INCO2_PERCENT", 0}, {"ETCO2_PERCENT", 0}, {"N2O", 0}, {"INN2O", 0}, {"ETN2O", 0}}, "%", 0, 100, kWhite},
        {{{"HALO", 0},
          {"INSP_HALO", 0},
          {"EXP_HALO", 0},
          {"ENF", 0},
          {"INSP_ENF", 0},
          {"EXP_ENF", 0},
          {"ISO", 0},
          {"INSP_ISO", 0},
          {"EXP_ISO", 0},
          {"DES", 0},
          {"INSP_DES", 0},
          {"EXP_DES", 0},
          {"SEVO", 0},
          {"INSP_SEVO", 0},
          {"EXP_SEVO", 0}},
         "%",
         0,
         10,
         kWhite},
        // The limb-lead ST values the monitor also sends, after the others.
        {{{"ST_AVL", 0}, {"ST_AVR", 0}, {"ST_AVF", 0}}, "mm", -3, 3, kGreen},
    };
    for (const auto& g : kGroups)
        for (const auto& [name, montype] : g.tracks)
            AddTrack(REC_NUM, name, g.unit, g.lo, g.hi, g.colour, montype, 1);
}

bool Infinity::Open()
{
    // Both logs are reset before the port can deliver a byte of the new session.
    skipped_.Reset();
    broken_.Reset();
    if (!SerialFramed::Open())
        return false;
    // The worker starts only on an open port, and its success decides the result of Open.
    return StartWorkerOrClose([this] { PollThread(); });
}

void Infinity::ProcessInput()
{
    // Each turn returns or discards at least one byte, so the loop cannot spin on the same input.
    for (;;) {
        // Bytes before a sync byte belong to no reply.
        const int64_t sync = FindByte(kSync);
        // Without a sync byte everything waiting goes. Otherwise the sync byte comes to the front,
        // where the Peek calls below need it.
        const size_t skip = sync < 0 ? BytesWaiting() : size_t(sync);
        if (skip > 0) {
            Discard(skip);
            skipped_.Add(GetName(), skip);
        }
        uint8_t head[kLengthBytes];
        if (sync < 0 || !Peek(kLengthBytes, head))
            return;
        // The 16-bit length bounds a reply to 64 KiB and 3 bytes.
        const size_t size = kLengthBytes + (size_t(head[1]) | size_t(head[2]) << 8);
        // A copy of what has come so far; the bytes stay queued until the layout is judged. A head
        // of A5 23 00 asks for 3 + 35 = 38 bytes.
        std::vector<uint8_t> reply(std::min(BytesWaiting(), size));
        if (!Peek(reply.size(), reply.data()))
            return;
        const InfinityLayout layout = InfinityReplyLayout(reply.data(), reply.size(), size);
        if (layout == InfinityLayout::Incomplete)
            return;  // the rest of the reply is still on its way
        if (layout == InfinityLayout::Broken) {
            // A sync byte of noise, or a reply changed on the line: the
            // search for the next reply goes on after it.
            Discard(1);
            skipped_.Add(GetName(), 1);
            broken_.Add(GetName());
            continue;
        }
        // Whole means that all size bytes were present, so reply holds exactly what is discarded
        // here.
        Discard(size);
        // One time serves all values of a reply.
        const double now = ClockNow();
        for (const auto& [track, value] : InfinityReplyValues(reply.data(), reply.size()))
            PutNum(track, now, value);
    }
}

void Infinity::PollThread()
{
    // The callback below holds a reference to this local, so it must not be called after
    // RunQuietPoll has returned.
    const std::vector<uint8_t> request = Request();
    RunQuietPoll(*this, {kPollPeriodSec, kQuietSec, kInfWaitMs, kInfQuietTickMs}, [this, &request] {
        // What waits now is no answer to this request.
        if (BytesWaiting() > 0)
            ClearReceived();
        return WriteBytes(request);
    });
}
