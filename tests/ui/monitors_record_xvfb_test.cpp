// The real recorder with the haemodynamic and oximetry monitors: started
// under a virtual X server on a mr.conf with four beds, each holding one
// monitor on the pseudo-terminal of a simulated device (Hemosphere, Masimo
// Root, CardioQ, SenTec), it records their tracks with units and values into
// the beds' .medra files, which the harness reads back after SIGTERM. The
// same for the QIX research link, on a pseudo-terminal and over loopback TCP.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <sstream>

#include "support/DevicePeer.h"
#include "support/MonitorSimScript.h"
#include "support/support.h"
#include "ui_support.h"

namespace fs = std::filesystem;
using namespace medra::test;

namespace {

const std::string kMonitorsHarness = std::string(MEDRA_BINARY_DIR) + "/tests/medra-harness";

struct DumpedTrack {
    std::string unit;
    std::vector<std::string> values;
};

// The tracks of every recording file under the folder, by the bed's name
// (the file name up to its first '_') and the track's name.
std::map<std::string, std::map<std::string, DumpedTrack>> DumpRecordings(const std::string& folder)
{
    std::map<std::string, std::map<std::string, DumpedTrack>> out;
    for (const auto& e : fs::recursive_directory_iterator(folder)) {
        if (e.path().extension() != ".medra")
            continue;
        const std::string file = e.path().filename().string();
        auto& bed = out[file.substr(0, file.find('_'))];
        const auto r = RunProcess({kMonitorsHarness, "dump", e.path().string()});
        EXPECT_EQ(r.exitCode, 0) << r.err;
        std::istringstream in(r.out);
        std::string line;
        DumpedTrack* current = nullptr;
        while (std::getline(in, line)) {
            std::vector<std::string> f;  // fields of the line
            std::istringstream fields(line);
            for (std::string x; std::getline(fields, x, '\t');)
                f.push_back(x);
            if (f.size() >= 3 && f[0] == "TRACK") {
                current = &bed[f[1]];
                current->unit = f[2];
            } else if (f.size() >= 3 && f[0] == "REC" && current) {
                current->values.push_back(f[2]);
            }
        }
    }
    return out;
}

// Runs the recorder on the configuration under the home until the shell
// condition holds (at most 90 s), then ends it by SIGTERM to its pid. In the
// condition, `has BED TRACK` holds once a recording file of the bed (BED "*"
// for any) holds three records of the track.
ProcessResult RecordUntil(const TempDir& dir, const std::string& until)
{
    const std::string script = kWaitOrEndScript + R"(
        rec="$1"; prog="$2"; log="$3"; harness="$4"
        QT_QPA_PLATFORM=xcb "$prog" >"$log" 2>&1 &
        pid=$!
        has() {
            for f in $(find "$rec" -name "$1_*.medra"); do
                c=$("$harness" dump "$f" 2>/dev/null |
                    awk -v t="$2" -F '\t' '$1 == "TRACK" { cur = $2 } $1 == "REC" && cur == t { k++ } END { print k + 0 }')
                [ "$c" -ge 3 ] && return 0
            done
            return 1
        }
        ready() { )" + until + R"(; }
        wait_or_end "$pid" 180 0.5 ready
        kill "$pid"
        wait "$pid")";
    return RunProcess({"timeout", "300", kWithXvfb, "/bin/sh", "-c", script, "sh", dir.file("rec"), kMedraProgram,
                       dir.file("medra.log"), kMonitorsHarness});
}

}  // namespace

