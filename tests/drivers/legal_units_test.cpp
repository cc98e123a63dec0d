// The table of what each protocol keeps, beside the damaged-unit table
// (damaged_units.h): for the registry's types, the variants their devices
// send on a clean line (extra or optional fields, no-reading markers,
// padding, counts shorter than announced, other rates and encodings), each
// with every value it must record. Every case goes through the driver's own
// decoder into a fresh bed, which must then hold exactly those values: a
// field without a reading costs its own track only, and no good value of a
// clean line is lost.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "damaged_units.h"
#include "devices/Bridge.h"
#include "devices/Registry.h"
#include "devices/Serial.h"
#include "devices/SerialFramed.h"
#include "machine_frames.h"
#include "monitor_messages.h"
#include "pump_frames.h"
#include "stream_frames.h"
#include "support/DeviceBed.h"
#include "support/DevicePeer.h"
#include "support/FakeClock.h"
#include "support/FedDriver.h"
#include "support/LegalLines.h"
#include "support/LogCapture.h"
#include "support/PlayedDevice.h"

using namespace medra::test;

namespace medra::test::legal {
namespace {

using LegalFeed = std::function<void(DeviceBed&, DEVICE&, const std::string&)>;

struct LegalUnitCase {
    const char* what;
    std::string bytes;
    DamagedValues values;  // every number the bed then holds, by track
};

struct LegalUnitRows {
    const char* type;  // the registry's label
    std::vector<LegalUnitCase> cases;
    LegalFeed feed = {};  // none: the serial framer (SerialFramed::CutFrames)
    // Further checks after each case (waves); none: numbers only.
    std::function<void(const DeviceBed&, const LegalUnitCase&)> check = {};
    bool numbers = true;  // false: numbers the driver derives are not compared
};

const uint8_t* U8(const std::string& bytes)
{
    return reinterpret_cast<const uint8_t*>(bytes.data());
}

// Bytes into a serial driver's receive buffer, then one pass of its parser,
// with the device marked open, as its reader and processing threads do.
struct LegalReceiver : Serial {
    static void Receive(DEVICE& device, const std::string& bytes)
    {
        auto& serial = dynamic_cast<Serial&>(device);
        auto setState = &LegalReceiver::SetState;
        auto append = &LegalReceiver::AppendReceived;
        (serial.*setState)(DEVICE::STATE_OPEN);
        ASSERT_TRUE((serial.*append)(U8(bytes), bytes.size()));
        (serial.*&LegalReceiver::ParseReceived)();
    }
};

void Received(DeviceBed&, DEVICE& d, const std::string& bytes)
{
    LegalReceiver::Receive(d, bytes);
}

std::string Text(const std::vector<uint8_t>& bytes)
{
    return {bytes.begin(), bytes.end()};
}

// --- text lines and frames of the serial monitors --------------------------------

const DamagedValues kAni = {{"SQI", {0.8f}}, {"ANI_I", {49}}, {"ANI_M", {70}}, {"SIG_ENERGY", {1.2f}}};

// Each blank the ANI and INVOS monitors' fields are trimmed of ('\r' ends
// the line).
const std::string kTrimmedPadding = {' ', '\t', '\v', '\0', '\n'};

std::vector<LegalUnitCase> AniCases()
{
    std::vector<LegalUnitCase> padded;
    for (char b : kTrimmedPadding) {
        const std::string p(1, b);
        padded.push_back({"values padded with a blank",
                          "01|12:00:01|" + p + "0.8" + p + "|" + p + "49|70" + p + "|" + p + p + "1.2" + p + "\r\n",
                          kAni});
    }
    std::vector<LegalUnitCase> cases = {
        {"six fields", "01|12:00:01|0.8|49|70|1.2\r\n", kAni},
        {"a seventh field", "01|12:00:01|0.8|49|70|1.2|7\r\n", kAni},
        {"fields beyond the seventh", "01|12:00:01|0.8|49|70|1.2|7|x|\r\n", kAni},
        {"a trailing separator", "01|12:00:01|0.8|49|70|1.2|\r\n", kAni},
        {"blanks around values", "01|12:00:01| 0.8 |49\t|70|1.2 \r\n", kAni},
        {"no readings: dashes, a blank, a dashed decimal", "01|12:00:01|---| |70|--.-\r\n", {{"ANI_M", {70}}}},
        // A field without a digit costs its own track only.
        {"no readings: a word, a letter", "01|12:00:01|OFF|49|x|1.2\r\n", {{"ANI_I", {49}}, {"SIG_ENERGY", {1.2f}}}},
        // Fields after the fifth are not read, whatever they hold.
        {"a date first, a later field of digits and colons",
         "15/12/2026|13:00:02|0.80|49|70|1.20|0:05\r\n",
         {{"SQI", {0.8f}}, {"ANI_I", {49}}, {"ANI_M", {70}}, {"SIG_ENERGY", {1.2f}}}},
        {"a later field in the form of the time, last", "01|12:00:01|0.8|49|70|1.2|12:00:05\r\n", kAni},
        {"a later field in the form of the time, three fields after it", "01|12:00:01|0.8|49|70|1.2|12:00:05|1|2|3\r\n",
         kAni},
        {"a time without seconds", "01|12:00|0.8|49|70|1.2\r\n", kAni},
        {"a time of one-digit hours", "01|9:05:07|0.8|49|70|1.2\r\n", kAni},
    };
    cases.insert(cases.end(), padded.begin(), padded.end());
    return cases;
}

std::vector<LegalUnitCase> InbodyCases()
{
    DamagedValues noPle = InbodyValues(0);
    noPle.erase("PLE");
    return {
        {"32 fields", InbodyFrame("0.5"), InbodyValues(0.5f)},
        {"33 fields: the first 32", InbodyFrame("0.5", 33), InbodyValues(0.5f)},
        {"35 fields: the first 32", InbodyFrame("0.5", 35), InbodyValues(0.5f)},
        {"a field without a reading", InbodyFrame("---"), noPle},
        {"an empty field", InbodyFrame(""), noPle},
        {"a field without a digit", InbodyFrame("NA"), noPle},
    };
}

std::vector<LegalUnitCase> InvosCases()
{
    // Each blank the monitor's values are trimmed of ('\r' ends the line).
    std::vector<LegalUnitCase> padded;
    for (char b : kTrimmedPadding) {
        const std::string p(1, b);
        padded.push_back({"values padded with a blank",
                          "LEFT " + p + "65" + p + " RIGHT" + p + " 70" + p + "\r\n",
                          {{"SCO2_L", {65}}, {"SCO2_R", {70}}}});
    }
    std::vector<LegalUnitCase> cases = {
        {"labelled", "LEFT 65 RIGHT 70\r\n", {{"SCO2_L", {65}}, {"SCO2_R", {70}}}},
        {"labelled, no left reading", "LEFT -- RIGHT 70\r\n", {{"SCO2_R", {70}}}},
        {"short with sensors",
         "L 55 R 60 S1 = 70 S2 = 71\r\n",
         {{"SCO2_L", {55}}, {"SCO2_R", {60}}, {"SCO2_S1", {70}}, {"SCO2_S2", {71}}}},
        // The sensor's value, written without '=', is cut where its layout
        // reads it: nothing for S1, the others kept.
        {"a sensor written without '='", "L 42 R 54 S1 75\r\n", {{"SCO2_L", {42}}, {"SCO2_R", {54}}}},
        {"a sensor without '=' beside one with it",
         "L 42 R 54 S1 75 S2 = 66\r\n",
         {{"SCO2_L", {42}}, {"SCO2_R", {54}}, {"SCO2_S2", {66}}}},
        {"columns", "12.03.24  10:15:30 58 x x x x x x 61\r", {{"SCO2_L", {58}}, {"SCO2_R", {61}}}},
        {"columns, no left reading", "12.03.24 10:15:30 -- a b c d e f 61\r", {{"SCO2_R", {61}}}},
        {"columns of numbers", "12.03.24 10:15:30 58 60 62 64 66 68 70 61 5 9\r", {{"SCO2_L", {58}}, {"SCO2_R", {61}}}},
        {"short with four sensors",
         "L 55 R 60 S1 = 70 S2 = 71 S3 = 72 S4 = 73\r\n",
         {{"SCO2_L", {55}},
          {"SCO2_R", {60}},
          {"SCO2_S1", {70}},
          {"SCO2_S2", {71}},
          {"SCO2_S3", {72}},
          {"SCO2_S4", {73}}}},
        // The first 'L' and 'R' are taken, inside a word too.
        {"short after a word that holds the letters", "Left rSO2 L 55 R 60\r\n", {{"SCO2_R", {60}}}},
    };
    cases.insert(cases.end(), padded.begin(), padded.end());
    return cases;
}

const DamagedValues kTof = {{"TOF_CNT", {4}},   {"TOF_RATIO", {75}}, {"T1_RATIO", {100}},
                            {"T2_RATIO", {95}}, {"T3_RATIO", {90}},  {"T4_RATIO", {75}}};

std::vector<LegalUnitCase> TofCases()
{
    return {
        {"four fields", "TOF|0|0|OK^4^75^0^100^95^90^75\r", kTof},
        {"ended by END", "TOF|0|0|OK^4^75^0^100^95^90^75|END\r", kTof},
        {"fields after field 3", "TOF|1|2|OK^4^75^x^100^95^90^75|a|b|END\r", kTof},
        {"parts after the last ratio", "TOF|0|0|OK^4^75^0^100^95^90^75^9^9\r", kTof},
        {"fewer parts", "TOF|0|0|OK^2^--\r", {{"TOF_CNT", {2}}}},
        {"a ratio without a reading",
         "TOF|0|0|OK^4^-^0^100^95^90^--\r",
         {{"TOF_CNT", {4}}, {"T1_RATIO", {100}}, {"T2_RATIO", {95}}, {"T3_RATIO", {90}}}},
        {"post-tetanic count, ended by END", "PTC|0|0|OK^7|END\r", {{"PTC_CNT", {7}}}},
        {"a ratio written as a letter",
         "TOF|0|0|OK^4^x^0^100^95^90^75\r",
         {{"TOF_CNT", {4}}, {"T1_RATIO", {100}}, {"T2_RATIO", {95}}, {"T3_RATIO", {90}}, {"T4_RATIO", {75}}}},
        {"post-tetanic count with more parts", "PTC|0|0|OK^7^0^0\r", {{"PTC_CNT", {7}}}},
        {"status alone", "TOF|0|0|OK|END\r", {}},
        // Fields after field 3 are not read, whatever they hold.
        {"parts in the field after the values",
         "TOF|0003|20261215T130003|OK^3^33^0^68^84^20^30|END^1\r",
         {{"TOF_CNT", {3}},
          {"TOF_RATIO", {33}},
          {"T1_RATIO", {68}},
          {"T2_RATIO", {84}},
          {"T3_RATIO", {20}},
          {"T4_RATIO", {30}}}},
        {"a value with its unit after the values", "TOF|1|2|OK^4^75^0^100^95^90^75|40^mA\r", kTof},
        {"parts two fields after the values", "TOF|1|2|OK^4^75^0^100^95^90^75|END|x^y\r", kTof},
        {"post-tetanic count, parts after it", "PTC|0007|20261215T130007|OK^12|END^x\r", {{"PTC_CNT", {12}}}},
        // The ends of what a train of four gives.
        {"a count of 0, ratios of 0",
         "TOF|0|0|OK^0^0^0^0^0^0^0\r",
         {{"TOF_CNT", {0}},
          {"TOF_RATIO", {0}},
          {"T1_RATIO", {0}},
          {"T2_RATIO", {0}},
          {"T3_RATIO", {0}},
          {"T4_RATIO", {0}}}},
        {"ratios of 150 %",
         "TOF|0|0|OK^4^150^0^150^120^150^150\r",
         {{"TOF_CNT", {4}},
          {"TOF_RATIO", {150}},
          {"T1_RATIO", {150}},
          {"T2_RATIO", {120}},
          {"T3_RATIO", {150}},
          {"T4_RATIO", {150}}}},
    };
}

std::string Twitch(char kind, const std::string& columns)
{
    return "!" + std::string(24, 'x') + kind + columns + "#";
}

// A whole TwitchView message of kind '0' (counts 3 and 50, current 40 mA,
// areas 100, 50, 25 and 0 against a reference of 200), and what it records.
const std::string kTwitchColumns = "03050 40  01000050002500000200";
const DamagedValues kTwitchWhole = [] {
    for (const auto& l : PlayedLegalLines())
        if (std::string(l.label) == "BlinkDC : TwitchView")
            return l.values;
    return DamagedValues{};
}();

std::vector<LegalUnitCase> TwitchCases()
{
    return {
        {"32 characters: counts only", Twitch('0', "04080 x"), {{"TOF_CNT", {4}}, {"TOF_RATIO", {80}}}},
        {"54 characters: the current, no areas",
         Twitch('0', "03050 40  " + std::string(19, '0')),
         {{"TOF_CNT", {3}}, {"TOF_RATIO", {50}}, {"STIM_CURRENT", {40}}}},
        {"blank value columns", Twitch('2', "     "), {}},
        {"no reference area: areas, no ratios",
         Twitch('1', "09000 00  01000000000000000000"),
         {{"PTC_CNT", {9}}, {"T1_AUC", {100}}}},
        // Characters after the reference area are not read.
        {"longer than its last column", Twitch('0', kTwitchColumns + " 12 x^y"), kTwitchWhole},
        {"a head of digits", "!202612151300030000000001004075 50  " + std::string(kTwitchViewAreas) + "#",
         WithTwitchViewAreas({{"TOF_CNT", {4}}, {"TOF_RATIO", {75}}, {"STIM_CURRENT", {50}}})},
        {"an event mark with the current and areas", Twitch('4', "      50  " + std::string(kTwitchViewAreas)),
         WithTwitchViewAreas({{"EVENT_MARKER", {1}}, {"STIM_CURRENT", {50}}})},
        {"tetanus, blank value columns, the current",
         Twitch('3', "      35"),
         {{"TETANUS", {1}}, {"STIM_CURRENT", {35}}}},
    };
}

const DamagedValues kVigilance = {{"CO", {5.2f}}, {"CI", {2.6f}}, {"SVV", {12}}, {"SAO2", {98}}};

std::vector<LegalUnitCase> VigilanceCases()
{
    return {
        {"plain codes",
         "\x02"
         "C5.2c2.6b012A098\x03",
         kVigilance},
        // A code letter alone: no reading for its own track.
        {"a lone A",
         "\x02"
         "C5.2c2.6b012A\x03",
         {{"CO", {5.2f}}, {"CI", {2.6f}}, {"SVV", {12}}}},
        {"a lone A before the next code",
         "\x02"
         "AC5.2c2.6b012\x03",
         {{"CO", {5.2f}}, {"CI", {2.6f}}, {"SVV", {12}}}},
        {"dashes",
         "\x02"
         "C5.2c--.-b012A---\x03",
         {{"CO", {5.2f}}, {"SVV", {12}}}},
        {"zeros",
         "\x02"
         "A000C5.2\x03",
         {{"SAO2", {0}}, {"CO", {5.2f}}}},
        {"intermittent and sub-coded values",
         "\x02"
         "I04.5I14.5Y1755Y3180Y3680Y2012\x03",
         {{"ICO_AVG", {4.5f}}, {"ICO", {4.5f}}, {"PVPI_INT", {55}}, {"ART_SBP", {80, 80}}, {"HR", {12}}}},
        {"codes without an action",
         "\x02"
         "C5.2x1y2z3\x03",
         {{"CO", {5.2f}}}},
        {"a date line",
         "\x02"
         "12/03/21 C5.2\x03",
         {}},
        // Every token is posted, a code met twice as well.
        {"a code met twice",
         "\x02"
         "C5.5c2.5C5.5\x03",
         {{"CO", {5.5f, 5.5f}}, {"CI", {2.5f}}}},
        {"a lone A, later A098",
         "\x02"
         "AC5.2c2.6b012A098\x03",
         kVigilance},
        // The sub-codes without a track are ignored alone.
        {"Y tokens without a track",
         "\x02"
         "Y05C5.2Y00c2.6Y005b012Y09Y-1A098Y 2075\x03",
         kVigilance},
        {"a zero with a point", "\x02p0.C5.2\x03", {{"CVP", {0}}, {"CO", {5.2f}}}},
    };
}

std::string SentecLine(const std::string& spo2, const std::string& pco2, const std::string& pr)
{
    return "\n12:00:01\t" + spo2 + "\t" + pco2 + "\t" + pr + "\t80\t1.5\r";
}

std::vector<LegalUnitCase> SentecCases()
{
    // Each blank the monitor's columns are trimmed of that is no separator
    // (TAB) nor frames a line (LF, CR).
    std::vector<LegalUnitCase> padded;
    for (char b : {' ', '\v', '\0'}) {
        const std::string p(1, b);
        padded.push_back({"values padded with a blank",
                          SentecLine(p + "97", "38.5" + p + p, p + "65" + p),
                          {{"SpO2", {97}}, {"PCO2", {38.5f}}, {"PR", {65}}}});
    }
    std::vector<LegalUnitCase> cases = {
        {"all readings", SentecLine("97", "38.5", "65"), {{"SpO2", {97}}, {"PCO2", {38.5f}}, {"PR", {65}}}},
        {"no PCO2 reading", SentecLine("97", "--.-", "65"), {{"SpO2", {97}}, {"PR", {65}}}},
        {"no SpO2 reading", SentecLine("---", "38.5", "65"), {{"PCO2", {38.5f}}, {"PR", {65}}}},
        {"a reading of 0", SentecLine("97", "0", "65"), {{"SpO2", {97}}, {"PR", {65}}}},
        {"a column without a digit", SentecLine("97", "N/A", "65"), {{"SpO2", {97}}, {"PR", {65}}}},
        {"more columns",
         "\n12:00:01\t97\t38.5\t65\t80\t1.5\t7\t8\r",
         {{"SpO2", {97}}, {"PCO2", {38.5f}}, {"PR", {65}}}},
        {"a header, then the columns it names",
         "\nD\tTime\tSpO2[%]\tPR[bpm]\tPCO2[mmHg]\tPO2[mmHg]\tPI\r\n12:00:01\t1\t97\t65\t--.-\t80\t1.5\r",
         {{"SpO2", {97}}, {"PR", {65}}, {"PO2", {80}}, {"PI", {1.5f}}}},
        {"a header, then a line with its last column empty",
         "\nD\tTime\tSpO2[%]\tPR[bpm]\tPCO2[mmHg]\tPO2[mmHg]\tPI\r\n12:00:01\t1\t97\t65\t38.5\t80\t\r",
         {{"SpO2", {97}}, {"PR", {65}}, {"PCO2", {38.5f}}, {"PO2", {80}}}},
        {"a header, then a line with more columns",
         "\nD\tTime\tSpO2[%]\tPR[bpm]\tPCO2[mmHg]\tPO2[mmHg]\tPI\r\n12:00:01\t1\t97\t65\t38.5\t80\t1.5\t9\r",
         {{"SpO2", {97}}, {"PR", {65}}, {"PCO2", {38.5f}}, {"PO2", {80}}, {"PI", {1.5f}}}},
        {"a header ending in a TAB, then its columns",
         "\nD\tTime\tSpO2[%]\tPR[bpm]\tPCO2[mmHg]\tPO2[mmHg]\tPI\t\r\n12:00:01\t1\t97\t65\t38.5\t80\t1.5\r",
         {{"SpO2", {97}}, {"PR", {65}}, {"PCO2", {38.5f}}, {"PO2", {80}}, {"PI", {1.5f}}}},
    };
    cases.insert(cases.end(), padded.begin(), padded.end());
    return cases;
}

std::vector<LegalUnitCase> CardioQCases()
{
    const DamagedValues numerics = {{"CO", {4.5f}}, {"SV", {70}},   {"HR", {64}},  {"MD", {12.1f}},
                                    {"SD", {1.1f}}, {"FTc", {330}}, {"FTp", {80}}, {"MA", {15}},
                                    {"PV", {60}},   {"CI", {2.7f}}, {"SVI", {35}}};
    return {
        {"eleven values", "#,4.5,70,64,12.1,1.1,330,80,15,60,2.7,35\r\n", numerics},
        {"five values",
         "#,4.5,70,64,12.1,1.1\r\n",
         {{"CO", {4.5f}}, {"SV", {70}}, {"HR", {64}}, {"MD", {12.1f}}, {"SD", {1.1f}}}},
        {"values without a reading", "#,4.5,---,64,,1.1\r\n", {{"CO", {4.5f}}, {"HR", {64}}, {"SD", {1.1f}}}},
        // Positions 1 to 11 are read; fields after them are not.
        {"a twelfth value", "#,4.5,70,64,12.1,1.1,330,80,15,60,2.7,35,9\r\n", numerics},
        {"a blank twelfth field", "#,4.5,70,64,12.1,1.1,330,80,15,60,2.7,35, \r\n", numerics},
        {"a doubled trailing comma", "#,4.5,70,64,12.1,1.1,330,80,15,60,2.7,35,,\r\n", numerics},
        {"more fields, not numbers", "#,4.5,70,64,12.1,1.1,330,80,15,60,2.7,35,x,7w\r\n", numerics},
        {"sample sets with a part more, a flow alone", "$,1;100;7,2;101,3\r\n", {}},
    };
}

// The sample sets' flow and pressure samples, a part after the pressure
// not used.
void CardioQSamples(const DeviceBed& bed, const LegalUnitCase& c)
{
    if (c.bytes[0] != '$')
        return;
    EXPECT_EQ(bed.Samples("FLOW"), (std::vector<float>{1, 2, 3}));
    EXPECT_EQ(bed.Samples("ABP"), (std::vector<float>{100, 101}));
}

std::vector<LegalUnitCase> MasimoCases()
{
    return {
        {"words", "03/15/24 12:30:05 SPO2=97 BPM=72 PI=2.50\r\n", {{"SPO2", {97}}, {"BPM", {72}}, {"PI", {2.5f}}}},
        {"no readings", "03/15/24 12:30:05 SPO2=--- BPM=72 PI=--.--\r\n", {{"BPM", {72}}}},
        // The Radical-7's output: zero-padded values, percentages with their
        // sign, words the table does not name, marks of no reading.
        {"percentages with their sign",
         "12/03/13 10:09:41 SN=0000123456 SPO2=097% BPM=072 PI=02.50% SPCO=--.-% SPMET=--.-% DESAT=-- "
         "PIDELTA=+-- ALARM=0000 EXC=000000\r\n",
         {{"SPO2", {97}}, {"BPM", {72}}, {"PI", {2.5f}}}},
    };
}

// --- pumps ------------------------------------------------------------------------

std::vector<LegalUnitCase> FmsCases()
{
    const std::string line = "R#    104 T i37.0 v36.5 s 0 0 22.5 23.0 1040 l <54 mmHg";
    const DamagedValues all = {{"FLOW_RATE", {260}},        {"INPUT_TEMP", {37}},      {"OUTPUT_TEMP", {36.5f}},
                               {"INPUT_AMB_TEMP", {22.5f}}, {"OUTPUT_AMB_TEMP", {23}}, {"TOTAL_VOL", {1040}},
                               {"PRESSURE", {54}}};
    return {
        {"a status line", line + "\r\n", all},
        // What follows the unit is not read.
        {"text after the unit", line + "  ALARM silenced i v s l <\r\n", all},
        {"a second unit after the first", line + " 40 mmHg\r\n", all},
        // A line that starts with "s" ends its decoding after the temperatures.
        {"starting with its status letter",
         "s#    104 T i37.0 v36.5 s 0 0 22.5 23.0 1040 l <54 mmHg\r\n",
         {{"FLOW_RATE", {260}}, {"INPUT_TEMP", {37}}, {"OUTPUT_TEMP", {36.5f}}}},
        {"no readings",
         "R#    --- T i--.- v36.5 s 0 0 22.5 23.0 1040 l <54 mmHg\r\n",
         {{"OUTPUT_TEMP", {36.5f}},
          {"INPUT_AMB_TEMP", {22.5f}},
          {"OUTPUT_AMB_TEMP", {23}},
          {"TOTAL_VOL", {1040}},
          {"PRESSURE", {54}}}},
    };
}

std::vector<LegalUnitCase> AgiliaCases()
{
    const auto patient = AgiliaPatientBlock();
    const DamagedValues patientValues = {{"PUMP1_AGE", {42}}, {"PUMP1_HEIGHT", {175}}, {"PUMP1_WEIGHT", {70}}};
    DamagedValues both = patientValues;
    for (auto& [track, v] :
         DamagedValues{{"PUMP1_RATE", {10}}, {"PUMP1_PRES", {12}}, {"PUMP1_REMAIN", {1}}, {"PUMP1_VOL", {2}}})
        both[track] = v;
    // The rate block's first ten bytes: its length byte says 26.
    const std::vector<uint8_t> rateStart(kRateBlockMode5.begin(), kRateBlockMode5.begin() + 10);
    const std::vector<uint8_t> rateOnly(kRateBlockMode5.begin(), kRateBlockMode5.end());
    return {
        {"every block fits", Text(AgiliaFrame('a', AgiliaMessage('C', {patient, rateOnly}))), both},
        {"the last block does not fit: the ones before it are kept",
         Text(AgiliaFrame('a', AgiliaMessage('C', {patient, rateStart}))), patientValues},
        {"a block of no known type between",
         Text(AgiliaFrame('a', AgiliaMessage('C', {AgiliaBlock(33, 7, {}), patient}))), patientValues},
    };
}

// --- the Infinity monitor ------------------------------------------------------------

using machine::InfField;
using machine::InfRecord;
using machine::InfReply;

std::vector<LegalUnitCase> InfinityCases()
{
    auto padded = [](std::vector<uint8_t> record, size_t spare) {
        record.insert(record.end(), spare, 0);
        record[0] = uint8_t(record.size());
        return record;
    };
    const auto first = InfRecord({InfField(99, "1.5"), InfField(163, "0.8")});
    const auto second = InfRecord({InfField(1, "72")});
    const DamagedValues all = {{"IBP_MBP", {1.5f}}, {"INSP_SEVO", {0.8f}}, {"HR", {72}}};
    return {
        {"two records", Text(InfReply({first, second})), all},
        {"a value OFF",
         Text(InfReply({InfRecord({InfField(99, "OFF"), InfField(163, "0.8")}), second})),
         {{"INSP_SEVO", {0.8f}}, {"HR", {72}}}},
        {"a value --.-",
         Text(InfReply({InfRecord({InfField(99, "1.5"), InfField(163, "--.-")}), second})),
         {{"IBP_MBP", {1.5f}}, {"HR", {72}}}},
        {"a value ---",
         Text(InfReply({first, InfRecord({InfField(1, "---")})})),
         {{"IBP_MBP", {1.5f}}, {"INSP_SEVO", {0.8f}}}},
        {"two spare bytes at a record's end", Text(InfReply({padded(first, 2), second})), all},
        {"three spare bytes at the last record's end", Text(InfReply({first, padded(second, 3)})), all},
        {"a count above the records held", Text(InfReply({first, second}, 5)), all},
        {"a value of five characters, no NUL",
         Text(InfReply({InfRecord({InfField(1, "120.0"), InfField(99, "1.5")})})),
         {{"HR", {120}}, {"IBP_MBP", {1.5f}}}},
        {"an id the driver does not use",
         Text(InfReply({InfRecord({InfField(7, "12"), InfField(1, "72")})})),
         {{"HR", {72}}}},
        {"a count of 0", Text(InfReply({first}, 0)), {}},
    };
}

// --- the Nihon Kohden HL7 gateway ----------------------------------------------------

void FeedHl7(DeviceBed&, DEVICE& d, const std::string& bytes)
{
    d.readonly = 1;  // its acknowledgements go nowhere
    dynamic_cast<SerialFramed&>(d).CutFrames(U8(bytes), bytes.size());
    Hl7PlaceHeld(d);
}

const MferBytes kEcg500 = Hl7MferChannel(500, -6, 1000, [](size_t i) { return int(i % 500) - 200; });

std::vector<LegalUnitCase> Hl7Cases()
{
    return {
        {"ECG at 250 Hz, pleth at 125 Hz",
         Hl7Result("ORU^R01", "1", {Hl7WaveObx(1, kHl7Ecg), Hl7WaveObx(2, kHl7Pleth)}),
         {}},
        {"ECG at 500 Hz", Hl7Result("ORU^R01", "2", {Hl7WaveObx(1, kEcg500), Hl7WaveObx(2, kHl7Pleth)}), {}},
        {"named observations",
         Hl7Result("ORU^R01", "3", {Hl7WaveObx(1, kEcg500, "WAVE^ECGII"), Hl7WaveObx(2, kHl7Pleth, "WAVE^SPO2IRAC")}),
         {}},
        // Set ids place nothing: they restart in each OBR group, or are
        // all 1, and a group of numerics may come first.
        {"set ids restarting in each group",
         Hl7Result("ORU^R01", "4",
                   {"OBR|1|||WAVE^ECGII", Hl7WaveObx(1, kHl7Ecg, "WAVE^ECGII"), "OBR|2|||WAVE^SPO2IRAC",
                    Hl7WaveObx(1, kHl7Pleth, "WAVE^SPO2IRAC")}),
         {}},
        {"set ids all 1",
         Hl7Result("ORU^R01", "5", {"OBX|1|NM|HR||72|/min|||||F", Hl7WaveObx(1, kHl7Ecg), Hl7WaveObx(1, kHl7Pleth)}),
         {}},
        {"a group of numerics first",
         Hl7Result("ORU^R01", "6",
                   {"OBR|1|||VITALS", "OBX|1|NM|HR||72|/min|||||F", "OBX|2|NM|SPO2||98|%|||||F", "OBR|2|||WAVE",
                    Hl7WaveObx(1, kHl7Ecg), Hl7WaveObx(2, kHl7Pleth)}),
         {}},
        {"set ids counting down", Hl7Result("ORU^R01", "7", {Hl7WaveObx(2, kHl7Ecg), Hl7WaveObx(1, kHl7Pleth)}), {}},
        // A second ECG lead is not the track's: it is left out alone.
        {"a second ECG lead before the pleth",
         Hl7Result("ORU^R01", "9",
                   {Hl7WaveObx(1, kHl7Ecg, "WAVE^ECGII"), Hl7WaveObx(2, kHl7Ecg, "WAVE^ECGV5"),
                    Hl7WaveObx(3, kHl7Pleth, "WAVE^SPO2IRAC")}),
         {}},
        // Each identifier says where its wave belongs, in any order.
        {"the pleth before the ECG",
         Hl7Result("ORU^R01", "8", {Hl7WaveObx(1, kHl7Pleth, "WAVE^SPO2IRAC"), Hl7WaveObx(2, kHl7Ecg, "WAVE^ECGII")}),
         {}},
    };
}

// Every sample of both waves, on their tracks at the rates they came with.
void Hl7Waves(const DeviceBed& bed, const LegalUnitCase& c)
{
    const bool fast = c.bytes.find(MEKICS::BytesToBase64(kEcg500)) != std::string::npos;
    const auto ecg = bed.Waves("ECG_II");
    ASSERT_EQ(ecg.size(), 1u);
    EXPECT_EQ(ecg[0].rate, fast ? 500 : 250);
    ASSERT_EQ(ecg[0].samples.size(), fast ? 1000u : 500u);
    for (size_t i = 0; i < ecg[0].samples.size(); ++i)
        ASSERT_NEAR(ecg[0].samples[i] * 1e6, fast ? double(int(i % 500) - 200) : double(int(i % 250) - 100), 1e-3);
    const auto pleth = bed.Waves("PLETH");
    ASSERT_EQ(pleth.size(), 1u);
    EXPECT_EQ(pleth[0].rate, 125);
    EXPECT_EQ(pleth[0].samples.size(), 250u);
}

// --- the SKNA recorder ---------------------------------------------------------------

// 800 samples: channel 1 a ramp, channel 2 a square wave between 100 and
// 80, bit 6 always set, in the recorder's encoding: the low byte alone, the
// high byte alone, or both. Two bytes off a sample's start the high-byte
// encodings fit the frame pattern too.
std::string SknaStream(int bit6)
{
    std::vector<uint8_t> out;
    for (int i = 0; i < 800; ++i) {
        const int ch2 = (i / 20) % 2 ? 100 : 80;
        const int ch1 = (i * 7) % 3000 - 1500;
        std::vector<uint8_t> one;
        frames::PutSknaSample(one, ch1, ch2);
        const bool set = (ch2 & 64) != 0;
        if (set && bit6 != 0)
            one[2] |= 1;  // the high byte's bit 0 gives bit 6
        if (set && bit6 == 1)
            one[3] &= 0x7F;  // and the low byte's bit 7 does not
        out.insert(out.end(), one.begin(), one.end());
    }
    return Text(out);
}

void FeedSkna(DeviceBed&, DEVICE& d, const std::string& bytes)
{
    LegalReceiver::Receive(d, bytes);
    d.Close();
}

// Every sample on its own channel: the raw tracks hold what the same
// signal sent in the low-byte encoding gives, 800 samples each.
void SknaSamples(const DeviceBed& bed, const LegalUnitCase&)
{
    DeviceBed reference;
    DEVICE* d = reference.Create("OXUH : SKNA");
    ASSERT_NE(d, nullptr);
    FeedSkna(reference, *d, SknaStream(0));
    ASSERT_EQ(reference.Samples("CH1").size(), 800u);
    ASSERT_NE(reference.Samples("CH1"), reference.Samples("CH2"));
    EXPECT_EQ(bed.Samples("CH1"), reference.Samples("CH1"));
    EXPECT_EQ(bed.Samples("CH2"), reference.Samples("CH2"));
}

std::vector<LegalUnitCase> SknaCases()
{
    return {
        {"bit 6 of channel 2 in its low byte", SknaStream(0), {}},
        {"bit 6 of channel 2 in its high byte", SknaStream(1), {}},
        {"bit 6 of channel 2 in both bytes", SknaStream(2), {}},
    };
}

// --- the first unit after an open ---------------------------------------------------

// Whether a text protocol's line begins at the line end of the line before
// (a line feed after the CR): the open stands for that start.
bool StartEndsTheLineBefore(const DeviceType& type)
{
    return type.textFrames && (type.startByte == '\n' || type.startByte == '\r');
}

// A unit as it comes first after an open, with what the device sent at an
// earlier open (the line the driver saw last; empty: nothing).
struct FirstUnitForm {
    std::string before;
    std::string unit;
    DamagedValues values;
};

// The forms of the text protocols' lines beside the whole unit of each in
// the damaged-unit table: longer lines, another head, other kinds.
std::vector<FirstUnitForm> FirstUnitForms(const std::string& type)
{
    const std::string sentecHeader = "\nD\tTime\tSpO2[%]\tPR[bpm]\tPCO2[mmHg]\tPO2[mmHg]\tPI\r";
    const DamagedValues sentecNamed = {{"SpO2", {96}}, {"PR", {71}}, {"PCO2", {39.5f}}, {"PO2", {81}}, {"PI", {2.5f}}};
    const std::map<std::string, std::vector<FirstUnitForm>> forms = {
        {"Sentec : SDM",
         {
             {"", "\n12:00:01\t97\t38.5\t72\t1\t1\t5\r", {{"SpO2", {97}}, {"PCO2", {38.5f}}, {"PR", {72}}}},
             // A date first, then the time, in the columns a header named.
             {sentecHeader, "\n15.12.26\t12:00:01\t96\t71\t39.5\t81\t2.5\r", sentecNamed},
             // The header first, then a line with more columns than it named.
             {"", sentecHeader + "\n15.12.26\t12:00:01\t96\t71\t39.5\t81\t2.5\t9\r", sentecNamed},
             // More columns than the header named.
             {sentecHeader + "\n15.12.26\t12:00:00\t96\t71\t39.5\t81\t2.5\t9\r",
              "\n15.12.26\t12:00:01\t96\t71\t39.5\t81\t2.5\t9\r", sentecNamed},
         }},
        {"IDMed : TOFScan", {{"", "PTC|0004|20261215T130004|OK^3|END\r", {{"PTC_CNT", {3}}}}}},
        {"BlinkDC : TwitchView",
         {{"",
           "!TV1 20261210 130000 A00 000005 20  01000100010001001000#\r\n",
           {{"TOF_CNT", {0}},
            {"TOF_RATIO", {5}},
            {"STIM_CURRENT", {20}},
            {"T0_AUC", {1000}},
            {"T1_AUC", {100}},
            {"T2_AUC", {100}},
            {"T3_AUC", {100}},
            {"T4_AUC", {100}},
            {"T1_RATIO", {10}},
            {"T2_RATIO", {10}},
            {"T3_RATIO", {10}},
            {"T4_RATIO", {10}}}}}},
        {"Covidien : Invos",
         {
             {"",
              "L 55 R 60 S1 = 70 S2 = 71\r\n",
              {{"SCO2_L", {55}}, {"SCO2_R", {60}}, {"SCO2_S1", {70}}, {"SCO2_S2", {71}}}},
             {"", "12.03.24 10:15:30 58 60 62 64 66 68 70 61 5 9\r", {{"SCO2_L", {58}}, {"SCO2_R", {61}}}},
         }},
    };
    const DamagedValues ani = {{"SQI", {0.52f}}, {"ANI_I", {32}}, {"ANI_M", {49}}, {"SIG_ENERGY", {0.3f}}};
    if (type == "Masimo : Root" || type == "Masimo : Radical7")
        return {
            // A key first whose tail is another key ("PVI" of "RPVI").
            {"", "RPVI=12 SPO2=97 BPM=72\r\n", {{"RPVI", {12}}, {"SPO2", {97}}, {"BPM", {72}}}},
            {"RPVI=11 SPO2=96 BPM=70\r\n",
             "RPVI=12 SPO2=97 BPM=72\r\n",
             {{"RPVI", {12}}, {"SPO2", {97}}, {"BPM", {72}}}},
            // Both keys in a line, the longer first.
            {"", "SPO2=97 RPVI=12 PVI=14 BPM=72\r\n", {{"SPO2", {97}}, {"RPVI", {12}}, {"PVI", {14}}, {"BPM", {72}}}},
            // The key a tail may have first, after a line that began with it.
            {"PVI=11 SPO2=96\r\n", "PVI=14 SPO2=97\r\n", {{"PVI", {14}}, {"SPO2", {97}}}},
            // Lines ended by a CR alone, and by blanks before the line end.
            {"", "RPVI=12\tSPO2=97 \r", {{"RPVI", {12}}, {"SPO2", {97}}}},
        };
    if (type == "MDMS : ANIMonitor" || type == "MDMS : ANIMonitor2")
        return {
            // The time first, then a state; a seventh field.
            {"", "13:00:02|A|0.52|32|49|0.300|77\r\n", ani},
            {"", "01|12:00:01|0.8|49|70|1.2|7\r\n", kAni},
            // A field without a reading after the time.
            {"01|12:00:00|0.8|49|70|1.2|7\r\n",
             "01|12:00:01|---|49|70|1.2|7\r\n",
             {{"ANI_I", {49}}, {"ANI_M", {70}}, {"SIG_ENERGY", {1.2f}}}},
        };
    const auto found = forms.find(type);
    return found == forms.end() ? std::vector<FirstUnitForm>{} : found->second;
}

// Every text protocol of the registry with the forms of its first unit:
// its whole unit of the damaged-unit table, then the other forms of its
// lines.
struct TextProtocol {
    const DeviceType* type;
    std::vector<FirstUnitForm> forms;
};

std::vector<TextProtocol> TextProtocols()
{
    const auto damaged = AllDamagedUnits();
    std::vector<TextProtocol> out;
    for (const auto& category : DeviceCategories())
        for (const auto& type : category.types) {
            if (type.base != DeviceBase::SerialFramed || !type.textFrames)
                continue;
            const auto row = std::find_if(damaged.begin(), damaged.end(),
                                          [&](const auto& r) { return r.type == type.Label() && !r.whole.empty(); });
            if (row == damaged.end()) {
                ADD_FAILURE() << type.Label() << ": no whole unit";
                continue;
            }
            TextProtocol protocol{&type, {{"", row->whole, row->good}}};
            for (auto& f : FirstUnitForms(type.Label()))
                protocol.forms.push_back(std::move(f));
            out.push_back(std::move(protocol));
        }
    return out;
}

// What a bed holds beyond what it held before.
DamagedValues Added(const DamagedValues& before, const DamagedValues& after)
{
    DamagedValues out;
    for (const auto& [track, values] : after) {
        const auto held = before.find(track);
        const size_t n = held == before.end() ? 0 : held->second.size();
        if (values.size() > n)
            out[track].assign(values.begin() + std::ptrdiff_t(n), values.end());
    }
    return out;
}

// Each track's values, n times over.
DamagedValues Times(const DamagedValues& values, size_t n)
{
    DamagedValues out;
    for (const auto& [track, v] : values)
        for (size_t i = 0; i < n; ++i)
            out[track].insert(out[track].end(), v.begin(), v.end());
    return out;
}

// The families' tables, gathered.
std::vector<LegalUnitRows> AllLegalUnits()
{
    return {
        {"MDMS : ANIMonitor", AniCases()},
        {"MDMS : ANIMonitor2", AniCases()},
        {"Inbody : PLEM100", InbodyCases()},
        {"Covidien : Invos", InvosCases()},
        {"IDMed : TOFScan", TofCases()},
        {"BlinkDC : TwitchView", TwitchCases()},
        {"Edwards Lifesciences : Vigilance", VigilanceCases()},
        {"Edwards Lifesciences : Hemosphere", VigilanceCases()},
        {"Edwards Lifesciences : EV1000", VigilanceCases()},
        {"Edwards Lifesciences : ClearSight", VigilanceCases()},
        {"Edwards Lifesciences : Vigileo", VigilanceCases()},
        {"Sentec : SDM", SentecCases()},
        {"Deltex : CardioQ", CardioQCases(), {}, CardioQSamples},
        {"Masimo : Root", MasimoCases(), FeedMasimo},
        {"Masimo : Radical7", MasimoCases(), FeedMasimo},
        {"Belmont : FMS", FmsCases()},
        {"Fresenius Kabi : Agilia", AgiliaCases(), FeedAgilia},
        {"Fresenius Kabi : Link+", AgiliaCases(), FeedAgilia},
        {"Draeger : Infinity", InfinityCases(), Received},
        {"Nihon Kohden : HL7GW", Hl7Cases(), FeedHl7, Hl7Waves},
        {"OXUH : SKNA", SknaCases(), FeedSkna, SknaSamples, false},
    };
}

// Where a type's variants are held other than by the rows above: the test
// that holds them, or why it has none.
const std::map<std::string, const char*> kLegalElsewhere = {
    {"Bionet : Pion", "a packet with a data byte more: DamagedLines.WhatTheProtocolKeepsIsKept"},
    {"Fresenius Kabi : Orchestra", "blocks before a misnumbered one: DamagedLines.WhatTheProtocolKeepsIsKept"},
    {"Fresenius Kabi : PCBM", "checksummed answers of fixed fields: PcbmDriver.MessagesAndNumbers"},
    {"BBraun : SpaceCom", "checksummed replies of named values: SpaceComDriver.DecodesRecordsOfCheckedReplies"},
    {"LiDCO : LiDCO", "XML beats with optional elements: LiDCO.MessageDecoding"},
    {"Draeger : MedibusX", "fixed-width fields behind a checksum: Medibus.MeasuredDataSettingsAndConfiguration"},
    {"Draeger : Primus", "fixed-width fields behind a checksum: Medibus.MeasuredDataSettingsAndConfiguration"},
    {"GE : Datex-Ohmeda", "fixed records: Datex.FieldsHoldNumbersOrNothing"},
    {"Maquet : Servo-i", "fixed breath records: Servo.ValueBlocks"},
    {"Maquet : Flow-i", "fixed breath records: Servo.ValueBlocks"},
    {"Philips : Intellivue", "the protocol's optional attributes: IntellivueCodec.AttributeModificationAndTextIdLists"},
    {"Philips : VueLink", "the protocol's optional attributes: IntellivueCodec.AttributeModificationAndTextIdLists"},
    {"GE : Solar8000", "no-value codes per field: SolarProtocol.EachFieldIsReadByItsCodingAndRule"},
    {"GE : Dashx000", "no-value codes per field: SolarProtocol.EachFieldIsReadByItsCodingAndRule"},
    {"GE : Dash2500", "no-value codes per field: Dash2500Protocol.LostFramesLeaveGapsAndUnknownFields"},
    {"GE : Bx50", "no-value codes per field: S5Protocol.DisplayedValues"},
    {"Nihon Kohden : BSM", "optional parameters per line: NihonKohden.LineDecoding"},
    {"MEKICS : MEKICS", "records without a reading: MekicsGateway.CodecsOfItsTexts"},
    {"X001", "parameter and wave packets, reconfigured rates: QixProtocol.ParameterValuesWithDivisorsSensorsAndFlags"},
    {"X002", "parameter and wave packets, reconfigured rates: QixProtocol.ParameterValuesWithDivisorsSensorsAndFlags"},
    {"X003", "parameter and wave packets, reconfigured rates: QixProtocol.ParameterValuesWithDivisorsSensorsAndFlags"},
    {"Covidien : BIS", "checksummed packets of fixed layout: NeuroBinaryDrivers.BisProcessedValuesAndTheirTimes"},
    {"Covidien : A2000", "checksummed packets of fixed layout: NeuroBinaryDrivers.A2000AsksForItsOwnRate"},
    {"BrainU : CAI", "fixed 14-byte frames: NeuroBinaryDrivers.CaiBlocksAndNumbers"},
    {"Laxtha : LXD", "fixed frames: NeuroBinaryDrivers.LaxthaSequenceGapsAndBlocks"},
    {"OBELAB : NirsitON", "fixed records: NeuroBinaryDrivers.NirsitOnRecordCutShortCostsOnlyItself"},
    {"OXUH : OXUADC", "fixed channel frames: InhouseDevices.DecodeTheirBytes"},
    {"OXUH : OXUADCM", "fixed channel frames: InhouseDevices.DecodeTheirBytes"},
    {"OXUH : OXUBTN", "one state byte: InhouseDevices.ButtonBoxCountsPressesAndNoNoise"},
    {"ZAPRI : OXUEEG", "fixed frames: InhouseDevices.EegFramesAndResync"},
    {"ZAPRI : OXUPATCH", "fixed records: InhouseDevices.PatchRecordsAndALostMarker"},
    {"DataQ : DI-149", "fixed channel list: DataqBoards.DecodeSamples"},
    {"DataQ : DI-155", "fixed channel list, the DI-149's coding: DataqBoards.DecodeSamples"},
    {"DataQ : DI-1100", "fixed channel list: DataqBoards.DecodeSamples"},
    {"DataQ : DI-1120", "fixed channel list: DataqBoards.DecodeSamples"},
    {"Demo : Demo", "no protocol: it plays recorded templates"},
    {"Demo", "no protocol: it plays recorded templates"},
    {"LineIn", "no protocol: sound-card samples"},
    {"NI : USB-6008", "no protocol: the vendor library's samples"},
    {"Test", "no values: every line is recorded as text"},
};

// What a line legally does to the time of what it carries (a step of the
// computer's clock, a slow link), held by the timing tests of the streams
// and gateways: the type, the case and the test that records every value of
// it at its time.
struct LegalTimingRow {
    const char* type;
    const char* what;
    const char* test;  // Suite.Name
};

const std::vector<LegalTimingRow> kLegalTiming = {
    {"MEKICS : MEKICS", "the computer's clock steps 60 s and 1 h, back and ahead",
     "StreamTiming.FarClockStepsKeepEveryBlockAtItsTime"},
    {"Nihon Kohden : HL7GW", "the computer's clock steps back 60 s, 1 h and 2 s, and ahead 60 s and 1 h",
     "NihonKohdenHl7Gateway.ClockStepsReBaseTheChainOfResults"},
    {"ZAPRI : OXUPATCH", "a link that carries 60 % of the stream for 8 s, nothing lost",
     "StreamTiming.ASlowLineIsLateNotLost"},
    {"Laxtha : LXD", "a link that carries 60 % of the stream for 8 s, nothing lost",
     "StreamTiming.ASlowLineIsLateNotLost"},
    {"ZAPRI : OXUPATCH", "the computer's clock steps 60 s and 1 h, back and ahead",
     "StreamTiming.FarClockStepsKeepEveryBlockAtItsTime"},
    {"Laxtha : LXD", "the computer's clock steps 60 s and 1 h, back and ahead",
     "StreamTiming.FarClockStepsKeepEveryBlockAtItsTime"},
    {"DataQ : DI-1100", "the computer's clock steps 60 s and 1 h, back and ahead",
     "StreamTiming.FarClockStepsKeepEveryBlockAtItsTime"},
    {"DataQ : DI-1100", "a link that carries 60 % of the stream for 8 s, nothing lost",
     "StreamTiming.ASlowLineIsLateNotLost"},
    {"Draeger : MedibusX", "the computer's clock steps back 60 s and 1 h",
     "AnaesthesiaCurves.AFarClockStepBackReBasesTheCurves"},
    {"Maquet : Servo-i", "the computer's clock steps back 60 s and 1 h",
     "AnaesthesiaCurves.AFarClockStepBackReBasesTheCurves"},
    {"Philips : Intellivue", "the computer's clock steps back 60 s and 1 h, and ahead 60 s",
     "IntellivueFed.ClockStepsReBaseTheMonitorsTime"},
};

}  // namespace
}  // namespace medra::test::legal

