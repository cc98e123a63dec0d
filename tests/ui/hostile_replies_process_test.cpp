// The real recorder against HTTP servers on loopback that answer with what
// no reader should hold or wait for (tests/peers/hostile_http_peer.py): a
// filter list nested 1,200 deep, 250 MB filter lists and admission replies
// streamed with and without an announced length, a 200 KB header line, an
// upload server that trickles its header. Each leaves one clear log line;
// the recorder keeps recording, stays small and ends within 3 s of SIGTERM.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <iostream>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "monitor_status.h"
#include "recorder_run.h"
#include "support/DevicePeer.h"
#include "support/support.h"
#include "ui_support.h"

namespace fs = std::filesystem;
using namespace medra::test;

namespace {

enum class Service { FilterList, Admission, Upload };

struct HostileCase {
    const char* name;
    Service service;
    const char* reply;  // hostile_http_peer.py --reply
    const char* line;   // the log line's text, after the server's address
};

const HostileCase kCases[] = {
    {"nested filter list", Service::FilterList, "nested", "Filter parsing err: JSON nested 1200 deep"},
    {"250 MB filter list", Service::FilterList, "huge",
     "was refused: the reply announces 250000000 bytes, more than the 1048576 it may have"},
    {"250 MB chunked filter list", Service::FilterList, "huge-chunked",
     "was refused: the reply is larger than 1048576 bytes"},
    {"200 KB header", Service::FilterList, "big-header", "was refused: the reply's header is larger than 65536 bytes"},
    {"250 MB admission reply", Service::Admission, "huge",
     "failed: the reply announces 250000000 bytes, more than the 65536 it may have"},
    {"250 MB chunked admission reply", Service::Admission, "huge-chunked",
     "failed: the reply is larger than 65536 bytes"},
    {"trickled upload header", Service::Upload, "trickle",
     "upload failed: the server sent no whole reply header within 2 s"},
};

}  // namespace

TEST(HostileRepliesProcess, EachIsRefusedInOneLineWhileTheRecorderRecords)
{
    ASSERT_TRUE(fs::exists(kMedraProgram));
    for (const HostileCase& c : kCases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        UseProgramHome(dir.path().string());
        // The filter host is not the local server (no interpreter asked for).
        const std::string host = c.service == Service::FilterList ? "127.0.0.2" : "127.0.0.1";
        DevicePeer peer = DevicePeer::Simulator("hostile_http_peer.py", {"--reply", c.reply, "--host", host});
        const std::string address = host + ":" + peer.Endpoint();
        const std::string rec = dir.file("rec");
        std::string global = "RECORD_WHEN_START=1\nCUT_FILE=0\nSAVEDIR=" + rec + "\n";
        std::string bed = "\n[BED/ICU]\n\n[DEV/Demo]\ntype=Demo\n";
        std::list<ScopedEnv> env;  // set while the program runs
        // The admission report needs a patient: the gateway names one.
        const std::string gatewayHost = "127.28." + std::to_string(getpid() % 200 + 1) + ".252";
        std::unique_ptr<DevicePeer> gateway;
        std::string finished;
        switch (c.service) {
        case Service::FilterList:
            global += "FILTER_SERVER_IP=" + address + "\n";
            bed += "\n[FILT/ecg_hr]\n";
            break;
        case Service::Admission:
            gateway.reset(new DevicePeer(
                DevicePeer::Simulator("hl7_gateway_sim.py", {"--host", gatewayHost, "--bed", "ICU-07", "--patient",
                                                             "P-42", "--results", "100000", "--period", "1"})));
            global += "ADT_SERVER_IP=" + address + "\n";
            bed += "\n[DEV/Gateway]\ntype=HL7GW\nport=" + gateway->Endpoint() + "\nbedname=ICU-07\n";
            env.emplace_back("MEDRA_TEST_ADMISSION_INTERVAL_MS", "300");
            break;
        case Service::Upload:
            fs::create_directories(dir.path() / "rec" / "231231");
            finished = dir.file("rec/231231/ICU_231231_120000.medra");
            WriteFile(finished, PseudoRandomBytes(40000, 3));
            global += "UPLOAD_SERVER_IP=" + address + "\nCLOUD_UPLOAD=1\n";
            env.emplace_back("MEDRA_TEST_UPLOAD_WAIT_MS", "300");
            env.emplace_back("MEDRA_TEST_REPLY_WAIT_MS", "2000");
            break;
        }
        WriteFile(dir.file("config/MedraRecorder/mr.conf"), global + bed);
        const std::string log = dir.file("medra.log");
        uintmax_t bytesAtLine = 0;
        bool lineSeen = false;
        const auto run = RunRecorderUntil(
            dir.path().string(),
            [&] {
                lineSeen = PollUntil([&] { return ReadFile(log).find(c.line) != std::string::npos; }, 120000);
                // Still recording after the refusal: the file keeps growing.
                bytesAtLine = medra::test::RecordedBytes(rec);
                return lineSeen && PollUntil([&] { return medra::test::RecordedBytes(rec) > bytesAtLine; }, 60000) &&
                       (c.service != Service::Upload || peer.WaitFor("REQUEST POST", 30000));
            },
            false);
        std::cout << "[figures] " << c.name << ": peak " << run.peakKb / 1024 << " MB, SIGTERM to end " << run.endedMs
                  << " ms\n";
        EXPECT_TRUE(lineSeen) << run.log;
        EXPECT_TRUE(run.conditionHeld) << run.log;
        EXPECT_EQ(run.process.exitCode, 0) << run.log;
        EXPECT_GE(run.endedMs, 0);
        EXPECT_LT(run.endedMs, 3000) << run.log;
        EXPECT_GT(run.peakKb, 0);
        EXPECT_LT(run.peakKb, 300 * 1024);
        if (c.service == Service::Upload) {
            EXPECT_TRUE(fs::exists(finished));  // kept for a later pass
        } else {
            EXPECT_EQ(Occurrences(run.log, c.line), 1u) << run.log;
            EXPECT_EQ(run.log.find("accepted again"), std::string::npos);
        }
    }
}
