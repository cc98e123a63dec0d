/*
 * Speaks a monitor's framed binary protocol over a serial line and records numerics, waves and the
 * patient id. Received bytes are unescaped into a frame, the frame is checked, its message is
 * taken apart by type, and a poll result is read whole before its attributes are posted. Opening
 * asks for an association; the monitor's create event, once answered, arms the poll thread, which
 * then repeats a cycle of requests. The receiving side steers that cycle through shared state: the
 * time of the last request, a flag for unknown labels and the times at which signals were last
 * seen.
 */
#include "drivers/monitors/Intellivue.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "core/Checksum.h"
#include "core/Clock.h"
#include "core/Display.h"
#include "core/Encoding.h"
#include "core/StrUtil.h"
#include "core/TrackNames.h"
#include "devices/DeviceText.h"
#include "devices/Registry.h"

MEDRA_REGISTER_DRIVER("Philips : Intellivue", Intellivue);
MEDRA_REGISTER_DRIVER("Philips : VueLink", VueLink);

namespace {

// These three values may not appear as they are inside a frame. Each is sent as the escape byte
// and the value XOR 0x20, so C0 becomes 7D E0.
constexpr uint8_t kFrameStart = 0xC0, kFrameEnd = 0xC1, kFrameEscape = 0x7D;
// More chosen waves than the wave page offers are never needed; the bound
// keeps a hand-edited configuration from building an oversized request.
constexpr size_t kMaxChosenWaves = 64;
// The MDS object (class 0x0021, context 0, handle 0) and the target of every
// SET and ACTION: that object with a scope of 0.
constexpr uint8_t kMdsObject[6] = {0x00, 0x21, 0x00, 0x00, 0x00, 0x00};
// The ten bytes are counted in the lengths SendSet and SendAction write, so a change of size has
// to reach both.
constexpr uint8_t kRequestTarget[10] = {0x00, 0x21, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
// How long a kind counts as present for the wave priority list, and how long
// SpO2 and ST may be missing before the demographics are asked for again.
constexpr double kFreshSec = 60.0;
constexpr double kDemographicsSec = 30.0;
// The poll period asked of the monitor for extended polls: 0x00040049
// units of 1/8 ms, about 32.8 s.
constexpr uint32_t kExtendedPollPeriod = 0x00040049;

// High byte first, the byte order of the numbers in these messages; the frame check alone goes low
// byte first.
void PutBe16(std::vector<uint8_t>& out, uint16_t v)
{
    out.push_back(static_cast<uint8_t>(v >> 8));
    out.push_back(static_cast<uint8_t>(v));
}

void PutBe32(std::vector<uint8_t>& out, uint32_t v)
{
    PutBe16(out, static_cast<uint16_t>(v >> 16));
    PutBe16(out, static_cast<uint16_t>(v));
}

std::vector<uint8_t> Be32Bytes(uint32_t v)
{
    std::vector<uint8_t> out;
    PutBe32(out, v);
    return out;
}

bool Contains(const std::vector<uint32_t>& list, uint32_t id)
{
    return std::find(list.begin(), list.end(), id) != list.end();
}

// A decimal piece of the "wavs" setting: its leading digits, 0 when it has
// none or they do not fit 32 bits.
uint32_t WaveSettingNumber(const std::string& piece)
{
    const std::string digits = Trim(piece);
    uint64_t value = 0;
    size_t i = 0;
    // The limit is tested after each digit, which keeps value far from overflowing its 64 bits.
    // "12x" gives 12; "4294967296", one above the limit, gives 0.
    for (; i < digits.size() && digits[i] >= '0' && digits[i] <= '9'; ++i) {
        value = value * 10 + uint64_t(digits[i] - '0');
        if (value > 0xFFFFFFFFull)
            return 0;
    }
    return static_cast<uint32_t>(value);
}

// The 130 bytes of presentation and application context of the association
// request.
constexpr uint8_t kAssociationContext[130] = {
    0x31, 0x80, 0xA0, 0x80, 0x80, 0x01, 0x01, 0x00, 0x00, 0xA2, 0x80, 0xA0, 0x03, 0x00, 0x00, 0x01, 0xA4, 0x80, 0x30,
    0x80, 0x02, 0x01, 0x01, 0x06, 0x04, 0x52, 0x01, 0x00, 0x01, 0x30, 0x80, 0x06, 0x02, 0x51, 0x01, 0x00, 0x00, 0x00,
    0x00, 0x30, 0x80, 0x02, 0x01, 0x02, 0x06, 0x0C, 0x2A, 0x86, 0x48, 0xCE, 0x14, 0x02, 0x01, 0x00, 0x00, 0x00, 0x01,
    0x01, 0x30, 0x80, 0x06, 0x0C, 0x2A, 0x86, 0x48, 0xCE, 0x14, 0x02, 0x01, 0x00, 0x00, 0x00, 0x02, 0x01, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x61, 0x80, 0x30, 0x80, 0x02, 0x01, 0x01, 0xA0, 0x80, 0x60, 0x80, 0xA1, 0x80, 0x06, 0x0C,
    0x2A, 0x86, 0x48, 0xCE, 0x14, 0x02, 0x01, 0x00, 0x00, 0x00, 0x03, 0x01, 0x00, 0x00, 0xBE, 0x80, 0x28, 0x80, 0x06,
    0x0C, 0x2A, 0x86, 0x48, 0xCE, 0x14, 0x02, 0x01, 0x00, 0x00, 0x00, 0x01, 0x01, 0x02, 0x01, 0x02,
};

// The user information of the association request: versions, poll profile
// (700-byte messages both ways, unlimited bandwidth) and its extension.
constexpr uint8_t kAssociationUserInfo[72] = {
    0x80, 0x00, 0x00, 0x00, 0x40, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x80, 0x00, 0x00, 0x00, 0x20, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x2C, 0x00, 0x01, 0x00, 0x28, 0x80, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02, 0xBC, 0x00, 0x00, 0x02, 0xBC, 0xFF, 0xFF, 0xFF, 0xFF, 0x60, 0x00,
    0x00, 0x00, 0x00, 0x01, 0x00, 0x0C, 0xF0, 0x01, 0x00, 0x08, 0x88, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
};

// Wave codes of the ECG leads and their slots: the 500 Hz track, then the
// 250 Hz one (64 samples a block); -1 where the lead has no 500 Hz track.
struct EcgLead {
    // The low half of a wave's 32-bit label: 0x00020102 in the priority list is code 0x0102 here.
    // The slots index waveSlots_.
    uint16_t code;
    int slot500;
    int slot250;
};
constexpr EcgLead kEcgLeads[] = {
    {0x0101, 0, 18},  {0x0102, 1, 19},  {0x013D, 2, 20},  {0x0143, 3, 21},  {0x013E, 4, 22},  {0x013F, 5, 23},
    {0x0140, 6, 24},  {0x014B, 7, 25},  {0x014C, 8, 26},  {0x0103, 9, 27},  {0x0104, 10, 28}, {0x0105, 11, 29},
    {0x0106, 12, 30}, {0x0107, 13, 31}, {0x0108, 14, 32}, {0x0164, -1, 17}, {0x0165, -1, 16}, {0x0166, -1, 15},
};
// Waves of one rate, whatever the block's size.
struct FixedWave {
    // The slot holds whatever the number of samples, unlike with the two other tables.
    uint16_t code;
    int slot;
};
constexpr FixedWave kFixedWaves[] = {
    {0x4BB4, 33}, {0x4A14, 34}, {0x4A10, 35}, {0x4A44, 36}, {0xF0BC, 37}, {0x4A1C, 38}, {0x5808, 39}, {0x592C, 40},
};
// Respiratory waves: the 125 Hz track (32 samples a block), then the 62.5 Hz
// one (16 samples).
struct AirwayWave {
    uint16_t code;
    int slot125;
    int slot62;
};
constexpr AirwayWave kAirwayWaves[] = {{0x5000, 46, 42}, {0x50AC, 45, 41}, {0x50D4, 47, 43}, {0x50F0, 48, 44}};

}  // namespace

// --- ByteReader --------------------------------------------------------------

bool ByteReader::Read8(uint8_t& v)
{
    // Like the wider reads below, a failed read leaves both the position and the target as they
    // were.
    if (Remaining() < 1)
        return false;
    v = bytes_[position_++];
    return true;
}

bool ByteReader::Read16(uint16_t& v)
{
    if (Remaining() < 2)
        return false;
    v = static_cast<uint16_t>(bytes_[position_] << 8 | bytes_[position_ + 1]);
    position_ += 2;
    return true;
}

bool ByteReader::Read32(uint32_t& v)
{
    if (Remaining() < 4)
        return false;
    // The casts matter: a byte of 0x80 or more, promoted to int and shifted by 24, would run into
    // the sign bit.
    v = uint32_t(bytes_[position_]) << 24 | uint32_t(bytes_[position_ + 1]) << 16 |
        uint32_t(bytes_[position_ + 2]) << 8 | uint32_t(bytes_[position_ + 3]);
    position_ += 4;
    return true;
}

bool ByteReader::ReadRun(size_t n, ByteReader& run)
{
    // An empty run is refused too, which makes an attribute of length 0 fail the decoding of its
    // list.
    if (n == 0 || Remaining() < n)
        return false;
    run = ByteReader(bytes_.data() + position_, n);
    position_ += n;
    return true;
}

void ByteReader::Skip(size_t n)
{
    // Does nothing when fewer than n bytes remain, and tells nobody. Callers test Remaining()
    // first or depend on a later read to fail.
    if (Remaining() >= n)
        position_ += n;
}

void AppendBytes(std::vector<uint8_t>& destination, std::vector<uint8_t>& source)
{
    // The source is left empty, so callers pass a local they no longer need. The two must be
    // different vectors, as a vector cannot insert a range of itself.
    destination.insert(destination.end(), source.begin(), source.end());
    source.clear();
}

// --- lists -------------------------------------------------------------------

Intellivue::AttributeList::AttributeList(std::initializer_list<std::pair<uint16_t, ByteReader>> pairs)
{
    // emplace keeps the first value given for an id, while Decode lets a later one replace it.
    for (const auto& [id, value] : pairs)
        items.emplace(id, value);
}

std::vector<uint8_t> Intellivue::AttributeList::Encode() const
{
    // The count, the byte length of the items, then id, size and value of each. One item with a
    // 4-byte value gives 00 01 00 08 and eight more bytes, 12 in all.
    std::vector<uint8_t> out;
    PutBe16(out, static_cast<uint16_t>(items.size()));
    PutBe16(out, Length());
    for (const auto& [id, value] : items) {
        PutBe16(out, id);
        PutBe16(out, static_cast<uint16_t>(value.Size()));
        out.insert(out.end(), value.Bytes().begin(), value.Bytes().end());
    }
    return out;
}

uint16_t Intellivue::AttributeList::Length() const
{
    // Four bytes an item for its id and size, plus the value. The count and length fields in front
    // are left out; TotalLength adds them.
    size_t sum = 0;
    for (const auto& [id, value] : items)
        sum += value.Size() + 4;
    return static_cast<uint16_t>(sum);
}

uint16_t Intellivue::AttributeList::TotalLength() const
{
    return static_cast<uint16_t>(Length() + 4);
}

bool Intellivue::AttributeList::Decode(ByteReader& reader)
{
    uint16_t count = 0, declared = 0;
    if (!reader.Read16(count) || !reader.Read16(declared))
        return false;
    // Every item takes at least five bytes, so the loop ends with the bytes.
    for (uint16_t i = 0; i < count; ++i) {
        uint16_t id = 0, length = 0;
        ByteReader value;
        if (!reader.Read16(id) || !reader.Read16(length) || !reader.ReadRun(length, value))
            return false;
        items[id] = std::move(value);
    }
    // Length() is reckoned from the items kept. A list that repeats an id and declares the bytes
    // of both therefore fails, as does one decoded into an object that already held other items.
    return Length() == declared;
}

std::vector<uint8_t> Intellivue::ModificationList::Encode() const
{
    // As in the attribute list, but with two bytes in front of each id for the kind of change.
    std::vector<uint8_t> out;
    PutBe16(out, static_cast<uint16_t>(items.size()));
    PutBe16(out, Length());
    for (const auto& [id, value] : items) {
        PutBe16(out, 0);  // replace
        PutBe16(out, id);
        PutBe16(out, static_cast<uint16_t>(value.Size()));
        out.insert(out.end(), value.Bytes().begin(), value.Bytes().end());
    }
    return out;
}

uint16_t Intellivue::ModificationList::Length() const
{
    // The two extra bytes an item are that kind of change. An item with an 8-byte value counts 2 +
    // 2 + 2 + 8 = 14.
    return static_cast<uint16_t>(AttributeList::Length() + 2 * items.size());
}

std::vector<uint8_t> Intellivue::TextIdList::Encode() const
{
    // Two ids give 00 02 00 08 and eight bytes of ids. This is the value of the priority list
    // attribute.
    std::vector<uint8_t> out;
    PutBe16(out, static_cast<uint16_t>(ids.size()));
    PutBe16(out, static_cast<uint16_t>(4 * ids.size()));
    for (uint32_t id : ids)
        PutBe32(out, id);
    return out;
}

bool Intellivue::TextIdList::Decode(ByteReader& reader)
{
    uint16_t count = 0, declared = 0;
    if (!reader.Read16(count) || !reader.Read16(declared))
        return false;
    for (uint16_t i = 0; i < count; ++i) {
        uint32_t id = 0;
        if (!reader.Read32(id))
            return false;
        ids.push_back(id);
    }
    // ids is appended to, so the comparison holds only for a list that was empty before. The
    // product is not cut to 16 bits and cannot match by wrapping.
    return 4 * ids.size() == declared;
}

// --- the protocol's pieces ---------------------------------------------------

std::vector<uint8_t> Intellivue::Frame(const std::vector<uint8_t>& userData)
{
    // No data gives no frame at all, rather than one with an empty body that OnFrameEnd would
    // refuse as too short.
    if (userData.empty())
        return {};
    std::vector<uint8_t> body = {0x11, 0x01};
    PutBe16(body, static_cast<uint16_t>(userData.size()));
    body.insert(body.end(), userData.begin(), userData.end());
    // The check covers the head and the data before escaping, and its own two bytes are escaped
    // with the rest below. The receiver has to undo the escapes first and check afterwards.
    const uint16_t fcs = Fcs16(body.data(), body.size());
    body.push_back(static_cast<uint8_t>(fcs));
    body.push_back(static_cast<uint8_t>(fcs >> 8));
    std::vector<uint8_t> frame;
    // Room for the two frame bytes and for one escape in eight bytes; more escapes only make the
    // vector grow.
    frame.reserve(body.size() + body.size() / 8 + 2);
    frame.push_back(kFrameStart);
    for (uint8_t b : body) {
        if (b == kFrameStart || b == kFrameEnd || b == kFrameEscape) {
            frame.push_back(kFrameEscape);
            frame.push_back(b ^ 0x20);
        } else {
            frame.push_back(b);
        }
    }
    frame.push_back(kFrameEnd);
    return frame;
}

const std::vector<uint8_t>& Intellivue::AssociationRequest()
{
    // Built on the first call and shared by all later ones, hence the reference.
    static const std::vector<uint8_t> request = [] {
        // The request is 18 + 130 + 2 + 72 + 16 = 238 bytes long. 0xEC is 236 and 0xDC is 220,
        // each the count of bytes behind it, and 0x48 further down is 72, the size of the user
        // information. Changing the size of a piece means changing these bytes as well.
        std::vector<uint8_t> r = {0x0D, 0xEC, 0x05, 0x08, 0x13, 0x01, 0x00, 0x16, 0x01,
                                  0x02, 0x80, 0x00, 0x14, 0x02, 0x00, 0x02, 0xC1, 0xDC};
        r.insert(r.end(), std::begin(kAssociationContext), std::end(kAssociationContext));
        r.push_back(0x81);
        r.push_back(0x48);
        r.insert(r.end(), std::begin(kAssociationUserInfo), std::end(kAssociationUserInfo));
        r.insert(r.end(), 16, 0x00);
        return r;
    }();
    return request;
}

std::vector<uint8_t> Intellivue::MdsCreateResult(uint16_t invokeId)
{
    // The invoke id is that of the event report being answered. 0x14 is 20, the bytes from the id
    // on: 2 + 4 + 6 + 8; 0x0E is 14, the object and the eight bytes after it.
    std::vector<uint8_t> m = {0xE1, 0x00, 0x00, 0x02, 0x00, 0x02, 0x00, 0x14};
    PutBe16(m, invokeId);
    m.insert(m.end(), {0x00, 0x01, 0x00, 0x0E});
    m.insert(m.end(), std::begin(kMdsObject), std::end(kMdsObject));
    m.insert(m.end(), {0x00, 0x48, 0x47, 0x00, 0x0D, 0x06, 0x00, 0x00});
    return m;
}

float Intellivue::DecodeFloat(uint32_t code)
{
    // Codes that stand for no usable number. They become NAN, which the callers sort out with
    // isfinite.
    if (code == 0x007FFFFF || code == 0x00800000 || code == 0x00800002)
        return NAN;
    // The top byte is a signed power of ten, the lower 24 bits a signed mantissa. 0xFF00016D has
    // exponent -1 and mantissa 365, which gives 36.5; 0x00FFFFFB has mantissa 16777211 - 16777216
    // = -5.
    const int exponent = static_cast<int8_t>(code >> 24);
    int32_t mantissa = static_cast<int32_t>(code & 0x00FFFFFF);
    if (mantissa & 0x00800000)
        mantissa -= 0x01000000;
    // A large exponent overflows float to infinity, which the callers' isfinite test drops as
    // well.
    return static_cast<float>(mantissa) * std::pow(10.0f, static_cast<float>(exponent));
}

bool Intellivue::ParseNuObsValue(ByteReader& reader, NumericObservation& out)
{
    // Ten bytes. The reads stop at the first that fails, and out may then be partly filled, so a
    // false result means it must not be used.
    return reader.Read16(out.physio) && reader.Read16(out.state) && reader.Read16(out.unit) && reader.Read32(out.value);
}

bool Intellivue::ParseSaObsValue(ByteReader& reader, SampleObservation& out)
{
    uint16_t state = 0, length = 0;
    if (!reader.Read16(out.physio) || !reader.Read16(state) || !reader.Read16(length))
        return false;
    // A block of length 0 is refused with its six head bytes already consumed, so in a compound
    // the next block is still read from its start.
    if (length == 0 || reader.Remaining() < length)
        return false;
    const uint8_t* p = reader.Here();
    // The length is in bytes and a sample takes two, high byte first: 128 bytes are 64 samples.
    // Skip below moves by the full length, so an odd last byte is passed over too.
    out.samples.resize(length / 2);
    for (size_t i = 0; i < out.samples.size(); ++i)
        out.samples[i] = static_cast<uint16_t>(p[2 * i] << 8 | p[2 * i + 1]);
    reader.Skip(length);
    return true;
}

std::string Intellivue::LabelName(uint32_t label, uint16_t unit)
{
    return intellivue::LabelName(label, unit);
}

void Intellivue::ScaleFromRange(double loValue, double hiValue, uint16_t loCount, uint16_t hiCount, double* offset,
                                double* gain)
{
    intellivue::ScaleFromRange(loValue, hiValue, loCount, hiCount, offset, gain);
}

// --- the device --------------------------------------------------------------

Intellivue::Intellivue()
{
    TakeDeviceTypeDefaults(this, "Philips : Intellivue");
}

void Intellivue::InitTracks()
{
    // Slots that DeclareTracks does not fill stay null, and samples for them are dropped in
    // PostSamples. The slot numbers in the wave tables above depend on the order it uses.
    TRACK* slots[intellivue::kWaveSlots] = {};
    intellivue::DeclareTracks(*this, vueLink, slots);
    std::copy(std::begin(slots), std::end(slots), waveSlots_.begin());
}

DeviceSettings Intellivue::SaveSettings()
{
    DeviceSettings s = Serial::SaveSettings();
    std::string wavs;
    // Written as decimal numbers with commas, the form LoadSettings splits: 0x00024BB4 is stored
    // as 150452.
    for (uint32_t id : chosenWaves)
        wavs += (wavs.empty() ? "" : ",") + std::to_string(id);
    s["wavs"] = wavs;
    return s;
}

void Intellivue::LoadSettings(const DeviceSettings& settings)
{
    Serial::LoadSettings(settings);
    // A missing or empty entry leaves the chosen waves as they are; ids that are read are added
    // behind those already there.
    const auto it = settings.find("wavs");
    if (it == settings.end() || it->second.empty())
        return;
    for (const std::string& piece : SplitString(it->second, ',')) {
        const uint32_t id = WaveSettingNumber(piece);
        if (chosenWaves.size() < kMaxChosenWaves && !Contains(chosenWaves, id))
            chosenWaves.push_back(id);
    }
}

bool Intellivue::Open()
{
    // The state of an earlier session goes before the port opens and bytes can arrive. A
    // lastRequest_ of 0 is what keeps the poll thread idle until the monitor's create event.
    referenceRelative_ = 0;
    referenceWall_ = 0;
    frame_.clear();
    overlong_ = false;
    inFrame_ = false;
    invokeId_ = 1;
    pollNumber_ = 1;
    lastRequest_.store(0);
    escape_ = false;
    cycleStep_ = 0;
    statusStep_ = 0;
    if (!SerialFramed::Open())
        return false;
    frame_.clear();
    if (!StartWorkerOrClose([this] { PollThread(); }))
        return false;
    // The worker is already running but sends nothing yet. A stop during this wait leaves out the
    // association request.
    if (!WaitStop(kAssociationDelayMs))
        SendAssociationRequest();
    return true;
}

uint32_t Intellivue::HandleLabel(uint16_t handle) const
{
    // 0 stands for a handle without a label, the value PostNumeric tests for too.
    const auto it = handleLabels_.find(handle);
    return it == handleLabels_.end() ? 0 : it->second;
}

// --- receiving ---------------------------------------------------------------

void Intellivue::OnReceiveGap()
{
    // Bytes were lost: the frame in progress cannot be finished.
    frame_.clear();
    // Marks the rest of the frame for dropping. Without it the bytes after the gap would be
    // gathered as a frame of their own and be counted as bad at the end byte.
    overlong_ = true;
    escape_ = false;
}

void Intellivue::ProcessInput()
{
    // Only the chunk is local. The frame gathered so far and the flags are members, so a frame may
    // be spread over many calls, and an escape may be the last byte of one chunk and take effect
    // in the next.
    uint8_t chunk[4096];
    for (;;) {
        const size_t n = std::min(BytesWaiting(), sizeof chunk);
        if (n == 0 || !Read(n, chunk))
            return;
        for (size_t i = 0; i < n; ++i) {
            uint8_t b = chunk[i];
            if (b == kFrameEscape) {
                escape_ = true;
            } else if (b == kFrameStart) {
                // A frame that started and never ended was cut short.
                if (inFrame_ && !frame_.empty() && !overlong_)
                    badFrames_.Add(GetName());
                // Only bytes after a start byte count as a frame cut short; noise gathered before
                // the first one is cleared without being counted.
                inFrame_ = true;
                frame_.clear();
                overlong_ = false;
                escape_ = false;
            } else if (b == kFrameEnd && escape_) {
                // An escaped end byte is no end: what came so far is lost and
                // the byte after it still counts as escaped.
                frame_.clear();
                overlong_ = false;
            } else if (b == kFrameEnd) {
                // Has to come before the clearing, as it reads frame_ and overlong_.
                OnFrameEnd();
                inFrame_ = false;
                frame_.clear();
                overlong_ = false;
                escape_ = false;
            } else {
                // Undoes the escape: after 7D, the byte E0 is stored as C0 and 5D as 7D.
                if (escape_)
                    b ^= 0x20;
                escape_ = false;
                if (overlong_)
                    continue;
                // Counted once here. From then on overlong_ drops the bytes that follow, and
                // neither the end byte nor the next start byte counts the frame again.
                if (frame_.size() >= kMaxFrameBytes) {
                    overlong_ = true;
                    frame_.clear();
                    badFrames_.Add(GetName());
                    continue;
                }
                frame_.push_back(b);
            }
        }
    }
}

void Intellivue::OnFrameEnd()
{
    // Nothing between two frames, or the rest of a frame already dropped.
    if (frame_.empty() || overlong_)
        return;
    const size_t n = frame_.size();
    // Four bytes of head, at least one of data and two of check make 7. The length field counts
    // the data alone: a frame of 42 bytes must declare 36.
    if (n < 7 || frame_[0] != 0x11 || frame_[1] != 0x01 || size_t(frame_[2] << 8 | frame_[3]) != n - 6) {
        badFrames_.Add(GetName());
        return;
    }
    // Low byte first, against the order of the length above, just as Frame writes it.
    const uint16_t fcs = static_cast<uint16_t>(frame_[n - 2] | frame_[n - 1] << 8);
    if (Fcs16(frame_.data(), n - 2) != fcs) {
        badChecks_.Add(GetName());
        return;
    }
    // Passes on the data without the head and the check.
    OnMessage(ByteReader(frame_.data() + 4, n - 6));
}

void Intellivue::OnMessage(ByteReader m)
{
    if (m.Size() == 0)
        return;
    const uint8_t first = m.Bytes()[0];
    if (first == 0x19) {  // the monitor ends the association: ask again
        SendAssociationRequest();
        return;
    }
    // Other kinds of message are passed over without being counted as bad.
    if (first != 0xE1 || m.Size() < 8)
        return;
    uint16_t type = 0, length = 0;
    m.Skip(4);
    // Size() is the whole message and not what is left, so the length has to account for every
    // byte behind the first eight: 28 bytes must declare 20.
    if (!m.Read16(type) || !m.Read16(length) || m.Size() != 8u + length)
        return void(DropReply());
    if (type == 1) {
        OnEventReport(m);
    } else if (type == 2) {
        uint16_t invoke = 0, command = 0, argLength = 0, action = 0, actionLength = 0;
        // 14 is the eight bytes of head and the three fields just read.
        if (!m.Read16(invoke) || !m.Read16(command) || !m.Read16(argLength) || m.Size() != 14u + argLength)
            return void(DropReply());
        // Command 7 is the one SendAction writes, so only answers to actions go on from here; the
        // answer to a SET ends here.
        if (command != 7 || m.Remaining() < 6)
            return;
        m.Skip(6);
        // 24 is 14, the six bytes skipped and these two fields. r in OnPollResult then stands at
        // the first byte of the poll's own data.
        if (!m.Read16(action) || !m.Read16(actionLength) || m.Size() != 24u + actionLength)
            return void(DropReply());
        if (action == kActionPoll || action == kActionExtendedPoll)
            OnPollResult(m, action == kActionExtendedPoll);
    } else if (type == 5) {
        OnLinkedResult(m);
    }
}

void Intellivue::OnEventReport(ByteReader& r)
{
    // A report that does not fit is left without an answer and without being counted.
    uint16_t invoke = 0, command = 0, length = 0, event = 0, eventLength = 0;
    if (!r.Read16(invoke) || !r.Read16(command) || !r.Read16(length) || command != 1 || r.Size() != 14u + length ||
        r.Remaining() < 10)
        return;
    r.Skip(10);  // managed object, event time
    // 28 is 14, the ten bytes skipped and these two fields.
    if (!r.Read16(event) || !r.Read16(eventLength) || r.Size() != 28u + eventLength || event != kEventMdsCreate)
        return;
    // Carries the report's own invoke id back, and goes out before polling is armed.
    SendFrame(MdsCreateResult(invoke));
    // Arms the poll thread: its first step runs at its next wake 2 s on.
    lastRequest_.store(SteadyNow() - 1.0);
}

void Intellivue::OnLinkedResult(ByteReader& r)
{
    // Same nesting as a plain result but with two bytes more in front, which makes the sums 16 and
    // 26 instead of 14 and 24. state and count are read only to get past them; each linked message
    // is treated as a poll result of its own.
    uint8_t state = 0, count = 0;
    uint16_t invoke = 0, command = 0, length = 0, action = 0, actionLength = 0;
    if (!r.Read8(state) || !r.Read8(count) || !r.Read16(invoke) || !r.Read16(command) || !r.Read16(length) ||
        r.Size() != 16u + length)
        return void(DropReply());
    if (command != 7 || r.Remaining() < 6)
        return;
    r.Skip(6);
    if (!r.Read16(action) || !r.Read16(actionLength) || r.Size() != 26u + actionLength)
        return void(DropReply());
    if (action == kActionPoll || action == kActionExtendedPoll)
        OnPollResult(r, action == kActionExtendedPoll);
}

void Intellivue::OnClockStep(double step)
{
    // Times are reckoned from referenceWall_, so it has to move with the wall clock, but only once
    // a reference exists. Any step forward counts; a step back counts only if larger than
    // kStepBackSec.
    if (referenceRelative_ != 0 && (step > 0 || step < -StreamClock::kStepBackSec))
        referenceWall_ += step;
}

bool Intellivue::OnPollResult(ByteReader& r, bool extended)
{
    r.Skip(2);  // poll number
    if (extended)
        r.Skip(2);  // sequence number
    uint32_t relative = 0;
    if (!r.Read32(relative))
        return false;
    // By the clock the reply came in by, the one a step of it is told by
    // (OnClockStep), so that a step before this parse moves the reference once.
    const double now = ReceivedWall();
    double t = now;
    // The unsigned difference read as signed survives the counter's wrap: from 0xFFFFFFF0 to
    // 0x00000010 it is 32 units, or 4 ms.
    const int32_t delta = static_cast<int32_t>(relative - referenceRelative_);
    // Within the limit the time follows the monitor's counter and not the moment of arrival, so
    // delays on the line do not show in it; 8192 units are 1.024 s after the reference. The first
    // reply, or a larger jump, starts a new reference. The widening to 64 bits keeps the absolute
    // value of the lowest int32 defined.
    if (referenceRelative_ != 0 && std::llabs(int64_t(delta)) < int64_t(kClockJumpUnits)) {
        t = referenceWall_ + delta / 8000.0;
    } else {
        referenceRelative_ = relative;
        referenceWall_ = now;
    }
    uint16_t contexts = 0, listLength = 0;
    if (r.Remaining() < 14)
        return false;
    r.Skip(14);  // absolute time, object type, attribute group
    if (!r.Read16(contexts) || !r.Read16(listLength) || r.Remaining() != listLength)
        return DropReply();
    // The whole reply is read before any of it is recorded: one that is not
    // in its form further on records nothing of what came before.
    std::vector<std::pair<uint16_t, AttributeList>> read;
    for (uint16_t c = 0; c < contexts; ++c) {
        uint16_t observations = 0, observationsLength = 0;
        if (r.Remaining() < 2)
            return DropReply();
        r.Skip(2);  // context id
        if (!r.Read16(observations) || !r.Read16(observationsLength))
            return DropReply();
        // The observations' declared length counts from here, behind its own field.
        const size_t start = r.Position();
        for (uint16_t o = 0; o < observations; ++o) {
            uint16_t handle = 0;
            AttributeList attributes;
            if (!r.Read16(handle) || !attributes.Decode(r))
                return DropReply();
            read.emplace_back(handle, std::move(attributes));
        }
        if (r.Position() - start != observationsLength)
            return DropReply();
    }
    if (!r.AtEnd())
        return DropReply();  // bytes beyond the contexts it counts
    // In ascending id order: a label (0x0924) comes before the value it names.
    for (auto& [handle, attributes] : read)
        for (auto& [id, value] : attributes.items)
            OnAttribute(handle, id, std::move(value), t);
    return true;
}

bool Intellivue::DropReply()
{
    // The fixed false lets callers count and leave in a single return statement; those without a
    // result cast it away.
    badReplies_.Add(GetName());
    return false;
}

void Intellivue::OnAttribute(uint16_t handle, uint16_t id, ByteReader value, double t)
{
    switch (id) {
    case kAttrLabel: {
        uint32_t label = 0;
        // Kept beyond this reply, since later ones may carry values for the handle without naming
        // it again.
        if (value.Read32(label))
            handleLabels_[handle] = label;
        break;
    }
    case kAttrNumeric: PostNumeric(handle, value, t); break;
    case kAttrCompoundNumeric: PostCompoundNumeric(value, t); break;
    case kAttrPatientId: PostPatientId(value); break;
    case kAttrSamples: {
        SampleObservation obs;
        if (!ParseSaObsValue(value, obs))
            break;
        // Without a code of its own the block takes the low half of the handle's label: 0x00024BB4
        // gives 0x4BB4, slot 33. A handle without a label gives 0, which is in no table.
        const uint16_t code = obs.physio != 0 ? obs.physio : static_cast<uint16_t>(handleLabels_[handle]);
        PostSamples(WaveTrackFor(code, obs.samples.size()), obs, t);
        break;
    }
    case kAttrCompoundSamples: {
        uint16_t count = 0, length = 0;
        if (!value.Read16(count) || !value.Read16(length))
            break;
        // The count comes from the message, so the loop also stops when the bytes run out.
        for (uint16_t i = 0; i < count && !value.AtEnd(); ++i) {
            SampleObservation obs;
            if (ParseSaObsValue(value, obs))
                PostSamples(WaveTrackFor(obs.physio, obs.samples.size()), obs, t);
        }
        break;
    }
    default: break;
    }
}

void Intellivue::PostNumeric(uint16_t handle, ByteReader& value, double t)
{
    NumericObservation obs;
    if (!ParseNuObsValue(value, obs))
        return;
    uint32_t label = handleLabels_[handle];
    if (label == 0) {
        // Makes a later status step of the poll thread ask for the labels. Until they come, the
        // value goes by its physio code, and by nothing if that is 0.
        labelsNeeded_.store(true);
        label = obs.physio;
        if (label == 0)
            return;
    }
    const std::string name = LabelName(label, obs.unit);
    const float v = DecodeFloat(obs.value);
    if (!std::isfinite(v))
        return;
    // Steady time, as these marks are compared with the poll thread's steady clock; t is wall time
    // and goes only to the recording.
    if (name == "PLETH_SAT_O2")
        SetLastSeen(kSpo2, SteadyNow());
    PutNum(name, t, v);
}

void Intellivue::PostCompoundNumeric(ByteReader& value, double t)
{
    uint16_t count = 0, length = 0;
    if (!value.Read16(count) || !value.Read16(length))
        return;
    // A short observation ends the list, but the values before it have already been posted.
    for (uint16_t i = 0; i < count; ++i) {
        NumericObservation obs;
        if (!ParseNuObsValue(value, obs))
            return;
        const std::string name = LabelName(obs.physio, obs.unit);
        const float v = DecodeFloat(obs.value);
        if (!std::isfinite(v))
            continue;
        const double now = SteadyNow();
        // Matches a part of the name anywhere in it, so the first branch that fits decides; a name
        // with both ART and ABP counts as ART.
        const auto has = [&name](const char* part) { return name.find(part) != std::string::npos; };
        if (name == "ST_I" || name == "ST_II" || name == "ST_III") {
            // The monitor reports one ST lead: the others are no longer current.
            SetLastSeen(kStI, name == "ST_I" ? now : 0);
            SetLastSeen(kStII, name == "ST_II" ? now : 0);
            SetLastSeen(kStIII, name == "ST_III" ? now : 0);
        } else if (has("ART") || has("ABP")) {
            // Readings out of range are neither posted nor counted as a sign that the signal is
            // present. -5 itself is kept.
            if (v < -5)
                continue;
            SetLastSeen(has("ART") ? kArt : kAbp, now);
        } else if (has("CVP")) {
            // 70 and -5 are still accepted.
            if (v > 70 || v < -5)
                continue;
            SetLastSeen(kCvp, now);
        } else if (has("ICP")) {
            SetLastSeen(kIcp, now);
        } else if (has("AWAY_CO2")) {
            SetLastSeen(kAwayCo2, now);
        } else if (has("PIP_CMH2O")) {
            SetLastSeen(kPipCmh2o, now);
        }
        PutNum(name, t, v);
    }
}

void Intellivue::PostPatientId(ByteReader& value)
{
    uint16_t bytes = 0;
    // A byte count, then 16-bit units, high byte first. A text shorter than declared is used as
    // far as it goes.
    if (!value.Read16(bytes))
        return;
    std::u16string wide;
    for (size_t i = 0; i < bytes / 2u; ++i) {
        uint16_t unit = 0;
        if (!value.Read16(unit))
            break;
        wide.push_back(static_cast<char16_t>(unit));
    }
    // Control characters go, at most 64 bytes stay; an empty id leaves the
    // bed's id as it is.
    std::string id = CleanDeviceText(WideToAnsi(wide));
    // The cut at 64 bytes may have split a character: its first bytes go.
    size_t start = id.size();
    // Steps back over continuation bytes (binary 10xxxxxx), so that start - 1 is the first byte of
    // the last character.
    while (start > 0 && (static_cast<uint8_t>(id[start - 1]) & 0xC0) == 0x80)
        --start;
    if (start > 0) {
        const auto lead = static_cast<uint8_t>(id[start - 1]);
        // The first byte tells the character's length. An id ending in E4 B8 needs three bytes
        // there and has two, so both go; a plain ASCII letter needs one and stays.
        const size_t need = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
        if (id.size() - (start - 1) < need)
            id.resize(start - 1);
    }
    // Trimmed after the cut, which can leave blanks at the end.
    id = Trim(id, kFieldBlanks);
    if (!id.empty() && bed)
        bed->SetPatientId(id);
}

void Intellivue::PostSamples(TRACK* track, const SampleObservation& obs, double t)
{
    // Every block ends at the reply's time and spans 0.256 s.
    if (track)
        AddWavUInt16(track, t - kBlockSec, obs.samples.data(), obs.samples.size());
}

TRACK* Intellivue::WaveTrackFor(uint16_t code, size_t samples) const
{
    // -1 stays for an unknown code. No code is in two tables, so the order of the loops does not
    // matter.
    int slot = -1;
    for (const EcgLead& lead : kEcgLeads)
        if (lead.code == code)
            slot = samples == 64 ? lead.slot250 : lead.slot500;
    for (const FixedWave& wave : kFixedWaves)
        if (wave.code == code)
            slot = wave.slot;
    // The block size tells the rate, as a block spans 0.256 s: 125 Hz gives 32 samples and 62.5 Hz
    // 16. Code 0x50AC goes to slot 45 or 41 accordingly, and any other size to none.
    for (const AirwayWave& wave : kAirwayWaves)
        if (wave.code == code)
            slot = samples == 32 ? wave.slot125 : samples == 16 ? wave.slot62 : -1;
    // The sign is tested before the conversion to size_t. A lead without a 500 Hz track, such as
    // 0x0164 with 128 samples, ends here with nullptr.
    return slot < 0 || size_t(slot) >= waveSlots_.size() ? nullptr : waveSlots_[size_t(slot)];
}

// --- sending -----------------------------------------------------------------

void Intellivue::Transmit(const std::vector<uint8_t>& frame)
{
    WriteBytes(frame);
}

void Intellivue::SendFrame(const std::vector<uint8_t>& userData)
{
    if (!userData.empty())
        Transmit(Frame(userData));
}

void Intellivue::SendInvoke(const std::vector<uint8_t>& operation)
{
    // Raised before use, so the first request after Open, which sets 1, carries 2.
    ++invokeId_;  // wraps at 65536
    std::vector<uint8_t> m = {0xE1, 0x00, 0x00, 0x02, 0x00, 0x01};
    // The two bytes added are the invoke id, which lies inside the counted part.
    PutBe16(m, static_cast<uint16_t>(operation.size() + 2));
    PutBe16(m, invokeId_);
    m.insert(m.end(), operation.begin(), operation.end());
    SendFrame(m);
}

void Intellivue::SendSet(const ModificationList& list)
{
    std::vector<uint8_t> op = {0x00, 0x05};
    // The 10 is the size of kRequestTarget, which goes in front of the list.
    PutBe16(op, static_cast<uint16_t>(list.TotalLength() + 10));
    op.insert(op.end(), std::begin(kRequestTarget), std::end(kRequestTarget));
    std::vector<uint8_t> encoded = list.Encode();
    AppendBytes(op, encoded);
    SendInvoke(op);
}

void Intellivue::SendAction(uint16_t action, const std::vector<uint8_t>& argument)
{
    std::vector<uint8_t> op = {0x00, 0x07};
    // 14 is the target's 10 bytes, the action and the argument's length. A plain poll has an
    // argument of 8 bytes, so 22 is written here, and SendInvoke writes 28 for the whole operation
    // of 26.
    PutBe16(op, static_cast<uint16_t>(argument.size() + 14));
    op.insert(op.end(), std::begin(kRequestTarget), std::end(kRequestTarget));
    PutBe16(op, action);
    PutBe16(op, static_cast<uint16_t>(argument.size()));
    op.insert(op.end(), argument.begin(), argument.end());
    SendInvoke(op);
}

void Intellivue::SendPoll(uint16_t pollNumber, uint16_t objectCode, uint16_t group, bool extended)
{
    std::vector<uint8_t> argument;
    PutBe16(argument, pollNumber);
    PutBe16(argument, 1);  // partition
    PutBe16(argument, objectCode);
    PutBe16(argument, group);
    // An extended poll adds a list with the poll period as its single item, 12 bytes, which brings
    // the argument from 8 to 20.
    if (extended) {
        std::vector<uint8_t> period =
            AttributeList{{kAttrPollPeriod, ByteReader(Be32Bytes(kExtendedPollPeriod))}}.Encode();
        AppendBytes(argument, period);
    }
    SendAction(extended ? kActionExtendedPoll : kActionPoll, argument);
}

uint16_t Intellivue::TakePollNumber()
{
    return pollNumber_++;
}

std::vector<uint32_t> Intellivue::WavePriorityList(double now) const
{
    // With no waves chosen the list stays empty whatever has been seen, and SendWavePriorityList
    // then sends no SET.
    if (chosenWaves.empty())
        return {};
    std::vector<uint32_t> list = chosenWaves;
    // 0 means not seen. A kind seen at 100 s is fresh until just before 160 s.
    const auto fresh = [&](Seen kind) {
        const double seen = LastSeen(kind);
        return seen != 0 && seen + kFreshSec > now;
    };
    // One ECG lead for the ST lead the monitor reports, unless all leads
    // (0x0100) are chosen.
    if (!Contains(list, 0x00020100)) {
        // Tried in the order II, I, III, and the first fresh lead not yet listed is the only one
        // added.
        const std::pair<Seen, uint32_t> leads[] = {{kStII, 0x00020102}, {kStI, 0x00020101}, {kStIII, 0x0002013D}};
        for (const auto& [kind, lead] : leads) {
            if (fresh(kind) && !Contains(list, lead)) {
                list.push_back(lead);
                break;
            }
        }
    }
    // Appended behind the chosen waves, so those keep the front of the list. One kind may bring
    // two waves, as kPipCmh2o does.
    const std::pair<Seen, uint32_t> usual[] = {{kSpo2, 0x00024BB4},     {kAbp, 0x00024A14},     {kArt, 0x00024A10},
                                               {kCvp, 0x00024A44},      {kIcp, 0x00025808},     {kAwayCo2, 0x000250AC},
                                               {kPipCmh2o, 0x000250F0}, {kPipCmh2o, 0x000250D4}};
    for (const auto& [kind, label] : usual)
        if (fresh(kind) && !Contains(list, label))
            list.push_back(label);
    return list;
}

void Intellivue::SendWavePriorityList(double now)
{
    const std::vector<uint32_t> list = WavePriorityList(now);
    if (list.empty())
        return;
    SendSet(ModificationList{{kAttrPriorityList, ByteReader(TextIdList(list).Encode())}});
}

void Intellivue::RunCycleStep(double now)
{
    // One step a call: waves, numerics, then a status step that itself takes turns. Over nine
    // calls the third may ask for labels, the sixth may ask for demographics and the ninth sends
    // nothing.
    switch (cycleStep_) {
    case 0:
        SendWavePriorityList(now);
        // The monitor takes the list before the poll; a close meanwhile sends nothing more.
        if (IsStopSet() || (GetState() >= STATE_OPENING && WaitStop(kPrioritySleepMs)))
            return;
        SendPoll(TakePollNumber(), 9, 0x0803, true);  // real-time sample arrays
        break;
    case 1: SendPoll(TakePollNumber(), 6, 0x0803, true); break;  // numerics
    default: {
        // Taken even when no poll follows, so the numbers the monitor sees can have gaps.
        const uint16_t number = TakePollNumber();
        if (statusStep_ == 0) {
            // Reads and clears the flag in one atomic step, so a request for labels raised by the
            // receiving side just afterwards is kept for the next round.
            if (labelsNeeded_.exchange(false))
                SendPoll(number, 6, 0x0810, false);  // labels of the numerics
        } else if (statusStep_ == 1) {
            const auto recent = [&](Seen kind) {
                const double seen = LastSeen(kind);
                return seen != 0 && seen > now - kDemographicsSec;
            };
            // No bed counts as no id, so the demographics are then asked for each time this turn
            // comes.
            const bool unset = !bed || bed->GetPatientId() == UNSET;
            if (unset || !recent(kSpo2) || !(recent(kStI) || recent(kStII) || recent(kStIII)))
                SendPoll(number, 0x002A, 0x0807, false);  // patient demographics
        }
        statusStep_ = (statusStep_ + 1) % 3;
        break;
    }
    }
    // Not reached when a stop cuts the first step short, so cycleStep_ then stays at the waves.
    cycleStep_ = (cycleStep_ + 1) % 3;
}

void Intellivue::PollThread()
{
    while (GetState() >= STATE_OPENING) {
        // The wait comes first, so nothing is sent at once on start, and a stop ends the thread
        // without waiting for the next wake.
        if (WaitStop(kWakeMs))
            return;
        const double last = lastRequest_.load();
        if (last == 0)
            continue;  // no MDS create event report yet
        const double now = SteadyNow();
        if (last + kStepPeriodSec > now)
            continue;
        // Stored before the step, so that the waiting inside it counts towards the period and a
        // create event arriving meanwhile is not overwritten afterwards.
        lastRequest_.store(now);
        RunCycleStep(now);
    }
}
