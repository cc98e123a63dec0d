/*
 * Runs a device's open/close state machine and turns decoded values into records for its bed.
 * Connect and Disconnect set the states around Open and Close, which reset the receive and send
 * times and flip the stop flag that WaitStop sleeps on. Values come in by track name or pointer,
 * raw integers are scaled to physical units, and the records leave through Deliver, which also
 * stamps the data time. Tracks go to the bed, or stay with the device when it has none. The rest
 * draws a random device colour and passes catalogue questions to installed functions.
 */
#include "devices/Device.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <mutex>
#include <random>

#include "core/AppState.h"
#include "core/Clock.h"
#include "core/Display.h"
#include "core/Rec.h"
#include "core/Resample.h"
#include "core/StrUtil.h"
#include "core/Track.h"
#include "devices/DropLog.h"
#include "devices/Registry.h"
#include "devices/Serial.h"

DEVICE::DEVICE() : dropLogs_(std::make_unique<DropLogGroup>())
{
    // The state times start at construction, so a device that was never opened has a real age
    // rather than one counted from 0.
    stateTime_.store(ClockNow());
    stateSteady_.store(SteadyNow());
    colour = RandomDeviceColour();
}

// Defined here because the header only forward-declares TRACK and DropLogGroup, and the unique_ptr
// members need the complete types to delete them.
DEVICE::~DEVICE() = default;

std::string DEVICE::GetName() const
{
    return name.empty() ? model : name;
}

std::string DEVICE::GetPort() const
{
    return port;
}

double DEVICE::GetLastRecvTime() const
{
    return lastRecvTime_.load();
}

double DEVICE::GetLastSendTime() const
{
    return lastSendTime_.load();
}

double DEVICE::GetLastDataTime() const
{
    return lastDataTime_.load();
}

void DEVICE::InitTracks() {}

void DEVICE::DetectPort() {}

namespace {
std::string Get(const DeviceSettings& s, const std::string& key)
{
    auto it = s.find(key);
    return it == s.end() ? std::string() : it->second;
}
}  // namespace

DeviceSettings DEVICE::SaveSettings()
{
    DeviceSettings s;
    s["type"] = model;
    if (readonly)
        s.emplace("readonly", "1");
    if (channelCount != 0) {
        for (uint32_t n = 0; n < channelCount && n < channelTracks.size(); ++n) {
            // A channel that is off or whose track has no name writes no keys, and LoadSettings
            // passes over a channel without a name. The keys count from 1, the vector from 0.
            TRACK* t = channelTracks[n];
            if (!t || t->name.empty())
                continue;
            std::string idx = std::to_string(n + 1);
            s[std::string("parname").append(idx)] = t->name;
            double span = voltMax - voltMin;
            // Inverts the gain that SetChannel works out for a known channel kind. With 0 to 5 V
            // over raw 0 to 4000, a track gain of 0.125 is saved as 4000 * 0.125 / 5 = 100 units
            // per volt. A voltage span of 0 saves 0 instead of dividing by it.
            double unitsPerVolt = span != 0 ? double(rawMax - rawMin) * t->gain / span : 0;
            s[std::string("gain").append(idx)] = DoubleToString(unitsPerVolt);
        }
        s["srate"] = DoubleToString(rate);
    }
    return s;
}

void DEVICE::LoadSettings(const DeviceSettings& settings)
{
    // Only the exact text "1" makes the device read-only; a missing key reads as empty and clears
    // the mark.
    readonly = Get(settings, "readonly") == "1" ? 1 : 0;
    if (channelCount == 0)
        return;
    // A rate outside the device's limits, or one that is no number at all
    // ("nan", "inf"), leaves the rate as it is.
    float r = static_cast<float>(StrToDouble(Get(settings, "srate")));
    if (std::isfinite(r) && r <= maxRate && r >= minRate)
        rate = r;
    // Runs after the rate is settled, because SetChannel gives each new track the sample rate that
    // holds at that moment.
    for (uint32_t n = 1; n <= channelCount; ++n) {
        std::string parname = Get(settings, "parname" + std::to_string(n));
        if (parname.empty())
            continue;
        // A gain that is no finite number reads as 0, as text that is no number does.
        double gain = StrToDouble(Get(settings, "gain" + std::to_string(n)));
        SetChannel(n - 1, parname, std::isfinite(gain) ? gain : 0);
    }
}

