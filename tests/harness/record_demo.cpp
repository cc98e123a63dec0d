// record-demo SECONDS FOLDER: a bed named "DEMO" with one demonstration
// device records for that many seconds of real time into FOLDER with the
// default file-name template, and on until the bed has records, then stops. Prints the recording's path, then
// reads the file back: it must hold every sample the bed received.
#include <chrono>
#include <cmath>
#include <thread>

#include "core/Config.h"
#include "core/Display.h"
#include "devices/Device.h"
#include "devices/DeviceCatalogue.h"
#include "tests/harness/Harness.h"

namespace {

constexpr double kMaxSeconds = 24 * 3600;
// How long the recording goes on at most for the device's first records,
// and how often it looks.
constexpr auto kFirstRecordsWait = std::chrono::minutes(2);
constexpr auto kFirstRecordsPoll = std::chrono::milliseconds(20);

int RunRecordDemo(const std::vector<std::string>& args)
{
    double seconds = 0;
    if (args.size() != 2 || !harness::ParseNumber(args[0], seconds) || !(seconds >= 0) || seconds > kMaxSeconds ||
        args[1].empty()) {
        std::fprintf(stderr, "usage: medra-harness record-demo SECONDS FOLDER\n");
        return 2;
    }
    SetConfig("SAVEDIR", args[1]);
    DISPLAY bed("DEMO", {});
    DEVICE* demo = CreateDevice(&bed, "Demo");
    if (!demo) {
        std::fprintf(stderr, "the demonstration device cannot be created\n");
        return 1;
    }
    bed.AddDevice(demo);
    bed.StartRecording();
    const std::string path = bed.GetFilePath();
    if (path.empty()) {
        harness::PrintStatus(bed);
        bed.StopRecording();
        return 1;
    }
    if (!demo->Connect()) {
        std::fprintf(stderr, "the demonstration device did not open\n");
        bed.StopRecording();
        return 1;
    }
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    // A busy machine may hand the device's first values over late: a
    // recording without records would be removed at its stop.
    const auto giveUp = std::chrono::steady_clock::now() + kFirstRecordsWait;
    while (harness::Summarize(bed).records == 0 && std::chrono::steady_clock::now() < giveUp)
        std::this_thread::sleep_for(kFirstRecordsPoll);
    demo->Disconnect();
    bed.StopRecording();
    std::printf("%s\n", path.c_str());
    std::fflush(stdout);
    // The file must hold everything the bed received: read it back and
    // compare, track by track.
    const harness::BedSummary recorded = harness::Summarize(bed);
    auto back = harness::LoadBed({path});
    if (!back->ShowsFile()) {
        harness::PrintStatus(*back);
        std::fprintf(stderr, "record-demo: the recording %s cannot be read back\n", path.c_str());
        return 1;
    }
    const harness::BedSummary written = harness::Summarize(*back);
    for (const auto& [name, samples] : recorded.samplesByTrack) {
        auto it = written.samplesByTrack.find(name);
        const size_t got = it == written.samplesByTrack.end() ? 0 : it->second;
        if (got != samples) {
            std::fprintf(stderr, "record-demo: track %s has %zu of %zu samples in %s\n", name.c_str(), got, samples,
                         path.c_str());
            return 1;
        }
    }
    return 0;
}

}  // namespace

MEDRA_HARNESS_SUBCOMMAND("record-demo", "record-demo SECONDS FOLDER", RunRecordDemo);