using medra::test::legal::Added;
using medra::test::legal::AllLegalUnits;
using medra::test::legal::FirstUnitForm;
using medra::test::legal::FirstUnitForms;
using medra::test::legal::StartEndsTheLineBefore;
using medra::test::legal::TextProtocols;
using medra::test::legal::Times;

TEST(LegalUnits, EveryRegistryTypeHasRowsOrAReason)
{
    const auto table = AllLegalUnits();
    const auto covered = [&](const std::string& label) {
        return std::any_of(table.begin(), table.end(), [&](const auto& r) { return r.type == label; });
    };
    EXPECT_EQ(UncoveredTypes(covered, medra::test::legal::kLegalElsewhere), std::vector<std::string>{})
        << "types without rows of what their protocol keeps and without a reason";
}

// Each timing row names a registry type and a test of this program that
// holds it.
TEST(LegalUnits, TimingRowsNameTheTestsThatHoldThem)
{
    const auto* unit = ::testing::UnitTest::GetInstance();
    for (const auto& row : medra::test::legal::kLegalTiming) {
        SCOPED_TRACE(std::string(row.type) + ": " + row.what);
        DeviceBed bed;
        EXPECT_NE(bed.Create(row.type), nullptr) << "not a registry type";
        bool found = false;
        for (int s = 0; s < unit->total_test_suite_count() && !found; ++s) {
            const auto* suite = unit->GetTestSuite(s);
            for (int t = 0; t < suite->total_test_count() && !found; ++t)
                found = std::string(suite->name()) + "." + suite->GetTestInfo(t)->name() == row.test;
        }
        EXPECT_TRUE(found) << row.test << " is no test";
    }
}

