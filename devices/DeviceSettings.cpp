// The framework's own keys of a device's settings map.
#include <cmath>

#include "core/Track.h"
#include "devices/Device.h"
#include "devices/DeviceCatalogue.h"

// A device without channels stores no rate or channel keys, and LoadSettings stops at the same
// point.
DeviceSettings DEVICE::SaveSettings()
{
    DeviceSettings s;
    s["type"] = model;
    if (readonly)
        s["readonly"] = "1";
    if (channelCount == 0)
        return s;
    // Example: a raw range of 1000 over 10 volts with a gain of 0.5 gives 1000 * 0.5 / 10 = 50
    // units per volt. A zero volt range stores the gain itself, which avoids a division by zero.
    double voltRange = voltMax - voltMin;
    // Keys count from 1 and slots from 0; the second bound guards a channelTracks shorter than
    // channelCount.
    for (uint32_t n = 1; n <= channelCount && n <= channelTracks.size(); ++n) {
        const TRACK* t = channelTracks[n - 1];
        if (!t || t->name.empty())
            continue;
        // The user's units per volt, which SetChannel turned into the track's gain.
        double unitsPerVolt = voltRange != 0 ? double(rawMax - rawMin) * t->gain / voltRange : t->gain;
        s["parname" + std::to_string(n)] = t->name;
        s["gain" + std::to_string(n)] = SettingsNumberText(unitsPerVolt);
    }
    s["srate"] = SettingsNumberText(rate);
    return s;
}

void DEVICE::LoadSettings(const DeviceSettings& settings)
{
    auto value = [&](const std::string& key) {
        auto it = settings.find(key);
        return it == settings.end() ? std::string() : it->second;
    };
    readonly = value("readonly") == "1" ? 1 : 0;
    if (channelCount == 0)
        return;
    double r = SettingsNumberValue(value("srate"));
    // NaN passes both negated comparisons, so isfinite has to reject it. A refused rate leaves the
    // present one in place.
    if (!(r > maxRate) && !(r < minRate) && std::isfinite(r))
        rate = float(r);
    for (uint32_t n = 1; n <= channelCount; ++n) {
        std::string trackName = value("parname" + std::to_string(n));
        if (!trackName.empty())
            SetChannel(n - 1, trackName, SettingsNumberValue(value("gain" + std::to_string(n))));
    }
}
