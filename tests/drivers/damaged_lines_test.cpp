// Damaged input of the text and framed-byte drivers, through each driver's
// own decoder into a bed: a line or frame cut and run into the next one, one
// flipped bit in a digit, a bad checksum. None records a value that was not
// sent, and the next whole line or frame is recorded as usual.

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "devices/SerialFramed.h"
#include "drivers/monitors/CardioQ.h"
#include "drivers/monitors/LiDCO.h"
#include "drivers/monitors/Qix.h"
#include "drivers/therapy/FMS.h"
#include "drivers/therapy/Pion.h"
#include "drivers/therapy/Primea.h"
#include "support/DeviceBed.h"
#include "support/LogCapture.h"

using namespace medra::test;

namespace {

using DamagedValues = std::map<std::string, std::vector<float>>;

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