TEST(LegalUnits, EveryValueTheProtocolKeepsIsRecorded)
{
    for (const auto& rows : AllLegalUnits())
        for (const auto& c : rows.cases) {
            SCOPED_TRACE(std::string(rows.type) + ": " + c.what);
            DeviceBed bed;
            DEVICE* d = bed.Create(rows.type);
            ASSERT_NE(d, nullptr);
            FeedUnit(bed, *d, c.bytes, rows.feed);
            if (rows.numbers)
                EXPECT_EQ(AllNumbers(bed), c.values);
            if (rows.check)
                rows.check(bed, c);
        }
}

// The legal lines of the serial monitors (support/LegalLines.h) through each
// driver opened on a pseudo-terminal: every value of every line reaches the
// bed, and nothing else.
TEST(LegalUnits, KeptOverAPseudoTerminal)
{
    for (const auto& c : PlayedLegalLines()) {
        SCOPED_TRACE(c.label);
        PlayedDevice played(c.label, PeerScript().SendAtBaud(c.bytes, c.baud).Mark("sent"));
        ASSERT_TRUE(played.Start());
        DeviceBed& bed = played.bed;
        EXPECT_TRUE(played.peer.WaitFor("MARK sent"));
        EXPECT_TRUE(DeviceBed::WaitUntil([&] { return AllNumbers(bed) == c.values; }));
        EXPECT_EQ(AllNumbers(bed), c.values);
        bed.Disconnect(played.device);
        played.peer.Finish();
    }
}

