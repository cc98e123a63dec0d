// The real program keeps the user's configuration: started under a virtual X
// server on a mr.conf whose sections it can only partly use (a device type
// without a driver, a filter it does not know, a bed without devices, keys of
// its own), it saves the file at start-up (a new MR code) and is ended by
// SIGTERM; every section and key is still there, in the file's order.
#include "support/DevicePeer.h"
#include "support/support.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "recorder_run.h"
#include "ui_support.h"

namespace {
const std::string& kProgram = medra::test::kMedraProgram;
}  // namespace

TEST(ConfigUnderX, StartUpSaveKeepsEverySectionAsRead)
{
    MEDRA_NEED_TOOLS(medra::test::HaveTool("Xvfb"), "Xvfb missing (tools/install-deps.sh)");
    ASSERT_TRUE(std::filesystem::exists(kProgram));
    medra::test::TempDir dir;
    medra::test::UseProgramHome(dir.path().string());

    const std::string conf = dir.file("config/MedraRecorder/mr.conf");
    // The filter list comes from a loopback host that is not the local
    // server (nothing listens there): no interpreter is asked for, and the
    // filter stays unknown. Keys are written in name order.
    const std::string filterHost = "FILTER_SERVER_IP=127.0.0.2:" + std::to_string(medra::test::FreeTcpPort()) + "\n";
    const std::string global = "RECORD_WHEN_START=0\nSAVEDIR=" + dir.file("rec") + "\n";
    const std::string sections =
        "\n[BED/Demo]\n\n[DEV/Demo]\ntype=Demo\ncustom=kept\n"
        "\n[BED/Empty]\n"
        "\n[BED/ICU 4]\nnote=hand written\n\n[DEV/Monitor left]\ntype=Intellivue\nport=/dev/ttyUSB0\nalarms=on\n"
        "\n[FILT/hrv]\nwindow=300\n";
    medra::test::WriteFile(conf, filterHost + global + sections);

    // Until the start-up save wrote a code (at most 60 s), then SIGTERM.
    const auto run = medra::test::RunRecorderUntil(dir.path().string(), [&] {
        return medra::test::PollUntil([&] { return medra::test::ReadFile(conf).rfind(filterHost + "MRCODE=", 0) == 0; },
                                      60000);
    });
    ASSERT_TRUE(run.conditionHeld) << run.log;
    ASSERT_EQ(run.process.exitCode, 0) << run.process.err << run.log;

    const std::string text = medra::test::ReadFile(conf);
    ASSERT_EQ(text.rfind(filterHost + "MRCODE=", 0), 0u) << text;
    const size_t at = filterHost.size() + 7;
    const std::string code = text.substr(at, text.find('\n', at) - at);
    EXPECT_EQ(code.size(), 9u);
    EXPECT_EQ(text, filterHost + "MRCODE=" + code + "\n" + global + sections);
    // The program's log lines reach standard error.
    EXPECT_NE(run.log.find(" recorder mode"), std::string::npos) << run.log;
}
