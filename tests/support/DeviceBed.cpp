/*
 * Runs device drivers inside a real bed and reads back what they delivered. Devices enter through
 * Create, Add or Adopt; a test then opens them itself, calls single watchdog passes, or starts the
 * watchdog thread. Drivers' records end up in the bed's tracks, and the readers find a track by
 * name and copy out one kind of record, so results stay valid while more data arrives.
 */
#include "support/DeviceBed.h"
#include "support/support.h"

#include <algorithm>
#include <chrono>
#include <mutex>
#include <shared_mutex>
#include <thread>

#include "core/Clock.h"
#include "core/Display.h"
#include "core/Rec.h"
#include "core/Track.h"
#include "devices/Device.h"
#include "devices/DeviceCatalogue.h"
#include "support/DisplayProbe.h"

namespace medra::test {

DeviceBed::DeviceBed() : bed_(std::make_unique<DISPLAY>()) {}

DeviceBed::~DeviceBed()
{
    // The watchdog must end first, or it could reopen a device that is being disconnected below.
    // BeginClose comes before the join because it is what lets the thread's loop finish. The pass
    // length is shared beyond this bed, so the default is put back.
    if (watchdog_.joinable()) {
        bed_->BeginClose();
        watchdog_.join();
        DisplayProbe::SetWatchdogPassMs(DISPLAY::kWatchdogPassMs);
    }
    for (DEVICE* d : bed_->GetAllDevices())
        d->Disconnect();
    bed_.reset();
}

void DeviceBed::RunWatchdog(int passMs)
{
    // Set before the thread starts, so that its first pass already uses it. Call this once per
    // bed: assigning to a std::thread that is still running ends the program.
    DisplayProbe::SetWatchdogPassMs(passMs);
    watchdog_ = std::thread([this] { bed_->DevicesThread(); });
}

DEVICE* DeviceBed::Create(const std::string& label)
{
    DEVICE* d = CreateDevice(bed_.get(), label);
    if (d)
        bed_->AddDevice(d);
    return d;
}

// The device must not be null. It gets its bed, tracks and one empty slot per channel before
// AddDevice makes it known to the bed.
DEVICE* DeviceBed::Add(DEVICE* device)
{
    device->bed = bed_.get();
    device->InitTracks();
    device->channelTracks.assign(device->channelCount, nullptr);
    bed_->AddDevice(device);
    return device;
}

DEVICE* DeviceBed::Adopt(DEVICE* device)
{
    if (device)
        bed_->AddDevice(device);
    return device;
}

bool DeviceBed::Connect(DEVICE* device)
{
    return device->Connect();
}

void DeviceBed::Disconnect(DEVICE* device)
{
    device->Disconnect();
}

bool DeviceBed::WaitUntil(const std::function<bool()>& condition, int timeoutMs)
{
    return PollUntil(condition, timeoutMs);
}

bool DeviceBed::WatchdogReopens(DEVICE* device, const std::function<bool()>& resumed, int timeoutMs)
{
    bool closed = false;
    return PollUntil(
        [&] {
            bed_->WatchdogPass();
            // The closed state may be gone by the next pass, once the device is opened again, so
            // it is remembered. resumed() stands first in the condition so that it is asked on
            // every pass, even before the close.
            closed = closed || device->GetState() == DEVICE::STATE_CLOSED;
            return resumed() && closed;
        },
        timeoutMs);
}

void DeviceBed::WatchdogAfterSilence(DEVICE* device, const std::function<void(double)>& advance, double silence)
{
    // Counting from the later of the two keeps a device that was just reopened from being judged
    // by data from before. With a last value at 100, silence 11 and the clock at 103, the clock
    // moves 8 to 111; at 111 or later it stays.
    double last = std::max(device->GetLastDataSteady(), device->GetStateSteady());
    double now = SteadyNow();
    if (now < last + silence)
        advance(last + silence - now);
    bed_->WatchdogPass();
}

bool DeviceBed::WatchdogCloses(DEVICE* device, const std::function<void(double)>& advance, int timeoutMs)
{
    return PollUntil(
        [&] {
            // One second more than the time-out, so that the silence is clearly past the limit and
            // not just at it.
            WatchdogAfterSilence(device, advance, device->noDataTimeout + 1);
            return device->GetState() == DEVICE::STATE_CLOSED;
        },
        timeoutMs);
}

TRACK* DeviceBed::FindTrack(const std::string& name) const
{
    for (TRACK* t : bed_->GetTracks())
        if (t->name == name)
            return t;
    return nullptr;
}

std::vector<NumValue> DeviceBed::Numbers(const std::string& track) const
{
    std::vector<NumValue> out;
    if (TRACK* t = FindTrack(track)) {
        // The shared lock admits other readers but keeps a writer from changing the list during
        // the walk. Records of another type fail the cast and are skipped.
        std::shared_lock lock(t->lock);
        for (const auto& r : t->recs)
            if (auto* n = dynamic_cast<const NUM*>(r.get()))
                out.push_back({n->dt, n->value});
    }
    return out;
}

std::vector<float> DeviceBed::NumberValues(const std::string& track) const
{
    std::vector<float> out;
    for (const auto& v : Numbers(track))
        out.push_back(v.value);
    return out;
}

std::vector<TextValue> DeviceBed::Texts(const std::string& track) const
{
    std::vector<TextValue> out;
    if (TRACK* t = FindTrack(track)) {
        std::shared_lock lock(t->lock);
        for (const auto& r : t->recs)
            if (auto* s = dynamic_cast<const STR*>(r.get()))
                out.push_back({s->dt, s->text});
    }
    return out;
}

std::vector<WaveBlock> DeviceBed::Waves(const std::string& track) const
{
    std::vector<WaveBlock> out;
    if (TRACK* t = FindTrack(track)) {
        std::shared_lock lock(t->lock);
        for (const auto& r : t->recs)
            if (auto* w = dynamic_cast<const WAV*>(r.get()))
                out.push_back({w->dt, w->srate, w->samples});
    }
    return out;
}

std::vector<float> DeviceBed::Samples(const std::string& track) const
{
    std::vector<float> out;
    // Waves has released the track's lock by the time it returns, so this loop works on copies
    // only.
    for (auto& b : Waves(track))
        out.insert(out.end(), b.samples.begin(), b.samples.end());
    return out;
}

std::vector<std::string> DeviceBed::TrackNames() const
{
    std::vector<std::string> out;
    for (TRACK* t : bed_->GetTracks())
        out.push_back(t->name);
    return out;
}

}  // namespace medra::test