// Every framing with a start byte and every text protocol of the registry,
// each driver opened on a pseudo-terminal: the first unit after the open
// (a text line that begins at the end of the line before without that
// byte, as a line comes whose start went out before the port opened), then
// the unit padded before its end with each blank its protocol trims (a
// marker byte frames lines and pads none). Every value of every unit is
// recorded. The units are the whole ones of the damaged-unit table.
TEST(LegalUnits, FirstAfterAnOpenAndPaddedOverAPseudoTerminal)
{
    const auto damaged = AllDamagedUnits();
    for (const auto& category : DeviceCategories())
        for (const auto& type : category.types) {
            if (type.base != DeviceBase::SerialFramed || (type.startByte < 0 && !type.textFrames))
                continue;
            SCOPED_TRACE(type.Label());
            const auto row = std::find_if(damaged.begin(), damaged.end(),
                                          [&](const auto& r) { return r.type == type.Label() && !r.whole.empty(); });
            ASSERT_NE(row, damaged.end()) << "no whole unit";
            const std::string& whole = row->whole;
            const bool startFirst = type.startByte >= 0 && uint8_t(whole[0]) == uint8_t(type.startByte);
            std::string bytes = StartEndsTheLineBefore(type) && startFirst ? whole.substr(1) : whole;
            size_t units = 1;
            const size_t end =
                type.endByte >= 0 ? whole.find(char(type.endByte), startFirst ? 1 : 0) : std::string::npos;
            for (char b : type.textBlanks) {
                const int16_t marker = uint8_t(b);
                if (end == std::string::npos || marker == type.startByte || marker == type.endByte)
                    continue;
                bytes += std::string(whole).insert(end, 1, b);
                ++units;
            }
            DamagedValues want = row->good;
            for (auto& [track, values] : want) {
                const std::vector<float> one = values;
                for (size_t i = 1; i < units; ++i)
                    values.insert(values.end(), one.begin(), one.end());
            }
            PlayedDevice played(type.Label(), PeerScript().SendAtBaud(bytes, type.line.baudRate).Mark("sent"));
            ASSERT_TRUE(played.Start());
            EXPECT_TRUE(played.peer.WaitFor("MARK sent"));
            EXPECT_TRUE(DeviceBed::WaitUntil([&] { return AllNumbers(played.bed) == want; }));
            EXPECT_EQ(AllNumbers(played.bed), want);
            played.bed.Disconnect(played.device);
            played.peer.Finish();
        }
}

