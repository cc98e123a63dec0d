// Damaged input of the text and framed-byte drivers, through each driver's
// own decoder into a bed: a line or frame cut and run into the next one, one
// flipped bit in a digit, a bad checksum. None records a value that was not
// sent, and the next whole line or frame is recorded as usual.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "damaged_units.h"
#include "devices/Registry.h"
#include "devices/SerialFramed.h"
#include "drivers/monitors/CardioQ.h"
#include "drivers/monitors/LiDCO.h"
#include "drivers/monitors/Qix.h"
#include "drivers/therapy/FMS.h"
#include "drivers/therapy/Pion.h"
#include "drivers/therapy/Primea.h"
#include "support/DeviceBed.h"
#include "support/LogCapture.h"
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

struct DamagedLineCase {
    const char* what;
    const char* type;  // the registry's label: its frame bytes apply
    std::string bytes;
    DamagedValues expected;  // every numeric value of the checked tracks
};

const std::vector<std::string> kFmsTracks = {"FLOW_RATE",       "INPUT_TEMP", "OUTPUT_TEMP", "INPUT_AMB_TEMP",
                                             "OUTPUT_AMB_TEMP", "TOTAL_VOL",  "PRESSURE"};
const std::vector<std::string> kDamagedCardioQTracks = {"CO",  "SV", "HR", "MD", "SD", "FTc",
                                                        "FTp", "MA", "PV", "CI", "SVI"};
const std::vector<std::string> kDamagedSentecTracks = {"SpO2", "PR", "PCO2", "PO2", "PI"};
const std::vector<std::string> kDamagedLiDCOTracks = {"CO", "HR", "SV"};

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

TEST(DamagedLines, TextLinesAreTakenOnlyWhole)
{
    const std::string beat = "<BEAT time=\"1\"><CO>5.2</CO><HR>72</HR></BEAT>";
    std::string badCrc = LiDCOFrame(beat);
    badCrc[badCrc.size() - 2] = badCrc[badCrc.size() - 2] == '0' ? '1' : '0';
    // '7' (0x37) with bit 6 set is 'w': the CRC no longer holds.
    std::string flipped = LiDCOFrame(beat);
    flipped[flipped.find("72")] = 'w';
    std::string trailing = LiDCOFrame(beat);
    trailing.insert(trailing.size() - 1, "77");
    const std::string next = LiDCOFrame("<BEAT time=\"2\"><CO>5.3</CO><SV>71</SV></BEAT>");
    const DamagedValues nextBeat = {{"CO", {5.3f}}, {"SV", {71}}};

    const DamagedLineCase cases[] = {
        // A status line cut and run into the next: its field letters repeat.
        {"FMS cut line run into the next", "Belmont : FMS",
         FmsStatusLine(103, "1030").substr(0, 34) + FmsStatusLine(104, "1040") + FmsStatusLine(105, "1050"),
         FmsValues(262.5f, 1050)},
        // "1525": '5' (0x35) with bit 4 cleared is '%'.
        {"FMS digit turned into a sign", "Belmont : FMS", FmsStatusLine(104, "1%25") + FmsStatusLine(105, "1050"),
         FmsValues(262.5f, 1050)},
        // '3' (0x33) with bit 6 set is 's', one of the line's field letters.
        {"FMS digit turned into a field letter", "Belmont : FMS",
         FmsStatusLine(104, "1040", "2s.0") + FmsStatusLine(105, "1050"), FmsValues(262.5f, 1050)},
        {"FMS line without its unit", "Belmont : FMS",
         "R#    104 T i37.0 v36.5 s 0 0 22.5 23.0 1040 l <54 mmH\r\n" + FmsStatusLine(105, "1050"),
         FmsValues(262.5f, 1050)},
        // The numerics line that follows a cut samples line is still taken.
        {"CardioQ samples line cut and run into the numerics", "Deltex : CardioQ",
         "$,1;100,2;101,3;1" + kCardioQNumericsLine, kCardioQNumerics},
        // '0' (0x30) with bit 6 set is 'p'.
        {"CardioQ digit turned into a letter", "Deltex : CardioQ",
         "#,4.5,7p,64,12.1,1.1,330,80,15,60,2.7,35\r\n" + kCardioQNumericsLine, kCardioQNumerics},
        {"CardioQ numerics line with a field too many", "Deltex : CardioQ",
         "#,4.5,70,64,12.1,1.1,330,80,15,60,2.7,35,9\r\n" + kCardioQNumericsLine, kCardioQNumerics},
        // A data line cut short: the next line's LF starts it over.
        {"SenTec cut line",
         "Sentec : SDM",
         "\n12:00:00\t96\t38" + SentecDataLine("97", "65"),
         {{"SpO2", {97}}, {"PCO2", {38.5f}}, {"PR", {65}}}},
        // '6' (0x36) with bit 6 set is 'v': that column records nothing.
        {"SenTec digit turned into a letter",
         "Sentec : SDM",
         SentecDataLine("9v", "64") + SentecDataLine("97", "65"),
         {{"SpO2", {97}}, {"PCO2", {38.5f, 38.5f}}, {"PR", {64, 65}}}},
        {"LiDCO message cut before its end", "LiDCO : LiDCO", "\x02" + beat.substr(0, 20) + next, nextBeat},
        {"LiDCO bad CRC", "LiDCO : LiDCO", badCrc + next, nextBeat},
        {"LiDCO digit with a flipped bit", "LiDCO : LiDCO", flipped + next, nextBeat},
        {"LiDCO bytes between the CRC and the end", "LiDCO : LiDCO", trailing + next, nextBeat},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        LogCapture log;
        DeviceBed bed;
        auto* d = dynamic_cast<SerialFramed*>(bed.Create(c.type));
        ASSERT_NE(d, nullptr);
        d->CutFrames(reinterpret_cast<const uint8_t*>(c.bytes.data()), c.bytes.size());
        const std::string type = c.type;
        const auto& names = type == "Belmont : FMS"      ? kFmsTracks
                            : type == "Deltex : CardioQ" ? kDamagedCardioQTracks
                            : type == "Sentec : SDM"     ? kDamagedSentecTracks
                                                         : kDamagedLiDCOTracks;
        EXPECT_EQ(DamagedNumbers(bed, names), c.expected);
        EXPECT_TRUE(bed.Samples("FLOW").empty());
        // Every damaged line is counted in the log, except a SenTec line that
        // only lost one value.
        if (type != "Sentec : SDM") {
            EXPECT_TRUE(log.Contains(" dropped"));
        }
    }
}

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