float DEVICE::GetSampleRate(uint32_t) const
{
    return rate;
}

void DEVICE::SetState(uint8_t state)
{
    state_.store(state);
}

bool DEVICE::Connect()
{
    if (state_.load() != STATE_CLOSED)
        return false;
    // The bed is closing (the program ends, the bed is removed or replaced):
    // no open begins, whatever the device's transport.
    if (bed && bed->IsStopping())
        return false;
    // Stamped before Open as well, so that a long open is timed from its own start and not from
    // the last state change.
    stateTime_.store(ClockNow());
    stateSteady_.store(SteadyNow());
    if (!Open()) {
        // Close is not called on this path, and Disconnect does nothing on a closed device, so a
        // driver's Open must release whatever it had opened before it returns false.
        SetState(STATE_CLOSED);
        return false;
    }
    // Stamped before the state says open: whoever sees it open reads when
    // it opened, not when the open began.
    stateTime_.store(ClockNow());
    stateSteady_.store(SteadyNow());
    SetState(STATE_OPEN);
    return true;
}

void DEVICE::Disconnect()
{
    // A device that is closed or already closing is left alone, so a repeated Disconnect does not
    // run Close a second time.
    uint8_t s = state_.load();
    if (s != STATE_OPENING && s != STATE_OPEN)
        return;
    stateTime_.store(ClockNow());
    stateSteady_.store(SteadyNow());
    Close();
    SetState(STATE_CLOSED);
    // Stamped again because Close may take a while to join the driver's threads; the time spent
    // closed counts from here.
    stateTime_.store(ClockNow());
    stateSteady_.store(SteadyNow());
}

bool DEVICE::Open()
{
    SetState(STATE_OPENING);
    // Only the receive and send times go back to 0. The last data time keeps its value across a
    // close and a new open.
    lastRecvTime_.store(0);
    lastSendTime_.store(0);
    lastRecvSteady_.store(0);
    lastSendSteady_.store(0);
    connectionLost_.store(false);
    // Read under the lock that RequestStop takes after the bed's flag is
    // set: a stop of the bed that comes while the open starts is never lost.
    std::lock_guard lock(stopMutex_);
    stopFlag_.store(bed && bed->IsStopping());
    return true;
}

void DEVICE::Close()
{
    SetState(STATE_CLOSING);
    lastRecvTime_.store(0);
    lastSendTime_.store(0);
    lastRecvSteady_.store(0);
    lastSendSteady_.store(0);
    {
        // The flag changes under the mutex so that a WaitStop which has just found it false, but
        // does not sleep yet, cannot miss the notify below.
        std::lock_guard lock(stopMutex_);
        stopFlag_.store(true);
    }
    stopCond_.notify_all();
}

void DEVICE::GetSettingPages(std::vector<int>& pages)
{
    // The type's row names its pages; a device of no type has its base's.
    const DeviceType* row = FindDeviceTypeRow(GetFullName());
    const std::vector<int> own =
        row ? row->pages : BaseSettingPages(dynamic_cast<const Serial*>(this) != nullptr, channelCount);
    pages.insert(pages.end(), own.begin(), own.end());
}

std::string DEVICE::GetFullName() const
{
    return vendor.empty() ? model : vendor + " : " + model;
}

void DEVICE::LostConnection()
{
    // Marked before the wake, so that the watchdog finds the mark when it looks.
    connectionLost_.store(true);
    if (bed)
        bed->WakeWatchdog();
}

void DEVICE::RequestStop()
{
    {
        // Same locking as in Close, but the state is left as it is: whoever runs the open or close
        // still moves it on.
        std::lock_guard lock(stopMutex_);
        stopFlag_.store(true);
    }
    stopCond_.notify_all();
}

bool DEVICE::OpenCancelled() const
{
    // The bed is asked too, because its flag is set before RequestStop reaches the device.
    return IsStopSet() || (bed && bed->IsStopping());
}

bool DEVICE::WaitStop(int ms)
{
    uint8_t s = state_.load();
    if (s == STATE_CLOSED || s == STATE_CLOSING)
        return true;
    std::unique_lock lock(stopMutex_);
    // A negative time counts as 0 and only tests the flag. The predicate is tested once more at
    // the time-out, so a stop that comes at the last moment still returns true.
    return stopCond_.wait_for(lock, std::chrono::milliseconds(std::max(ms, 0)), [this] { return stopFlag_.load(); });
}