namespace {

// How the first bytes after an open come: over the transport a port string
// selects, after the line was quiet so long as the reader saw it (negative:
// none told).
struct OpenLink {
    std::string what;
    std::string port;
    double quietSec;
};

// The tail of a line the open cut, 0, 2, 16 and 80 ms and 0.1, 0.2 and 0.4 s
// after the connect over a network (a serial server, the wireless bridge
// after the line settings, a gateway forwards it when it does), each delay
// told as the quiet before it; on a pseudo-terminal 0 to 80 ms after the
// open, before the reader's first wait ran out: no quiet told.
std::vector<OpenLink> NetworkLinks(const std::string& what, const std::string& port)
{
    std::vector<OpenLink> links;
    for (const double s : {0.0, 0.002, 0.016, 0.08, 0.1, 0.2, 0.4})
        links.push_back({what + ", " + std::to_string(int(s * 1000)) + " ms after the connect", port, s});
    return links;
}

// Every text protocol of the registry: its whole unit of the damaged-unit
// table and the other forms of its lines, each first after an open cut at
// every place (the port opened while the device sent it), then whole twice,
// over the link given. The tail records the unit's own values or nothing,
// never a value in another's place; the unit first and whole records every
// value, and so do the whole ones after it. Each after what the device sent
// at an earlier open and, again, after the unit itself. What does not fit
// is returned, one line a case.
std::vector<std::string> CutFirstUnitsThatDoNotFit(const OpenLink& link)
{
    std::vector<std::string> wrong;
    for (const auto& [typeRow, forms] : TextProtocols()) {
        const DeviceType& type = *typeRow;
        for (const auto& form : forms)
            for (const std::string& before : {form.before, form.before + form.unit})
                for (size_t k = 0; k < form.unit.size(); ++k) {
                    const std::string where =
                        type.Label() + " over " + link.what + ": " + (before.empty() ? "" : "after a line, ");
                    DeviceBed bed;
                    DEVICE* d = bed.Create(type.Label());
                    if (d == nullptr) {
                        wrong.push_back(type.Label() + ": not created");
                        continue;
                    }
                    d->port = link.port;
                    FramedFeed::Receive(*d, before, -1);
                    const DamagedValues held = AllNumbers(bed);
                    FramedFeed::Start(*d);
                    FramedFeed::Receive(*d, form.unit.substr(k) + form.unit + form.unit, link.quietSec);
                    const DamagedValues got = Added(held, AllNumbers(bed));
                    const bool whole = k == 0 || (k == 1 && StartEndsTheLineBefore(type) &&
                                                  uint8_t(form.unit[0]) == uint8_t(type.startByte));
                    bool fits = whole ? got == Times(form.values, 3) : true;
                    for (const auto& [track, values] : got) {
                        const auto sent = form.values.find(track);
                        fits = fits && sent != form.values.end() &&
                               (values == Times({*sent}, 2).at(track) || values == Times({*sent}, 3).at(track));
                    }
                    if (!fits || got.size() != form.values.size())
                        wrong.push_back(where + "first after an open from byte " + std::to_string(k) + " of " +
                                        form.unit);
                    // The same first unit, and no line after it before
                    // the port closes: whole, it is recorded; cut, it
                    // records its own values or nothing.
                    DeviceBed lone;
                    DEVICE* alone = lone.Create(type.Label());
                    alone->port = link.port;
                    FramedFeed::Receive(*alone, before, -1);
                    const DamagedValues heldAlone = AllNumbers(lone);
                    FramedFeed::Start(*alone);
                    FramedFeed::Receive(*alone, form.unit.substr(k), link.quietSec);
                    FramedFeed::Close(*alone);
                    const DamagedValues gotAlone = Added(heldAlone, AllNumbers(lone));
                    // A header the port never saw, and nothing before:
                    // the line after it, cut down to its time, has the
                    // form of a line of a time by itself, which a
                    // monitor without a header sends and which is read
                    // alone by the built-in columns (one form, two
                    // readings; a line after it tells them apart).
                    const bool headerUnseen =
                        before.empty() && form.unit.rfind("\nD\t", 0) == 0 && k > form.unit.find('\r');
                    bool fitsAlone = !whole || gotAlone == form.values;
                    for (const auto& [track, values] : gotAlone) {
                        const auto sent = form.values.find(track);
                        fitsAlone = fitsAlone && sent != form.values.end() && values == sent->second;
                    }
                    if (!fitsAlone && !headerUnseen)
                        wrong.push_back(where + "alone before the close from byte " + std::to_string(k) + " of " +
                                        form.unit);
                }
    }
    return wrong;
}

}  // namespace

