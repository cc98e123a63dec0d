// The real recorder with a brain, neuromuscular or PPG monitor (or the LiDCO
// monitor, played by tests/peers/lidco_sim.py) in its configuration: the
// monitor is played by tests/peers/neuro_monitor_sim.py on
// a pseudo-terminal (NirsitON: a loopback connection to the port the driver
// listens on), the recorder records from start-up, SIGTERM ends it, and the
// independent reader finds the monitor's tracks, units and values in the
// recording file.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <json/json.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <map>
#include <sstream>
#include <thread>

#include "support/DevicePeer.h"
#include "support/support.h"
#include "ui_support.h"

extern char** environ;

using medra::test::DevicePeer;
using medra::test::FreeTcpPort;
using medra::test::kMedraProgram;
using medra::test::PeerMode;
using medra::test::PeerScript;
using medra::test::PollUntil;
using medra::test::ReadFile;
using medra::test::RunProcess;
using medra::test::TempDir;
using medra::test::WriteFile;

namespace {

struct NeuroProcessCase {
    const char* protocol;  // of neuro_monitor_sim.py
    const char* type;      // the device section's "type"
    unsigned baud;
    const char* track;
    const char* unit;
    float value;  // every value of the track (waves: every sample present)
    // Another simulator of tests/peers, run as "<simulator> stream 1".
    const char* simulator = nullptr;
    const char* settings = "";  // more lines of the device section
};

void PrintTo(const NeuroProcessCase& c, std::ostream* os)
{
    *os << c.protocol;
}

class NeuroMonitorProcess : public testing::TestWithParam<NeuroProcessCase> {};

// Starts the recorder with its output in logPath; its pid, or -1.
pid_t StartNeuroRecorder(const std::string& logPath)
{
    std::string program = kMedraProgram;
    char* argv[] = {program.data(), nullptr};
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    posix_spawn_file_actions_adddup2(&fa, 1, 2);
    pid_t pid = -1;
    if (posix_spawn(&pid, program.c_str(), &fa, nullptr, argv, environ) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&fa);
    return pid;
}

}  // namespace

TEST_P(NeuroMonitorProcess, RecordsTheMonitorsTracks)
{
    const NeuroProcessCase& c = GetParam();
    ASSERT_TRUE(std::filesystem::exists(kMedraProgram));
    TempDir dir;
    medra::test::UseProgramHome(dir.path().string());
    setenv("QT_QPA_PLATFORM", "offscreen", 1);

    // One second of the monitor's stream, played again and again with a
    // pause between rounds.
    const std::string peers = std::string(MEDRA_TEST_DIR) + "/peers/";
    auto sim = c.simulator ? RunProcess({MEDRA_PYTHON, peers + c.simulator, "stream", "1"})
                           : RunProcess({MEDRA_PYTHON, peers + "neuro_monitor_sim.py", c.protocol, "1"});
    ASSERT_EQ(sim.exitCode, 0) << sim.err;
    PeerScript round;
    if (c.baud)
        round.SendAtBaud(sim.out, c.baud);
    else
        round.Send(sim.out);
    // The DATAQ driver starts a scan once the line has been quiet for half a
    // second after its set-up; this stand-in streams whether asked or not, so
    // its pause between rounds is clearly longer than that.
    round.Sleep(std::string(c.protocol) == "di1100" ? 1.0 : 0.5).Mark("round");
    PeerScript script;
    script.Repeat(60, round);
    bool tcp = std::string(c.protocol) == "nirsiton";
    uint16_t port = tcp ? FreeTcpPort() : 0;

    std::unique_ptr<DevicePeer> peer;
    if (!tcp)
        peer = std::make_unique<DevicePeer>(PeerMode::Pty, script);
    std::string portText = tcp ? std::to_string(port) : peer->Endpoint();
    WriteFile(dir.file("config/MedraRecorder/mr.conf"), "CUT_FILE=0\nRECORD_WHEN_START=1\nSAVEDIR=" + dir.file("rec") +
                                                            "\n\n[BED/Neuro]\n\n[DEV/Monitor]\ntype=" + c.type +
                                                            "\nport=" + portText + "\n" + c.settings);
    const std::string log = dir.file("medra.log");
    pid_t pid = StartNeuroRecorder(log);
    ASSERT_GT(pid, 0);
    if (tcp)
        peer = std::make_unique<DevicePeer>(PeerMode::TcpClient, script, port);
    auto recording = [&] {
        std::string found;
        std::error_code ec;
        for (auto it = std::filesystem::recursive_directory_iterator(dir.file("rec"), ec);
             !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
            if (it->path().extension() == ".medra")
                found = it->path().string();
        return found;
    };
    // The bed opens its devices within a few seconds of starting; seven
    // rounds after the recording file appeared, the monitor has been heard.
    bool fileOpened = PollUntil([&] { return !recording().empty(); }, 60000);
    bool heard = fileOpened;
    for (int i = 0; i < 7 && heard; ++i)
        heard = peer->WaitFor("MARK round", 20000);
    kill(pid, SIGTERM);
    int status = 0;
    bool ended = PollUntil([&] { return waitpid(pid, &status, WNOHANG) == pid; }, 30000);
    if (!ended) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
    }
    peer.reset();
    ASSERT_TRUE(fileOpened) << ReadFile(log);
    EXPECT_TRUE(heard) << "the peer did not play seven rounds\n" << ReadFile(log);
    ASSERT_TRUE(ended);

    std::string path = recording();
    ASSERT_FALSE(path.empty()) << ReadFile(log);
    auto dump = RunProcess({MEDRA_PYTHON, std::string(MEDRA_TEST_DIR) + "/peers/medra_file.py", "dump", path});
    ASSERT_EQ(dump.exitCode, 0) << dump.err;
    Json::Value doc;
    std::istringstream in(dump.out);
    std::string errs;
    Json::CharReaderBuilder reader;
    reader["allowSpecialFloats"] = true;  // missing wave samples are NaN
    ASSERT_TRUE(Json::parseFromStream(reader, in, &doc, &errs)) << errs;
    int trackId = -1;
    std::string unit;
    for (const auto& p : doc["packets"])
        if (p.isMember("rectype") && p["name"].asString() == c.track) {
            trackId = p["id"].asInt();
            unit = p["unit"].asString();
        }
    ASSERT_GE(trackId, 0) << c.track << "\n" << ReadFile(log);
    EXPECT_EQ(unit, c.unit);
    int records = 0;
    for (const auto& p : doc["packets"]) {
        if (!p.isMember("tid") || p["tid"].asInt() != trackId || !p.isMember("value"))
            continue;
        ++records;
        const Json::Value& v = p["value"];
        if (!v.isArray()) {
            EXPECT_FLOAT_EQ(v.asFloat(), c.value) << c.track;
            continue;
        }
        for (const auto& sample : v)  // a wave: every sample present holds the value
            if (!std::isnan(sample.asDouble()))
                EXPECT_FLOAT_EQ(sample.asFloat(), c.value) << c.track;
    }
    EXPECT_GE(records, 1) << ReadFile(log);
}