TEST(MonitorsUnderX, RecorderRecordsEachMonitorIntoItsBedsFile)
{
    MEDRA_NEED_TOOLS(HaveTool("Xvfb"), "Xvfb missing (tools/install-deps.sh)");
    ASSERT_TRUE(fs::exists(kMedraProgram));
    TempDir dir;
    medra::test::UseProgramHome(dir.path().string());

    // Half a minute of output each at the monitors' pace; the recorder opens
    // its devices within seconds.
    const std::vector<std::string> cycles = {"--cycles", "30", "--period", "1"};
    auto sim = [&](const std::string& protocol) {
        std::vector<std::string> args = {protocol};
        args.insert(args.end(), cycles.begin(), cycles.end());
        return MonitorSimScript(args);
    };
    DevicePeer vigilance(PeerMode::Pty, sim("vigilance"));
    DevicePeer masimo(PeerMode::Pty, sim("masimo"));
    DevicePeer cardioq(PeerMode::Pty, sim("cardioq"));
    DevicePeer sentec(PeerMode::Pty, sim("sentec"));
    for (DevicePeer* p : {&vigilance, &masimo, &cardioq, &sentec})
        p->SendLine("go");

    const std::string conf = dir.file("config/MedraRecorder/mr.conf");
    WriteFile(conf, "RECORD_WHEN_START=1\nCUT_FILE=0\nSAVEDIR=" + dir.file("rec") +
                        "\n"
                        "\n[BED/Haemo]\n\n[DEV/Hemosphere]\ntype=Hemosphere\nport=" +
                        vigilance.Endpoint() +
                        "\n"
                        "\n[BED/Oxi]\n\n[DEV/Root]\ntype=Root\nport=" +
                        masimo.Endpoint() +
                        "\n"
                        "\n[BED/Doppler]\n\n[DEV/CardioQ]\ntype=CardioQ\nport=" +
                        cardioq.Endpoint() +
                        "\n"
                        "\n[BED/Tc]\n\n[DEV/SenTec]\ntype=SDM\nport=" +
                        sentec.Endpoint() + "\n");

    // Until every bed's file holds three records of its monitor's track.
    const auto run = RecordUntil(dir, "has '*' SVV && has '*' BPM && has '*' FTc && has '*' PO2");
    ASSERT_EQ(run.exitCode, 0) << run.err << ReadFile(dir.file("medra.log"));

    const auto beds = DumpRecordings(dir.file("rec"));
    struct Expect {
        const char* bed;
        const char* track;
        const char* unit;
        const char* value;  // every record holds this value
    } expected[] = {
        {"Haemo", "CO", "L/min", "5.2"},    {"Haemo", "SVV", "%", "12"},       {"Haemo", "SAO2", "", "98"},
        {"Haemo", "ART_SBP", "mmHg", "80"}, {"Haemo", "ICO", "L/min", "4.5"},  {"Haemo", "PVPI_INT", "", "55"},
        {"Oxi", "SPO2", "%", "97"},         {"Oxi", "PSI", "", "45"},          {"Oxi", "PI", "", "2.5"},
        {"Oxi", "PVI", "%", "14"},          {"Doppler", "CO", "L/min", "4.5"}, {"Doppler", "FTc", "ms", "330"},
        {"Doppler", "SVI", "mL/m2", "35"},  {"Tc", "SpO2", "%", "96"},         {"Tc", "PCO2", "mmHg", "38.5"},
        {"Tc", "PO2", "mmHg", "80"},        {"Tc", "PI", "%", "1.5"},
    };
    for (const auto& e : expected) {
        SCOPED_TRACE(std::string(e.bed) + " " + e.track);
        ASSERT_EQ(beds.count(e.bed), 1u);
        const auto& tracks = beds.at(e.bed);
        const auto it = tracks.find(e.track);
        ASSERT_NE(it, tracks.end());
        EXPECT_EQ(it->second.unit, e.unit);
        EXPECT_GE(it->second.values.size(), 1u);
        for (const auto& v : it->second.values)
            EXPECT_EQ(std::stof(v), std::stof(e.value)) << v;
    }
    // The CardioQ's waves: flow samples counting 0..179 at 180 Hz.
    const auto& doppler = beds.at("Doppler");
    const auto flow = doppler.find("FLOW");
    ASSERT_NE(flow, doppler.end());
    EXPECT_EQ(flow->second.unit, "cm/sec");
    ASSERT_FALSE(flow->second.values.empty());
    EXPECT_NE(flow->second.values[0].find(','), std::string::npos);
    EXPECT_EQ(doppler.at("ABP").unit, "mmHg");
    // The simulators are still playing: end them now.
    for (DevicePeer* p : {&vigilance, &masimo, &cardioq, &sentec})
        p->Finish(1000);
}