TEST(DamagedLines, OrchestraTakesOnlyWholeFrames)
{
    const auto a = DamagedOrchestraFrame(4, 10000);
    const auto b = DamagedOrchestraFrame(4, 20000);
    auto misnumbered = a;
    misnumbered[82 + 84 * 2] = 3 ^ 0x01;  // block 3's index with bit 0 flipped
    const std::string bTail = OrchestraOnTheLine(b);
    struct Case {
        const char* what;
        std::string bytes;
    } cases[] = {
        // Frame a cut inside pump 3's block, its end lost: it runs into b.
        {"cut frame run into the next", OrchestraOnTheLine(a, false).substr(0, 82 + 84 * 2 + 50) + bTail},
        {"misnumbered block", OrchestraOnTheLine(misnumbered) + bTail},
        {"bytes after the last block", OrchestraOnTheLine(a, false) + "\x01\x02" + "\x1bS" + bTail},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        LogCapture log;
        DeviceBed bed;
        auto* d = static_cast<Primea*>(bed.Create("Fresenius Kabi : Orchestra"));
        ASSERT_NE(d, nullptr);
        d->CutFrames(reinterpret_cast<const uint8_t*>(c.bytes.data()), c.bytes.size());
        // Frame b alone: pump n's rate (20000 + n) / 1000, its drug, the weight.
        for (int n = 1; n <= 4; ++n) {
            const std::string p = "PUMP" + std::to_string(n);
            EXPECT_EQ(bed.NumberValues(p + "_RATE"), std::vector<float>{(20000 + n) / 1000.0f}) << p;
            EXPECT_EQ(bed.NumberValues(p + "_VOL"), std::vector<float>{0}) << p;
            ASSERT_EQ(bed.Texts(p + "_DRUG").size(), 1u) << p;
            EXPECT_EQ(bed.Texts(p + "_DRUG")[0].text, "Ketamine");
        }
        EXPECT_EQ(bed.NumberValues("WEIGHT"), std::vector<float>{70});
        EXPECT_TRUE(log.Contains("frames that are not whole block sequences dropped"));
    }
}