TRACK* DEVICE::FindTrack(const std::string& trackName) const
{
    auto it = tracks.find(trackName);
    return it == tracks.end() ? nullptr : it->second;
}

TRACK* DEVICE::AddTrack(uint8_t kind, const std::string& trackName, const std::string& unit, float mindisp,
                        float maxdisp, uint32_t trackColour, uint8_t montype, float srate, uint8_t recfmt, double gain,
                        double offset)
{
    if (TRACK* existing = FindTrack(trackName))
        return existing;
    auto* t = new TRACK(bed, this, kind, trackName, unit, mindisp, maxdisp, trackColour, montype);
    t->srate = srate;
    t->recfmt = recfmt;
    t->gain = gain;
    t->offset = offset;
    // The map holds a plain pointer that lets PutNum and PutStr find the track by name. Without a
    // bed, ownTracks_ deletes the track together with the device.
    tracks[trackName] = t;
    if (bed)
        bed->AddTrack(t);
    else
        ownTracks_.emplace_back(t);
    return t;
}

void DEVICE::SetChannel(uint32_t n, const std::string& trackName, double unitsPerVolt)
{
    if (n >= channelCount)
        return;
    // Filled up with nulls first, so that any channel below channelCount can be indexed even when
    // the lower ones were never set.
    if (channelTracks.size() < channelCount)
        channelTracks.resize(channelCount, nullptr);
    if (trackName.empty()) {
        channelTracks[n] = nullptr;
        return;
    }
    // A channel that is already bound first looks for a track of this device with the wanted name,
    // so that going back to an earlier name does not create a second track. The list stays locked
    // while it is walked.
    if (channelTracks[n] && bed) {
        auto hold = bed->LockTrackList();
        for (TRACK* t : bed->TrackOrderLocked()) {
            if (t->device == this && t->name == trackName) {
                channelTracks[n] = t;
                return;
            }
        }
    }
    auto* t = new TRACK(bed, this, REC_WAV, trackName, "", 0, 0, 0xFFFFFFFF, 0);
    if (bed)
        bed->AddTrack(t);
    else
        ownTracks_.emplace_back(t);
    t->srate = GetSampleRate(n);
    t->recfmt = channelFormat;
    const auto& app = GetAppState();
    // The look-up function is optional. Without it, or for a name it does not know, the track
    // keeps the plain values given above: no unit, a display range of 0 to 0 and white.
    const TRACK_INFO* row = app.findChannelKind ? app.findChannelKind(trackName) : nullptr;
    if (row) {
        t->unit = row->unit;
        t->mindisp = row->mindisp;
        t->maxdisp = row->maxdisp;
        t->colour = row->colour;
        t->montype = row->montype;
        double rawSpan = double(rawMax) - double(rawMin);
        // Physical value = raw * gain + offset. For -5 to 5 V over raw 0 to 4000 at 100 units per
        // volt, the gain is 10 / 4000 * 100 = 0.25 and the offset -500, so raw 2000 gives 0 and
        // raw 4000 gives 500. An empty raw range falls back to a gain of 1.
        t->gain = rawSpan != 0 ? (voltMax - voltMin) / rawSpan * unitsPerVolt : 1;
        t->offset = voltMin * unitsPerVolt - double(rawMin) * t->gain;
    }
    channelTracks[n] = t;
}

void DEVICE::StampData()
{
    lastDataTime_.store(ClockNow());
    lastDataSteady_.store(SteadyNow());
}

void DEVICE::StampReceived()
{
    lastRecvTime_.store(ClockNow());
    lastRecvSteady_.store(SteadyNow());
}

void DEVICE::StampSent()
{
    lastSendTime_.store(ClockNow());
    lastSendSteady_.store(SteadyNow());
}

void DEVICE::Deliver(TRACK* track, REC* rec)
{
    StampData();
    if (bed)
        bed->AddRec(this, track, rec, true);
    else
        delete rec;
}

void DEVICE::PutNumNow(const std::string& trackName, float value)
{
    PutNum(trackName, ClockNow(), value);
}

void DEVICE::PutStrNow(const std::string& trackName, const std::string& text)
{
    PutStr(trackName, ClockNow(), text);
}

