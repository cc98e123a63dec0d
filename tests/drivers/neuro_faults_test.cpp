// Each brain, neuromuscular and PPG monitor played by the independent
// simulator (tests/peers/neuro_monitor_sim.py) with a fault: corrupted frames
// (bad checksums, broken markers, numbers turned to letters), cut frames and
// garbage floods. Whatever reaches the bed is the monitor's true value; a
// damaged frame gives nothing, never a wrong number.
#include <gtest/gtest.h>

#include <json/json.h>

#include <cmath>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "devices/Device.h"
#include "support/DeviceBed.h"
#include "support/DevicePeer.h"
#include "support/support.h"

using namespace medra::test;

namespace {

// One row of the suite. The protocol and fault go to the simulator as arguments and together name
// the test, so a pair may appear only once. The label picks the driver in the bed.
struct NeuroFaultCase {
    const char* protocol;
    const char* label;
    unsigned baud;
    const char* fault;
    const char* track;
    float value;  // every value or sample of the track (waves may miss samples)
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of the
// struct. Without it a failure would print the raw bytes of the pointers.
void PrintTo(const NeuroFaultCase& c, std::ostream* os)
{
    *os << c.protocol << " " << c.fault;
}

class NeuroMonitorFaults : public testing::TestWithParam<NeuroFaultCase> {};

}  // namespace

TEST_P(NeuroMonitorFaults, DamagedFramesGiveNoValues)
{
    const NeuroFaultCase& c = GetParam();
    // The simulator runs to its end first. Its standard output is the whole damaged stream, which
    // the peer then replays.
    auto sim = RunProcess(
        {MEDRA_PYTHON, std::string(MEDRA_TEST_DIR) + "/peers/neuro_monitor_sim.py", c.protocol, "2", c.fault});
    ASSERT_EQ(sim.exitCode, 0) << sim.err;
    PeerScript script;
    // The peer holds the stream back until "go", sent only once the bed has connected, so the
    // first frames are not played to a port nobody has opened.
    script.WaitLine("go").SendAtBaud(sim.out, c.baud).Mark("sent");
    DevicePeer peer(PeerMode::Pty, script);
    DeviceBed bed;
    DEVICE* d = bed.Create(c.label);
    ASSERT_NE(d, nullptr);
    d->port = peer.Endpoint();  // NirsitON too: a device path selects a serial line
    ASSERT_TRUE(bed.Connect(d));
    peer.SendLine("go");
    // A track holds either numbers (ANI_I) or wave samples (EMG_WAV). Adding both sizes lets one
    // wait serve every row.
    auto count = [&] { return bed.Numbers(c.track).size() + bed.Samples(c.track).size(); };
    // Demanding two values keeps the test from passing on a driver that drops everything, since
    // the loops below accept empty lists.
    ASSERT_TRUE(DeviceBed::WaitUntil([&] { return count() >= 2; })) << c.protocol << " " << c.fault;
    // Two values can be in while damaged frames are still to come, so the peer must finish sending
    // before the values are judged.
    EXPECT_TRUE(peer.WaitFor("MARK sent"));
    for (const auto& v : bed.Numbers(c.track))
        EXPECT_FLOAT_EQ(v.value, c.value);
    // NaN stands for a missed sample and equals nothing, so it is skipped. The first wrong sample
    // ends the test instead of reporting a whole wave.
    for (float s : bed.Samples(c.track))
        if (!std::isnan(s))
            ASSERT_FLOAT_EQ(s, c.value);
}

INSTANTIATE_TEST_SUITE_P(
    Neuro, NeuroMonitorFaults,
    testing::Values(NeuroFaultCase{"ani", "MDMS : ANIMonitor", 9600, "corrupt", "ANI_I", 65},
                    NeuroFaultCase{"invos", "Covidien : Invos", 9600, "corrupt", "SCO2_L", 65},
                    NeuroFaultCase{"tofscan", "IDMed : TOFScan", 19200, "corrupt", "TOF_RATIO", 87},
                    NeuroFaultCase{"twitchview", "BlinkDC : TwitchView", 19200, "corrupt", "T2_RATIO", 25},
                    NeuroFaultCase{"twitchview", "BlinkDC : TwitchView", 19200, "cut", "T2_RATIO", 25},
                    NeuroFaultCase{"inbody", "Inbody : PLEM100", 230400, "corrupt", "EMG", 2.5f},
                    NeuroFaultCase{"inbody", "Inbody : PLEM100", 230400, "cut", "EMG", 2.5f},
                    NeuroFaultCase{"cai", "BrainU : CAI", 19200, "corrupt", "EMG_WAV", 100},
                    NeuroFaultCase{"cai", "BrainU : CAI", 19200, "cut", "EMG_WAV", 100},
                    NeuroFaultCase{"cai", "BrainU : CAI", 19200, "flood", "EMG_WAV", 100},
                    NeuroFaultCase{"laxtha", "Laxtha : LXD", 256000, "corrupt", "PPG_IR_AC", 0.5f},
                    NeuroFaultCase{"laxtha", "Laxtha : LXD", 256000, "cut", "PPG_IR_AC", 0.5f},
                    NeuroFaultCase{"laxtha", "Laxtha : LXD", 256000, "flood", "PPG_IR_AC", 0.5f},
                    NeuroFaultCase{"nirsiton", "OBELAB : NirsitON", 115200, "corrupt", "CH2_RSO2", 71},
                    NeuroFaultCase{"nirsiton", "OBELAB : NirsitON", 115200, "flood", "CH2_RSO2", 71},
                    NeuroFaultCase{"bis", "Covidien : BIS", 57600, "corrupt", "EEG1_WAV", 5.0f},
                    NeuroFaultCase{"bis", "Covidien : BIS", 57600, "cut", "EEG1_WAV", 5.0f},
                    NeuroFaultCase{"bis", "Covidien : BIS", 57600, "flood", "EEG1_WAV", 5.0f}),
    [](const testing::TestParamInfo<NeuroFaultCase>& i) {
        // Gives names such as ani_corrupt. The protocol alone would repeat, and GoogleTest takes
        // only letters, digits and underscores here.
        return std::string(i.param.protocol) + "_" + i.param.fault;
    });

namespace {

// Holds no track or value, because the simulator itself supplies the expected ones.
struct NeuroCleanCase {
    const char* protocol;
    const char* label;
    unsigned baud;
};

void PrintTo(const NeuroCleanCase& c, std::ostream* os)
{
    *os << c.protocol;
}

class NeuroMonitorCleanRun : public testing::TestWithParam<NeuroCleanCase> {};

}  // namespace

// The text monitors' clean output, every form they send in turn (extra
// fields, no-reading markers, optional sensors): every value the lines
// carry is recorded, in order, and nothing else.
TEST_P(NeuroMonitorCleanRun, EveryValueSentIsRecorded)
{
    const NeuroCleanCase& c = GetParam();
    const std::string sim = std::string(MEDRA_TEST_DIR) + "/peers/neuro_monitor_sim.py";
    auto bytes = RunProcess({MEDRA_PYTHON, sim, c.protocol, "8"});
    ASSERT_EQ(bytes.exitCode, 0) << bytes.err;
    // Same protocol and same "8" as the run above, but "values" asks for the readings as JSON. The
    // two argument lists must change together or the readings no longer describe the bytes.
    auto sent = RunProcess({MEDRA_PYTHON, sim, c.protocol, "8", "values"});
    ASSERT_EQ(sent.exitCode, 0) << sent.err;
    Json::Value doc;
    std::istringstream in(sent.out);
    std::string errs;
    ASSERT_TRUE(Json::parseFromStream(Json::CharReaderBuilder(), in, &doc, &errs)) << errs;
    std::map<std::string, std::vector<float>> expected;
    size_t total = 0;
    for (const auto& track : doc.getMemberNames())
        for (const auto& v : doc[track]) {
            // Narrowed to float because the final comparison is exact: 0.8 kept as a double would
            // differ from a recorded 0.8f.
            expected[track].push_back(v.asFloat());
            ++total;
        }

    PeerScript script;
    script.WaitLine("go").SendAtBaud(bytes.out, c.baud).Mark("sent");
    DevicePeer peer(PeerMode::Pty, script);
    DeviceBed bed;
    DEVICE* d = bed.Create(c.label);
    ASSERT_NE(d, nullptr);
    d->port = peer.Endpoint();
    ASSERT_TRUE(bed.Connect(d));
    peer.SendLine("go");
    ASSERT_TRUE(peer.WaitFor("MARK sent"));
    // A track without numbers gets no key, just as in the expected map, so a silent track does not
    // upset the comparison.
    auto recorded = [&] {
        std::map<std::string, std::vector<float>> got;
        for (const auto& name : bed.TrackNames())
            for (const auto& v : bed.Numbers(name))
                got[name].push_back(v.value);
        return got;
    };
    // This is a sum over all tracks, so it only tells when to stop waiting. A surplus on one track
    // can hide a gap on another until the maps are compared.
    auto count = [&] {
        size_t n = 0;
        for (const auto& [name, values] : recorded())
            n += values.size();
        return n;
    };
    // A timeout does not end the test, so the comparison below still shows which track fell short.
    EXPECT_TRUE(DeviceBed::WaitUntil([&] { return count() >= total; })) << count() << " of " << total;
    bed.Disconnect(d);
    // Map equality catches a missing, extra, altered or reordered value, and a track that should
    // not be there.
    EXPECT_EQ(recorded(), expected);
}

// Only monitors that report numbers fit here, since recorded() never reads wave samples. Each
// protocol can appear once, as it is the whole test name.
INSTANTIATE_TEST_SUITE_P(Neuro, NeuroMonitorCleanRun,
                         testing::Values(NeuroCleanCase{"ani", "MDMS : ANIMonitor", 9600},
                                         NeuroCleanCase{"invos", "Covidien : Invos", 9600},
                                         NeuroCleanCase{"tofscan", "IDMed : TOFScan", 19200},
                                         NeuroCleanCase{"inbody", "Inbody : PLEM100", 230400}),
                         [](const testing::TestParamInfo<NeuroCleanCase>& i) { return std::string(i.param.protocol); });
