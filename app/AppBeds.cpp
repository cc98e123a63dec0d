/*
 * Ties the bed operations and the core's application state to DISPLAY and MRApp, and moves a
 * playing bed's play head. The operations are small lambdas that forward to the bed they are
 * given. The look-ups put into the state hold the application object by reference, so it must
 * outlive their use, while mode, UTC offset and version are copied and stay as they are until the
 * next install.
 */
#include "app/AppBeds.h"

#include "app/ChannelKinds.h"
#include "core/AppState.h"
#include "core/Clock.h"
#include "core/Display.h"
#include "devices/Bridge.h"

#include <algorithm>
#include <filesystem>

std::string BedShownName(const DISPLAY& bed)
{
    if (bed.IsFile())
        return std::filesystem::path(bed.GetFilePath()).stem().string();
    return bed.GetName();
}

namespace {

// A bed showing one file of any readable type, loaded on the bed's loading
// thread as the Open command does (importer by extension, loaded-file notice).
DISPLAY* OpenFileBed(const std::string& path)
{
    return new DISPLAY(std::vector<std::string>{path});
}

}  // namespace

BedOps MakeDisplayBedOps()
{
    BedOps ops;
    ops.create = [](const std::string& name, SectionMap sections) { return new DISPLAY(name, std::move(sections)); };
    ops.openFile = OpenFileBed;
    ops.destroy = [](DISPLAY* bed) { delete bed; };
    ops.beginClose = [](DISPLAY* bed) { bed->BeginClose(); };
    ops.closeDevices = [](DISPLAY* bed) { bed->CloseDevicesForEnd(); };
    ops.closeFile = [](DISPLAY* bed) { bed->CloseRecordingForEnd(); };
    ops.shownName = [](const DISPLAY* bed) { return BedShownName(*bed); };
    ops.sections = [](const DISPLAY* bed) { return bed->GetConfig(); };
    ops.isRecording = [](const DISPLAY* bed) { return bed->IsRecording(); };
    ops.isLive = [](const DISPLAY* bed) { return bed->IsLive(); };
    ops.isFile = [](const DISPLAY* bed) { return bed->IsFile(); };
    ops.cutFile = [](DISPLAY* bed) {
        // A new file of the same patient.
        const std::string patient = bed->GetPatientId();
        // The id was read before this call and is set again after it, so the new file gets the
        // same patient whatever the start does to the bed's id.
        bed->StartRecording();
        bed->SetPatientId(patient);
    };
    ops.pauseForHandOver = [](DISPLAY* bed) { bed->PauseForHandOver(); };
    ops.resumeAfterHandOver = [](DISPLAY* bed) { bed->ResumeAfterHandOver(); };
    return ops;
}

void InstallAppState(MRApp& app)
{
    AppState& state = GetAppState();
    state.recorderMode = app.IsRecorderMode();
    state.utcOffset = app.UtcOffset();
    state.programVersion = MRApp::kVersion[0] | (MRApp::kVersion[1] << 8) | (MRApp::kVersion[2] << 16) |
                           (static_cast<uint32_t>(MRApp::kVersion[3]) << 24);
    state.bedNames = [&app] {
        std::vector<std::string> names;
        // The holder keeps the list locked in shared mode until the return, so a bed cannot be
        // taken out and deleted while its name is read.
        auto holder = app.Beds().LockDisplaysShared();
        for (DISPLAY* bed : holder.Beds())
            names.push_back(bed->GetName());
        return names;
    };
    state.currentBed = [&app] { return app.CurrentBed(); };
    state.findChannelKind = FindChannelKind;
    SetBridgeLookup([&app](const std::string& name) { return app.Lan().FindAddress(name); });
}

void AdvancePlayback(DISPLAY& bed, double now)
{
    if (!bed.IsPlaying() || now <= bed.View().followPause)
        return;
    bed.View().followPause = 0;
    const DISPLAY::PlayAnchor anchor = bed.GetPlayAnchor();
    // Worked out from the anchor and not from the last head, so late timer steps add no drift:
    // anchor clock 100 and time 5000 give 5003 at now 103.
    double head = now - anchor.clock + anchor.time;
    // A file plays to its end and stops there; a live bed follows the clock.
    const double end = bed.GetEndTime();
    if (bed.IsFile() && end != 0 && head >= end) {
        head = end;
        bed.StopPlaying();
    }
    bed.SetPlayTime(head);
    // The time view ends at the play head, within the scrollable range.
    const double page = bed.TimePage();
    // With a total of 100 and a page of 30 the limit is 70. A page longer than the total would
    // make it negative, and std::clamp needs an upper bound not below its lower one.
    const double maxPos = std::max(0.0, bed.TimeTotal() - page);
    bed.SetTimePos(std::clamp(head - bed.GetStartTime() - page, 0.0, maxPos));
}