void DEVICE::PutNum(const std::string& trackName, double time, float value)
{
    AddNum(FindTrack(trackName), time, value);
}

void DEVICE::PutStr(const std::string& trackName, double time, const std::string& text)
{
    AddStr(FindTrack(trackName), time, text);
}

void DEVICE::AddNum(TRACK* track, double time, float value)
{
    // Dropped before Deliver, so a NaN or infinite value does not stamp the data time: a device
    // that sends nothing else counts as silent.
    if (!std::isfinite(value))
        return;
    auto* rec = new NUM(time, value);
    // An undeclared name still counts as data: the bed drops the record.
    Deliver(track, rec);
}

void DEVICE::AddStr(TRACK* track, double time, const std::string& text)
{
    auto* rec = new STR(time, text);
    Deliver(track, rec);
}

void DEVICE::AddWav(TRACK* track, double time, const std::vector<float>& samples)
{
    AddWav(track, time, samples.data(), samples.size());
}

void DEVICE::AddWav(TRACK* track, double time, const float* samples, size_t count)
{
    // Unlike a number or a text, a block without a track ends here and stamps nothing, since the
    // sample rate comes from the track.
    if (!track)
        return;
    // The samples are copied, so the caller may reuse its buffer as soon as this returns.
    auto* rec = new WAV(time, std::vector<float>(samples, samples + count), track->srate);
    Deliver(track, rec);
}

namespace {
// Turns raw integer samples into physical values; the marker is a gap (NaN).
template <typename T>
std::vector<float> Scale(const T* samples, size_t count, T marker, float gain, float offset)
{
    std::vector<float> out(count);
    for (size_t i = 0; i < count; ++i)
        out[i] = samples[i] == marker ? NAN : static_cast<float>(samples[i]) * gain + offset;
    return out;
}
}  // namespace

void DEVICE::AddWavInt16(TRACK* track, double time, const int16_t* samples, size_t count, int sourceRate)
{
    if (!track)
        return;
    float r = track->srate;
    // Declared outside the branch because samples may point into it until Scale has read the
    // block.
    std::vector<int16_t> resampled;
    // A source rate of 0 or below -1 is treated like -1: nothing to resample from.
    if (sourceRate > 0 && static_cast<float>(sourceRate) != r && count > 0) {
        // The new length, cut to a whole number below. For 100 samples at 250 per second and a
        // track at 500, (101 * 500 - 1) / 250 = 201.996 gives 201 samples. A track rate of 0 makes
        // it negative, and the block then goes on without resampling.
        float m = (static_cast<float>(count + 1) * r - 1.0f) / static_cast<float>(sourceRate);
        // Bounded: a block never grows beyond what one second per source
        // sample at the track's rate could need.
        if (m > 0 && std::isfinite(m) && m <= static_cast<float>(count) * std::max(r, 1.0f) + 1.0f) {
            resampled.resize(static_cast<size_t>(m));
            ResampleInt16(samples, count, resampled.data(), resampled.size());
            samples = resampled.data();
            count = resampled.size();
        }
    }
    auto* rec = new WAV(time, Scale<int16_t>(samples, count, 0x7FFF, float(track->gain), float(track->offset)), r);
    Deliver(track, rec);
}

void DEVICE::AddWavUInt16(TRACK* track, double time, const uint16_t* samples, size_t count)
{
    if (!track)
        return;
    auto* rec =
        new WAV(time, Scale<uint16_t>(samples, count, 0xFFFF, float(track->gain), float(track->offset)), track->srate);
    Deliver(track, rec);
}

void DEVICE::AddWavInt32(TRACK* track, double time, const int32_t* samples, size_t count)
{
    if (!track)
        return;
    auto* rec = new WAV(time, Scale<int32_t>(samples, count, 0x7FFFFFFF, float(track->gain), float(track->offset)),
                        track->srate);
    Deliver(track, rec);
}

// ---- random device colour ----