// The research link through the real recorder: one bed with QIX on the
// pseudo-terminal of tests/peers/qix_device.py, one with QIXTCP listening on
// a loopback port that a second simulator connects to. Both files hold the
// parameters with their units and values, the pleth and the EEG leads.
TEST(MonitorsUnderX, RecorderRecordsTheResearchLinkOverSerialAndTcp)
{
    MEDRA_NEED_TOOLS(HaveTool("Xvfb"), "Xvfb missing (tools/install-deps.sh)");
    ASSERT_TRUE(fs::exists(kMedraProgram));
    TempDir dir;
    medra::test::UseProgramHome(dir.path().string());

    const uint16_t tcpPort = FreeTcpPort();
    DevicePeer serial = DevicePeer::Simulator("qix_device.py", {"--cycles", "40", "--period", "1"});
    DevicePeer tcp =
        DevicePeer::Simulator("qix_device.py", {"--tcp", std::to_string(tcpPort), "--cycles", "40", "--period", "1"});
    const std::string conf = dir.file("config/MedraRecorder/mr.conf");
    WriteFile(conf, "RECORD_WHEN_START=1\nCUT_FILE=0\nSAVEDIR=" + dir.file("rec") +
                        "\n"
                        "\n[BED/QixSerial]\n\n[DEV/QIX]\ntype=X001\nport=" +
                        serial.Endpoint() +
                        "\n"
                        "\n[BED/QixTcp]\n\n[DEV/QIXTCP]\ntype=X003\nport=" +
                        std::to_string(tcpPort) + "\n");

    // Until each bed's file holds three SPO2 values and three blocks of EEG_L1.
    const auto run =
        RecordUntil(dir, "has QixSerial SPO2 && has QixSerial EEG_L1 && has QixTcp SPO2 && has QixTcp EEG_L1");
    ASSERT_EQ(run.exitCode, 0) << run.err << ReadFile(dir.file("medra.log"));

    const auto beds = DumpRecordings(dir.file("rec"));
    for (const char* bedName : {"QixSerial", "QixTcp"}) {
        SCOPED_TRACE(bedName);
        ASSERT_EQ(beds.count(bedName), 1u);
        const auto& tracks = beds.at(bedName);
        struct Expect {
            const char* track;
            const char* unit;
            float value;  // every record holds this value
        } expected[] = {{"SPO2", "%", 98.2f}, {"PI", "", 2.5f},      {"PVI", "%", 14},
                        {"PSI", "", 45},      {"RRCO2", "/min", 14}, {"SO2_3", "%", 70}};
        for (const auto& e : expected) {
            SCOPED_TRACE(e.track);
            const auto it = tracks.find(e.track);
            ASSERT_NE(it, tracks.end());
            EXPECT_EQ(it->second.unit, e.unit);
            ASSERT_FALSE(it->second.values.empty());
            for (const auto& v : it->second.values)
                EXPECT_NEAR(std::stof(v), e.value, 1e-3) << v;
        }
        // The waves: blocks of comma-separated samples.
        for (const char* wave : {"PLETH", "EEG_L1", "EEG_R2", "EEG_L"}) {
            SCOPED_TRACE(wave);
            const auto it = tracks.find(wave);
            ASSERT_NE(it, tracks.end());
            EXPECT_EQ(it->second.unit, std::string(wave) == "PLETH" ? "" : "uV");
            ASSERT_FALSE(it->second.values.empty());
            EXPECT_NE(it->second.values[0].find(','), std::string::npos);
        }
        // EEG_L1 sample i is (1000 + i % 1000) x -0.1 + 87.5: its first
        // block's first sample is one of those.
        const float first = std::stof(tracks.at("EEG_L1").values[0]);
        EXPECT_GE(first, 1999 * -0.1f + 87.5f - 0.01f);
        EXPECT_LE(first, 1000 * -0.1f + 87.5f + 0.01f);
    }
    serial.Finish(1000);
    tcp.Finish(1000);
}
