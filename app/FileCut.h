// File cutting of the application: with CUT_HOURLY on, every recording bed
// starts a new file each hour and the program restarts at each new local day;
// otherwise an idle program restarts once it has run for more than 24 hours.
#pragma once
#include <functional>

class WaitFlag;

constexpr double kFileCutQuietStartS = 60.0;
constexpr double kIdleRestartAfterS = 86400.0;
constexpr int kFileCutPeriodMs = 1000;

enum class FileCutAction {
    None,
    CutFiles,         // start new files on every recording bed
    Restart,          // restart the program now
    RestartWhenIdle,  // restart unless a bed records
};

// Times are local seconds since 1970 (UTC time minus the UTC offset).
struct FileCutState {
    double start = 0;    // when the program started
    double lastCut = 0;  // last hourly cut (the start at first)
};

// One test of the file-cut thread at local time `now`. CutFiles moves the
// time of the last cut to `now`.
FileCutAction DecideFileCut(FileCutState& state, double now, bool cutHourly);

struct FileCutHooks {
    std::function<double()> nowLocal;    // current local time
    std::function<bool()> recorderMode;  // true while this process is the recorder
    std::function<bool()> cutHourly;     // CUT_HOURLY is "1"
    std::function<void()> cutFiles;      // new file on every recording bed
    std::function<bool()> anyBedRecording;
    // True when the program ends; false when the new instance failed and
    // this one records on.
    std::function<bool()> restart;
    // Waits up to the given time on the stop flag; returns the flag.
    std::function<bool(int ms)> wait;
};

// Thread body: one test per second; ends at the stop flag or after a restart.
void FileCutThread(double startLocal, const FileCutHooks& hooks);

// Test-only clock of the file-cut thread: "START[,SPEED]", the local time
// (seconds since 1970) the program believes it started at and how many
// seconds pass per real second (1 when missing). It is not handed on to an
// instance started by a restart.
constexpr const char* kFileCutTestClockEnv = "MEDRA_TEST_LOCAL_CLOCK";
struct FileCutTestClock {
    double start = 0;
    double speed = 1;
};
// Reads the clock from its text; false when the text is not one.
bool ParseFileCutTestClock(const char* text, FileCutTestClock& clock);
