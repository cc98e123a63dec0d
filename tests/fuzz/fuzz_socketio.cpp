// Engine and socket.io packets from the web-monitoring server, each handled
// as the connection handles it (opening packet, ping, event) and every event
// carried out by the application's remote commands on a recorder with one
// bed whose new beds are never made. Commands that would leave the process
// (update) are not passed on; a restart finds no new instance and records on.
// The input holds packets separated by a byte 0xFF.
#include <cstdint>
#include <string>

#include <json/json.h>

#include "FuzzSupport.h"
#include "app/MRApp.h"
#include "app/WebMonitor.h"
#include "core/Clock.h"
#include "core/Display.h"
#include "core/Track.h"

namespace {

struct Recorder {
    MRApp app;
    std::unique_ptr<WebMonitor> monitor;

    Recorder()
    {
        BedOps ops;
        ops.create = [](const std::string&, SectionMap) -> DISPLAY* { return nullptr; };
        ops.destroy = [](DISPLAY* bed) { delete bed; };
        ops.sections = [](const DISPLAY* bed) { return bed->GetConfig(); };
        app.SetBedOps(ops);
        app.rebootCommand.clear();
        app.spawnSelf = [](const std::vector<std::string>&) { return false; };
        FreshBed();
        WebMonitorHooks hooks;
        hooks.enabled = [] { return true; };
        hooks.onCommand = [this](const std::string& event, const Json::Value& arg, RemoteLink) {
            if (event != "update")
                app.OnRemoteCommand(event, arg, RemoteLink::VerifiedTls);
        };
        hooks.now = [] { return ClockNow(); };
        hooks.steady = [] { return SteadyNow(); };
        monitor = std::make_unique<WebMonitor>("ws://127.0.0.1:1", std::move(hooks));
    }
    // Markers pile up in the bed's event track: a new bed for each input.
    void FreshBed()
    {
        for (DISPLAY* bed : app.Beds().Snapshot())
            app.RemoveDisplay(bed);
        app.SetDisplays({new DISPLAY("Bed", SectionMap())});
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const medra::fuzz::InputScope scope;
    static Recorder* recorder = new Recorder();
    if (recorder->app.Beds().Snapshot().empty())
        recorder->FreshBed();
    const std::string input(reinterpret_cast<const char*>(data), size);
    size_t start = 0;
    for (;;) {
        const size_t end = input.find('\xFF', start);
        recorder->monitor->HandleMessage(input.substr(start, end == std::string::npos ? end : end - start));
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    // A fresh bed for the next input, made now: what this one added (markers,
    // events) goes with it, so that the input gives back what it took.
    recorder->FreshBed();
    return 0;
}
