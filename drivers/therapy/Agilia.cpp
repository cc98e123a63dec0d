/*
 * Cuts the pumps' byte stream into ESC-framed messages and turns each message into named values
 * for one pump's tracks. ProcessInput feeds received bytes to CutFrames, which gathers one frame
 * at a time across calls and passes a complete data frame to OnMessage. That picks the pump
 * number, lets DecodeAgiliaMessage walk the message's blocks, and posts the result. The value
 * names built while decoding must match the tracks added by InitTracks. The frame state has to be
 * empty before the port opens and after a gap in reception.
 */
#include "drivers/therapy/Agilia.h"

#include <algorithm>

#include "core/TrackNames.h"
#include "devices/DeviceText.h"
#include "devices/Registry.h"

MEDRA_REGISTER_DRIVER("Fresenius Kabi : Agilia", Agilia);
MEDRA_REGISTER_DRIVER("Fresenius Kabi : Link+", Link4);

namespace {

constexpr uint32_t kAgiliaWhite = 0xFFFFFFFF;
constexpr uint32_t kAgiliaGreen = 0xFF9ACD32;
constexpr int kAgiliaPumps = 8;

// A block of a message: its bytes from the length byte; fields are read
// only where they lie within it.
struct AgiliaBlock {
    const uint8_t* b;
    size_t size;  // length byte + 1
    // Offsets count from the length byte at 0, with the type byte at 1. U32 and U16 do not check
    // bounds themselves, so a reader asks Has first or relies on a block length already tested.
    bool Has(size_t offset, size_t n) const { return offset + n <= size; }
    uint32_t U32(size_t o) const
    {
        return (uint32_t(b[o]) << 24) | (uint32_t(b[o + 1]) << 16) | (uint32_t(b[o + 2]) << 8) | b[o + 3];
    }
    uint16_t U16(size_t o) const { return static_cast<uint16_t>((b[o] << 8) | b[o + 1]); }
};

// Collects the values of one block under the pump's prefix. It refers to the caller's list and
// block, so it must not outlive the pass of the walk that made it. A field that does not lie
// wholly in the block adds nothing.
struct AgiliaOut {
    std::vector<PumpValue>& values;
    std::string prefix;
    const AgiliaBlock& blk;
    void Num(const char* suffix, float v) { values.push_back({prefix + suffix, false, v, {}}); }
    void Text(const char* suffix, const std::string& t) { values.push_back({prefix + suffix, true, 0, t}); }
    void Milli(const char* suffix, size_t o)
    {
        // The field is a big-endian count of thousandths: bytes 00 00 13 88 are 5000 and give 5.0.
        if (blk.Has(o, 4))
            Num(suffix, blk.U32(o) / 1000.0f);
    }
    void Plain16(const char* suffix, size_t o)
    {
        if (blk.Has(o, 2))
            Num(suffix, blk.U16(o));
    }
    void Unit(const char* suffix, size_t o)
    {
        if (blk.Has(o, 2))
            Text(suffix, AgiliaUnit(blk.U16(o)));
    }
    void Drug(size_t o)
    {
        if (blk.Has(o, 20)) {
            std::string drug = CleanDeviceText(blk.b + o, 20);
            if (!drug.empty())
                Text("_DRUG", drug);
        }
    }
    // Age, height, weight and sex of a patient block.
    void Patient(size_t weight, size_t age, size_t sex, size_t height)
    {
        // Age arrives in months and the track is in years, so 18 gives 1.5. A zero age, height or
        // weight is left out instead of being posted as a measurement.
        if (blk.Has(age, 2) && blk.U16(age) > 0)
            Num("_AGE", blk.U16(age) / 12.0f);
        if (blk.Has(height, 2) && blk.U16(height) > 0)
            Num("_HEIGHT", blk.U16(height));
        if (blk.Has(weight, 4) && blk.U32(weight) > 0)
            Num("_WEIGHT", blk.U32(weight) / 1000.0f);
        if (blk.Has(sex, 1) && (blk.b[sex] == 1 || blk.b[sex] == 2))
            Text("_SEX", blk.b[sex] == 1 ? "M" : "F");
    }
    void Tci()
    {
        Milli("_CP", 2);
        Milli("_CE", 6);
        Milli("_CT", 10);
        Unit("_CT_UNIT", 14);
    }
};

}  // namespace

// The code packs table indexes: bits 9-11 the prefix, 6-8 the base unit, 5 "/kg", 3-4 the time and
// 1-2 the volume; the other bits are ignored. For 0x0650 these are prefix 3 "m", base 1 "L", no
// "/kg" and time 2 "/h", which gives "mL/h". The masks keep every index inside its table.
std::string AgiliaUnit(uint16_t code)
{
    static const char* const kPrefix[] = {"p", "n", "u", "m", "", "k", "M", "G"};
    static const char* const kBase[] = {"g", "L", "U", "mol", "cal", "", "", ""};
    static const char* const kTime[] = {"", "/min", "/h", "/day"};
    static const char* const kVolume[] = {"", "/mL", "/L", "/x mL"};
    std::string text = kPrefix[(code >> 9) & 7];
    text += kBase[(code >> 6) & 7];
    if (code & 0x20)
        text += "/kg";
    text += kTime[(code >> 3) & 3];
    text += kVolume[(code >> 1) & 3];
    return text;
}

