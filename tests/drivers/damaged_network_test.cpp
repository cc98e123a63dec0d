// Damaged input of the networked monitors and gateways: rows
// of the damaged-unit table (damaged_units.h). Each row feeds its bytes to
// the driver's own receive path: the receive buffer and the driver's parser
// for the stream protocols, the frame cutter for the line- and FS-framed
// ones, the S/5 frame splitter directly.
#include <gtest/gtest.h>

#include <array>
#include <cctype>
#include <cmath>
#include <string>
#include <vector>

#include "core/Checksum.h"
#include "core/Clock.h"
#include "damaged_units.h"
#include "devices/Device.h"
#include "devices/Serial.h"
#include "devices/SerialFramed.h"
#include "drivers/ge/MPS.h"
#include "drivers/ge/S5.h"
#include "drivers/monitors/Intellivue.h"
#include "monitor_messages.h"
#include "support/DeviceBed.h"
#include "support/FedDriver.h"
#include "support/LogCapture.h"
#include "support/support.h"

namespace medra::test {

namespace {

std::string NetBytes(const std::vector<uint8_t>& b)
{
    return std::string(b.begin(), b.end());
}

// The bytes as the reader thread appends them, then one parser pass.
void NetFeedStream(DeviceBed&, DEVICE& d, const std::string& bytes)
{
    auto& s = dynamic_cast<Serial&>(d);
    SerialFeed::Append(s, bytes);
    SerialFeed::Parse(s);
}

// --- IntelliVue / VueLink ---

IvBytes NetIvReply(uint32_t relative, float spo2, float hr)
{
    return IvPollReply(relative,
                       {IvObservation(0x10, IvAttrs({{0x0950, IvNumeric(0x4BB8, 0x0220, IvFloat(int32_t(spo2)))}})),
                        IvObservation(0x11, IvAttrs({{0x0950, IvNumeric(0, 0x0AA0, IvFloat(int32_t(hr)))},
                                                     {0x0924, IvHex("00 02 41 82")}}))});
}

// A frame of the message whose header announces `length` (the message's
// own size when negative), escaped and checked as the monitor sends it.
std::string NetIvFrame(const IvBytes& message, int length = -1)
{
    const size_t n = length < 0 ? message.size() : size_t(length);
    IvBytes body = {0x11, 0x01, uint8_t(n >> 8), uint8_t(n)};
    body.insert(body.end(), message.begin(), message.end());
    const uint16_t fcs = Fcs16(body.data(), body.size());
    body.push_back(uint8_t(fcs));
    body.push_back(uint8_t(fcs >> 8));
    std::string out = "\xC0";
    for (uint8_t b : body) {
        if (b == 0xC0 || b == 0xC1 || b == 0x7D) {
            out += '\x7D';
            b ^= 0x20;
        }
        out += char(b);
    }
    return out + "\xC1";
}

std::vector<DamagedUnitCase> IntellivueCases()
{
    const std::string whole = NetIvFrame(NetIvReply(0x2000, 97, 72));
    const IvBytes other = NetIvReply(0x1000, 96, 71);
    std::string flipped = NetIvFrame(other);
    flipped[flipped.size() - 8] ^= 0x01;  // a payload bit: the check sequence fails
    IvBytes innerLength = other;
    innerLength[7] = uint8_t(innerLength[7] + 1);  // the data message's length, checked whole
    // Two observations, the second's attribute list one byte short of its
    // declared length: the reply is not in its form, and neither is taken.
    IvBytes secondDamaged = other;
    secondDamaged[secondDamaged.size() - 23] = uint8_t(secondDamaged[secondDamaged.size() - 23] + 1);
    IvBytes observationsLength = other;  // the context says 49 bytes of observations, 48 sent
    observationsLength[observationsLength.size() - 49] =
        uint8_t(observationsLength[observationsLength.size() - 49] + 1);
    const std::string cut = NetIvFrame(other);
    // The frame's own header is its only length; it has no sequence number
    // (the poll number inside a reply is no check).
    return {
        {"flipped payload bit", flipped + whole},
        {"frame length one more than sent", NetIvFrame(other, int(other.size()) + 1) + whole},
        {"message length one more than sent", NetIvFrame(innerLength) + whole},
        {"second observation's list longer than sent", NetIvFrame(secondDamaged) + whole},
        {"observations one byte longer than sent", NetIvFrame(observationsLength) + whole},
        {"cut, its end and the next start lost", cut.substr(0, 30) + whole.substr(12) + whole},
        {"cut, the next start kept", cut.substr(0, 30) + whole},
        {"3000 random bytes", PseudoRandomBytes(3000, 61) + whole},
    };
}

const DamagedValues kNetIvValues = {{"PLETH_SAT_O2", {97}}, {"ECG_HR", {72}}};

// --- GE Solar 8000 / Dash ---

// A CO2 block: ETCO2, INCO2, RR_CO2, FEO2 and FIO2 (tenths).
std::string NetSolarReply(int etco2)
{
    return NetBytes(SolarReply(1, 6, {SolarBlock(54, {{4, etco2}, {6, 1}, {8, 12}, {12, 209}, {14, 210}})}));
}

// The monitor answers the poll thread's requests, which empties the receive
// buffer before each one: the damaged reply comes in one poll period and the
// whole one (the case's last reply) in the next.
void NetFeedPolled(DeviceBed&, DEVICE& d, const std::string& bytes)
{
    auto& s = dynamic_cast<Serial&>(d);
    const size_t whole = NetSolarReply(38).size();
    SerialFeed::Append(s, bytes.substr(0, bytes.size() - whole));
    SerialFeed::Parse(s);
    SerialFeed::Clear(s);
    SerialFeed::Append(s, bytes.substr(bytes.size() - whole));
    SerialFeed::Parse(s);
}

std::vector<DamagedUnitCase> SolarCases()
{
    const std::string whole = NetSolarReply(38);
    const std::string other = NetSolarReply(40);
    std::string header = other;
    header[13] ^= 0x40;  // 0xC9 is 0x89: no reply header
    std::string count = other;
    count[64] ^= 0x02;  // three blocks announced, one sent
    std::string longer = other;
    longer[59] = char(uint8_t(longer[59]) + 1);
    std::string shorter = other;
    shorter[59] = char(uint8_t(shorter[59]) - 1);
    // A reply carries no checksum: a flipped bit inside a block's value
    // cannot be told from a value, and is not a case here. Replies answer
    // requests, and the buffer is emptied before each request, so a cut
    // reply never runs into the next.
    return {
        {"flipped bit in the header", header + whole}, {"flipped bit in the block count", count + whole},
        {"length one more than sent", longer + whole}, {"length one less than sent", shorter + whole},
        {"cut", other.substr(0, 100) + whole},         {"3000 random bytes", PseudoRandomBytes(3000, 62) + whole},
    };
}

const DamagedValues kNetSolarValues = {
    {"ETCO2", {38}}, {"INCO2", {1}}, {"RR_CO2", {12}}, {"FEO2", {20.9f}}, {"FIO2", {21}}};

// --- GE Dash 2500 ---

// A second of frames, sequence numbers first..first + 49.
std::string NetDashSecond(int first)
{
    const auto block = DashBlock();
    std::string out;
    for (int seq = first; seq < first + MPS::kFramesPerBlock; ++seq)
        out += NetBytes(DashFrame(seq, block));
    return out;
}

std::vector<DamagedUnitCase> DashCases()
{
    const std::string whole = NetDashSecond(0);
    const std::string before = NetBytes(DashFrame(197, DashBlock(), 900, 900));
    std::string flipped = before;
    flipped[8] ^= 0x10;  // an ECG bit: the CRC fails
    // Sequence numbers run 0..199: 200 with its checks made right is no frame.
    auto sequence = DashFrame(10, DashBlock(), 900, 900);
    sequence[0] = 200;
    sequence[15] = MPS::Crc8(&sequence[1], 14);
    sequence[16] = uint8_t(255 - sequence[15]);
    sequence[17] = uint8_t(255 - sequence[0]);
    // Frames are of a fixed length without a length field: a frame of the
    // wrong length is a cut one.
    return {
        {"flipped payload bit", flipped + whole},
        {"sequence number out of range", NetBytes(sequence) + whole},
        {"cut, its end and the next start lost",
         before.substr(0, 9) + NetBytes(DashFrame(198, DashBlock(), 900, 900)).substr(5) + whole},
        {"cut, the next start kept", before.substr(0, 9) + whole},
        {"3000 random bytes", PseudoRandomBytes(3000, 63) + whole},
    };
}

const DamagedValues kNetDashValues = {{"NIBP_SBP", {120}}, {"BT", {37.2f}},   {"HR", {-3}},
                                      {"RR", {14}},        {"NIBP_AGE", {5}}, {"PLETH_HR", {71}}};

// Every ECG sample is the whole second's (612 counts), or a gap.
void NetDashWaves(const DeviceBed& bed)
{
    const auto samples = bed.Samples("ECG");
    EXPECT_FALSE(samples.empty());
    for (float s : samples)
        if (!std::isnan(s))
            ASSERT_NEAR(s, 1.0f, 1e-4);
}

// --- GE S/5 ---

std::string NetS5Values(int hr)
{
    // Every field holds the no-value code but the heart rate's.
    std::vector<uint8_t> sub(S5::kDisplayedValuesBytes, 0);
    for (size_t at = 0; at + 1 < sub.size(); at += 2)
        S5Put(sub, at, -32001);
    S5Put(sub, 8, 0x0270);
    S5Put(sub, 10, hr);
    sub[218] = 0;  // no neuromuscular measurement
    sub[277] = 0;  // the ECG and pressures class
    return NetBytes(S5::FrameRecord(S5Record(0, {{1, sub}})));
}

void NetFeedS5(DeviceBed&, DEVICE& d, const std::string& bytes)
{
    dynamic_cast<S5&>(d).Receive(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), ClockNow());
}

std::vector<DamagedUnitCase> S5Cases()
{
    const std::string whole = NetS5Values(72);
    const std::string other = NetS5Values(75);
    std::string flipped = other;
    flipped[60] ^= 0x01;  // a payload bit: the checksum fails
    std::vector<uint8_t> longer = S5Record(0, {{1, std::vector<uint8_t>(S5::kDisplayedValuesBytes, 0)}});
    longer[0] = uint8_t(longer[0] + 1);  // the record's length, checksum made right
    // A record has no sequence number.
    return {
        {"flipped payload bit", flipped + whole},
        {"record length one more than sent", NetBytes(S5::FrameRecord(longer)) + whole},
        {"cut, its end and the next start lost", other.substr(0, 100) + whole.substr(50) + whole},
        {"cut, the next start kept", other.substr(0, 100) + whole},
        {"3000 random bytes", PseudoRandomBytes(3000, 64) + whole},
    };
}

// --- Nihon Kohden bedside monitor ---

const std::string kNetNkLine = "#D;HR,72\r\n";

std::vector<DamagedUnitCase> BsmCases()
{
    // A text protocol without length, checksum or sequence.
    return {
        // '2' (0x32) with bit 6 set is 'r'.
        {"flipped bit in a digit", "#D;HR,7r\r\n" + kNetNkLine},
        // '7' (0x37) with bit 6 set is 'w'.
        {"flipped bit in a leading digit", "#D;HR,w2\r\n" + kNetNkLine},
        // '0' (0x30) with bit 6 set is 'p'.
        {"flipped bit in a pressure", "#D;P 1,120,8p,95,0,ART\r\n" + kNetNkLine},
        {"cut, its end and the next start lost", "#D;SaO2,9HR,71\r\n" + kNetNkLine},
        {"cut, the next start kept", "#D;SaO2,9#D;HR,71\r\n" + kNetNkLine},
        {"pressure line cut, the next start lost", "#D;P 1,120,80,9HR,71\r\n" + kNetNkLine},
        {"3000 random bytes", PseudoRandomBytes(3000, 65) + "\n" + kNetNkLine},
    };
}

// --- MEKICS gateway ---

const std::string kNetMekics = MekicsRecordsMessage({{"0", "0", "31"}, {"EC-HR", "72"}, {"NB-SDM", "120/80(93)"}});

std::vector<DamagedUnitCase> MekicsCases()
{
    // A message without length or checksum; its id is no sequence.
    const std::string cut = MekicsRecordsMessage({{"0", "0", "29"}, {"EC-HR", "71"}}).substr(0, 15);
    return {
        // '2' (0x32) with bit 6 set is 'r'.
        {"flipped bit in a digit", MekicsRecordsMessage({{"0", "0", "30"}, {"EC-HR", "7r"}}) + kNetMekics},
        {"flipped bit in a pressure", MekicsRecordsMessage({{"0", "0", "30"}, {"NB-SDM", "120/8p(93)"}}) + kNetMekics},
        {"flipped bit in a scale", MekicsRecordsMessage({{"0", "0", "30"}, {"TM1", "985", "0.r"}}) + kNetMekics},
        // "EC-HR\t7" runs on into "0\t0\t30": a record of four fields.
        {"cut, its end and the next start lost",
         cut + MekicsRecordsMessage({{"0", "0", "30"}, {"EC-HR", "70"}}).substr(1) + kNetMekics},
        {"cut, the next start kept", cut + kNetMekics},
        {"3000 random bytes", PseudoRandomBytes(3000, 66) + kNetMekics},
    };
}

// --- Nihon Kohden HL7 gateway ---

// The waves named as the gateway names those of the order: a wave out of
// its place shows. (Damage with waves that name no kind:
// DamagedLines.DamageTheProtocolCannotShowReadsAsWhatItLooksLike.)
std::string NetHl7Result(const std::string& control)
{
    return Hl7Result("ORU^R01", control,
                     {Hl7WaveObx(1, kHl7Ecg, "WAVE^ECGII"), Hl7WaveObx(2, kHl7Pleth, "WAVE^SPO2IRAC")});
}

// Its acknowledgements go nowhere.
void NetFeedHl7(DeviceBed&, DEVICE& d, const std::string& bytes)
{
    d.readonly = 1;
    dynamic_cast<SerialFramed&>(d).CutFrames(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    Hl7PlaceHeld(d);
}

// The whole result's two waves alone, on their tracks at their rates.
void NetHl7Waves(const DeviceBed& bed)
{
    const auto ecg = bed.Waves("ECG_II");
    ASSERT_EQ(ecg.size(), 1u);
    EXPECT_EQ(ecg[0].rate, 250);
    ASSERT_EQ(ecg[0].samples.size(), 500u);
    for (size_t i = 0; i < 500; ++i)
        ASSERT_NEAR(ecg[0].samples[i] * 1e6, double(int(i % 250) - 100), 1e-3) << i;
    const auto pleth = bed.Waves("PLETH");
    ASSERT_EQ(pleth.size(), 1u);
    EXPECT_EQ(pleth[0].rate, 125);
    ASSERT_EQ(pleth[0].samples.size(), 250u);
    for (size_t i = 0; i < 250; ++i)
        ASSERT_NEAR(pleth[0].samples[i], float(i % 125) * 0.01f, 1e-4) << i;
}

std::vector<DamagedUnitCase> Hl7Cases()
{
    const std::string whole = NetHl7Result("9");
    const std::string other = NetHl7Result("8");
    // A result has no checksum; its Base64 text has an alphabet: a bit that
    // takes a character out of it ends the wave data short of its length.
    // (Each observation is a unit of its own: a result of the ECG alone, so
    // that whatever it records is the damaged wave's.)
    std::string flipped = Hl7Result("ORU^R01", "8", {Hl7WaveObx(1, kHl7Ecg)});
    size_t data = flipped.find("A^B^C^D^") + 40;
    while (!std::isalpha(static_cast<unsigned char>(flipped[data])))
        ++data;
    flipped[data] = char(flipped[data] ^ 0x40);  // a letter with bit 6 cleared: a control byte or a sign
    // A result has no length of its own; the MFER data within keeps a block
    // cut short by its item's end, as a file's does (the gateway test's
    // "cut" result): that is no case here.
    const std::string cut = other.substr(0, other.size() / 2);
    return {
        {"character outside Base64", flipped + whole},
        {"cut, its end and the next start lost", cut + whole.substr(3) + whole},
        {"cut, the next start kept", cut + whole},
        {"3000 random bytes", PseudoRandomBytes(3000, 67) + whole},
    };
}

}  // namespace

std::vector<DamagedUnitRows> NetworkDamagedUnits()
{
    const auto iv = IntellivueCases();
    const auto solar = SolarCases();
    return {
        {"Philips : Intellivue", iv, kNetIvValues, NetFeedStream},
        {"Philips : VueLink", iv, kNetIvValues, NetFeedStream},
        {"GE : Solar8000", solar, kNetSolarValues, NetFeedPolled},
        {"GE : Dashx000", solar, kNetSolarValues, NetFeedPolled},
        {"GE : Dash2500", DashCases(), kNetDashValues, NetFeedStream, NetDashWaves},
        {"GE : Bx50", S5Cases(), {{"HR", {72}}}, NetFeedS5},
        {"Nihon Kohden : BSM", BsmCases(), {{"HR", {72}}}},
        {"MEKICS : MEKICS",
         MekicsCases(),
         {{"HR", {72}}, {"NIBP_SBP", {120}}, {"NIBP_DBP", {80}}, {"NIBP_MBP", {93}}},
         NetFeedStream},
        {"Nihon Kohden : HL7GW", Hl7Cases(), {}, NetFeedHl7, NetHl7Waves},
    };
}

}  // namespace medra::test