TEST(DamagedLines, PionTakesOnlyPacketsOfThreeDataBytes)
{
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
    } cases[] = {
        // A rate packet whose end and the next packet's type were lost.
        {"packets run together", {0x82, 0x00, 0x01, 0x00, 0x27, 0x08, 0xFC}},
        {"cut before its end", {0x82, 0x00, 0x01}},
        {"cut short", {0x82, 0x00, 0xFC}},
        // 0x27 with bit 7 set is a packet type: the packet is cut there.
        {"digit byte with bit 7 set", {0x82, 0x00, 0xA7, 0x08, 0xFC}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        DeviceBed bed;
        auto* d = static_cast<Pion*>(bed.Create("Bionet : Pion"));
        ASSERT_NE(d, nullptr);
        std::vector<uint8_t> bytes = c.bytes;
        for (uint8_t b : {0x80, 0x00, 0x27, 0x08, 0xFC})  // CT 5.000
            bytes.push_back(b);
        d->CutPackets(bytes.data(), bytes.size());
        EXPECT_TRUE(bed.Numbers("PUMP1_RATE").empty());
        EXPECT_EQ(bed.NumberValues("PUMP1_CT"), std::vector<float>{5.0f});
    }
}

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
};

std::string InbodyFrame(const std::string& first)
{
    std::string fields = first;
    for (int k = 1; k < 32; ++k)
        fields += "\x1b" + std::to_string(k) + ".5";
    return "\x02"
           "ABC" +
           fields + "XY\x03";
}

DamagedValues InbodyValues()
{
    DamagedValues v = {{"PLE", {87.25f}}, {"SQI", {1.5f}}, {"EMG", {2.5f}}, {"BSR", {3.5f}}};
    const char* prefixes[] = {"SEF95_Ch",   "MEF_Ch",     "Power_D_Ch", "Power_T_Ch",
                              "Power_A_Ch", "Power_B_Ch", "Power_G_Ch"};
    int k = 4;
    for (const char* p : prefixes)
        for (int ch = 1; ch <= 4; ++ch)
            v[p + std::to_string(ch)] = {float(k++) + 0.5f};
    return v;
}

const std::string kInvosLine = "LEFT 42 RIGHT 54\r\n";
const std::string kTofLine = "TOF|0|0|OK^4^75^0^100^95^90^75\r";

std::string TwitchFrame(const std::string& ratio)
{
    return "!" + std::string(24, 'x') + "004" + ratio + " 50  01000050002500000200#";
}

}  // namespace

std::vector<DamagedUnitRows> medra::test::SerialDamagedUnits()
{
    const std::string inbody = InbodyFrame("87.25");
    const std::string twitch = TwitchFrame("075");
    return {
        {"MDMS : ANIMonitor", kAniCases, kAniValues},
        {"MDMS : ANIMonitor2", kAniCases, kAniValues},
        {"Inbody : PLEM100",
         {
             // '7' (0x37) with bit 6 set is 'w'.
             {"flipped bit in a digit", InbodyFrame("8w.25") + inbody},
             {"field too many", InbodyFrame("87.25\x1b"
                                            "1") +
                                    inbody},
             // Its end and the next start lost: the next frame's head joins it.
             {"cut, run into the next", inbody.substr(0, 8) + inbody.substr(1) + inbody},
             {"3000 random bytes", NoiseBytes(3000, 53) + "\x03" + inbody},
         },
         InbodyValues()},
        {"Covidien : Invos",
         {
             // '2' (0x32) with bit 6 set is 'r'.
             {"flipped bit in a digit", "LEFT 4r RIGHT 54\r\n" + kInvosLine},
             {"cut inside the left value", "LEFT 4" + kInvosLine + kInvosLine},
             {"cut inside the right value", "LEFT 42 RIGHT 5" + kInvosLine + kInvosLine},
             {"somatic value read inside a number", "L 42 R 54 S1 75\r\n" + kInvosLine},
             {"3000 random bytes", NoiseBytes(3000, 54) + "\r\n" + kInvosLine},
         },
         {{"SCO2_L", {42}}, {"SCO2_R", {54}}}},
        {"IDMed : TOFScan",
         {
             // '5' (0x35) with bit 6 set is 'u'.
             {"flipped bit in a digit", "TOF|0|0|OK^4^7u^0^100^95^90^75\r" + kTofLine},
             {"cut inside a value, run into the next", "TOF|0|0|OK^4^7" + kTofLine + kTofLine},
             {"count cut, run into the next", "PTC|0|0|OK^3" + kTofLine + kTofLine},
             {"3000 random bytes", NoiseBytes(3000, 55) + "\r" + kTofLine},
         },
         {{"TOF_CNT", {4}},
          {"TOF_RATIO", {75}},
          {"T1_RATIO", {100}},
          {"T2_RATIO", {95}},
          {"T3_RATIO", {90}},
          {"T4_RATIO", {75}}}},
        {"BlinkDC : TwitchView",
         {
             // '7' (0x37) with bit 6 set is 'w'.
             {"flipped bit in a digit", TwitchFrame("0w5") + twitch},
             {"end and next start lost", twitch.substr(0, 40) + twitch.substr(1) + twitch},
             {"cut, the next start kept", twitch.substr(0, 40) + twitch},
             {"3000 random bytes", NoiseBytes(3000, 56) + "#" + twitch},
         },
         {{"TOF_CNT", {4}},
          {"TOF_RATIO", {75}},
          {"STIM_CURRENT", {50}},
          {"T0_AUC", {200}},
          {"T1_AUC", {100}},
          {"T1_RATIO", {50}},
          {"T2_AUC", {50}},
          {"T2_RATIO", {25}},
          {"T3_AUC", {25}},
          {"T3_RATIO", {12.5f}}}},
    };
}