// The first unit of every text protocol cut anywhere by an open, with no
// quiet told, and on a pseudo-terminal 0 to 80 ms after the open.
TEST(LegalUnits, FirstUnitAfterAnOpenCutAnywhereRecordsItsValuesOrNothing)
{
    for (const OpenLink& link : {OpenLink{"a port whose quiet was not told", "", -1},
                                 OpenLink{"a pseudo-terminal, 0 to 80 ms after the open", "/dev/pts/7", 0}})
        EXPECT_EQ(CutFirstUnitsThatDoNotFit(link), std::vector<std::string>{});
}

// The same over a network, the tail coming however late after the connect:
// a quiet the reader saw after a connect tells nothing of the line, so the
// first line is judged by its form whenever it comes.
TEST(LegalUnits, FirstUnitAfterAConnectCutAnywhereOverTcpRecordsItsValuesOrNothing)
{
    for (const auto& [what, port] :
         {std::pair<std::string, std::string>{"TCP, the device connecting", "127.0.0.1:4001"},
          {"TCP, the device listening", "4001"}})
        for (const OpenLink& link : NetworkLinks(what, port))
            EXPECT_EQ(CutFirstUnitsThatDoNotFit(link), std::vector<std::string>{});
}

TEST(LegalUnits, FirstUnitAfterAConnectCutAnywhereOverTheBridgeRecordsItsValuesOrNothing)
{
    for (const OpenLink& link : NetworkLinks("the wireless bridge, after its line settings", "ICU-7"))
        EXPECT_EQ(CutFirstUnitsThatDoNotFit(link), std::vector<std::string>{});
}

// Every text protocol of the registry: its whole unit of the damaged-unit
// table and the other forms of its lines, each first after an open where
// the line had been quiet since the open for 20 s (a slow device whose
// silence closed the port between its lines), without the line end before
// it that a line feed heads the line with. On a local serial port no open
// cut it: it is recorded at once, with no line after it. Over a network the
// quiet after a connect is the link's: the line is judged by its form, and
// kept all the same, at once or, alone, by the close.
TEST(LegalUnits, FirstUnitAfterAQuietOpenIsRecordedAtOnce)
{
    for (const auto& [what, port] : {std::pair<std::string, std::string>{"a local port", "/dev/ttyS0"},
                                     {"a pseudo-terminal", "/dev/pts/7"},
                                     {"TCP, the device connecting", "127.0.0.1:4001"},
                                     {"TCP, the device listening", "4001"},
                                     {"the wireless bridge", "ICU-7"}}) {
        const bool local = ClassifyPort(port) == PortKind::Com;
        for (const auto& [typeRow, forms] : TextProtocols()) {
            const DeviceType& type = *typeRow;
            for (const auto& form : forms) {
                SCOPED_TRACE(type.Label() + " over " + what + ": " + form.before + form.unit);
                DeviceBed bed;
                DEVICE* d = bed.Create(type.Label());
                ASSERT_NE(d, nullptr);
                d->port = port;
                FramedFeed::Receive(*d, form.before, -1);
                const DamagedValues held = AllNumbers(bed);
                const bool startFirst = uint8_t(form.unit[0]) == uint8_t(type.startByte);
                const std::string unit = StartEndsTheLineBefore(type) && startFirst ? form.unit.substr(1) : form.unit;
                FramedFeed::Start(*d);
                FramedFeed::Receive(*d, unit, 20);
                if (local)
                    EXPECT_EQ(Added(held, AllNumbers(bed)), form.values) << "at once";
                FramedFeed::Close(*d);
                EXPECT_EQ(Added(held, AllNumbers(bed)), form.values);
            }
        }
    }
}

// A Masimo line whose first word has a key that ends another ("PVI" of
// "RPVI"), first after an open where the line had been quiet for 20 s. On
// a local port no open cut it: every value is recorded at once. Over a
// network the word may be the tail of "RPVI=14": it waits for the next
// line, and is recorded when that line has the same keys, never when it
// begins with "RPVI" nor when no line follows; the rest of its line is
// whole words, recorded at once.
TEST(LegalUnits, AMasimoWordFirstAfterAnOpenThatMayBeATailWaitsForItsLine)
{
    // Its words came; its line end comes with the next line.
    const std::string first = "PVI=14 SPO2=97 ";
    struct Next {
        const char* what;
        std::string line;
        DamagedValues local;    // what the bed holds after it on a local port
        DamagedValues network;  // and over a network
    };
    const std::vector<Next> nexts = {
        {"a line of the same keys",
         "PVI=15 SPO2=98\r\n",
         {{"PVI", {14, 15}}, {"SPO2", {97, 98}}},
         {{"PVI", {14, 15}}, {"SPO2", {97, 98}}}},
        {"a line that begins with the longer key",
         "RPVI=15 SPO2=98\r\n",
         {{"PVI", {14}}, {"RPVI", {15}}, {"SPO2", {97, 98}}},
         {{"RPVI", {15}}, {"SPO2", {97, 98}}}},
        {"no line", "", {{"PVI", {14}}, {"SPO2", {97}}}, {{"SPO2", {97}}}},
    };
    for (const char* type : {"Masimo : Root", "Masimo : Radical7"})
        for (const auto& [what, port] : {std::pair<std::string, std::string>{"a local port", "/dev/ttyS0"},
                                         {"a pseudo-terminal", "/dev/pts/7"},
                                         {"TCP, the device connecting", "127.0.0.1:4001"},
                                         {"TCP, the device listening", "4001"},
                                         {"the wireless bridge", "ICU-7"}})
            for (const Next& next : nexts) {
                SCOPED_TRACE(std::string(type) + " over " + what + ", then " + next.what);
                const bool local = ClassifyPort(port) == PortKind::Com;
                LogCapture log;
                DeviceBed bed;
                DEVICE* d = bed.Create(type);
                ASSERT_NE(d, nullptr);
                d->port = port;
                FramedFeed::Start(*d);
                FramedFeed::Receive(*d, first, 20);
                const DamagedValues whole = {{"PVI", {14}}, {"SPO2", {97}}};
                const DamagedValues waiting = {{"SPO2", {97}}};
                EXPECT_EQ(AllNumbers(bed), local ? whole : waiting) << "at once";
                FramedFeed::Receive(*d, "\r\n" + next.line, -1);
                FramedFeed::Close(*d);
                EXPECT_EQ(AllNumbers(bed), local ? next.local : next.network);
                if (!local) {
                    d->DropLogs().Flush();
                    EXPECT_EQ(log.Contains("frames begun before the port opened") ||
                                  log.Contains("first lines after an open that no line followed"),
                              next.network.count("PVI") == 0);
                }
            }
}

namespace {

// Slow devices whose lines each came to a port opened anew: a SenTec
// without a header and one after a header, an ANI with its time in field 0
// and one with it in field 1.
struct SlowLineRow {
    const char* type;
    std::string first;           // sent once before the lines (a header), or nothing
    std::string (*line)(int i);  // the i-th line
    DamagedValues values;        // what each line records
};

std::vector<SlowLineRow> SlowLineRows()
{
    const DamagedValues named = {{"SpO2", {96}}, {"PR", {71}}, {"PCO2", {39.5f}}, {"PO2", {81}}, {"PI", {2.5f}}};
    return {
        {"Sentec : SDM",
         "",
         [](int i) { return "12:00:0" + std::to_string(i) + "\t97\t38.5\t72\t1\t1\t5\r\n"; },
         {{"SpO2", {97}}, {"PCO2", {38.5f}}, {"PR", {72}}}},
        {"Sentec : SDM", "D\tTime\tSpO2[%]\tPR[bpm]\tPCO2[mmHg]\tPO2[mmHg]\tPI\r\n",
         [](int i) { return "15.12.26\t12:00:0" + std::to_string(i) + "\t96\t71\t39.5\t81\t2.5\r\n"; }, named},
        {"MDMS : ANIMonitor",
         "",
         [](int i) { return "13:00:0" + std::to_string(i) + "|A|0.52|32|49|0.300|77\r\n"; },
         {{"SQI", {0.52f}}, {"ANI_I", {32}}, {"ANI_M", {49}}, {"SIG_ENERGY", {0.3f}}}},
        {"MDMS : ANIMonitor2",
         "",
         [](int i) { return "01|12:00:0" + std::to_string(i) + "|0.8|49|70|1.2|7\r\n"; },
         {{"SQI", {0.8f}}, {"ANI_I", {49}}, {"ANI_M", {70}}, {"SIG_ENERGY", {1.2f}}}},
        {"Masimo : Root",
         "",
         [](int i) { return "03/15/24 12:00:0" + std::to_string(i) + " SPO2=97 BPM=72 RPVI=12 PVI=14\r\n"; },
         {{"SPO2", {97}}, {"BPM", {72}}, {"RPVI", {12}}, {"PVI", {14}}}},
        {"Masimo : Radical7",
         "",
         [](int) { return std::string("RPVI=12 SPO2=97 BPM=72\r\n"); },
         {{"RPVI", {12}}, {"SPO2", {97}}, {"BPM", {72}}}},
    };
}

}  // namespace

