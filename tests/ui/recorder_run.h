// Runs the real program as a recorder for a test: under a virtual X server
// (or on the offscreen platform), on the configuration the test wrote into
// its home, until the test's condition holds (its device simulators have sent
// what it wants), then ends it by SIGTERM to its pid, so that it closes its
// recording files.
#pragma once
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "support/support.h"
#include "ui_support.h"

namespace medra::test {

struct RecorderRun {
    bool conditionHeld = false;
    ProcessResult process;
    std::string log;  // what the program wrote to its standard output and error
    // Milliseconds from the SIGTERM to the program's end (-1: not ended by it).
    long endedMs = -1;
    // The program's peak resident memory in kB up to the SIGTERM (VmHWM; -1: unknown).
    long peakKb = -1;
};

// `folder`: the test's temporary folder (the program's log goes there).
inline RecorderRun RunRecorderUntil(const std::string& folder, const std::function<bool()>& condition,
                                    bool underX = true)
{
    const std::string stop = folder + "/stop";
    const std::string log = folder + "/medra.log";
    const std::string script = kWaitOrEndScript + R"(
        prog="$1"; log="$2"; stop="$3"; platform="$4"
        QT_QPA_PLATFORM="$platform" "$prog" >"$log" 2>&1 &
        pid=$!
        wait_or_end "$pid" 2400 0.1 test -e "$stop"
        sed -n 's/^VmHWM:[^0-9]*\([0-9]*\).*/\1/p' "/proc/$pid/status" >"$stop.hwm" 2>/dev/null
        kill "$pid"
        sent=$(date +%s%N)
        wait "$pid"
        rc=$?
        echo $(( ($(date +%s%N) - sent) / 1000000 )) >"$stop.ms"
        exit $rc)";
    RecorderRun run;
    std::thread program([&] {
        std::vector<std::string> argv = {"timeout", "300"};
        if (underX)
            argv.push_back(kWithXvfb);
        argv.insert(argv.end(),
                    {"/bin/sh", "-c", script, "sh", kMedraProgram, log, stop, underX ? "xcb" : "offscreen"});
        run.process = RunProcess(argv);
    });
    run.conditionHeld = condition();
    WriteFile(stop, "");
    program.join();
    run.log = ReadFile(log);
    const std::string ms = ReadFile(stop + ".ms");
    if (!ms.empty())
        run.endedMs = std::stol(ms);
    const std::string hwm = ReadFile(stop + ".hwm");
    if (!hwm.empty())
        run.peakKb = std::stol(hwm);
    return run;
}

// The recording files under a folder, in no particular order.
inline std::vector<std::string> MedraFilesUnder(const std::string& folder)
{
    std::vector<std::string> files;
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(folder, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
        if (it->path().extension() == ".medra")
            files.push_back(it->path().string());
    return files;
}

// A condition for RunRecorderUntil: a recording file exists under the
// folder, and then `happened` holds (each polled for at most 60 s). The
// program writes everything its devices delivered before it ends.
inline std::function<bool()> RecordingUntil(const std::string& recordings, std::function<bool()> happened)
{
    return [recordings, happened] {
        return PollUntil([&] { return !MedraFilesUnder(recordings).empty(); }, 60000) && PollUntil(happened, 60000);
    };
}

}  // namespace medra::test
