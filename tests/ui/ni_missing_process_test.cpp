// The real recorder with an NI USB-6008 in its configuration on a machine
// without the NI-DAQmx library: the device says so in the log, once, and the
// program goes on recording nothing for it.
#include <gtest/gtest.h>

#include <filesystem>

#include "support/support.h"
#include "ui_support.h"

TEST(NiDaqProcess, AMissingLibraryIsReportedOnce)
{
    ASSERT_TRUE(std::filesystem::exists(medra::test::kMedraProgram));
    medra::test::TempDir dir;
    medra::test::UseProgramHome(dir.path().string());
    medra::test::WriteFile(dir.file("config/MedraRecorder/mr.conf"),
                           "RECORD_WHEN_START=1\nSAVEDIR=" + dir.file("rec") +
                               "\n\n[BED/Lab]\n\n[DEV/DAQ]\ntype=USB-6008\nparname1=AI1\ngain1=1\n");
    // Runs the program until its log holds the line (at most 60 s) and a few
    // seconds more, so that the watchdog's next attempts would show.
    const std::string script = R"(
        prog="$1"; log="$2"
        QT_QPA_PLATFORM=offscreen "$prog" >"$log" 2>&1 &
        pid=$!
        n=0
        until grep -q "NI-DAQmx library" "$log" 2>/dev/null; do
            n=$((n + 1))
            if [ "$n" -gt 600 ] || ! kill -0 "$pid" 2>/dev/null; then
                kill "$pid" 2>/dev/null
                wait "$pid"
                exit 3
            fi
            sleep 0.1
        done
        sleep 8
        kill "$pid"
        wait "$pid")";
    const std::string log = dir.file("medra.log");
    const auto run =
        medra::test::RunProcess({"timeout", "120", "/bin/sh", "-c", script, "sh", medra::test::kMedraProgram, log});
    const std::string text = medra::test::ReadFile(log);
    ASSERT_EQ(run.exitCode, 0) << run.err << text;
    const std::string line = "DAQ: the NI-DAQmx library (libnidaqmx.so) is not installed; nothing is recorded";
    const size_t first = text.find(line);
    ASSERT_NE(first, std::string::npos) << text;
    EXPECT_EQ(text.find(line, first + 1), std::string::npos) << text;
}
