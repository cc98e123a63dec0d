#include "app/FileCut.h"

#include <cmath>
#include <cstdlib>

namespace {
long long WholeUnits(double seconds, double unit)
{
    return static_cast<long long>(std::floor(std::floor(seconds) / unit));
}
}  // namespace

FileCutAction DecideFileCut(FileCutState& state, double now, bool cutHourly)
{
    if (now - state.start < kFileCutQuietStartS)
        return FileCutAction::None;
    if (cutHourly) {
        if (WholeUnits(state.lastCut, 86400) != WholeUnits(now, 86400))
            return FileCutAction::Restart;
        if (WholeUnits(state.lastCut, 3600) == WholeUnits(now, 3600))
            return FileCutAction::None;
        state.lastCut = now;
        return FileCutAction::CutFiles;
    }
    if (now - state.start > kIdleRestartAfterS)
        return FileCutAction::RestartWhenIdle;
    return FileCutAction::None;
}

void FileCutThread(double startLocal, const FileCutHooks& hooks)
{
    FileCutState state{startLocal, startLocal};
    for (;;) {
        if (hooks.wait(kFileCutPeriodMs))
            return;
        if (!hooks.recorderMode())
            continue;
        switch (DecideFileCut(state, hooks.nowLocal(), hooks.cutHourly())) {
        case FileCutAction::None: break;
        case FileCutAction::CutFiles: hooks.cutFiles(); break;
        case FileCutAction::Restart:
            if (hooks.restart())
                return;
            // The restart failed: this instance records on into the new day.
            state.lastCut = hooks.nowLocal();
            break;
        case FileCutAction::RestartWhenIdle:
            if (!hooks.anyBedRecording()) {
                if (hooks.restart())
                    return;
                state.start = hooks.nowLocal();
            }
            break;
        }
    }
}

bool ParseFileCutTestClock(const char* text, FileCutTestClock& clock)
{
    if (!text || !*text)
        return false;
    char* end = nullptr;
    const double start = std::strtod(text, &end);
    double speed = 1;
    if (end == text || !std::isfinite(start) || start <= 0)
        return false;
    if (*end == ',') {
        const char* from = end + 1;
        speed = std::strtod(from, &end);
        if (end == from || !std::isfinite(speed) || speed <= 0 || speed > 1e6)
            return false;
    }
    if (*end)
        return false;
    clock.start = start;
    clock.speed = speed;
    return true;
}