std::vector<PumpValue> DecodeAgiliaMessage(const uint8_t* message, size_t length, int pump, bool* overran)
{
    std::vector<PumpValue> values;
    if (overran)
        *overran = false;
    if (length < Agilia::kMinMessageBytes)
        return values;
    const bool c = message[0] == 'C';
    if (!c && message[0] != 'B')
        return values;
    const std::string prefix = "PUMP" + std::to_string(pump);
    // Blocks start at byte 30 of a 'C' message and at byte 37 of a 'B' message. The condition
    // leaves room for both the length and the type byte, and each pass moves on by at least one
    // byte, so the walk ends even on a zero length byte.
    for (size_t pos = c ? 30 : 37; pos + 1 < length;) {
        const size_t b = message[pos];
        // A block that runs past the message ends the walk; the blocks
        // before it are kept.
        if (pos + b + 1 > length) {
            if (overran)
                *overran = true;
            break;
        }
        const AgiliaBlock blk{message + pos, b + 1};
        const uint8_t type = message[pos + 1];
        AgiliaOut o{values, prefix, blk};
        // The same type number has another layout in the other kind of message, so the tests
        // combine kind, type and length. Only type 4 is read alike in both. A block that matches
        // no test is stepped over.
        if (c && type == 7 && b == 34) {
            o.Drug(2);
            o.Milli("_CONC", 27);
            o.Unit("_CONC_UNIT", 31);
        } else if (type == 4 && b >= 16) {
            o.Tci();
        } else if (c && type == 1 && b == 12) {
            o.Patient(2, 6, 8, 9);
        } else if (c && type == 2 && b == 25) {
            if (blk.b[2] == 9 || blk.b[2] == 1)
                o.Text("_MODE", blk.b[2] == 9 ? "TCI" : "CONT");
            o.Milli("_RATE", 3);
            o.Unit("_RATE_UNIT", 7);
            o.Plain16("_PRES", 9);
            o.Milli("_REMAIN", 12);
            o.Milli("_VOL", 16);
        } else if (!c && type == 1 && b == 19) {
            o.Patient(8, 12, 14, 16);
        } else if (!c && type == 2 && b >= 32) {
            o.Drug(6);
            o.Milli("_RATE", 2);
            o.Unit("_RATE_UNIT", 26);
            o.Milli("_CONC", 34);
            o.Unit("_CONC_UNIT", 38);
            o.Plain16("_PRES", 32);
            o.Milli("_REMAIN", 42);
            o.Milli("_VOL", 28);
        }
        pos += b + 1;
    }
    return values;
}

Agilia::Agilia()
{
    TakeDeviceTypeDefaults(this, "Fresenius Kabi : Agilia");
}

Link4::Link4()
{
    TakeDeviceTypeDefaults(this, "Fresenius Kabi : Link+");
}

void Agilia::InitTracks()
{
    for (int n = 1; n <= kAgiliaPumps; ++n) {
        const std::string p = "PUMP" + std::to_string(n);
        // Only the first three pumps have their drug name and effect-site tracks linked to a
        // monitor type; the others pass 0.
        const std::string drug = n <= 3 ? "DRUG" + std::to_string(n) : "";
        AddTrack(5, p + "_MODE", "", 0, 0, kAgiliaWhite, 0, 1);
        AddTrack(5, p + "_DRUG", "", 0, 0, kAgiliaGreen, n <= 3 ? FindMonType(drug + "_NAME") : 0, 1);
        AddTrack(2, p + "_AGE", "year", 0, 100, kAgiliaWhite, 0, 1);
        AddTrack(5, p + "_SEX", "", 0, 0, kAgiliaWhite, 0, 1);
        AddTrack(2, p + "_WEIGHT", "kg", 0, 100, kAgiliaWhite, 0, 1);
        AddTrack(2, p + "_HEIGHT", "cm", 100, 200, kAgiliaWhite, 0, 1);
        AddTrack(2, p + "_RATE", "", 0, 200, kAgiliaWhite, 0, 1);
        AddTrack(5, p + "_RATE_UNIT", "", 0, 0, kAgiliaWhite, 0, 1);
        AddTrack(2, p + "_VOL", "mL", 0, 200, kAgiliaWhite, 0, 1);
        AddTrack(2, p + "_PRES", "mmHg", 0, 40, kAgiliaWhite, 0, 1);
        AddTrack(2, p + "_CONC", "", 0, 50, kAgiliaWhite, 0, 1);
        AddTrack(5, p + "_CONC_UNIT", "", 0, 0, kAgiliaWhite, 0, 1);
        AddTrack(2, p + "_REMAIN", "mL", 0, 200, kAgiliaWhite, 0, 1);
        AddTrack(2, p + "_CP", "", 0, 10, kAgiliaGreen, 0, 1);
        AddTrack(2, p + "_CE", "", 0, 10, kAgiliaGreen, n <= 3 ? FindMonType(drug + "_CE") : 0, 1);
        AddTrack(2, p + "_CT", "", 0, 10, kAgiliaGreen, 0, 1);
        AddTrack(5, p + "_CT_UNIT", "", 0, 0, kAgiliaWhite, 0, 1);
    }
}