namespace {
// At saturation sat the brightness may lie between low and high; all three are percentages.
struct HuePoint {
    int sat, low, high;
};
// A band of hues in degrees, both ends included. The points must stand in rising order of
// saturation: the colour draw takes the first and last as limits and interpolates between
// neighbours.
struct HUE_RANGE {
    int hueMin, hueMax;
    std::vector<HuePoint> points;
};

// Builds the points from pairs of saturation and lowest brightness; the highest brightness is 100
// throughout.
std::vector<HuePoint> Points(std::initializer_list<std::pair<int, int>> p)
{
    std::vector<HuePoint> out;
    for (auto [s, l] : p)
        out.push_back({s, l, 100});
    return out;
}

const std::vector<HUE_RANGE>& HueRanges()
{
    static const std::vector<HUE_RANGE> table = {
        {-5, 10, Points({{20, 100}, {30, 95}, {40, 90}, {50, 88}, {60, 80}, {70, 70}, {80, 60}, {90, 58}, {100, 55}})},
        {11, 19, Points({{20, 100}, {30, 95}, {40, 90}, {50, 85}, {60, 80}, {70, 70}, {80, 60}, {90, 60}, {100, 55}})},
        {20, 41, Points({{25, 100}, {30, 93}, {40, 88}, {50, 86}, {60, 85}, {70, 70}, {100, 70}})},
        {42, 50, Points({{25, 100}, {30, 93}, {40, 88}, {50, 86}, {60, 85}, {70, 70}, {100, 70}})},
        {51, 61, Points({{28, 100}, {40, 98}, {50, 95}, {60, 93}, {70, 85}, {80, 82}, {90, 78}, {100, 75}})},
        {62, 75, Points({{30, 100}, {40, 94}, {50, 90}, {60, 86}, {70, 84}, {80, 82}, {90, 78}, {100, 75}})},
        {76, 140, Points({{30, 100}, {40, 95}, {50, 85}, {60, 75}, {70, 60}, {80, 54}, {90, 48}, {100, 45}})},
        {141, 171,
         Points({{20, 100}, {30, 95}, {40, 90}, {50, 85}, {60, 80}, {70, 60}, {80, 55}, {90, 52}, {100, 45}})},
        {172, 200, Points({{20, 100}, {30, 90}, {40, 80}, {50, 74}, {60, 58}, {70, 52}, {90, 52}, {100, 50}})},
        {201, 215, Points({{20, 100}, {30, 90}, {40, 80}, {50, 74}, {60, 58}, {70, 52}, {90, 52}, {100, 50}})},
        {216, 240,
         Points({{20, 100}, {30, 90}, {40, 85}, {50, 76}, {60, 65}, {70, 64}, {80, 60}, {90, 55}, {100, 55}})},
        {241, 280,
         Points({{20, 100}, {30, 90}, {40, 85}, {50, 76}, {60, 65}, {70, 64}, {80, 60}, {90, 55}, {100, 55}})},
        {281, 315, Points({{20, 100}, {30, 85}, {40, 80}, {50, 70}, {60, 60}, {70, 55}, {100, 55}})},
        {316, 330, Points({{20, 100}, {30, 95}, {40, 92}, {50, 87}, {60, 84}, {80, 70}, {90, 65}, {100, 65}})},
        {331, 340, Points({{20, 100}, {30, 95}, {40, 92}, {50, 87}, {60, 84}, {80, 80}, {90, 75}, {100, 73}})},
        {341, 354,
         Points({{20, 100}, {30, 95}, {40, 90}, {50, 85}, {60, 80}, {70, 70}, {80, 60}, {90, 58}, {100, 55}})},
        {0, 359, Points({{20, 100}, {100, 50}})},
    };
    return table;
}

// Both ends are included. Reversed bounds are swapped because the standard distribution requires
// the lower one first.
int RandomIntIn(std::mt19937& gen, int lo, int hi)
{
    if (hi < lo)
        std::swap(lo, hi);
    return std::uniform_int_distribution<int>(lo, hi)(gen);
}
}  // namespace