namespace {

// Where a type's damaged input is held other than by the rows above: the
// test that holds it, or why it has none.
const std::map<std::string, const char*> kDamageElsewhere = {
    {"Belmont : FMS", "DamagedLines.TextLinesAreTakenOnlyWhole"},
    {"Deltex : CardioQ", "DamagedLines.TextLinesAreTakenOnlyWhole"},
    {"Sentec : SDM", "DamagedLines.TextLinesAreTakenOnlyWhole"},
    {"LiDCO : LiDCO", "DamagedLines.TextLinesAreTakenOnlyWhole"},
    {"Fresenius Kabi : Orchestra",
     "DamagedLines.OrchestraTakesOnlyWholeFrames, DamagedLines.WhatTheProtocolKeepsIsKept"},
    {"Bionet : Pion", "DamagedLines.PionTakesOnlyPacketsOfThreeDataBytes, DamagedLines.WhatTheProtocolKeepsIsKept"},
    {"OXUH : OXUADC", "InhouseDevices.AdcBoardNoiseIsNoSampleAndNoEvent"},
    {"OXUH : OXUADCM", "InhouseDevices.AdcBoardNoiseIsNoSampleAndNoEvent"},
    {"OXUH : OXUBTN", "InhouseDevices.ButtonBoxCountsPressesAndNoNoise"},
    {"Nihon Kohden : HL7GW", "NihonKohdenHl7Gateway.DamagedCutAndFloodedMessages"},
    // Checksummed or length-framed protocols, damaged through their peers
    // or their protocol tests.
    {"Philips : Intellivue", "IntellivueFaults.BadInputIsDroppedAndTheValuesGoOn"},
    {"Philips : VueLink", "IntellivueFaults.BadInputIsDroppedAndTheValuesGoOn (the Intellivue protocol)"},
    {"GE : Solar8000", "GeMonitorSim faults: corrupt, cut, flood"},
    {"GE : Dashx000", "GeMonitorSim faults: corrupt, cut, flood"},
    {"GE : Bx50", "GeMonitorSim faults: corrupt, cut, flood"},
    {"GE : Dash2500", "Dash2500Protocol.LostFramesLeaveGapsAndUnknownFields, GeMonitorSim faults"},
    {"Nihon Kohden : BSM", "BedsideMonitorSim faults: corrupt, cut, flood"},
    {"MEKICS : MEKICS", "MekicsGateway.AGatewayOverLoopback"},
    {"Masimo : Root", "MonitorPeer faults: corrupt, cut, flood, garbage"},
    {"Masimo : Radical7", "MonitorPeer faults (the Root's protocol)"},
    {"Edwards Lifesciences : Vigilance", "Vigilance.FramesReachTheBedAndDamagedOnesAreCounted, MonitorPeer faults"},
    {"Edwards Lifesciences : Hemosphere", "Vigilance.FramesReachTheBedAndDamagedOnesAreCounted (one protocol)"},
    {"Edwards Lifesciences : EV1000", "Vigilance.FramesReachTheBedAndDamagedOnesAreCounted (one protocol)"},
    {"Edwards Lifesciences : ClearSight", "Vigilance.FramesReachTheBedAndDamagedOnesAreCounted (one protocol)"},
    {"Edwards Lifesciences : Vigileo", "Vigilance.FramesReachTheBedAndDamagedOnesAreCounted, MonitorPeer faults"},
    {"Fresenius Kabi : Agilia", "AgiliaDriver.RecordsPumpsOnAPseudoTerminalThroughFaults"},
    {"Fresenius Kabi : Link+", "AgiliaDriver.RecordsPumpsOnAPseudoTerminalThroughFaults (one protocol)"},
    {"Fresenius Kabi : PCBM", "PcbmDriver.ABadCutOrRefusedAnswerCostsOnePass"},
    {"BBraun : SpaceCom", "SpaceComDriver.BadCutAndFloodedRepliesPostNothingAndPollingGoesOn"},
    {"Covidien : BIS", "NeuroBinaryDrivers.BisBadPacketsAreDroppedCountedAndSkipped"},
    {"Covidien : A2000", "NeuroBinaryDrivers.BisBadPacketsAreDroppedCountedAndSkipped (one protocol)"},
    {"OBELAB : NirsitON", "NeuroBinaryDrivers.NirsitOnRecordCutShortCostsOnlyItself"},
    {"BrainU : CAI", "NeuroMonitorFaults: corrupt, cut, flood"},
    {"Laxtha : LXD", "NeuroMonitorFaults: corrupt, cut, flood"},
    {"X001", "QixProtocol.DamagedPacketsAreDroppedAndCounted, QixFault"},
    {"X002", "QixProtocol.DamagedPacketsAreDroppedAndCounted (one protocol)"},
    {"X003", "QixProtocol.DamagedPacketsAreDroppedAndCounted (one protocol)"},
    {"OXUH : SKNA", "SknaDriver.UnalignedBytesAreSkipped, SknaDriver.NoiseIsNoSignal"},
    {"ZAPRI : OXUPATCH", "InhouseDevices.PatchRecordsAndALostMarker"},
    {"ZAPRI : OXUEEG", "InhouseDevices.EegFramesAndResync"},
    // Binary scans of a fixed channel list, no field to damage but the
    // alignment, which their own tests hold.
    {"DataQ : DI-149", "fixed channel list: DataqBoards.Di149StartsOnItsEchoAndStreamsNamedChannels"},
    {"DataQ : DI-155", "fixed channel list: DataqBoards (the DI-149's scans)"},
    {"DataQ : DI-1100", "fixed channel list: DataqBoards.Di1100StreamsAtOnceAndDropsBytesWithoutChannels"},
    {"DataQ : DI-1120", "fixed channel list: DataqBoards (the DI-1100's scans)"},
    {"Demo : Demo", "no protocol: it plays recorded templates"},
    {"Demo", "no protocol: it plays recorded templates"},
    {"LineIn", "no protocol: sound-card samples, a fixed channel list"},
    {"NI : USB-6008", "no protocol: the vendor library's samples, a fixed channel list"},
    {"Test", "no values: every line is recorded as text"},
};

std::vector<DamagedUnitRows> AllDamagedUnits()
{
    std::vector<DamagedUnitRows> all;
    for (auto family : {SerialDamagedUnits, MachineDamagedUnits, NetworkDamagedUnits, StreamDamagedUnits})
        for (auto& rows : family())
            all.push_back(std::move(rows));
    return all;
}

}  // namespace

TEST(DamagedLines, EveryRegistryTypeHasRowsOrAReason)
{
    const auto table = AllDamagedUnits();
    for (const auto& category : DeviceCategories())
        for (const auto& type : category.types) {
            const std::string label = type.Label();
            const bool rows = std::any_of(table.begin(), table.end(), [&](const auto& r) { return r.type == label; });
            EXPECT_TRUE(rows || kDamageElsewhere.count(label)) << label << ": no damaged-input rows and no reason";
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
            if (rows.feed) {
                rows.feed(bed, *d, c.bytes);
            } else {
                auto* framed = dynamic_cast<SerialFramed*>(d);
                ASSERT_NE(framed, nullptr);
                framed->CutFrames(reinterpret_cast<const uint8_t*>(c.bytes.data()), c.bytes.size());
            }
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