INSTANTIATE_TEST_SUITE_P(
    Neuro, NeuroMonitorProcess,
    testing::Values(NeuroProcessCase{"ani", "ANIMonitor", 9600, "ANI_I", "", 65},
                    NeuroProcessCase{"invos", "Invos", 9600, "SCO2_L", "%", 65},
                    NeuroProcessCase{"tofscan", "TOFScan", 19200, "TOF_RATIO", "%", 87},
                    NeuroProcessCase{"twitchview", "TwitchView", 19200, "T2_RATIO", "%", 25},
                    NeuroProcessCase{"inbody", "PLEM100", 230400, "EMG", "dB", 2.5f},
                    NeuroProcessCase{"cai", "CAI", 19200, "CAI", "", 50},
                    NeuroProcessCase{"laxtha", "LXD", 256000, "PPG_IR_AC", "", 0.5f},
                    NeuroProcessCase{"nirsiton", "NirsitON", 0, "CH2_RSO2", "%", 71},
                    NeuroProcessCase{"bis", "BIS", 57600, "EEG1_WAV", "uV", 5.0f},
                    NeuroProcessCase{"lidco", "LiDCO", 57600, "CO", "L/min", 5.2f, "lidco_sim.py"},
                    // 4000 four-byte samples a second: the pace of 160000 baud
                    NeuroProcessCase{"skna", "SKNA", 160000, "CH1", "mV", 0},
                    // paces: 250 x 8, 100 x 20 and 500 x 6 bytes a second
                    NeuroProcessCase{"oxueeg", "OXUEEG", 20000, "CH1", "uV", float(256 * 0.0062232245762606385)},
                    NeuroProcessCase{"oxupatch", "OXUPATCH", 20000, "ECG", "", 20000},
                    NeuroProcessCase{"oxuadcm", "OXUADCM", 30000, "A3", "", 1023, nullptr, "parname3=A3\ngain3=1\n"},
                    NeuroProcessCase{"di1100", "DI-1100", 10000, "AI1", "", 100, nullptr, "parname1=AI1\ngain1=1\n"}),
    [](const testing::TestParamInfo<NeuroProcessCase>& i) { return std::string(i.param.protocol); });