uint32_t RandomDeviceColour()
{
    // Each call seeds a generator of its own, so threads that create devices at the same time
    // share no random state.
    std::random_device rd;
    std::mt19937 gen(rd());
    const auto& table = HueRanges();
    // The band is drawn before the hue, and a narrow band is as likely as a wide one: hues 331 to
    // 340 come up as often as 76 to 140.
    const HUE_RANGE& row = table[RandomIntIn(gen, 0, int(table.size()) - 1)];
    int hue = RandomIntIn(gen, row.hueMin, row.hueMax);
    const auto& pts = row.points;
    int s0 = pts.front().sat, sn = pts.back().sat;
    // Keeps the colour from being pale: a band with points from 20 to 100 draws between 50 and
    // 100. A band that ended below 50 would get its last saturation.
    int sat = RandomIntIn(gen, std::max(s0, std::min(sn, 50)), sn);
    int low, high;
    if (pts.size() == 1) {
        low = pts[0].low;
        high = pts[0].high;
    } else {
        // Finds the last point at or below sat. The loop stops one short of the end, so that point
        // i + 1 exists even at the highest saturation.
        size_t i = 0;
        for (size_t k = 0; k + 1 < pts.size(); ++k)
            if (pts[k].sat <= sat)
                i = k;
        const auto& a = pts[i];
        const auto& b = pts[i + 1];
        // The share of the way from a to b. Between points {20, 100} and {100, 50}, a saturation
        // of 60 gives 0.5 and a lowest brightness of 100 - 25 = 75.
        double t = b.sat == a.sat ? 0 : double(sat - a.sat) / double(b.sat - a.sat);
        low = a.low + int((b.low - a.low) * t);
        high = a.high + int((b.high - a.high) * t);
    }
    // Leaves out the darker half and the top eighth of the range: 75 to 100 becomes 75 + 12 = 87
    // to 100 - 3 = 97.
    int bright = RandomIntIn(gen, low + int((high - low) * 0.5), high - int((high - low) * 0.125));
    if (hue >= 360)
        hue -= 360;
    // The first band starts at -5 so that it can run through 0; a drawn -3 becomes 357.
    if (hue < 0)
        hue += 360;
    // The usual HSV to RGB conversion: C is the spread between the strongest and weakest part, X
    // the middle part, and m is added to all three. Hue 120, saturation 50 and brightness 95 give
    // C = 0.475, X = 0 and m = 0.475, so red and blue become 121, green 242, and the result is
    // 0xFF79F279.
    double S = sat / 100.0, V = bright / 100.0, C = V * S;
    double X = C * (1 - std::fabs(std::fmod(hue / 60.0, 2.0) - 1));
    double m = V - C;
    double r = 0, g = 0, bl = 0;
    // Picks the 60-degree sector. The hue is below 360 by now, so the default case is sector 5.
    switch (int(hue / 60)) {
    case 0: r = C, g = X, bl = 0; break;
    case 1: r = X, g = C, bl = 0; break;
    case 2: r = 0, g = C, bl = X; break;
    case 3: r = 0, g = X, bl = C; break;
    case 4: r = X, g = 0, bl = C; break;
    default: r = C, g = 0, bl = X; break;
    }
    // The clamp keeps a part within its byte; a larger value would spill into its neighbour when
    // shifted.
    auto comp = [m](double c) { return uint32_t(std::clamp(int((m + c) * 255), 0, 255)); };
    return 0xFF000000u | comp(r) << 16 | comp(g) << 8 | comp(bl);
}

// ---- catalogue hooks ----

namespace {
std::mutex g_hookMutex;
DeviceTypeIndexFunction g_typeIndex;
DeviceFromSettingsFunction g_fromSettings;
}  // namespace

void SetDeviceCatalogueHooks(DeviceTypeIndexFunction typeIndex, DeviceFromSettingsFunction fromSettings)
{
    // Both functions are exchanged under one lock, which the two callers below take to copy
    // theirs.
    std::lock_guard lock(g_hookMutex);
    g_typeIndex = std::move(typeIndex);
    g_fromSettings = std::move(fromSettings);
}

int DeviceTypeIndex(const DEVICE* device)
{
    // Called from a copy with the lock released: the mutex is not recursive, so a function that
    // came back to these hooks would otherwise block itself. The copy also stays valid when the
    // hooks are replaced during the call.
    DeviceTypeIndexFunction f;
    {
        std::lock_guard lock(g_hookMutex);
        f = g_typeIndex;
    }
    return f ? f(device) : -1;
}

DEVICE* DeviceFromSettings(DISPLAY* bed, const std::string& name, const DeviceSettings& settings)
{
    // Copied for the same reason; creating a device can take longer and may ask for a type's
    // position on the way.
    DeviceFromSettingsFunction f;
    {
        std::lock_guard lock(g_hookMutex);
        f = g_fromSettings;
    }
    return f ? f(bed, name, settings) : nullptr;
}