namespace {

// Damaged units that no drop line counts, and why.
bool NetUncounted(const std::string& type, const std::string& what)
{
    // A Solar reply left incomplete is emptied (and counted) by the poll
    // thread before its next request, which the feed only stands in for.
    if (type == "GE : Solar8000" || type == "GE : Dashx000")
        return what == "length one more than sent" || what == "cut";
    // Lines that are no data line are ignored (the request's echo, say).
    if (type == "Nihon Kohden : BSM")
        return what == "3000 random bytes";
    return false;
}

}  // namespace

TEST(DamagedNetworkUnits, EachDamagedUnitIsCountedInItsDropLine)
{
    for (const auto& rows : NetworkDamagedUnits())
        for (const auto& c : rows.cases) {
            if (NetUncounted(rows.type, c.what))
                continue;
            SCOPED_TRACE(std::string(rows.type) + ": " + c.what);
            LogCapture log;
            DeviceBed bed;
            DEVICE* d = bed.Create(rows.type);
            ASSERT_NE(d, nullptr);
            if (rows.feed)
                rows.feed(bed, *d, c.bytes);
            else
                dynamic_cast<SerialFramed&>(*d).CutFrames(reinterpret_cast<const uint8_t*>(c.bytes.data()),
                                                          c.bytes.size());
            EXPECT_TRUE(log.Contains(" dropped"));
        }
}
