// The real program keeps the user's configuration: started under a virtual X
// server on a mr.conf whose sections it can only partly use (a device type
// without a driver, a filter it does not know, a bed without devices, keys of
// its own), it saves the file at start-up (a new MR code) and is ended by
// SIGTERM; every section and key is still there, in the file's order. A bed
// name too long for its recording files is said in the window, and the bed
// records.
#include "support/DevicePeer.h"
#include "support/support.h"

#include "core/Display.h"

#include <gtest/gtest.h>

#include <cstdio>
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

// A bed name written into mr.conf by hand that is too long for the files
// named after it (240 bytes, two-byte characters among them): the real
// program says so in a box, with the reason and the start of the name its
// files carry, and the bed records into such a file, which reads back whole.
TEST(ConfigUnderX, ABedNameTooLongForItsFilesIsSaidAndTheBedStillRecords)
{
    MEDRA_NEED_TOOLS(medra::test::HaveTool("Xvfb"), "Xvfb missing (tools/install-deps.sh)");
    ASSERT_TRUE(std::filesystem::exists(kProgram));
    medra::test::TempDir dir;
    medra::test::UseProgramHome(dir.path().string());
    medra::test::ScopedEnv layout("MEDRA_TEST_LAYOUT_FILE", dir.file("layout"));
    const std::string rec = dir.file("rec");
    std::string name = "Station ";
    while (name.size() < 240)
        name += "\xC3\xA9";  // é
    ASSERT_EQ(name.size(), 240u);
    const std::string cut = RecordingFileBedName(rec, "", name);
    ASSERT_LT(cut.size(), name.size());
    medra::test::WriteFile(dir.file("config/MedraRecorder/mr.conf"),
                           "CUT_FILE=0\nSAVEDIR=" + rec + "\n\n[BED/" + name + "]\n\n[DEV/Demo]\ntype=Demo\n");

    // The layout as it stood while the box showed: the program rewrites
    // the file when its window changes, and the box may be gone by its end.
    std::string layoutText;
    const auto boxShown = [&] {
        const std::string text = medra::test::ReadFile(dir.file("layout"));
        if (text.find("message\t") == std::string::npos ||
            text.find("cannot name its recording files") == std::string::npos)
            return false;
        layoutText = text;
        return true;
    };
    const auto run = medra::test::RunRecorderUntil(dir.path().string(), [&] {
        return medra::test::PollUntil(boxShown, 60000) &&
               medra::test::PollUntil([&] { return !medra::test::MedraFilesUnder(rec).empty(); }, 60000);
    });
    ASSERT_TRUE(run.conditionHeld) << run.log << medra::test::ReadFile(dir.file("layout"));
    ASSERT_EQ(run.process.exitCode, 0) << run.process.err << run.log;

    const std::string said = "The bed \"" + name +
                             "\" cannot name its recording files: the name holds 240 bytes and its recording file "
                             "names would hold 260 bytes";
    const std::string where = "It records into files named after the first " + std::to_string(cut.size()) +
                              " bytes of its name (\"" + cut + "\")";
    for (const std::string& part : {said, where}) {
        EXPECT_NE(layoutText.find(part), std::string::npos) << layoutText;
        EXPECT_NE(run.log.find(part), std::string::npos) << run.log;
    }
    EXPECT_EQ(run.log.find("Recording without a file"), std::string::npos) << run.log;
    const auto files = medra::test::MedraFilesUnder(rec);
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(std::filesystem::path(files[0]).filename().string().rfind(cut + "_", 0), 0u) << files[0];
    const auto load =
        medra::test::RunProcess({std::string(MEDRA_BINARY_DIR) + "/tests/medra-harness", "load", files[0]});
    long records = -1;
    EXPECT_EQ(std::sscanf(load.out.c_str(), "tracks=%*d records=%ld", &records), 1) << load.out << load.err;
    EXPECT_GT(records, 0) << load.out;
}
