// What an importer hands its tracks and records to. The bed's adapter
// (BedImportTarget) forwards to DISPLAY; tests use a plain collector.
#pragma once
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

struct ImportTrackSpec {
    int kind = 1;  // 1 waveform, 2 numeric, 5 text
    std::string name;
    std::string unit;
    // The device the file names for the track ("device/track" where another
    // device has a track of that name), empty for none: the bed binds the
    // track to a device of that name, one for each name.
    std::string device;
    float minDisplay = 0, maxDisplay = 0;
    uint32_t colour = 0xFFFFFFFF;
    float rate = 0;
    // Scaling the file gave its stored values (kept for writers of the same
    // kind); the values handed over are physical already.
    double gain = 1, offset = 0;
};

class ImportTarget {
public:
    virtual ~ImportTarget() = default;
    // Adds an unbound track; returns its index (0, 1, ...).
    virtual int AddTrack(const ImportTrackSpec& spec) = 0;
    virtual void AddWave(int track, double time, std::vector<float> samples) = 0;
    // A block of its own rate: a track whose rate changed holds blocks of
    // each.
    virtual void AddWaveAtRate(int track, double time, std::vector<float> samples, float rate) = 0;
    virtual void AddNum(int track, double time, float value) = 0;
    virtual void AddStr(int track, double time, const std::string& text) = 0;
    // An event of the bed (its event track), text as the bed keeps texts.
    virtual void AddEvent(double time, const std::string& text) = 0;
    // Makes the tracks added so far the shown order, in their order.
    virtual void ShowTracks() = 0;
    virtual void SetStatus(const std::string& text, int percent) = 0;
    virtual bool StopRequested() = 0;
    virtual double Bias() = 0;  // seconds, UTC minus local time
    virtual void SetBias(double bias) = 0;
    // A message for the user (a message box in the program).
    virtual void Message(const std::string& text) = 0;
    // What the file's header states it holds: the samples of all its wave
    // tracks (a later call replaces it). The bed's import says how many of
    // them were read when fewer came, and refuses a load that brought none
    // of them, whatever else (events) it brought.
    virtual void ExpectSamples(uint64_t samples) { (void)samples; }
    // The importer has told the user itself, with its reason, how much of
    // what its header states it read: the count is not said again.
    virtual void ShortfallSaid() {}
};

// Of the names of a file read as a device and a track ("Monitor/ECG"; a name
// without a device has an empty one), those whose track another name of the
// file has under another device (or none): the tracks of one name of
// different devices, as the exports write them. Only these are bound to
// their device; elsewhere the reading of "/" is the format's own.
inline std::vector<bool> TracksOfSharedNames(const std::vector<std::pair<std::string, std::string>>& deviceAndTrack)
{
    std::map<std::string, std::set<std::string>> devices;
    for (const auto& [device, track] : deviceAndTrack)
        devices[track].insert(device);
    std::vector<bool> shared;
    for (const auto& [device, track] : deviceAndTrack)
        shared.push_back(!device.empty() && devices[track].size() > 1);
    return shared;
}

// What every importer takes as a sampling rate and as the span of a
// recording: rates up to 1 MHz, recordings up to about 100 years. A rate
// beyond them (or not finite) describes no recording: the file is refused.
constexpr double kMaxImportRateHz = 1e6;
constexpr double kMaxImportSpanSec = 100.0 * 366 * 86400;
// The years a file may state as its start; a date outside them is refused,
// naming the field.
constexpr int kMinImportYear = 1900;
constexpr int kMaxImportYear = 2199;
inline int DaysInMonth(int year, int month)
{
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : kDays[(month - 1) % 12];
}
// The lowest rate: one sample over the longest span.
constexpr double kMinImportRateHz = 1.0 / kMaxImportSpanSec;

inline bool IsImportableRate(double hz)
{
    return std::isfinite(hz) && hz >= kMinImportRateHz && hz <= kMaxImportRateHz;
}
// An offset from a recording's start (a record's time, a step, a length):
// finite and within the longest span.
inline bool IsImportableSpan(double seconds)
{
    return std::isfinite(seconds) && std::fabs(seconds) <= kMaxImportSpanSec;
}
// The largest factor (and smallest, as its inverse) a file may state
// between its stored numbers and physical values: no device's values lie
// beyond 10^18 of its steps or below 10^-18 of them, and a factor beyond
// makes every value infinite or 0.
constexpr double kMaxImportFactor = 1e18;
inline bool IsImportableFactor(double factor)
{
    const double a = std::fabs(factor);
    return std::isfinite(factor) && (a == 0 || (a >= 1 / kMaxImportFactor && a <= kMaxImportFactor));
}
// An offset added to physical values: finite and within the same bound.
inline bool IsImportableOffset(double offset)
{
    return std::isfinite(offset) && std::fabs(offset) <= kMaxImportFactor;
}
// The reason given with a refused rate.
inline std::string RateRefusal(double hz)
{
    char text[128];
    std::snprintf(text, sizeof text, "the sampling rate %g Hz is outside %g Hz to 1 MHz", hz, kMinImportRateHz);
    return text;
}

// A value read from a file as float: beyond float's range it becomes an
// infinity (a plain conversion of such a double is undefined).
inline float NarrowToFloat(double v)
{
    constexpr double kMax = std::numeric_limits<float>::max();
    if (v > kMax)
        return std::numeric_limits<float>::infinity();
    if (v < -kMax)
        return -std::numeric_limits<float>::infinity();
    return static_cast<float>(v);
}
