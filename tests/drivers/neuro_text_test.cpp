// The text-line brain and neuromuscular monitors (ANI, INVOS, TOF-Scan,
// TwitchView): their messages decoded in a bed, then each driver against a
// pseudo-terminal playing the monitor at its line speed.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "devices/SerialFramed.h"
#include "drivers/special/ANIMonitor.h"
#include "drivers/special/Invos.h"
#include "drivers/special/TOFScan.h"
#include "support/DeviceBed.h"
#include "support/DevicePeer.h"
#include "support/DriverChecks.h"
#include "support/LegalLines.h"
#include "support/PlayedDevice.h"

using namespace medra::test;

namespace {

using Expected = std::map<std::string, std::vector<float>>;

// Everything numeric the bed received, by track.
Expected NumbersOf(const DeviceBed& bed)
{
    Expected got;
    for (const auto& name : bed.TrackNames()) {
        auto values = bed.Numbers(name);
        for (const auto& v : values)
            got[name].push_back(v.value);
    }
    return got;
}

// Feeds one message with its framing bytes to a fresh driver in a bed.
template <class Driver>
Expected Decode(const std::string& bytes)
{
    DeviceBed bed;
    auto* d = static_cast<SerialFramed*>(bed.Add(new Driver));
    d->CutFrames(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    return NumbersOf(bed);
}

struct TextCase {
    const char* what;
    std::string bytes;
    Expected expected;
};

}  // namespace

TEST(NeuroTextDrivers, AniLines)
{
    const TextCase cases[] = {
        {"six fields",
         "01|12:00:00| 0.8 |65|70|1.2\r\n",
         {{"SQI", {0.8f}}, {"ANI_I", {65}}, {"ANI_M", {70}}, {"SIG_ENERGY", {1.2f}}}},
        {"line feed inside the stream",
         "\n01|x|0.5|4\n0|50|2\r",
         {{"SQI", {0.5f}}, {"ANI_I", {40}}, {"ANI_M", {50}}, {"SIG_ENERGY", {2}}}},
        {"five fields", "01|x|0.8|65|70\r", {}},
        {"fields without numbers", "01|x|---| |70|\t\r", {{"ANI_M", {70}}}},
        // Fields after the sixth are not used; one in the form of the
        // line's time is the next line's head, run into this one.
        {"seven fields", "a|b|1|2|3|0.5|99\r", {{"SQI", {1}}, {"ANI_I", {2}}, {"ANI_M", {3}}, {"SIG_ENERGY", {0.5f}}}},
        {"the next line run in after a separator", "01|12:00:00|0.8|49|70|01|12:00:01|0.8|49|70|1.2\r", {}},
        {"inf and nan are no numbers: the line is damaged", "a|b|inf|nan|1e999|7\r", {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Decode<ANIMonitor>(c.bytes), c.expected) << c.what;
}

TEST(NeuroTextDrivers, InvosLayouts)
{
    const TextCase cases[] = {
        {"labelled", "LEFT 65 RIGHT 70\r", {{"SCO2_L", {65}}, {"SCO2_R", {70}}}},
        {"short, out of range", "L 0 R 101\r", {}},
        {"short with a somatic sensor", "L 55 R 60 S1 = 70\r", {{"SCO2_L", {55}}, {"SCO2_R", {60}}, {"SCO2_S1", {70}}}},
        // Read four characters on, the value would be cut in two: nothing
        // for the sensor, the line's other values kept.
        {"somatic label without '='", "L 55 R 60 S1 70\r", {{"SCO2_L", {55}}, {"SCO2_R", {60}}}},
        {"first R of the line", "L 55 RATE 3 R 60\r", {{"SCO2_L", {55}}}},
        {"LEFT without RIGHT is short", "\nLEFT 40 R 45\r", {{"SCO2_R", {45}}}},
        {"columns", "12.03.24  10:15:30 58 x x x x x x 61\r", {{"SCO2_L", {58}}, {"SCO2_R", {61}}}},
        {"columns with a dash", "12.03.24 10:15:30 -- a b c d e f 61\r", {{"SCO2_R", {61}}}},
        {"columns with a bad time", "12.03.24 10:15:3x 58 a b c d e f 61\r", {}},
        {"dashes in the labelled layout", "LEFT -- RIGHT ---\r", {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Decode<Invos>(c.bytes), c.expected) << c.what;
}

TEST(NeuroTextDrivers, TofScanMessages)
{
    const TextCase cases[] = {
        {"train of four",
         "TOF|1|2|OK^4^87^x^100^95^90^87\r",
         {{"TOF_CNT", {4}},
          {"TOF_RATIO", {87}},
          {"T1_RATIO", {100}},
          {"T2_RATIO", {95}},
          {"T3_RATIO", {90}},
          {"T4_RATIO", {87}}}},
        {"post-tetanic count", "PTC|1|2|OK^7\r", {{"PTC_CNT", {7}}}},
        {"status not OK", "TOF|1|2|ERR^4^87\r", {}},
        {"OK alone", "TOF|1|2|OK\r", {}},
        {"three fields", "TOF|1|2\r", {}},
        {"a dash ratio posts nothing", "TOF|1|2|OK^2^-\r", {{"TOF_CNT", {2}}}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Decode<TOFScan>(c.bytes), c.expected) << c.what;
}

namespace {

// A TwitchView message of the given kind and columns, framed by '!' and '#'.
std::string Twitch(char kind, const std::string& first2, const std::string& second3, const std::string& current2 = "",
                   const std::string& areas = "")
{
    std::string m(24, 'x');
    m += kind;
    m += first2 + second3 + " ";
    if (!current2.empty())
        m += current2 + "  " + areas;
    return "!" + m + "#";
}

}  // namespace

TEST(NeuroTextDrivers, TwitchViewMessages)
{
    const TextCase cases[] = {
        {"29 characters", "!" + std::string(24, 'x') + "0" + "0455#", {}},
        {"train of four, 32 characters",
         Twitch('0', "04", "087") + "xx#",  // 30 + 2
         {{"TOF_CNT", {4}}, {"TOF_RATIO", {87}}}},
        {"current but no areas",
         Twitch('0', "03", "050", "40", std::string(19, '0')),
         {{"TOF_CNT", {3}}, {"TOF_RATIO", {50}}, {"STIM_CURRENT", {40}}}},
        {"areas and ratios", Twitch('0', "04", "080", "50", kTwitchViewAreas),
         WithTwitchViewAreas({{"TOF_CNT", {4}}, {"TOF_RATIO", {80}}, {"STIM_CURRENT", {50}}})},
        {"no reference area: no ratios",
         Twitch('1', "09", "000", "00",
                "0100000000000000"
                "0000"),
         {{"PTC_CNT", {9}}, {"T1_AUC", {100}}}},
        {"tetanus", Twitch('3', "  ", "   "), {{"TETANUS", {1}}}},
        {"event mark", Twitch('4', "  ", "   "), {{"EVENT_MARKER", {1}}}},
        {"single twitch", Twitch('2', "01", "   "), {{"SINGLE_TWITCH", {1}}}},
        {"unknown kind", Twitch('7', "01", "001"), {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Decode<TwitchView>(c.bytes), c.expected) << c.what;
}

TEST(NeuroTextDrivers, AniOverAPseudoTerminal)
{
    // The monitor's lines at 9600 baud, one cut across reads, garbage before
    // them (a line of bytes that are no text, dropped).
    PlayedDevice played("MDMS : ANIMonitor", PeerScript()
                                                 .SendAtBaud("\n\x01\x7f\xff\r\n", 9600)
                                                 .SendAtBaud("01|12:00:00|0.8|65|70|1.2\r\n", 9600)
                                                 .SendChunked("01|12:00:01|0.9|66|71|1.3\r\n", 5, 0.05)
                                                 .SendAtBaud("01|12:00:02|0.9|67\r\n", 9600)
                                                 .SendAtBaud("01|12:00:03|---|68|72|1.4\r\n", 9600)
                                                 .Mark("sent"));
    ASSERT_TRUE(played.Start());
    DeviceBed& bed = played.bed;
    DevicePeer& peer = played.peer;
    DEVICE* d = played.device;
    // The last line's last field: every value of the line is in by then.
    ASSERT_TRUE(DeviceBed::WaitUntil([&] { return bed.Numbers("SIG_ENERGY").size() >= 3; }));
    Expected expected{
        {"SQI", {0.8f, 0.9f}}, {"ANI_I", {65, 66, 68}}, {"ANI_M", {70, 71, 72}}, {"SIG_ENERGY", {1.2f, 1.3f, 1.4f}}};
    EXPECT_EQ(NumbersOf(bed), expected);
    bed.Disconnect(d);
    EXPECT_TRUE(peer.Finish().received.empty());  // the monitor is only listened to
}

TEST(NeuroTextDrivers, InvosOverAPseudoTerminal)
{
    PlayedDevice played("Covidien : Invos", PeerScript()
                                                .SendAtBaud("LEFT 65 RIGHT 70\r\n", 9600)
                                                .SendAtBaud("L 55 R 60 S1 = 70 S2 = 71\r\n", 9600)
                                                .Mark("sent"));
    ASSERT_TRUE(played.Start());
    DeviceBed& bed = played.bed;
    ASSERT_TRUE(DeviceBed::WaitUntil([&] { return bed.Numbers("SCO2_S2").size() >= 1; }));
    Expected expected{{"SCO2_L", {65, 55}}, {"SCO2_R", {70, 60}}, {"SCO2_S1", {70}}, {"SCO2_S2", {71}}};
    EXPECT_EQ(NumbersOf(bed), expected);
}

namespace {

// Opens a keep-alive monitor on a pseudo-terminal that sends its messages,
// then waits for two zero bytes; returns how long after the open they came.
double RunKeepAliveMonitor(const std::string& label, const std::string& messages, DeviceBed& bed,
                           const std::string& lastTrack, PeerResult& result)
{
    PeerScript script;
    script.WaitLine("go").SendAtBaud(messages, 19200).Expect(std::string(2, '\0'), 20).Mark("kept");
    DevicePeer peer(PeerMode::Pty, script);
    DEVICE* d = bed.Create(label);
    EXPECT_NE(d, nullptr);
    if (!d)
        return 0;
    d->port = peer.Endpoint();
    auto opened = std::chrono::steady_clock::now();
    EXPECT_TRUE(bed.Connect(d));
    peer.SendLine("go");
    EXPECT_TRUE(DeviceBed::WaitUntil([&] { return !bed.Numbers(lastTrack).empty(); }));
    EXPECT_TRUE(peer.WaitFor("MARK kept"));
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - opened).count();
    bed.Disconnect(d);
    result = peer.Finish();
    return seconds;
}

}  // namespace

TEST(NeuroTextDrivers, TofScanKeepsTheLineAliveAndRecords)
{
    DeviceBed bed;
    PeerResult r;
    double seconds = RunKeepAliveMonitor("IDMed : TOFScan", "TOF|1|2|OK^4^87^x^100^95^90^87\rgarbage|\rPTC|1|2|OK^7\r",
                                         bed, "PTC_CNT", r);
    // Two zero bytes, one every 2 s from the open: not before about 4 s.
    EXPECT_GE(seconds, 3.8);
    EXPECT_EQ(r.received.substr(0, 2), std::string(2, '\0'));
    EXPECT_EQ(r.received.find_first_not_of('\0'), std::string::npos);
    Expected expected{{"TOF_CNT", {4}},   {"TOF_RATIO", {87}}, {"T1_RATIO", {100}}, {"T2_RATIO", {95}},
                      {"T3_RATIO", {90}}, {"T4_RATIO", {87}},  {"PTC_CNT", {7}}};
    EXPECT_EQ(NumbersOf(bed), expected);
}

TEST(NeuroTextDrivers, TwitchViewKeepsTheLineAliveAndRecords)
{
    DeviceBed bed;
    PeerResult r;
    std::string messages = "noise" +
                           Twitch('0', "04", "080", "50",
                                  "0100005000250000"
                                  "0200") +
                           "!cut" + Twitch('4', "  ", "   ");
    double seconds = RunKeepAliveMonitor("BlinkDC : TwitchView", messages, bed, "EVENT_MARKER", r);
    EXPECT_GE(seconds, 3.8);
    EXPECT_EQ(r.received.substr(0, 2), std::string(2, '\0'));
    auto got = NumbersOf(bed);
    EXPECT_EQ(got["TOF_CNT"], std::vector<float>{4});
    EXPECT_EQ(got["T3_RATIO"], std::vector<float>{12.5f});
    EXPECT_EQ(got["EVENT_MARKER"], std::vector<float>{1});
}