bool Agilia::Open()
{
    // Reset before the transport starts its processing thread.
    frame_.clear();
    collecting_ = false;
    expected_ = 0;
    if (!Serial::Open())
        return false;
    noDataTimeout = kNoDataTimeoutSec;
    static const std::vector<uint8_t> kAgiliaStart = {0x1B, 0x40, 0x00, 0x00, 0x0B, 0xC0, 0x0B, 0x00, 0x00, 0x00,
                                                      0x70, 0x01, 0x08, 0x08, 0x00, 0x13, 0x88, 0x4E, 0x20, 0xFF,
                                                      0xFF, 0x8C, 0x68, 0x1B, 0x40, 0x01, 0x00, 0x03, 0xA9, 0x03,
                                                      0x00, 0x00, 0x00, 0x00, 0x64, 0x64, 0x2B, 0x2B};
    static const std::vector<uint8_t> kLinkStart = {0x1B, 0x40, 0x00, 0x00, 0x0B, 0xC0, 0x70, 0x01, 0x08, 0x08,
                                                    0x00, 0x13, 0x88, 0x4E, 0x20, 0xFF, 0xFF, 0x8C, 0x68};
    // Only a model named exactly "Agilia" gets the first command; any other model gets the second.
    if (!WriteBytes(model == "Agilia" ? kAgiliaStart : kLinkStart)) {
        // A device that did not get its start command sends nothing: the
        // open fails with the transport closed, so the next one starts clean.
        Serial::Close();
        return false;
    }
    return true;
}

void Agilia::ProcessInput()
{
    uint8_t chunk[4096];
    size_t n;
    while ((n = std::min(BytesWaiting(), sizeof chunk)) > 0 && Read(n, chunk))
        CutFrames(chunk, n);
}

void Agilia::OnReceiveGap()
{
    // Bytes from before the gap must not be joined to those after it. Collecting stays off until
    // the next ESC, so the rest of a broken frame is ignored.
    frame_.clear();
    collecting_ = false;
    expected_ = 0;
}

void Agilia::CutFrames(const uint8_t* data, size_t length)
{
    for (size_t i = 0; i < length; ++i) {
        const uint8_t byte = data[i];
        // ESC begins a new frame wherever it appears, even while another is being collected.
        if (byte == kEsc) {
            // A frame still short of its length was cut: it is lost.
            if (collecting_)
                cutFrames_.Add(GetName());
            frame_.assign(1, byte);
            collecting_ = true;
            expected_ = 0;
            continue;
        }
        if (!collecting_)
            continue;
        frame_.push_back(byte);
        // The fifth byte is the length, and the whole frame is 8 bytes longer: a length of 40
        // means 48 bytes. Until it arrives expected_ is 0, which the size test below treats as
        // unknown.
        if (frame_.size() == 5)
            expected_ = size_t(frame_[4]) + 8;
        if (expected_ != 0 && frame_.size() == expected_) {
            const size_t l = frame_[4];
            // The message is the length less one byte, taken from after the 0x80; the frame's last
            // two bytes are not passed on. A length of 40 gives a message of 39 bytes. The test
            // for at least 1 keeps the end of the range from falling before its start.
            if (frame_[6] == 0x80 && l >= 1)
                OnMessage(frame_[1], std::vector<uint8_t>(frame_.begin() + 7, frame_.begin() + 6 + long(l)));
            collecting_ = false;
            frame_.clear();
        }
    }
}

void Agilia::OnMessage(uint8_t channel, const std::vector<uint8_t>& message)
{
    int pump = PumpNumberFromName(GetName());
    // A channel letter from 'a' to 'h' overrides the number taken from the device name: 'c' is
    // pump 3. These eight letters match the eight sets of tracks.
    if (channel >= 'a' && channel <= 'h')
        pump = channel - 'a' + 1;
    bool overran = false;
    const auto values = DecodeAgiliaMessage(message.data(), message.size(), pump, &overran);
    if (overran)
        overrunMessages_.Add(GetName());
    PostPumpValues(*this, values);
}
