/*
 * Runs the demo-config shell script as a child process, with XDG_CONFIG_HOME pointing into a
 * temporary folder, and checks the configuration it leaves there. One test starts from an empty
 * folder and reads the new mr.conf with the program's own parser; the other starts from an
 * existing file, which must come through unchanged.
 */
#include "app/ConfigFile.h"
#include "support/support.h"

#include <gtest/gtest.h>

#include <filesystem>

using medra::test::ReadFile;
using medra::test::RunProcess;
using medra::test::TempDir;
using medra::test::WriteFile;

namespace {

const std::string kScript = std::string(MEDRA_SOURCE_DIR) + "/tools/demo-config.sh";

TEST(DemoConfig, FreshFolderGetsADemoBedRecordingIntoTheFolder)
{
    TempDir dir;
    const std::string conf = dir.file("cfg/MedraRecorder/mr.conf");
    // env sets the variable for the child alone; the space in "rec dir" shows that the script
    // quotes its argument.
    auto r = RunProcess({"/usr/bin/env", "XDG_CONFIG_HOME=" + dir.file("cfg"), "sh", kScript, dir.file("rec dir")});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(std::filesystem::is_directory(dir.file("rec dir")));
    ParsedConfig p = ParseConfigText(ReadFile(conf), DefaultGlobalConfig());
    EXPECT_EQ(p.global["SAVEDIR"], dir.file("rec dir"));
    EXPECT_EQ(p.global["CUT_FILE"], "0");
    EXPECT_EQ(p.global["RECORD_WHEN_START"], "1");
    ASSERT_EQ(p.beds.size(), 1u);
    EXPECT_EQ(p.beds[0].name, "Demo");
    EXPECT_EQ(p.beds[0].sections.at("DEV/Demo").at("type"), "Demo");
    EXPECT_EQ(p.beds[0].sections.at("DEV/Demo").at("event"), "1") << "the demo makes events";
}

TEST(DemoConfig, ExistingConfigurationIsKept)
{
    TempDir dir;
    std::filesystem::create_directories(dir.file("cfg/MedraRecorder"));
    WriteFile(dir.file("cfg/MedraRecorder/mr.conf"), "MRCODE=abcdefghi\n");
    auto r = RunProcess({"/usr/bin/env", "XDG_CONFIG_HOME=" + dir.file("cfg"), "sh", kScript, dir.file("rec")});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(ReadFile(dir.file("cfg/MedraRecorder/mr.conf")), "MRCODE=abcdefghi\n");
}

}  // namespace