namespace {

// A line every 20, 45 and 90 s, each to the port the bed's watchdog opened
// again after the no-data time-out closed it (the clock moved by the test):
// every line is recorded, at the time it came, whether the reader saw the
// line quiet before it (read at once) or not, or the link's quiet tells
// nothing (read alone at the close, or at once where it has the form of the
// line before). Over a pseudo-terminal, or over TCP to a serial server that
// takes each connection the device makes.
void SlowLinesAfterTheNoDataTimeOut(PeerMode mode)
{
    const double gaps[] = {20, 45, 90};
    for (const SlowLineRow& row : SlowLineRows()) {
        SCOPED_TRACE(row.type + (" " + row.line(0)));
        FakeClock clock(1765800000.0);
        PeerScript script;
        for (int i = 0; i < int(std::size(gaps)); ++i) {
            if (i > 0 && mode == PeerMode::TcpServer)
                script.WaitLine("next " + std::to_string(i)).Hangup();
            script.WaitLine("go " + std::to_string(i))
                .Send((i == 0 ? row.first : "") + row.line(i))
                .Mark("sent " + std::to_string(i));
        }
        DevicePeer peer(mode, script);
        DeviceBed bed;
        DEVICE* d = bed.Create(row.type);
        ASSERT_NE(d, nullptr);
        d->port = mode == PeerMode::TcpServer ? "127.0.0.1:" + peer.Endpoint() : peer.Endpoint();
        std::vector<double> came;
        for (int i = 0; i < int(std::size(gaps)); ++i) {
            if (i > 0 && mode == PeerMode::TcpServer)
                peer.SendLine("next " + std::to_string(i));
            ASSERT_TRUE(bed.Connect(d));
            came.push_back(ClockNow());
            peer.SendLine("go " + std::to_string(i));
            ASSERT_TRUE(peer.WaitFor("MARK sent " + std::to_string(i)));
            ASSERT_TRUE(DeviceBed::WaitUntil([&] { return d->GetLastRecvTime() == came.back(); }));
            bed.WatchdogAfterSilence(
                d, [&](double s) { clock.Advance(s); }, gaps[i]);
            EXPECT_EQ(d->GetState(), DEVICE::STATE_CLOSED) << "the no-data time-out closed the port";
        }
        EXPECT_EQ(AllNumbers(bed), Times(row.values, came.size()));
        for (const auto& [track, values] : row.values) {
            std::vector<double> times;
            for (const NumValue& n : bed.Numbers(track))
                times.push_back(n.time);
            EXPECT_EQ(times, came) << track;
        }
        peer.Finish();
    }
}

}  // namespace

TEST(LegalUnits, SlowLinesAfterTheNoDataTimeOutOverAPseudoTerminal)
{
    SlowLinesAfterTheNoDataTimeOut(PeerMode::Pty);
}

TEST(LegalUnits, SlowLinesAfterTheNoDataTimeOutOverTcp)
{
    SlowLinesAfterTheNoDataTimeOut(PeerMode::TcpServer);
}

// The same lines over TCP, one a connection: a device connects, sends a
// line and hangs up, and the bed's watchdog listens again at once. Every
// line is recorded.
TEST(LegalUnits, SlowLinesOneAConnectionOverTcp)
{
    constexpr int kLines = 4;
    for (const SlowLineRow& row : SlowLineRows()) {
        SCOPED_TRACE(row.type + (" " + row.line(0)));
        const uint16_t port = FreeTcpPort();
        DeviceBed bed;
        DEVICE* d = bed.Create(row.type);
        ASSERT_NE(d, nullptr);
        d->port = std::to_string(port);
        bed.RunWatchdog(20);
        for (int i = 0; i < kLines; ++i) {
            DevicePeer peer(PeerMode::TcpClient, PeerScript().Send((i == 0 ? row.first : "") + row.line(i)), port);
            EXPECT_TRUE(peer.WaitFor("DONE"));
            peer.Finish();  // the connection ends with the peer
            EXPECT_TRUE(DeviceBed::WaitUntil([&] { return AllNumbers(bed) == Times(row.values, i + 1); })) << i;
        }
    }
}

namespace {

// The units first after an open that a review found recorded in other
// places: the tail of a unit the device was sending as the port opened,
// then a whole one, and what the whole one records.
struct FirstTailRow {
    const char* type;
    std::string tail, whole;
    DamagedValues values;
};

std::vector<FirstTailRow> FirstTailRows()
{
    return {
        // The tail of "!TV1 20261210 130000 A00 000005 20  0100...": no '!'.
        {"BlinkDC : TwitchView",
         "00005 20  01000100010001001000#\r\n",
         "!TV1 20261210 130001 A00 003077 33  05000600070008002000#\r\n",
         {{"TOF_CNT", {3}},
          {"TOF_RATIO", {77}},
          {"STIM_CURRENT", {33}},
          {"T0_AUC", {2000}},
          {"T1_AUC", {500}},
          {"T2_AUC", {600}},
          {"T3_AUC", {700}},
          {"T4_AUC", {800}},
          {"T1_RATIO", {25}},
          {"T2_RATIO", {30}},
          {"T3_RATIO", {35}},
          {"T4_RATIO", {40}}}},
        // The tail of "12:00:01\t97\t38.5\t72\t1\t1\t5": its time lost.
        {"Sentec : SDM",
         "97\t38.5\t72\t1\t1\t5\r\n",
         "12:00:05\t95\t41.5\t66\t1\t1\t5\r\n",
         {{"SpO2", {95}}, {"PCO2", {41.5f}}, {"PR", {66}}}},
        {"MDMS : ANIMonitor",
         "A|0.52|32|49|0.300|77\r\n",
         "13:00:03|A|0.61|55|57|1.100|77\r\n",
         {{"SQI", {0.61f}}, {"ANI_I", {55}}, {"ANI_M", {57}}, {"SIG_ENERGY", {1.1f}}}},
        // The tail of a line's last word "RPVI=12": a key of its own.
        {"Masimo : Root", "PVI=12\r\n", "SPO2=96 BPM=71 RPVI=13\r\n", {{"SPO2", {96}}, {"BPM", {71}}, {"RPVI", {13}}}},
        {"Masimo : Radical7", "PVI=12 SPO2=97\r\n", "RPVI=13 SPO2=96\r\n", {{"SPO2", {97, 96}}, {"RPVI", {13}}}},
        // The tail of a post-tetanic count: its kind cut to "TC".
        {"IDMed : TOFScan",
         "TC|0004|20261215T130004|OK^3|END\r",
         "TOF|0005|20261215T130005|OK^4^88^0^44^43^42^41|END\r",
         {{"TOF_CNT", {4}},
          {"TOF_RATIO", {88}},
          {"T1_RATIO", {44}},
          {"T2_RATIO", {43}},
          {"T3_RATIO", {42}},
          {"T4_RATIO", {41}}}},
    };
}

}  // namespace

// The units first after an open that a review found recorded in other
// places, through each driver opened twice (before any line, and after
// one), its bytes coming at once after the open: the tail of a unit the
// device was sending as the port opened, then a whole one. Only the whole
// units are recorded, and the tails are counted as begun before the port
// opened.
TEST(LegalUnits, TailsFirstAfterAnOpenWhileBytesFlow)
{
    for (const auto& row : FirstTailRows()) {
        SCOPED_TRACE(row.type);
        LogCapture log;
        DeviceBed bed;
        DEVICE* d = bed.Create(row.type);
        ASSERT_NE(d, nullptr);
        for (const char* go : {"first", "again"}) {
            FramedFeed::Start(*d);
            FramedFeed::Receive(*d, row.tail + row.whole, 0);
            FramedFeed::Close(*d);
            const DamagedValues want = Times(row.values, std::string(go) == "first" ? 1 : 2);
            EXPECT_EQ(AllNumbers(bed), want) << go;
        }
        d->DropLogs().Flush();
        EXPECT_EQ(log.Count("1 frames begun before the port opened dropped"), 2u);
        EXPECT_FALSE(log.Contains("cut short"));
    }
}

namespace {

// Whether every track of `want` holds at least as many values in `got`.
bool HoldsAtLeast(const DamagedValues& got, const DamagedValues& want)
{
    return std::all_of(want.begin(), want.end(), [&](const auto& track) {
        const auto held = got.find(track.first);
        return held != got.end() && held->second.size() >= track.second.size();
    });
}

// How a device is reached over a network.
enum class NetLink { Connecting, Listening, Bridge };

// The tail of a unit a connect cut, then a whole one, each of the delays
// after the connect (after the line settings, over the bridge), one
// connection each, through the driver reached over a loopback link: the
// reader's waits run out before the late ones, and their quiet is no
// line's. Only the whole units are recorded.
void TailsFirstAfterAConnect(NetLink link)
{
    const double delays[] = {0, 0.002, 0.016, 0.08, 0.1, 0.2, 0.4};
    for (const FirstTailRow& row : FirstTailRows()) {
        SCOPED_TRACE(row.type);
        DeviceBed bed;
        DEVICE* d = bed.Create(row.type);
        ASSERT_NE(d, nullptr);
        const auto& serial = dynamic_cast<const Serial&>(*d);
        // The peer ends each connection itself once its lines are in, and
        // takes (or makes) the next.
        PeerScript script;
        for (size_t i = 0; i < std::size(delays); ++i) {
            if (link == NetLink::Bridge)
                script.Expect(BridgeSettingsLine(serial.baudRate, serial.dataBits, serial.parity, serial.stopBits));
            script.Sleep(delays[i]).Send(row.tail + row.whole).Mark("sent " + std::to_string(i));
            if (i + 1 < std::size(delays))
                script.WaitLine("next " + std::to_string(i)).Hangup();
        }
        const uint16_t listen = link == NetLink::Listening ? FreeTcpPort() : 0;
        DevicePeer peer(link == NetLink::Listening ? PeerMode::TcpClient : PeerMode::TcpServer, script, listen);
        if (link == NetLink::Bridge) {
            SetBridgeTcpPortForTests(uint16_t(std::stoi(peer.Endpoint())));
            SetBridgeLookup([](const std::string& name) { return name == "ICU-7" ? "127.0.0.1" : ""; });
            d->port = "ICU-7";
        } else {
            d->port = link == NetLink::Connecting ? "127.0.0.1:" + peer.Endpoint() : std::to_string(listen);
        }
        for (size_t i = 0; i < std::size(delays); ++i) {
            SCOPED_TRACE(std::to_string(int(delays[i] * 1000)) + " ms after the connect");
            ASSERT_TRUE(bed.Connect(d));
            ASSERT_TRUE(peer.WaitFor("MARK sent " + std::to_string(i)));
            const DamagedValues want = Times(row.values, i + 1);
            EXPECT_TRUE(DeviceBed::WaitUntil([&] { return HoldsAtLeast(AllNumbers(bed), want); }));
            peer.SendLine("next " + std::to_string(i));
            bed.Disconnect(d);
            EXPECT_EQ(AllNumbers(bed), want);
        }
        peer.Finish();
        if (link == NetLink::Bridge) {
            SetBridgeLookup(nullptr);
            SetBridgeTcpPortForTests(0);
        }
    }
}

}  // namespace

