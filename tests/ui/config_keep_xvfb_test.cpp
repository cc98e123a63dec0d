// The real program keeps the user's configuration: started under a virtual X
// server on a mr.conf whose sections it can only partly use (a device type
// without a driver, a filter it does not know, a bed without devices, keys of
// its own), it saves the file at start-up (a new MR code) and is ended by
// SIGTERM; every section and key is still there, in the file's order.
#include "support/support.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "ui_support.h"

namespace {
const std::string& kProgram = medra::test::kMedraProgram;
}  // namespace

TEST(ConfigUnderX, StartUpSaveKeepsEverySectionAsRead)
{
    if (!medra::test::HaveTool("Xvfb"))
        GTEST_SKIP() << "Xvfb missing (tools/install-deps.sh)";
    ASSERT_TRUE(std::filesystem::exists(kProgram));
    medra::test::TempDir dir;
    medra::test::UseProgramHome(dir.path().string());

    const std::string conf = dir.file("config/MedraRecorder/mr.conf");
    const std::string global = "RECORD_WHEN_START=0\nSAVEDIR=" + dir.file("rec") + "\n";
    const std::string sections =
        "\n[BED/Demo]\n\n[DEV/Demo]\ntype=Demo\ncustom=kept\n"
        "\n[BED/Empty]\n"
        "\n[BED/ICU 4]\nnote=hand written\n\n[DEV/Monitor left]\ntype=Intellivue\nport=/dev/ttyUSB0\nalarms=on\n"
        "\n[FILT/hrv]\nwindow=300\n";
    medra::test::WriteFile(conf, global + sections);

    // Waits (at most 60 s) for the save, then ends the program by SIGTERM to
    // its pid and returns its exit code.
    const std::string script = R"(
        conf="$1"; prog="$2"; log="$3"
        QT_QPA_PLATFORM=xcb "$prog" >"$log" 2>&1 &
        pid=$!
        n=0
        until grep -q '^MRCODE=' "$conf" 2>/dev/null; do
            n=$((n + 1))
            if [ "$n" -gt 600 ] || ! kill -0 "$pid" 2>/dev/null; then
                kill "$pid" 2>/dev/null
                wait "$pid"
                exit 3
            fi
            sleep 0.1
        done
        kill "$pid"
        wait "$pid")";
    const std::string log = dir.file("medra.log");
    const auto run = medra::test::RunProcess(
        {"timeout", "300", medra::test::kWithXvfb, "/bin/sh", "-c", script, "sh", conf, kProgram, log});
    ASSERT_EQ(run.exitCode, 0) << run.err << medra::test::ReadFile(log);

    const std::string text = medra::test::ReadFile(conf);
    ASSERT_EQ(text.rfind("MRCODE=", 0), 0u) << text;
    const std::string code = text.substr(7, text.find('\n') - 7);
    EXPECT_EQ(code.size(), 9u);
    EXPECT_EQ(text, "MRCODE=" + code + "\n" + global + sections);
    // The program's log lines reach standard error.
    EXPECT_NE(medra::test::ReadFile(log).find(" recorder mode"), std::string::npos) << medra::test::ReadFile(log);
}
