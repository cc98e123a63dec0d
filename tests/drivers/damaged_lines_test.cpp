// Damaged input of the text and framed-byte drivers, through each driver's
// own decoder into a bed: a line or frame cut and run into the next one, one
// flipped bit in a digit, a bad checksum. None records a value that was not
// sent, and the next whole line or frame is recorded as usual.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "core/Clock.h"
#include "damaged_units.h"
#include "devices/Registry.h"
#include "devices/SerialFramed.h"
#include "drivers/monitors/CardioQ.h"
#include "drivers/monitors/LiDCO.h"
#include "drivers/monitors/Masimo.h"
#include "drivers/therapy/Agilia.h"
#include "drivers/therapy/BBraun.h"
#include "drivers/therapy/FMS.h"
#include "drivers/therapy/PCBM.h"
#include "drivers/therapy/Pion.h"
#include "drivers/therapy/Primea.h"
#include "monitor_messages.h"
#include "pump_frames.h"
#include "support/DeviceBed.h"
#include "support/FakeClock.h"
#include "support/FedDriver.h"
#include "support/LegalLines.h"
#include "support/LogCapture.h"
#include "support/PlayedDevice.h"
#include "support/support.h"

using namespace medra::test;

namespace medra::test {

DamagedValues AllNumbers(const DeviceBed& bed)
{
    DamagedValues out;
    for (const auto& n : bed.TrackNames())
        for (float v : bed.NumberValues(n))
            out[n].push_back(v);
    return out;
}

std::string InbodyFrame(const std::string& first, size_t fields)
{
    std::string text = first;
    for (size_t k = 1; k < fields; ++k)
        text += "\x1b" + std::to_string(k) + ".5";
    return "\x02"
           "ABC" +
           text + "XY\x03";
}

DamagedValues InbodyValues(float first)
{
    DamagedValues v = {{"PLE", {first}}, {"SQI", {1.5f}}, {"EMG", {2.5f}}, {"BSR", {3.5f}}};
    const char* prefixes[] = {"SEF95_Ch",   "MEF_Ch",     "Power_D_Ch", "Power_T_Ch",
                              "Power_A_Ch", "Power_B_Ch", "Power_G_Ch"};
    int k = 4;
    for (const char* p : prefixes)
        for (int ch = 1; ch <= 4; ++ch)
            v[p + std::to_string(ch)] = {float(k++) + 0.5f};
    return v;
}

std::vector<std::string> UncoveredTypes(const std::function<bool(const std::string&)>& covered,
                                        const std::map<std::string, const char*>& reasons)
{
    std::vector<std::string> out;
    for (const auto& category : DeviceCategories())
        for (const auto& type : category.types)
            if (!covered(type.Label()) && !reasons.count(type.Label()))
                out.push_back(type.Label());
    return out;
}

void FeedUnit(DeviceBed& bed, DEVICE& d, const std::string& bytes,
              const std::function<void(DeviceBed&, DEVICE&, const std::string&)>& feed)
{
    if (feed) {
        feed(bed, d, bytes);
        return;
    }
    auto* framed = dynamic_cast<SerialFramed*>(&d);
    ASSERT_NE(framed, nullptr);
    framed->CutFrames(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

void FeedMasimo(DeviceBed&, DEVICE& d, const std::string& bytes)
{
    dynamic_cast<Masimo&>(d).SplitWords(bytes.data(), bytes.size());
}

void FeedAgilia(DeviceBed&, DEVICE& d, const std::string& bytes)
{
    dynamic_cast<Agilia&>(d).CutFrames(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

}  // namespace medra::test

namespace {

DamagedValues DamagedNumbers(const DeviceBed& bed, const std::vector<std::string>& names)
{
    DamagedValues out;
    for (const auto& n : names)
        for (float v : bed.NumberValues(n))
            out[n].push_back(v);
    return out;
}

std::string FmsStatusLine(int rate, const std::string& total, const std::string& ambient = "23.0")
{
    return "R#    " + std::to_string(rate) + " T i37.0 v36.5 s 0 0 22.5 " + ambient + " " + total + " l <54 mmHg\r\n";
}

std::string SentecDataLine(const std::string& spo2, const std::string& pr)
{
    return "\n12:00:01\t" + spo2 + "\t38.5\t" + pr + "\t80\t1.5\r";
}

const std::vector<std::string> kFmsTracks = {"FLOW_RATE",       "INPUT_TEMP", "OUTPUT_TEMP", "INPUT_AMB_TEMP",
                                             "OUTPUT_AMB_TEMP", "TOTAL_VOL",  "PRESSURE"};

DamagedValues FmsValues(float rate, float total)
{
    return {{"FLOW_RATE", {rate}},     {"INPUT_TEMP", {37}},   {"OUTPUT_TEMP", {36.5f}}, {"INPUT_AMB_TEMP", {22.5f}},
            {"OUTPUT_AMB_TEMP", {23}}, {"TOTAL_VOL", {total}}, {"PRESSURE", {54}}};
}

const DamagedValues kCardioQNumerics = {{"CO", {4.5f}}, {"SV", {70}},   {"HR", {64}},  {"MD", {12.1f}},
                                        {"SD", {1.1f}}, {"FTc", {330}}, {"FTp", {80}}, {"MA", {15}},
                                        {"PV", {60}},   {"CI", {2.7f}}, {"SVI", {35}}};
const std::string kCardioQNumericsLine = "#,4.5,70,64,12.1,1.1,330,80,15,60,2.7,35\r\n";

}  // namespace

TEST(DamagedLines, CardioQSamplesLineWithADamagedSampleRecordsNoSample)
{
    DeviceBed bed;
    auto* d = static_cast<SerialFramed*>(bed.Create("Deltex : CardioQ"));
    ASSERT_NE(d, nullptr);
    // '0' (0x30) with bit 6 set is 'p'; then a whole line of three sets.
    const std::string bytes = "$,1;100,2;1p1,3;102\r\n$,4;103,5;104,6;105\r\n";
    d->CutFrames(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    EXPECT_EQ(bed.Samples("FLOW"), (std::vector<float>{4, 5, 6}));
    EXPECT_EQ(bed.Samples("ABP"), (std::vector<float>{103, 104, 105}));
}

namespace {

std::vector<uint8_t> DamagedOrchestraFrame(int pumps, uint32_t rate)
{
    std::vector<uint8_t> frame(82, 0);
    frame[1] = 80;
    frame[78] = 0x1B;  // 70.00 kg
    frame[79] = 0x58;
    for (int n = 1; n <= pumps; ++n) {
        std::vector<uint8_t> block(84, 0);
        block[0] = uint8_t(n);
        block[1] = 82;
        const uint32_t r = rate + uint32_t(n);
        block[34] = uint8_t(r >> 24);
        block[35] = uint8_t(r >> 16);
        block[36] = uint8_t(r >> 8);
        block[37] = uint8_t(r);
        const std::string drug = "Ketamine    ";
        std::copy(drug.begin(), drug.end(), block.begin() + 38);
        for (size_t at : {72u, 76u, 80u})
            std::fill(block.begin() + long(at), block.begin() + long(at) + 4, uint8_t('F'));
        frame.insert(frame.end(), block.begin(), block.end());
    }
    return frame;
}

// As sent: ESC doubled, ESC 'S' at the end.
std::string OrchestraOnTheLine(const std::vector<uint8_t>& frame, bool withEnd = true)
{
    std::string out;
    for (uint8_t b : frame) {
        out.push_back(char(b));
        if (b == 0x1B)
            out.push_back(char(b));
    }
    return withEnd ? out + "\x1bS" : out;
}

}  // namespace

namespace {

// Bytes of line noise, the same on every run.
std::string NoiseBytes(size_t n, uint32_t seed)
{
    return medra::test::PseudoRandomBytes(n, seed);
}

const std::string kAniLine = "01|12:00:01|0.8|49|70|1.2\r\n";
const DamagedValues kAniValues = {{"SQI", {0.8f}}, {"ANI_I", {49}}, {"ANI_M", {70}}, {"SIG_ENERGY", {1.2f}}};
const std::vector<DamagedUnitCase> kAniCases = {
    // '9' (0x39) with bit 6 set is 'y'.
    {"flipped bit in a digit", "01|12:00:00|0.8|4y|70|1.2\r\n" + kAniLine},
    {"cut inside a value, run into the next", "01|12:00:00|0.8|4" + kAniLine + kAniLine},
    {"cut after a separator, run into the next", "01|12:00:00|0.8|49|70|" + kAniLine + kAniLine},
    {"3000 random bytes", NoiseBytes(3000, 52) + "\r\n" + kAniLine},
    // Cut right after its time and run into the next line's time: field 1
    // holds two times and the next line's values stand where this one's do.
    {"cut after its time, run into the next one's time", "01|12:00:00" + kAniLine.substr(3) + kAniLine},
    {"cut after its time, run into the next one's head", "01|12:00:00" + kAniLine + kAniLine},
};

const std::string kInvosLine = "LEFT 42 RIGHT 54\r\n";
const std::string kTofLine = "TOF|0|0|OK^4^75^0^100^95^90^75\r";

std::string TwitchFrame(const std::string& ratio)
{
    return "!" + std::string(24, 'x') + "004" + ratio + " 50  " + kTwitchViewAreas + "#";
}

// A TwitchView message whose first 24 characters are digits.
std::string TwitchDigitsFrame()
{
    return "!202612151300030000000001004075 50  01000050002500000200#";
}

}  // namespace

namespace {

// Feeds: each hands a case's bytes to the driver's own byte cutter.
const uint8_t* U8(const std::string& bytes)
{
    return reinterpret_cast<const uint8_t*>(bytes.data());
}

using DamagedFeed = std::function<void(DeviceBed&, DEVICE&, const std::string&)>;

void FeedFramed(DeviceBed&, DEVICE& d, const std::string& bytes)
{
    dynamic_cast<SerialFramed&>(d).CutFrames(U8(bytes), bytes.size());
}

// A feed that also checks that the damaged unit was counted in the
// device's drop line.
DamagedFeed Counted(DamagedFeed feed)
{
    return [feed](DeviceBed& bed, DEVICE& d, const std::string& bytes) {
        LogCapture log;
        feed(bed, d, bytes);
        EXPECT_TRUE(log.Contains(" dropped")) << "the damaged unit is counted";
    };
}

// Vigilance frames: CO 5.2, CI 2.6, SVV 12, SAO2 98.
const std::string kVigilanceBody = "C5.2c2.6b012A098\x03";
const std::string kVigilanceFrame = "\x02" + kVigilanceBody;
const DamagedValues kVigilanceValues = {{"CO", {5.2f}}, {"CI", {2.6f}}, {"SVV", {12}}, {"SAO2", {98}}};
// The protocol has no length, sequence or checksum, and a frame may hold a
// code twice: a digit turned into a letter that the protocol itself skips
// (q, x, y), a frame cut and run into a frame whose start was lost, or a
// digit turned into a code letter reads as whole tokens and cannot be told
// from a whole frame (UnshownDamageRows). The units a reader can tell are
// a frame with a control byte (the whole frame) and a token whose value is
// no longer a number whole (that token alone).
const std::vector<DamagedUnitCase> kVigilanceCases = {
    {"a control byte in the frame", "\x02"
                                    "C5.2c2\x16"
                                    "6b012A098\x03" +
                                        kVigilanceFrame},
    {"cut, the next start kept", "\x02"
                                 "C5.2c2" +
                                     kVigilanceFrame},
    {"3000 random bytes", NoiseBytes(3000, 57) + "\x03" + kVigilanceFrame},
};
// A damaged value costs its own token: the frame's other tokens are posted.
const std::vector<DamagedUnitCase> kVigilanceTokenCases = {
    // '5' (0x35) with bit 4 cleared is '%'.
    {"flipped bit in a digit: a sign", "\x02"
                                       "C%.2c2.6b012A098\x03" +
                                           kVigilanceFrame},
    {"a value with two points", "\x02"
                                "C5..2c2.6b012A098\x03" +
                                    kVigilanceFrame},
};
const DamagedValues kVigilanceTokenValues = {
    {"CO", {5.2f}}, {"CI", {2.6f, 2.6f}}, {"SVV", {12, 12}}, {"SAO2", {98, 98}}};

// Masimo: KEY=value words, a line at a time, each line starting with the
// device's date and time.
const std::string kMasimoLine = "03/15/24 12:30:05 SPO2=97 BPM=72 PI=2.50\r\n";
const DamagedValues kMasimoValues = {{"SPO2", {97}}, {"BPM", {72}}, {"PI", {2.5f}}};
// The unit is a word: words carry no length or checksum, so a word cut
// right at a separator reads as a whole one. The cases are a damaged word,
// and cuts that run into the next word.
const std::vector<DamagedUnitCase> kMasimoCases = {
    // '7' (0x37) with bit 6 set is 'w'; '5' (0x35) with bit 4 cleared is '%'.
    {"flipped bit in a digit: a letter", "SPO2=9w\r\n" + kMasimoLine},
    {"flipped bit in a digit: a sign", "PI=2.%0\r\n" + kMasimoLine},
    // The line's end and the next line's date lost.
    {"cut inside a value, run into the next", "03/15/24 12:30:04 SPO2=9" + kMasimoLine.substr(9)},
    {"cut, the next start kept", "03/15/24 12:30:04 SPO2=9" + kMasimoLine},
};
// Random words name no key: they are dropped without a count.
const std::vector<DamagedUnitCase> kMasimoNoise = {
    {"3000 random bytes", NoiseBytes(3000, 58) + "\r\n" + kMasimoLine},
};

// Agilia and Link+: one frame of pump 1's rate block. The closing bytes are
// not a checksum the driver can verify: a flipped bit in the message is read
// as sent, and so is a frame cut inside its last block and run into the
// next one that lost its ESC (the blocks still fill the length). A length
// one too small, or a head cut and refilled from the next frame, leaves
// whole blocks that are read as sent (UnshownDamageRows). The cases damage
// what the driver can check: the length byte and the frame's start.
std::vector<DamagedUnitCase> AgiliaCases()
{
    // The patient's block (age 42, weight 70 kg, height 175 cm), then the
    // rate block.
    const auto patient = AgiliaPatientBlock();
    const auto f = AgiliaFrame('a', AgiliaMessage('C', {patient, kRateBlockMode5}));
    const std::string frame(f.begin(), f.end());
    std::string longer = frame;
    longer[4] = char(longer[4] + 2);  // runs into the next frame's ESC
    return {
        {"length byte too large", longer + frame},
        {"cut, the next start kept", frame.substr(0, 40) + frame},
        {"3000 random bytes", NoiseBytes(3000, 59) + frame},
    };
}

const DamagedValues kAgiliaValues = {{"PUMP1_AGE", {42}},  {"PUMP1_HEIGHT", {175}}, {"PUMP1_WEIGHT", {70}},
                                     {"PUMP1_RATE", {10}}, {"PUMP1_PRES", {12}},    {"PUMP1_REMAIN", {1}},
                                     {"PUMP1_VOL", {2}}};

// PCBM: the patient's data, the answer to "0LD;hijg": age 0x1F8 months,
// sex 2, height 0xAF cm, weight 0x11170 g.
const std::string kPcbmPatient = PcbmMessage("0CDh1F8;i2;jAF;g11170");

// Puts the question chain where the patient's answer is due (mask answered:
// pump 1), then hands the bytes to the driver's message cutter.
void FeedPcbm(DeviceBed&, DEVICE& d, const std::string& bytes)
{
    auto& pcbm = dynamic_cast<PCBM&>(d);
    pcbm.SendCommand("0LE;b");
    const std::string mask = PcbmMessage("0CEb01");
    pcbm.CutMessages(U8(mask), mask.size());
    ASSERT_EQ(pcbm.LastCommand(), "0LD;hijg");
    pcbm.CutMessages(U8(bytes), bytes.size());
}

// SpaceCom: one reply of pump 2's rate and infused volume.
const std::string kSpaceComReply = SpaceComReply({"1/1/1>5,1/1/2,INRT,12.5\x1e"
                                                  "5,1/1/2,INVI,3.2"});

// Through its receive buffer, as its processing thread parses.
void FeedSpaceCom(DeviceBed&, DEVICE& d, const std::string& bytes)
{
    SerialFeed::Append(dynamic_cast<BBraun&>(d), bytes);
    SerialFeed::Parse(dynamic_cast<BBraun&>(d));
}

void FeedOrchestra(DeviceBed&, DEVICE& d, const std::string& bytes)
{
    dynamic_cast<Primea&>(d).CutFrames(U8(bytes), bytes.size());
}

void FeedPion(DeviceBed&, DEVICE& d, const std::string& bytes)
{
    dynamic_cast<Pion&>(d).CutPackets(U8(bytes), bytes.size());
}

// Orchestra frame b of four pumps: pump n's rate (20000 + n) / 1000, its
// volume, concentration, pressure and remaining volume 0, the weight 70 kg;
// each pump's drug.
DamagedValues OrchestraValues()
{
    DamagedValues v = {{"WEIGHT", {70}}};
    for (int n = 1; n <= 4; ++n) {
        const std::string p = "PUMP" + std::to_string(n);
        v[p + "_RATE"] = {(20000 + n) / 1000.0f};
        for (const char* zero : {"_VOL", "_CONC", "_PRES", "_REMAIN"})
            v[p + zero] = {0};
    }
    return v;
}

void OrchestraDrugs(const DeviceBed& bed)
{
    for (int n = 1; n <= 4; ++n) {
        const auto drug = bed.Texts("PUMP" + std::to_string(n) + "_DRUG");
        ASSERT_EQ(drug.size(), 1u) << n;
        EXPECT_EQ(drug[0].text, "Ketamine");
    }
}

std::vector<DamagedUnitCase> OrchestraCases()
{
    const auto a = DamagedOrchestraFrame(4, 10000);
    const auto b = DamagedOrchestraFrame(4, 20000);
    auto misnumbered = a;
    misnumbered[82 + 84 * 2] = 3 ^ 0x01;  // block 3's index with bit 0 flipped
    auto misSized = a;
    misSized[82 + 84 + 1] = 82 ^ 0x01;  // block 2's length with bit 0 flipped
    const std::string whole = OrchestraOnTheLine(b);
    // The frames carry no checksum: a bit flipped inside a value is read as
    // sent. A flipped index or length breaks the walk of the blocks.
    return {
        // Frame a cut inside pump 3's block, its end lost: it runs into b.
        {"cut frame run into the next", OrchestraOnTheLine(a, false).substr(0, 82 + 84 * 2 + 50) + whole},
        {"misnumbered block", OrchestraOnTheLine(misnumbered) + whole},
        {"block of the wrong length", OrchestraOnTheLine(misSized) + whole},
        {"bytes after the last block", OrchestraOnTheLine(a, false) + "\x01\x02" + "\x1bS" + whole},
        {"3000 random bytes", NoiseBytes(3000, 60) + "\x1bS" + whole},
    };
}

// Pion: a CT packet of 5.000 after each damaged packet. The packets carry no
// checksum: a data bit flipped below bit 7 is read as sent; one flipped to
// bit 7 makes a type byte, which cuts the packet.
std::string PionCase(std::vector<uint8_t> damaged)
{
    for (uint8_t b : {0x80, 0x00, 0x27, 0x08, 0xFC})
        damaged.push_back(b);
    return std::string(damaged.begin(), damaged.end());
}

std::vector<DamagedUnitCase> PionCases()
{
    const std::string noise = NoiseBytes(3000, 61);
    return {
        // A rate packet whose end and the next packet's type were lost.
        {"packets run together", PionCase({0x82, 0x00, 0x01, 0x00, 0x27, 0x08, 0xFC})},
        {"cut, the next start kept", PionCase({0x82, 0x00, 0x01})},
        {"cut short", PionCase({0x82, 0x00, 0xFC})},
        // 0x27 with bit 7 set is a packet type: the packet is cut there.
        {"flipped bit in a data byte", PionCase({0x82, 0x00, 0xA7, 0x08, 0xFC})},
        {"3000 random bytes", PionCase(std::vector<uint8_t>(noise.begin(), noise.end()))},
    };
}

std::vector<DamagedUnitCase> FmsCases()
{
    return {
        // A status line cut and run into the next: its field letters repeat.
        {"cut line run into the next",
         FmsStatusLine(103, "1030").substr(0, 34) + FmsStatusLine(104, "1040") + FmsStatusLine(105, "1050")},
        // "1525": '5' (0x35) with bit 4 cleared is '%'.
        {"flipped bit in a digit: a sign", FmsStatusLine(104, "1%25") + FmsStatusLine(105, "1050")},
        // '3' (0x33) with bit 6 set is 's', one of the line's field letters.
        {"flipped bit in a digit: a field letter", FmsStatusLine(104, "1040", "2s.0") + FmsStatusLine(105, "1050")},
        {"line without its unit",
         "R#    104 T i37.0 v36.5 s 0 0 22.5 23.0 1040 l <54 mmH\r\n" + FmsStatusLine(105, "1050")},
        {"3000 random bytes", NoiseBytes(3000, 62) + "\r\n" + FmsStatusLine(105, "1050")},
    };
}

std::vector<DamagedUnitCase> CardioQCases()
{
    return {
        // The numerics line that follows a cut samples line is still taken.
        {"samples line cut and run into the numerics", "$,1;100,2;101,3;1" + kCardioQNumericsLine},
        // '0' (0x30) with bit 6 set is 'p'.
        {"flipped bit in a digit", "#,4.5,7p,64,12.1,1.1,330,80,15,60,2.7,35\r\n" + kCardioQNumericsLine},
        {"3000 random bytes", NoiseBytes(3000, 63) + "\r\n" + kCardioQNumericsLine},
    };
}

std::vector<DamagedUnitCase> SentecCases()
{
    const std::string whole = SentecDataLine("97", "65");
    return {
        // A data line cut short: the next line's LF starts it over.
        {"cut, the next start kept", "\n12:00:00\t96\t38" + whole},
        // Its end and the next line's LF lost: a value runs into the time.
        {"cut, run into the next", "\n12:00:00\t96\t38" + whole.substr(1) + whole},
        // '6' (0x36) with bit 6 set is 'v'.
        {"flipped bit in a digit", SentecDataLine("9v", "64") + whole},
        {"3000 random bytes", NoiseBytes(3000, 64) + "\r" + whole},
    };
}

std::string LiDCONext()
{
    return LiDCOFrame("<BEAT time=\"2\"><CO>5.3</CO><SV>71</SV></BEAT>");
}

// After a header that names seven columns, a line of them: time, a
// column the header names nothing, SpO2, PR, PCO2, PO2 and PI.
const std::string kSentecHeader = "\nD\tTime\tSpO2[%]\tPR[bpm]\tPCO2[mmHg]\tPO2[mmHg]\tPI\r";
const std::string kSentecHeaderLine = "\n12:00:01\t1\t97\t65\t38.5\t80\t1.5\r";
const DamagedValues kSentecHeaderValues = {
    {"SpO2", {97}}, {"PR", {65}}, {"PCO2", {38.5f}}, {"PO2", {80}}, {"PI", {1.5f}}};

// A line with fewer columns than the header named lost a TAB: read against
// the header's map, each value would come from its neighbour's column.
std::vector<DamagedUnitCase> SentecAfterHeaderCases()
{
    return {
        {"after a header, a TAB lost", kSentecHeader + "\n12:00:01\t1\t9765\t38.5\t80\t1.5\r" + kSentecHeaderLine},
        // TAB (0x09) with bit 5 set is ')': the time runs into the next column.
        {"after a header, a TAB flipped", kSentecHeader + "\n12:00:01)1\t97\t65\t38.5\t80\t1.5\r" + kSentecHeaderLine},
    };
}

std::vector<DamagedUnitCase> LiDCOCases()
{
    const std::string beat = "<BEAT time=\"1\"><CO>5.2</CO><HR>72</HR></BEAT>";
    std::string badCrc = LiDCOFrame(beat);
    badCrc[badCrc.size() - 2] = badCrc[badCrc.size() - 2] == '0' ? '1' : '0';
    // '7' (0x37) with bit 6 set is 'w': the CRC no longer holds.
    std::string flipped = LiDCOFrame(beat);
    flipped[flipped.find("72")] = 'w';
    std::string trailing = LiDCOFrame(beat);
    trailing.insert(trailing.size() - 1, "77");
    const std::string next = LiDCONext();
    return {
        {"message cut before its end", "\x02" + beat.substr(0, 20) + next},
        {"cut, run into the next without its start", LiDCOFrame(beat).substr(0, 30) + next.substr(1) + next},
        {"bad CRC", badCrc + next},
        {"flipped bit in a digit", flipped + next},
        {"bytes between the CRC and the end", trailing + next},
        {"3000 random bytes", NoiseBytes(3000, 65) + next},
    };
}

void NoFlow(const DeviceBed& bed)
{
    EXPECT_TRUE(bed.Samples("FLOW").empty());
}

}  // namespace

std::vector<DamagedUnitRows> medra::test::SerialDamagedUnits()
{
    const std::string inbody = InbodyFrame("87.25");
    const std::string twitch = TwitchFrame("075");
    return {
        {"MDMS : ANIMonitor", kAniCases, kAniValues, Counted(FeedFramed), {}, kAniLine},
        {"MDMS : ANIMonitor2", kAniCases, kAniValues, Counted(FeedFramed), {}, kAniLine},
        {"Inbody : PLEM100",
         {
             // '7' (0x37) with bit 6 set is 'w'.
             {"flipped bit in a digit", InbodyFrame("8w.25") + inbody},
             // Its end and the next start lost: the next frame's head joins it.
             {"cut, run into the next", inbody.substr(0, 8) + inbody.substr(1) + inbody},
             {"3000 random bytes", NoiseBytes(3000, 53) + "\x03" + inbody},
         },
         InbodyValues(),
         {},
         {},
         inbody},
        {"Covidien : Invos",
         {
             // '2' (0x32) with bit 6 set is 'r'.
             {"flipped bit in a digit", "LEFT 4r RIGHT 54\r\n" + kInvosLine},
             {"cut inside the left value", "LEFT 4" + kInvosLine + kInvosLine},
             {"cut inside the right value", "LEFT 42 RIGHT 5" + kInvosLine + kInvosLine},
             {"3000 random bytes", NoiseBytes(3000, 54) + "\r\n" + kInvosLine},
             // Cut after its left value and run into the next line: a
             // second L, whose line's R would pair with this line's L.
             {"short layout cut, run into the next", "L 55 L 56 R 61 S1 = 70\r\n" + kInvosLine},
             // Cut inside its columns and run into the next line: a second
             // date and time, whose line's columns would fill this one's.
             {"column layout cut, run into the next",
              "12.03.24 10:15:30 58 1 2 12.03.24 10:15:31 59 1 2 3 4 5 6 62\r\n" + kInvosLine},
         },
         {{"SCO2_L", {42}}, {"SCO2_R", {54}}},
         Counted(FeedFramed),
         {},
         kInvosLine},
        {"IDMed : TOFScan",
         {
             // '5' (0x35) with bit 6 set is 'u'.
             {"flipped bit in a digit", "TOF|0|0|OK^4^7u^0^100^95^90^75\r" + kTofLine},
             {"cut inside a value, run into the next", "TOF|0|0|OK^4^7" + kTofLine + kTofLine},
             {"count cut, run into the next", "PTC|0|0|OK^3" + kTofLine + kTofLine},
             {"3000 random bytes", NoiseBytes(3000, 55) + "\r" + kTofLine},
             // A '^' lost joins two parts into a number no train of four
             // gives; every part after it would stand in its neighbour's place.
             {"a '^' lost after the count", "TOF|0|0|OK^475^0^100^95^90^75\r" + kTofLine},
             {"a '^' lost after the ratio", "TOF|0|0|OK^4^750^100^95^90^75\r" + kTofLine},
             {"a '^' lost after the first twitch", "TOF|0|0|OK^4^75^0^10095^90^75\r" + kTofLine},
             {"a '^' lost after the third twitch", "TOF|0|0|OK^4^75^0^100^95^9075\r" + kTofLine},
             {"a count of five", "TOF|0|0|OK^5^75^0^100^95^90^75\r" + kTofLine},
             {"a count that is no whole number", "TOF|0|0|OK^3.5^75^0^100^95^90^75\r" + kTofLine},
             {"a ratio past 150 %", "TOF|0|0|OK^4^151^0^100^95^90^75\r" + kTofLine},
             {"a twitch ratio past 150 %", "TOF|0|0|OK^4^75^0^100^95^90^151\r" + kTofLine},
             {"a negative ratio", "TOF|0|0|OK^4^75^0^-5^95^90^75\r" + kTofLine},
             // A '^' lost between a ratio without a reading ("-") and the
             // next part: a ratio of -0, every part after it moved.
             {"a '^' lost after a dash", "TOF|0|0|OK^3^-0^30^29^28^27\r" + kTofLine},
             {"a count with a sign", "TOF|0|0|OK^+4^75^0^100^95^90^75\r" + kTofLine},
         },
         {{"TOF_CNT", {4}},
          {"TOF_RATIO", {75}},
          {"T1_RATIO", {100}},
          {"T2_RATIO", {95}},
          {"T3_RATIO", {90}},
          {"T4_RATIO", {75}}},
         {},
         {},
         kTofLine},
        {"BlinkDC : TwitchView",
         {
             // '7' (0x37) with bit 6 set is 'w'.
             {"flipped bit in a digit", TwitchFrame("0w5") + twitch},
             {"cut, the next start kept", twitch.substr(0, 40) + twitch},
             {"3000 random bytes", NoiseBytes(3000, 56) + "#" + twitch},
             // The head of digits with a byte more or less: every column
             // would be read from its neighbour's place.
             {"a byte too many in the head", TwitchDigitsFrame().insert(10, "1") + twitch},
             {"a byte too few in the head", TwitchDigitsFrame().erase(10, 1) + twitch},
             // No count or ratio has a sign.
             {"a ratio with a sign", TwitchFrame(" -0") + twitch},
         },
         WithTwitchViewAreas({{"TOF_CNT", {4}}, {"TOF_RATIO", {75}}, {"STIM_CURRENT", {50}}}),
         Counted(FeedFramed),
         {},
         twitch},
        {"Belmont : FMS", FmsCases(), FmsValues(262.5f, 1050), Counted(FeedFramed)},
        {"Deltex : CardioQ", CardioQCases(), kCardioQNumerics, Counted(FeedFramed), NoFlow, kCardioQNumericsLine},
        {"Sentec : SDM",
         SentecCases(),
         {{"SpO2", {97}}, {"PCO2", {38.5f}}, {"PR", {65}}},
         Counted(FeedFramed),
         {},
         SentecDataLine("97", "65")},
        {"Sentec : SDM", SentecAfterHeaderCases(), kSentecHeaderValues, Counted(FeedFramed)},
        {"LiDCO : LiDCO", LiDCOCases(), {{"CO", {5.3f}}, {"SV", {71}}}, Counted(FeedFramed), {}, LiDCONext()},
        {"Fresenius Kabi : Orchestra", OrchestraCases(), OrchestraValues(), Counted(FeedOrchestra), OrchestraDrugs},
        {"Bionet : Pion", PionCases(), {{"PUMP1_CT", {5.0f}}}, Counted(FeedPion)},
        {"Masimo : Root", kMasimoCases, kMasimoValues, Counted(FeedMasimo), {}, kMasimoLine},
        {"Masimo : Root", kMasimoNoise, kMasimoValues, FeedMasimo},
        {"Masimo : Radical7", kMasimoCases, kMasimoValues, Counted(FeedMasimo), {}, kMasimoLine},
        {"Masimo : Radical7", kMasimoNoise, kMasimoValues, FeedMasimo},
        {"Edwards Lifesciences : Vigilance",
         kVigilanceCases,
         kVigilanceValues,
         Counted(FeedFramed),
         {},
         kVigilanceFrame},
        {"Edwards Lifesciences : Vigilance", kVigilanceTokenCases, kVigilanceTokenValues, Counted(FeedFramed)},
        {"Edwards Lifesciences : Hemosphere",
         kVigilanceCases,
         kVigilanceValues,
         Counted(FeedFramed),
         {},
         kVigilanceFrame},
        {"Edwards Lifesciences : Hemosphere", kVigilanceTokenCases, kVigilanceTokenValues, Counted(FeedFramed)},
        {"Edwards Lifesciences : EV1000", kVigilanceCases, kVigilanceValues, Counted(FeedFramed), {}, kVigilanceFrame},
        {"Edwards Lifesciences : EV1000", kVigilanceTokenCases, kVigilanceTokenValues, Counted(FeedFramed)},
        {"Edwards Lifesciences : ClearSight",
         kVigilanceCases,
         kVigilanceValues,
         Counted(FeedFramed),
         {},
         kVigilanceFrame},
        {"Edwards Lifesciences : ClearSight", kVigilanceTokenCases, kVigilanceTokenValues, Counted(FeedFramed)},
        {"Edwards Lifesciences : Vigileo", kVigilanceCases, kVigilanceValues, Counted(FeedFramed), {}, kVigilanceFrame},
        {"Edwards Lifesciences : Vigileo", kVigilanceTokenCases, kVigilanceTokenValues, Counted(FeedFramed)},
        {"Fresenius Kabi : Agilia", AgiliaCases(), kAgiliaValues, Counted(FeedAgilia)},
        {"Fresenius Kabi : Link+", AgiliaCases(), kAgiliaValues, Counted(FeedAgilia)},
        {"Fresenius Kabi : PCBM",
         {
             // A bit flipped anywhere fails the checksum: '8' (0x38) with bit
             // 4 cleared is '('.
             {"flipped bit in a digit", PcbmMessage("0CDh1F8;i2;jAF;g11170").replace(7, 1, "(") + kPcbmPatient},
             {"cut, run into the next without its start",
              kPcbmPatient.substr(0, 12) + kPcbmPatient.substr(1) + kPcbmPatient},
             {"cut, the next start kept", kPcbmPatient.substr(0, 12) + kPcbmPatient},
             {"3000 random bytes", NoiseBytes(3000, 66) + "\x03" + kPcbmPatient},
         },
         {{"AGE", {42}}, {"HEIGHT", {175}}, {"WEIGHT", {70}}},
         Counted(FeedPcbm)},
        {"BBraun : SpaceCom",
         {
             // '2' (0x32) with bit 4 cleared is '"': the checksum fails.
             {"flipped bit in a digit", SpaceComReply({"1/1/1>5,1/1/2,INRT,1\".5\x1e"
                                                       "5,1/1/2,INVI,3.2"},
                                                      '2' - '"') +
                                            kSpaceComReply},
             {"cut, run into the next without its start",
              kSpaceComReply.substr(0, 20) + kSpaceComReply.substr(1) + kSpaceComReply},
             {"cut, the next start kept", kSpaceComReply.substr(0, 20) + kSpaceComReply},
             {"3000 random bytes", NoiseBytes(3000, 67) + "\x04" + kSpaceComReply},
         },
         {{"PUMP2_RATE", {12.5f}}, {"PUMP2_VOL", {3.2f}}},
         Counted(FeedSpaceCom)},
    };
}

namespace {

// Where a type's damaged input is held other than by the rows above: the
// test that holds it, or why it has none.
const std::map<std::string, const char*> kDamageElsewhere = {
    // Binary scans of a fixed channel list, no field to damage but the
    // alignment, which their own tests hold.
    {"DataQ : DI-149", "fixed channel list: DataqBoards.Di149StartsOnItsEchoAndStreamsNamedChannels"},
    {"DataQ : DI-155", "fixed channel list: DataqBoards.ScansAfterLostBytesKeepTheirChannels"},
    // The DI-1100/1120 words carry no mark, count or checksum: nothing in a
    // word says which channel it is, so whole words cut on the line cannot
    // be told from scans and the channels after such a cut stay rotated
    // until the next open. A cut the computer sees (a receive gap of known
    // size) is realigned by the count of bytes.
    {"DataQ : DI-1100",
     "fixed channel list, unmarked words (a cut of whole words on the line cannot be seen): "
     "DataqBoards.Di1100StreamsAtOnceAndDropsBytesWithoutChannels, DataqBoards.ScansAfterLostBytesKeepTheirChannels"},
    {"DataQ : DI-1120",
     "fixed channel list, unmarked words: DataqBoards.EchoingBoardsStreamFromTheFirstScanAndKeepTheirChannels"},
    {"Demo : Demo", "no protocol: it plays recorded templates"},
    {"Demo", "no protocol: it plays recorded templates"},
    {"LineIn", "no protocol: sound-card samples, a fixed channel list"},
    {"NI : USB-6008", "no protocol: the vendor library's samples, a fixed channel list"},
    {"Test", "no values: every line is recorded as text"},
};

// Whether a whole unit opens with its framing's start byte.
bool OpensWithStartByte(const DeviceType& type, const std::string& whole)
{
    return type.startByte >= 0 && !whole.empty() && uint8_t(whole[0]) == uint8_t(type.startByte);
}

// Where a text line's end byte stands in a whole unit; npos when none.
size_t TextLineEnd(const DeviceType& type, const std::string& whole)
{
    return type.textFrames && type.endByte >= 0 ? whole.find(char(type.endByte), 1) : std::string::npos;
}

// The damage every unit of a framing can suffer, made from a type's whole
// unit and each followed by it: its start byte lost, with nothing or a few
// bytes before it (a framing with a start byte); a byte that is no text at
// each place of the line (a text protocol).
std::vector<DamagedUnitCase> FramingCases(const DeviceType& type, const std::string& whole)
{
    std::vector<DamagedUnitCase> out;
    if (OpensWithStartByte(type, whole)) {
        const std::string body = whole.substr(1);
        out.push_back({"start byte lost", body + whole});
        out.push_back({"start byte lost, bytes before it", "12" + body + whole});
    }
    // The blanks its protocol trims are text.
    if (const size_t end = TextLineEnd(type, whole); end != std::string::npos)
        for (size_t at = type.startByte >= 0 ? 1 : 0; at <= end; ++at)
            for (char b : {'\0', '\x01', '\x16', '\x7f', '\xc3'})
                if (type.textBlanks.find(b) == std::string::npos)
                    out.push_back({"a byte that is no text", std::string(whole).insert(at, 1, b) + whole});
    return out;
}

}  // namespace

std::vector<DamagedUnitRows> medra::test::AllDamagedUnits()
{
    std::vector<DamagedUnitRows> all;
    for (auto family : {SerialDamagedUnits, MachineDamagedUnits, NetworkDamagedUnits, StreamDamagedUnits})
        for (auto& rows : family()) {
            if (const DeviceType* type = FindDeviceTypeRow(rows.type); type && !rows.whole.empty())
                for (auto& c : FramingCases(*type, rows.whole))
                    rows.cases.push_back(std::move(c));
            all.push_back(std::move(rows));
        }
    return all;
}

TEST(DamagedLines, EveryRegistryTypeHasRowsOrAReason)
{
    const auto table = AllDamagedUnits();
    const auto covered = [&](const std::string& label) {
        return std::any_of(table.begin(), table.end(), [&](const auto& r) { return r.type == label; });
    };
    EXPECT_EQ(UncoveredTypes(covered, kDamageElsewhere), std::vector<std::string>{})
        << "types without damaged-input rows and without a reason";
}

// Every framing of the registry with a start byte, and every text
// protocol, has a whole unit in the table, from which its lost start byte
// and its bytes that are no text are made.
TEST(DamagedLines, EveryStartByteAndTextFramingHasAWholeUnit)
{
    const auto table = AllDamagedUnits();
    const auto has = [&](const DeviceType& type, auto fits) {
        return std::any_of(table.begin(), table.end(),
                           [&](const auto& r) { return r.type == type.Label() && fits(type, r.whole); });
    };
    std::vector<std::string> withoutStart, withoutText;
    for (const auto& category : DeviceCategories())
        for (const auto& type : category.types) {
            if (type.base != DeviceBase::SerialFramed)
                continue;
            if (type.startByte >= 0 && !has(type, OpensWithStartByte))
                withoutStart.push_back(type.Label());
            // A text protocol of words (no end byte: each blank ends one)
            // has its bytes that are no text read by its words' keys and
            // values, not refused by the line.
            if (type.textFrames && !has(type, [](const DeviceType& t, const std::string& w) {
                    return TextLineEnd(t, w) != std::string::npos || (t.endByte < 0 && !w.empty());
                }))
                withoutText.push_back(type.Label());
        }
    EXPECT_EQ(withoutStart, std::vector<std::string>{}) << "start-byte framings without a whole unit";
    EXPECT_EQ(withoutText, std::vector<std::string>{}) << "text protocols without a whole unit";
}

// Through each driver opened on a pseudo-terminal, for every framing with a
// start byte: a whole unit, the same unit with its start byte lost and two
// bytes before it, then the whole unit again. The bed holds the whole units'
// values twice and nothing of the one without its start.
TEST(DamagedLines, LostStartBytesOverAPseudoTerminal)
{
    for (const auto& rows : AllDamagedUnits()) {
        const DeviceType* type = FindDeviceTypeRow(rows.type);
        ASSERT_NE(type, nullptr) << rows.type;
        if (!OpensWithStartByte(*type, rows.whole))
            continue;
        SCOPED_TRACE(rows.type);
        DamagedValues twice = rows.good;
        for (auto& [track, values] : twice)
            values.insert(values.end(), values.begin(), values.end());
        const std::string body = rows.whole.substr(1);
        const unsigned baud = type->line.baudRate;
        PlayedDevice played(rows.type, PeerScript()
                                           .SendAtBaud(rows.whole, baud)
                                           .SendAtBaud("12" + body, baud)
                                           .SendAtBaud(rows.whole, baud)
                                           .Mark("sent"));
        ASSERT_TRUE(played.Start());
        EXPECT_TRUE(played.peer.WaitFor("MARK sent"));
        EXPECT_TRUE(DeviceBed::WaitUntil([&] { return AllNumbers(played.bed) == twice; }));
        EXPECT_EQ(AllNumbers(played.bed), twice);
        played.bed.Disconnect(played.device);
        played.peer.Finish();
    }
}

TEST(DamagedLines, DamagedUnitsRecordNothingAndTheNextWholeOneIsRecorded)
{
    for (const auto& rows : AllDamagedUnits())
        for (const auto& c : rows.cases) {
            SCOPED_TRACE(std::string(rows.type) + ": " + c.what);
            DeviceBed bed;
            DEVICE* d = bed.Create(rows.type);
            ASSERT_NE(d, nullptr);
            FeedUnit(bed, *d, c.bytes, rows.feed);
            EXPECT_EQ(AllNumbers(bed), rows.good);
            if (rows.check)
                rows.check(bed);
        }
}

// What each protocol keeps is kept: an Orchestra frame of blocks 0, 1 and 3
// decodes blocks 0 and 1, a Pion packet with a fourth data byte is taken on
// its first three, and an FMS line that starts with "s" gives its rate and
// temperatures.
TEST(DamagedLines, WhatTheProtocolKeepsIsKept)
{
    {
        auto frame = DamagedOrchestraFrame(2, 10000);
        frame[82 + 84] = 3;  // pump 2's block numbered 3
        const std::string bytes = OrchestraOnTheLine(frame);
        DeviceBed bed;
        auto* d = static_cast<Primea*>(bed.Create("Fresenius Kabi : Orchestra"));
        ASSERT_NE(d, nullptr);
        d->CutFrames(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
        EXPECT_EQ(bed.NumberValues("WEIGHT"), std::vector<float>{70});
        EXPECT_EQ(bed.NumberValues("PUMP1_RATE"), std::vector<float>{10.001f});
        EXPECT_TRUE(bed.Numbers("PUMP2_RATE").empty());
        EXPECT_TRUE(bed.Numbers("PUMP3_RATE").empty());
    }
    {
        DeviceBed bed;
        auto* d = static_cast<Pion*>(bed.Create("Bionet : Pion"));
        ASSERT_NE(d, nullptr);
        // CT 5.000 with a fourth data byte; then one with five, two packets
        // run together, which records nothing.
        const std::vector<uint8_t> bytes = {0x80, 0x00, 0x27, 0x08, 0x05, 0xFC, 0x80,
                                            0x00, 0x27, 0x09, 0x00, 0x01, 0xFC};
        d->CutPackets(bytes.data(), bytes.size());
        EXPECT_EQ(bed.NumberValues("PUMP1_CT"), std::vector<float>{5.0f});
    }
    {
        DeviceBed bed;
        auto* d = static_cast<SerialFramed*>(bed.Create("Belmont : FMS"));
        ASSERT_NE(d, nullptr);
        const std::string line = "s#    104 T i37.0 v36.5 s 0 0 22.5 23.0 1040 l <54 mmHg\r\n";
        d->CutFrames(reinterpret_cast<const uint8_t*>(line.data()), line.size());
        EXPECT_EQ(DamagedNumbers(bed, kFmsTracks),
                  (DamagedValues{{"FLOW_RATE", {260}}, {"INPUT_TEMP", {37}}, {"OUTPUT_TEMP", {36.5f}}}));
    }
}

namespace {

// Damage its protocol cannot show: the damaged bytes read as units the
// protocol keeps, and the bed holds what those give. Each row says why; the
// test holds the limit where it is, so that a change that moves it shows.
struct UnshownDamage {
    const char* type;
    const char* what;
    const char* why;
    std::string bytes;
    DamagedValues records;  // every number the bed holds after the bytes
    DamagedFeed feed = FeedFramed;
    std::function<void(const DeviceBed&)> check = {};  // waves; none: numbers only
};

// An HL7 gateway's result whose first wave is cut and runs into the tail of
// the next result, that result's head ("\rMS") lost, then the next result
// whole; the observations name no wave ("WAVE^X").
std::string Hl7CutIntoTheNextTail()
{
    const auto result = [](const std::string& control) {
        return Hl7Result("ORU^R01", control, {Hl7WaveObx(1, kHl7Ecg), Hl7WaveObx(2, kHl7Pleth)});
    };
    const std::string cut = result("8").substr(0, result("8").size() / 2);
    return cut + result("9").substr(3) + result("9");
}

// The next result's ECG, in the place of the pleth at the cut result's
// time; then the whole result's two waves.
void Hl7NextEcgAsPleth(const DeviceBed& bed)
{
    const auto ecg = bed.Waves("ECG_II");
    ASSERT_EQ(ecg.size(), 1u);
    EXPECT_EQ(ecg[0].samples.size(), 500u);
    const auto pleth = bed.Waves("PLETH");
    ASSERT_EQ(pleth.size(), 2u);
    EXPECT_EQ(pleth[0].rate, 250);
    EXPECT_EQ(pleth[0].samples.size(), 500u);
    EXPECT_EQ(pleth[1].rate, 125);
    EXPECT_EQ(pleth[1].samples.size(), 250u);
}

// Each message 30 s after the one before, as the gateway sends them: a
// result that comes with the one before it would lie over it.
void FeedHl7Gateway(DeviceBed&, DEVICE& d, const std::string& bytes)
{
    d.readonly = 1;  // its acknowledgements go nowhere
    FakeClock clock(ClockNow());
    for (size_t from = 0; from < bytes.size(); clock.Advance(30)) {
        const size_t end = std::min(bytes.find('\x1C', from), bytes.size() - 1) + 1;
        dynamic_cast<SerialFramed&>(d).CutFrames(U8(bytes) + from, end - from);
        from = end;
    }
    Hl7PlaceHeld(d);
}

// That message cut inside its areas and run into the next one, whose start
// was lost: the next one's head reads as the last areas; then it whole.
DamagedValues TwitchHeadAsAreas()
{
    DamagedValues v = {{"TOF_CNT", {4, 4}},        {"TOF_RATIO", {75, 75}},
                       {"STIM_CURRENT", {50, 50}}, {"T0_AUC", {300, 200}},
                       {"T1_AUC", {100, 100}},     {"T1_RATIO", {100.0f * 100.0f / 300.0f, 50}},
                       {"T2_AUC", {2026, 50}},     {"T2_RATIO", {2026.0f * 100.0f / 300.0f, 25}},
                       {"T3_AUC", {1215, 25}},     {"T3_RATIO", {1215.0f * 100.0f / 300.0f, 12.5f}},
                       {"T4_AUC", {1300}},         {"T4_RATIO", {1300.0f * 100.0f / 300.0f}}};
    return v;
}

std::string AgiliaPatientThenRate()
{
    const auto patient = AgiliaPatientBlock();
    const auto f = AgiliaFrame('a', AgiliaMessage('C', {patient, kRateBlockMode5}));
    return {f.begin(), f.end()};
}

DamagedValues AgiliaPatientTwice()
{
    DamagedValues v = kAgiliaValues;
    for (const char* track : {"PUMP1_AGE", "PUMP1_HEIGHT", "PUMP1_WEIGHT"})
        v[track].push_back(v[track][0]);
    return v;
}

// An Inbody frame with "1" as a field of its own after the first: 33
// fields, the first 32 posted; then the whole frame.
DamagedValues InbodyThirtyThreeThenWhole()
{
    const char* prefixes[] = {"SEF95_Ch",   "MEF_Ch",     "Power_D_Ch", "Power_T_Ch",
                              "Power_A_Ch", "Power_B_Ch", "Power_G_Ch"};
    std::vector<std::string> names = {"PLE", "SQI", "EMG", "BSR"};
    for (const char* p : prefixes)
        for (int ch = 1; ch <= 4; ++ch)
            names.push_back(p + std::to_string(ch));
    DamagedValues v;
    for (size_t i = 0; i < names.size(); ++i)
        v[names[i]].push_back(i == 0 ? 87.25f : i == 1 ? 1.0f : float(i) - 0.5f);
    for (const auto& [track, values] : InbodyValues())
        v[track].push_back(values[0]);
    return v;
}

std::vector<UnshownDamage> UnshownDamageRows()
{
    const std::string agilia = AgiliaPatientThenRate();
    std::string shorter = agilia;
    shorter[4] = char(shorter[4] - 1);
    std::vector<UnshownDamage> rows;
    for (const char* type :
         {"Edwards Lifesciences : Vigilance", "Edwards Lifesciences : Hemosphere", "Edwards Lifesciences : EV1000",
          "Edwards Lifesciences : ClearSight", "Edwards Lifesciences : Vigileo"})
        // '0' (0x30) with bit 6 set is 'p'.
        rows.push_back(
            {type,
             "flipped bit in a digit: a code letter",
             "a code letter alone is the monitor's mark of no reading: \"A\" then \"p98\" is a frame "
             "without SAO2 and with a CVP of 98",
             "\x02"
             "C5.2c2.6b012Ap98\x03" +
                 kVigilanceFrame,
             {{"CO", {5.2f, 5.2f}}, {"CI", {2.6f, 2.6f}}, {"SVV", {12, 12}}, {"CVP", {98}}, {"SAO2", {98}}}});
    for (const char* type : {"Fresenius Kabi : Agilia", "Fresenius Kabi : Link+"}) {
        rows.push_back({type, "length byte too small",
                        "no checksum: the message ends inside its last block, which the walk leaves; the "
                        "patient's block before it is whole and read as sent",
                        shorter + agilia, AgiliaPatientTwice(), FeedAgilia});
        rows.push_back({type, "cut, run into the next without its ESC",
                        "no checksum: the blocks that fit after the cut head are whole and read as sent",
                        agilia.substr(0, 20) + agilia.substr(1) + agilia, AgiliaPatientTwice(), FeedAgilia});
    }
    for (const char* type :
         {"Edwards Lifesciences : Vigilance", "Edwards Lifesciences : Hemosphere", "Edwards Lifesciences : EV1000",
          "Edwards Lifesciences : ClearSight", "Edwards Lifesciences : Vigileo"}) {
        rows.push_back({type,
                        "cut after a code letter, run into the next",
                        "a frame may hold a code twice and a letter alone is a mark of no reading: the cut "
                        "frame's tokens and the next frame's read as one frame of whole tokens, each a value the "
                        "monitor sent (LegalUnits: \"a code met twice\")",
                        "\x02"
                        "C5.2c" +
                            kVigilanceBody + kVigilanceFrame,
                        {{"CO", {5.2f, 5.2f, 5.2f}}, {"CI", {2.6f, 2.6f}}, {"SVV", {12, 12}}, {"SAO2", {98, 98}}}});
        rows.push_back({type,
                        "cut right after a digit, run into the next",
                        "the cut value reads as a shorter one (CI 2): no length, sequence or checksum tells it, "
                        "and a code met again is one the monitor may send (LegalUnits: \"a code met twice\")",
                        "\x02"
                        "C5.2c2" +
                            kVigilanceBody + kVigilanceFrame,
                        {{"CO", {5.2f, 5.2f, 5.2f}}, {"CI", {2, 2.6f, 2.6f}}, {"SVV", {12, 12}}, {"SAO2", {98, 98}}}});
    }
    for (const char* type : {"Masimo : Root", "Masimo : Radical7"})
        // '5' (0x35) with bit 4 cleared is '%'.
        rows.push_back({type,
                        "flipped bit in the last digit: a percent sign",
                        "the monitor writes its percentages with their sign (\"SPO2=098%\"): a last digit "
                        "turned into one reads as a shorter value (LegalUnits: \"percentages with their sign\")",
                        "03/15/24 12:30:04 SPO2=9% BPM=72 PI=2.50\r\n" + kMasimoLine,
                        {{"SPO2", {9, 97}}, {"BPM", {72, 72}}, {"PI", {2.5f, 2.5f}}},
                        FeedMasimo});
    const std::string cardioq = "#,4.5,70,64,12.1,1.1,330,80,15,60,2.7,35\r\n";
    rows.push_back({"Deltex : CardioQ",
                    "numerics line cut and run into the next after its marker was lost",
                    "the two lines read as one line of more than eleven numbers, which the monitor may send: its "
                    "first eleven are posted (LegalUnits: \"a twelfth value\")",
                    "#,4.5,70,64,12" + cardioq.substr(1) + cardioq,
                    {{"CO", {4.5f, 4.5f}},
                     {"SV", {70, 70}},
                     {"HR", {64, 64}},
                     {"MD", {12, 12.1f}},
                     {"SD", {4.5f, 1.1f}},
                     {"FTc", {70, 330}},
                     {"FTp", {64, 80}},
                     {"MA", {12.1f, 15}},
                     {"PV", {1.1f, 60}},
                     {"CI", {330, 2.7f}},
                     {"SVI", {80, 35}}}});
    const std::string letters = TwitchFrame("075");
    rows.push_back({"BlinkDC : TwitchView",
                    "cut inside the areas, run into the next whose head holds no digit",
                    "a message may be longer than its last column, and columns without a digit hold no reading: "
                    "the cut message's own values before the cut are posted, nothing of the next (LegalUnits: "
                    "\"longer than its last column\", \"blank value columns\")",
                    letters.substr(0, 40) + letters.substr(1) + letters,
                    {{"TOF_CNT", {4, 4}},
                     {"TOF_RATIO", {75, 75}},
                     {"STIM_CURRENT", {50, 50}},
                     {"T0_AUC", {200}},
                     {"T1_AUC", {100, 100}},
                     {"T1_RATIO", {50}},
                     {"T2_AUC", {50}},
                     {"T2_RATIO", {25}},
                     {"T3_AUC", {25}},
                     {"T3_RATIO", {12.5f}}}});
    const std::string twitch = TwitchDigitsFrame();
    rows.push_back({"BlinkDC : TwitchView", "cut inside the areas, run into the next whose start was lost",
                    "a message may be longer than its last column, and the next message's head of digits reads "
                    "as areas (LegalUnits: \"longer than its last column\")",
                    twitch.substr(0, 40) + twitch.substr(1) + twitch, TwitchHeadAsAreas()});
    rows.push_back({"Nihon Kohden : HL7GW",
                    "first wave cut, run into the next result's tail, waves not named",
                    "set ids place nothing (they restart in each group or stay 1) and the waves name no kind: the "
                    "next result's ECG takes the place of the pleth; named waves are held by the damaged-unit "
                    "rows (LegalUnits: \"set ids all 1\")",
                    Hl7CutIntoTheNextTail(),
                    {},
                    FeedHl7Gateway,
                    Hl7NextEcgAsPleth});
    rows.push_back({"Inbody : PLEM100", "a field too many",
                    "a message of 33 fields is one the monitor sends: its first 32 are posted",
                    InbodyFrame("87.25\x1b"
                                "1") +
                        InbodyFrame("87.25"),
                    InbodyThirtyThreeThenWhole()});
    return rows;
}

}  // namespace

TEST(DamagedLines, DamageTheProtocolCannotShowReadsAsWhatItLooksLike)
{
    for (const auto& row : UnshownDamageRows()) {
        SCOPED_TRACE(std::string(row.type) + ": " + row.what + " (" + row.why + ")");
        DeviceBed bed;
        DEVICE* d = bed.Create(row.type);
        ASSERT_NE(d, nullptr);
        row.feed(bed, *d, row.bytes);
        EXPECT_EQ(AllNumbers(bed), row.records);
        if (row.check)
            row.check(bed);
    }
}