TEST(LegalUnits, TailsFirstAfterAConnectOverTcpTheDeviceConnecting)
{
    TailsFirstAfterAConnect(NetLink::Connecting);
}

TEST(LegalUnits, TailsFirstAfterAConnectOverTcpTheDeviceListening)
{
    TailsFirstAfterAConnect(NetLink::Listening);
}

TEST(LegalUnits, TailsFirstAfterAConnectOverTheBridge)
{
    TailsFirstAfterAConnect(NetLink::Bridge);
}

namespace {

// A SenTec line at the i-th second after noon: its time, then the values.
std::string SentecTimeOf(int i)
{
    const auto two = [](int v) { return std::string(v < 10 ? "0" : "") + std::to_string(v); };
    return "12:" + two(i / 60 % 60) + ":" + two(i % 60);
}

// The header the monitor sent on its first connection, and its lines.
const std::string kSentecHeader = "D\tTime\tSpO2[%]\tPR[bpm]\tPCO2[mmHg]\tPO2[mmHg]\tPI\r\n";
std::string SentecNamed(int i)
{
    return SentecTimeOf(i) + "\t1\t96\t" + std::to_string(40 + i % 150) + "\t39.5\t81\t2.5\r\n";
}
// Lines of the default columns (SpO2, PCO2, PR), of a monitor without a header.
std::string SentecDefault(int i)
{
    return SentecTimeOf(i) + "\t97\t38.5\t" + std::to_string(40 + i % 150) + "\t1\t1\r\n";
}
// Lines in the columns of a header changed since: PI's column named "Temp".
std::string SentecTemp(int i)
{
    return SentecTimeOf(i) + "\t1\t96\t" + std::to_string(40 + i % 150) + "\t39.5\t81\t36.6\r\n";
}
// In the columns of "D Time PR SpO2 PO2 PCO2 x".
std::string SentecReordered(int i)
{
    return SentecTimeOf(i) + "\t1\t" + std::to_string(40 + i % 150) + "\t96\t81\t39.5\t7\r\n";
}

// What a reconnect starts with, the data lines after it (no header, or
// one after the third), and the tracks each line records in the end.
struct SentecReconnectRow {
    const char* what;
    std::string first;  // the first connection's bytes before its line 0 (a header, a status line)
    std::string (*line0)(int);
    std::string piece;  // the second connection's first line
    std::string (*line)(int);
    std::string headerAfterThird;
    std::vector<std::string> recorded;
    bool changed;  // the piece shows a changed header (no such piece on a pseudo-terminal)
};

std::vector<SentecReconnectRow> SentecReconnectRows()
{
    const std::vector<std::string> all = {"SpO2", "PR", "PCO2", "PO2", "PI"};
    return {
        {"a status line", kSentecHeader, SentecNamed, "*** Sensor off ***", SentecNamed, "", all, false},
        {"a line of no number", kSentecHeader, SentecNamed, "Calibration", SentecNamed, "", all, false},
        {"a data line cut inside N/A", kSentecHeader, SentecNamed, "A\t61\t39.5\t81\t2.5", SentecNamed, "", all, false},
        {"a data line cut after N/A", kSentecHeader, SentecNamed, "\t61\t39.5\t81\t2.5", SentecNamed, "", all, false},
        {"an unchanged header split", kSentecHeader, SentecNamed, "CO2[mmHg]\tPO2[mmHg]\tPI", SentecNamed, "", all,
         false},
        {"a changed header split, never whole",
         kSentecHeader,
         SentecNamed,
         "\tPO2[mmHg]\tTemp",
         SentecTemp,
         "",
         {"PO2"},
         true},
        {"a changed header split, whole after three lines",
         kSentecHeader,
         SentecNamed,
         "PCO2\tx",
         SentecReordered,
         "D\tTime\tPR\tSpO2\tPO2\tPCO2\tx\r\n",
         {"SpO2", "PR", "PCO2", "PO2"},
         true},
        {"no header ever, a status line first",
         "*** Sensor off ***\r\n",
         SentecDefault,
         "*** Sensor off ***",
         SentecDefault,
         "",
         {"SpO2", "PR", "PCO2"},
         false},
    };
}

// What line i of a row records of the tracks named.
void AddSentecValues(DamagedValues& out, const std::vector<std::string>& tracks, bool byDefault, int i)
{
    for (const std::string& track : tracks) {
        if (track == "PR")
            out[track].push_back(float(40 + i % 150));
        else if (byDefault)
            out[track].push_back(track == "SpO2" ? 97.0f : 38.5f);
        else
            out[track].push_back(
                std::map<std::string, float>{{"SpO2", 96}, {"PCO2", 39.5f}, {"PO2", 81}, {"PI", 2.5f}}.at(track));
    }
}

// A SenTec that sent a header (or a status line, and never a header) on
// its first connection, and after a reconnect a piece first, then five
// minutes of data lines (150, one each 2 s, sent as fast as the link takes
// them): over TCP with the device connecting or listening, the wireless
// bridge and a pseudo-terminal. Every line is recorded in every column
// unless the piece shows a changed header; then the lines are read with
// the header when it comes whole, and in the columns the piece showed
// unchanged when it does not. No value from another column.
void SentecPiecesAfterAReconnect(PeerMode mode, bool bridge)
{
    constexpr int kLines = 150;
    for (const SentecReconnectRow& row : SentecReconnectRows()) {
        // On a local port the line is quiet before the first byte after
        // the open: a line begins there, no piece.
        if (mode == PeerMode::Pty && row.changed)
            continue;
        SCOPED_TRACE(row.what);
        DeviceBed bed;
        DEVICE* d = bed.Create("Sentec : SDM");
        ASSERT_NE(d, nullptr);
        const auto& serial = dynamic_cast<const Serial&>(*d);
        std::string later = row.piece + "\r\n";
        for (int i = 1; i <= kLines; ++i)
            later += (i == 4 ? row.headerAfterThird : "") + row.line(i);
        PeerScript script;
        for (int c = 0; c < 2; ++c) {
            if (bridge)
                script.Expect(BridgeSettingsLine(serial.baudRate, serial.dataBits, serial.parity, serial.stopBits));
            if (mode == PeerMode::Pty)
                script.WaitLine("go " + std::to_string(c));
            script.Send(c == 0 ? row.first + row.line0(0) : later).Mark("sent " + std::to_string(c));
            if (c == 0 && mode != PeerMode::Pty)
                script.WaitLine("next").Hangup();
        }
        const uint16_t listen = mode == PeerMode::TcpClient ? FreeTcpPort() : 0;
        DevicePeer peer(mode, script, listen);
        if (bridge) {
            SetBridgeTcpPortForTests(uint16_t(std::stoi(peer.Endpoint())));
            SetBridgeLookup([](const std::string& name) { return name == "ICU-7" ? "127.0.0.1" : ""; });
            d->port = "ICU-7";
        } else {
            d->port = mode == PeerMode::TcpServer   ? "127.0.0.1:" + peer.Endpoint()
                      : mode == PeerMode::TcpClient ? std::to_string(listen)
                                                    : peer.Endpoint();
        }
        const bool byDefault = row.line0 == SentecDefault;
        DamagedValues want;
        AddSentecValues(want,
                        byDefault ? std::vector<std::string>{"SpO2", "PR", "PCO2"}
                                  : std::vector<std::string>{"SpO2", "PR", "PCO2", "PO2", "PI"},
                        byDefault, 0);
        for (int c = 0; c < 2; ++c) {
            ASSERT_TRUE(bed.Connect(d));
            if (mode == PeerMode::Pty)
                peer.SendLine("go " + std::to_string(c));
            ASSERT_TRUE(peer.WaitFor("MARK sent " + std::to_string(c)));
            if (c == 1)
                for (int i = 1; i <= kLines; ++i)
                    AddSentecValues(want, row.recorded, byDefault, i);
            EXPECT_TRUE(DeviceBed::WaitUntil([&] { return AllNumbers(bed) == want; })) << c;
            if (c == 0 && mode != PeerMode::Pty)
                peer.SendLine("next");
            bed.Disconnect(d);
            EXPECT_EQ(AllNumbers(bed), want) << c;
        }
        peer.Finish();
        if (bridge) {
            SetBridgeLookup(nullptr);
            SetBridgeTcpPortForTests(0);
        }
    }
}

}  // namespace

TEST(LegalUnits, SentecPiecesAfterAReconnectOverTcpTheDeviceConnecting)
{
    SentecPiecesAfterAReconnect(PeerMode::TcpServer, false);
}

TEST(LegalUnits, SentecPiecesAfterAReconnectOverTcpTheDeviceListening)
{
    SentecPiecesAfterAReconnect(PeerMode::TcpClient, false);
}

TEST(LegalUnits, SentecPiecesAfterAReconnectOverTheBridge)
{
    SentecPiecesAfterAReconnect(PeerMode::TcpServer, true);
}

TEST(LegalUnits, SentecPiecesAfterAReopenOverAPseudoTerminal)
{
    SentecPiecesAfterAReconnect(PeerMode::Pty, false);
}

// The same on a pseudo-terminal, the tail 0 to 80 ms after the open: the
// reader saw no wait run out before it, and the line is judged by its form.
// A case the computer held up past the reader's first wait (the reader saw
// the line quiet, which on a local port shows a line begins) is played
// again.
TEST(LegalUnits, TailsFirstAfterAnOpenOverAPseudoTerminal)
{
    constexpr int kTries = 4;
    const double delays[] = {0, 0.002, 0.016, 0.08};
    for (const FirstTailRow& row : FirstTailRows())
        for (const double delay : delays) {
            SCOPED_TRACE(row.type + (", " + std::to_string(int(delay * 1000)) + " ms after the open"));
            bool flowing = false;
            for (int t = 0; t < kTries && !flowing; ++t) {
                DevicePeer peer(PeerMode::Pty, PeerScript().WaitLine("go").Sleep(delay).Send(row.tail + row.whole));
                DeviceBed bed;
                DEVICE* d = bed.Create(row.type);
                ASSERT_NE(d, nullptr);
                d->port = peer.Endpoint();
                ASSERT_TRUE(bed.Connect(d));
                peer.SendLine("go");
                ASSERT_TRUE(peer.WaitFor("DONE"));
                EXPECT_TRUE(DeviceBed::WaitUntil([&] { return HoldsAtLeast(AllNumbers(bed), row.values); }));
                bed.Disconnect(d);
                const auto& serial = dynamic_cast<const Serial&>(*d);
                flowing = !(serial.QuietBeforeFirstBytes() > serial.ByteSec());
                if (flowing)
                    EXPECT_EQ(AllNumbers(bed), row.values);
                peer.Finish();
            }
            EXPECT_TRUE(flowing) << "the reader saw the line quiet before the tail at every try";
        }
}
