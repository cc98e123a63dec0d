// Runs the real program as a recorder for a test: under a virtual X server,
// on the configuration the test wrote into its home, until the test's
// condition holds (its device simulators have sent what it wants), then ends
// it by SIGTERM to its pid, so that it closes its recording files.
#pragma once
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
};

// `folder`: the test's temporary folder (the program's log goes there).
inline RecorderRun RunRecorderUntil(const std::string& folder, const std::function<bool()>& condition)
{
    const std::string stop = folder + "/stop";
    const std::string log = folder + "/medra.log";
    const std::string script = R"(
        prog="$1"; log="$2"; stop="$3"
        QT_QPA_PLATFORM=xcb "$prog" >"$log" 2>&1 &
        pid=$!
        n=0
        until [ -e "$stop" ]; do
            n=$((n + 1))
            if [ "$n" -gt 2400 ] || ! kill -0 "$pid" 2>/dev/null; then
                kill "$pid" 2>/dev/null
                wait "$pid"
                exit 3
            fi
            sleep 0.1
        done
        kill "$pid"
        wait "$pid")";
    RecorderRun run;
    std::thread program([&] {
        run.process =
            RunProcess({"timeout", "300", kWithXvfb, "/bin/sh", "-c", script, "sh", kMedraProgram, log, stop});
    });
    run.conditionHeld = condition();
    WriteFile(stop, "");
    program.join();
    run.log = ReadFile(log);
    return run;
}

// The recording files under a folder, in no particular order.
inline std::vector<std::string> MedraFilesUnder(const std::string& folder)
{
    std::vector<std::string> files;
    for (const auto& e : std::filesystem::recursive_directory_iterator(folder))
        if (e.path().extension() == ".medra")
            files.push_back(e.path().string());
    return files;
}

}  // namespace medra::test
