#include "drivers/acquisition/LineIn.h"

#include <alsa/asoundlib.h>

#include <cmath>

#include "core/Clock.h"
#include "core/Log.h"
#include "core/Rec.h"
#include "core/ThreadGuard.h"
#include "devices/Registry.h"

MEDRA_REGISTER_DRIVER("LineIn", LineIn);

namespace {

snd_pcm_t* Pcm(void* p)
{
    return static_cast<snd_pcm_t*>(p);
}

}  // namespace

std::vector<std::string> ListCaptureDevices()
{
    std::vector<std::string> out;
    void** hints = nullptr;
    if (snd_device_name_hint(-1, "pcm", &hints) < 0 || !hints)
        return out;
    for (void** h = hints; *h; ++h) {
        char* name = snd_device_name_get_hint(*h, "NAME");
        char* io = snd_device_name_get_hint(*h, "IOID");
        // No IOID: the device does both directions.
        if (name && (!io || std::string(io) == "Input"))
            out.emplace_back(name);
        free(name);
        free(io);
    }
    snd_device_name_free_hint(hints);
    return out;
}

LineIn::LineIn()
{
    TakeDeviceTypeDefaults(this, "LineIn");
}

LineIn::~LineIn()
{
    Close();
}

DeviceSettings LineIn::SaveSettings()
{
    DeviceSettings s = DEVICE::SaveSettings();
    s["pname"] = GetPort();
    return s;
}

void LineIn::LoadSettings(const DeviceSettings& settings)
{
    DEVICE::LoadSettings(settings);
    auto it = settings.find("pname");
    if (it == settings.end())
        return;
    // Only a capture device this machine has; otherwise the choice stays.
    for (const std::string& name : ListCaptureDevices())
        if (name == it->second) {
            captureName_ = name;
            return;
        }
}

bool LineIn::Open()
{
    DEVICE::Open();
    clock_.Reset();
    ahead_.Reset();
    overruns_.Reset();
    snd_pcm_t* pcm = nullptr;
    int e = snd_pcm_open(&pcm, captureName_.c_str(), SND_PCM_STREAM_CAPTURE, 0);
    if (e >= 0)
        e = snd_pcm_set_params(pcm, SND_PCM_FORMAT_S16_LE, SND_PCM_ACCESS_RW_INTERLEAVED, 2, kCaptureRate, 1,
                               4 * 200000);
    if (e >= 0)
        e = snd_pcm_start(pcm);
    if (e < 0) {
        AddLog(GetName() + ": capture device \"" + captureName_ + "\" cannot be opened: " + snd_strerror(e) + "\n");
        if (pcm)
            snd_pcm_close(pcm);
        return false;
    }
    pcm_ = pcm;
    capture_ = GuardedThread(GetName() + ": the capture thread", [this] { CaptureThread(); });
    return true;
}

void LineIn::Close()
{
    RequestStop();
    if (capture_.joinable())
        capture_.join();
    if (pcm_) {
        // Captured sound still buffered is dropped before the device closes.
        snd_pcm_drop(Pcm(pcm_));
        snd_pcm_close(Pcm(pcm_));
        pcm_ = nullptr;
    }
    DropLogs().Flush();
}

void LineIn::CaptureThread()
{
    std::vector<int16_t> frames(size_t(kPeriodFrames) * 2);
    size_t filled = 0;
    GuardedPasses passes(GetName() + ": the capture thread");
    for (;;) {
        const uint8_t s = GetState();
        if ((s != STATE_OPENING && s != STATE_OPEN) || IsStopSet())
            return;
        // Waits at most 100 ms, so that a close is seen quickly.
        const int ready = snd_pcm_wait(Pcm(pcm_), 100);
        if (ready == 0)
            continue;
        snd_pcm_sframes_t n =
            ready < 0 ? ready
                      : snd_pcm_readi(Pcm(pcm_), frames.data() + 2 * filled, snd_pcm_uframes_t(kPeriodFrames - filled));
        if (n == -EAGAIN)
            continue;
        if (n < 0) {
            // An overrun (or a suspend) loses what the card held: start again.
            overruns_.Add(GetName());
            if (snd_pcm_recover(Pcm(pcm_), int(n), 1) < 0 || snd_pcm_start(Pcm(pcm_)) < 0) {
                if (snd_pcm_prepare(Pcm(pcm_)) < 0 || snd_pcm_start(Pcm(pcm_)) < 0) {
                    AddLog(GetName() + ": capture stopped: " + snd_strerror(int(n)) + "\n");
                    return;  // silence: the watchdog reopens the device
                }
            }
            filled = 0;
            continue;
        }
        filled += size_t(n);
        if (filled < kPeriodFrames)
            continue;
        // The card's frames follow one another on its own clock; a capture
        // that runs ahead of the system clock (a device that is no sound
        // card) loses its surplus instead of flooding the bed. A period that
        // fails to reach the bed is lost (the clock, not advanced, shows the
        // gap) and the capture goes on with the next.
        passes.Run([&] {
            const StreamClock::Step step = clock_.Arrive(filled, ArrivalNow());
            ahead_.Add(GetName(), step.dropped);
            if (step.missing > 0) {
                const std::vector<int16_t> gap(2 * step.missing, int16_t(0x7FFF));
                HandOver(clock_.At(-double(step.missing)), gap, step.missing);
            }
            if (step.keep > 0)
                HandOver(clock_.At(0), frames, step.keep);
            clock_.Advance(step.keep);
        });
        filled = 0;
    }
}

void LineIn::HandOver(double start, const std::vector<int16_t>& frames, size_t count)
{
    std::vector<int16_t> channel(count);
    for (uint32_t c = 0; c < 2 && c < channelTracks.size(); ++c) {
        if (!channelTracks[c])
            continue;
        for (size_t i = 0; i < count; ++i)
            channel[i] = frames[2 * i + c];
        AddWavInt16(channelTracks[c], start, channel.data(), count, int(kCaptureRate));
    }
}
