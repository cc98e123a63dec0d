#include "formats/ExportPlan.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <map>
#include <set>

#include "core/Display.h"
#include "core/Encoding.h"
#include "core/Log.h"
#include "core/Rec.h"
#include "core/StrUtil.h"
#include "core/UiHooks.h"
#include "devices/Device.h"
#include "formats/Edf.h"
#include "formats/Epochs.h"
#include "formats/WaveGrid.h"

namespace {

ExportFormat EdfLike(const char* kind)
{
    ExportFormat f;
    f.kind = kind;
    f.asciiNames = f.asciiUnits = true;
    f.nameBytes = 16;
    f.unitBytes = 8;
    // The label of the annotation signal of EDF+ and BDF+: a data signal
    // under it is taken for annotations (or the file refused).
    f.reservedNames = {"EDF Annotations", "BDF Annotations"};
    return f;
}

ExportFormat Table(const char* kind, bool texts, bool statesDate)
{
    ExportFormat f;
    f.kind = kind;
    f.texts = texts;
    f.events = texts;
    f.statesDate = statesDate;
    return f;
}

ExportFormat WavesOnly(const char* kind)
{
    ExportFormat f;
    f.kind = kind;
    f.numerics = f.texts = f.events = false;
    return f;
}

const std::map<std::string, ExportFormat>& Formats()
{
    static const std::map<std::string, ExportFormat> formats = [] {
        std::map<std::string, ExportFormat> m;
        m["edf"] = EdfLike("EDF");
        m["bdf"] = EdfLike("BDF");
        m["csv"] = Table("CSV", true, true);
        m["tsv"] = Table("TSV", true, true);
        // A matrix of numbers states no time at all.
        m["mat"] = Table("MAT", false, false);
        ExportFormat wdq = WavesOnly("WinDaq");
        wdq.nameBytes = 255;  // the name trailer
        wdq.unitBytes = 4;    // four bytes of ASCII in the channel entry
        wdq.asciiUnits = true;
        m["wdq"] = wdq;
        ExportFormat aecg = WavesOnly("aECG");
        aecg.voltageOnly = true;
        m["xml"] = aecg;
        return m;
    }();
    return formats;
}

// A unit of volts (uV, mV, V, nV, any case).
bool IsVoltage(const std::string& unit)
{
    const std::string u = ToLower(Trim(unit, " \t"));
    return u == "uv" || u == "\xc2\xb5v" || u == "\xce\xbcv" || u == "mv" || u == "v" || u == "nv" ||
           u == "microvolt" || u == "millivolt" || u == "volt";
}

// "1969-12-31 23:59:00" for any time, before 1970 too (days to a civil
// date, proleptic Gregorian).
std::string CivilText(double t)
{
    const double day = std::floor(t / 86400);
    const int64_t secs = int64_t(t - day * 86400);
    int64_t z = int64_t(day) + 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const int64_t doe = z - era * 146097;
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    const int64_t d = doy - (153 * mp + 2) / 5 + 1;
    const int64_t m = mp < 10 ? mp + 3 : mp - 9;
    const int64_t y = yoe + era * 400 + (m <= 2 ? 1 : 0);
    char text[160];
    std::snprintf(text, sizeof text, "%04lld-%02lld-%02lld %02lld:%02lld:%02lld", (long long)y, (long long)m,
                  (long long)d, (long long)(secs / 3600), (long long)(secs / 60 % 60), (long long)(secs % 60));
    return text;
}

// "a CSV file", "an EDF file".
std::string AFile(const std::string& kind)
{
    return (kind.starts_with("E") || kind.starts_with("a") ? "an " : "a ") + kind + " file";
}

std::string Quoted(const std::string& s)
{
    return "\"" + s + "\"";
}

std::string JoinNames(const std::vector<std::string>& names)
{
    std::string out;
    for (const std::string& n : names)
        out += (out.empty() ? "" : ", ") + n;
    return out;
}

// The finite values a track holds and its latest record without duration.
void TakeValues(const TRACK& t, PlannedTrack& p, double& lastPoint)
{
    auto take = [&p](double v) {
        if (!std::isfinite(v) || v == kGapMarker)
            return;
        if (!p.HasValues())
            p.lo = p.hi = v;
        p.lo = std::min(p.lo, v);
        p.hi = std::max(p.hi, v);
    };
    for (const auto& rec : t.recs) {
        if (rec->GetType() == REC_WAV) {
            for (float v : static_cast<const WAV*>(rec.get())->samples)
                take(v);
        } else {
            if (rec->GetType() == REC_NUM)
                take(static_cast<const NUM*>(rec.get())->value);
            if (std::isfinite(rec->dt))
                lastPoint = std::max(lastPoint, rec->dt);
        }
    }
}

// The name as the format states it: its look-alikes, cut to the field.
std::string Stated(std::string text, bool ascii, size_t bytes)
{
    if (ascii)
        EdfTransliterate(text);
    text = Trim(text, " ");
    if (bytes && text.size() > bytes)
        text = Trim(text.substr(0, bytes), " ");
    return text;
}

bool IsReserved(const ExportFormat& f, const std::string& name)
{
    for (const std::string& r : f.reservedNames)
        if (ToLower(name) == ToLower(r))
            return true;
    return false;
}

// "device/track" in at most `bytes` characters (0: any): the device's name
// gives way first, down to its first character, so that the track's name
// stays whole wherever the label can hold it beside that; only then is the
// track's name cut. A `number` (" 2") that tells the label from another's
// ends the device's part and is never cut: "IntelliVue 2/ECG", "Int 1/PLETH_SPO2".
constexpr size_t kMinDeviceChars = 1;
std::string DeviceAndTrack(const std::string& device, const std::string& track, size_t bytes,
                           const std::string& number = {})
{
    const std::string whole = device + number + "/" + track;
    if (!bytes || whole.size() <= bytes)
        return whole;
    const size_t fixed = track.size() + 1 + number.size();
    const size_t room = bytes > fixed + kMinDeviceChars ? bytes - fixed : kMinDeviceChars;
    const std::string head = Trim(device.substr(0, std::min(room, device.size())), " ") + number + "/";
    if (head.size() >= bytes)  // no room left for the track: the number still ends the label
        return Trim(head.substr(0, bytes - std::min(bytes, number.size() + 1)), " ") + number;
    return Trim((head + track).substr(0, bytes), " ");
}

// Names that tracks of different names (or of different devices) would
// share in the file are made distinct: each takes its number among them
// (" 1", " 2", ...), cut to leave it room. A name with its device
// ("device/track") numbers the device's part, which gives way first: the
// track's name stays whole where it fits. Any other ends in the number. The
// track's own name goes in the note.
void MakeNamesDistinct(const ExportFormat& f, ExportPlan& plan)
{
    std::map<std::string, std::vector<size_t>> byName;
    for (size_t i = 0; i < plan.tracks.size(); ++i)
        byName[plan.tracks[i].info.name].push_back(i);
    auto taken = [&plan](const std::string& name) {
        for (const PlannedTrack& t : plan.tracks)
            if (t.info.name == name)
                return true;
        return false;
    };
    for (auto& [name, members] : byName) {
        if (members.size() < 2)
            continue;
        bool sameOwn = true;
        for (size_t i : members)
            sameOwn = sameOwn && plan.tracks[i].ownName == plan.tracks[members[0]].ownName &&
                      plan.tracks[i].track->device == plan.tracks[members[0]].track->device;
        if (sameOwn)
            continue;  // the bed's own tracks share the name: not the file's doing
        const std::string shared = plan.tracks[members[0]].info.name;
        int number = 0;
        for (size_t i : members) {
            std::string distinct;
            const PlannedTrack& p = plan.tracks[i];
            do {
                const std::string suffix = " " + std::to_string(++number);
                if (!p.device.empty()) {
                    distinct = DeviceAndTrack(p.device, p.fullName.substr(p.device.size() + 1), f.nameBytes, suffix);
                    continue;
                }
                const size_t room = f.nameBytes ? f.nameBytes - std::min(f.nameBytes, suffix.size()) : shared.size();
                distinct = Trim(shared.substr(0, room), " ") + suffix;
            } while (taken(distinct));
            plan.tracks[i].info.name = distinct;
        }
    }
}

// A device's name as files state it before a track's: readers split
// "device/track" at the first "/", so the device's own "/" becomes "-".
std::string DeviceLabel(const DEVICE& d)
{
    std::string name = ReplaceAll(Trim(d.GetName(), " \t"), "/", "-");
    return name.empty() ? std::string("Device") : name;
}

// The device to name for each track of the bed whose name a track of
// another device (or of none) has too, by the labels of DeviceLabel,
// numbered (" 1", " 2", in the order of their first track) where devices
// of the bed share one. The caller holds the bed's track list.
std::map<const TRACK*, std::string> SharedNameDevices(const DISPLAY& bed)
{
    const TRACK* events = bed.GetEventTrack();
    std::map<std::string, std::set<const DEVICE*>> devicesOfName;
    std::vector<const DEVICE*> devices;
    for (const TRACK* t : bed.TrackListLocked()) {
        if (t == events)
            continue;
        devicesOfName[t->name].insert(t->device);
        if (t->device && std::find(devices.begin(), devices.end(), t->device) == devices.end())
            devices.push_back(t->device);
    }
    std::map<std::string, int> sharing, seen;
    for (const DEVICE* d : devices)
        ++sharing[DeviceLabel(*d)];
    std::map<const DEVICE*, std::string> labels;
    for (const DEVICE* d : devices) {
        const std::string label = DeviceLabel(*d);
        labels[d] = sharing[label] > 1 ? label + " " + std::to_string(++seen[label]) : label;
    }
    std::map<const TRACK*, std::string> out;
    for (const TRACK* t : bed.TrackListLocked())
        if (t != events && t->device && devicesOfName[t->name].size() > 1)
            out[t] = labels[t->device];
    return out;
}

// Why a track's name in the file is not its own, said with it.
struct NameChange {
    bool reserved = false;  // the format gives its name another meaning
    bool noAscii = false;   // no ASCII look-alike: its position names it
    std::string stated;     // the name before the changes above
    std::string planned;    // the name before MakeNamesDistinct
};

}  // namespace

const ExportFormat* ExportFormatOf(const std::string& extension)
{
    auto it = Formats().find(ToLower(extension));
    return it == Formats().end() ? nullptr : &it->second;
}

std::vector<double> ExportPlan::WaveRates() const
{
    std::vector<double> rates;
    for (const PlannedTrack& t : tracks)
        if (t.info.rectype == REC_WAV && t.info.srate > 0)
            rates.push_back(t.info.srate);
    return rates;
}

int64_t ExportPlan::Steps(double from, double to, double step) const
{
    int64_t n = EpochCount(from, to, step);
    // A record at the very end of the range has no duration to reach into
    // it: the step it stands in is written too.
    if (step > 0 && lastPoint >= from && lastPoint <= to + 1e-6) {
        const double tolerance = std::min(1e-6, step / 2) / step;
        n = std::max(n, int64_t(std::floor((lastPoint - from) / step + tolerance)) + 1);
    }
    return n;
}

std::string TrackRefusal(const PlannedTrack& t, const std::string& why)
{
    return "The track " + t.ownName + " " + why;
}

bool PlanExport(DISPLAY* bed, const std::vector<TRACK*>& tracks, const ExportFormat& f, ExportPlan& plan,
                std::string& error)
{
    plan = ExportPlan{};
    plan.kind = f.kind;
    if (!bed) {
        error = "No bed";
        return false;
    }
    plan.start = bed->GetStartTime();
    plan.end = bed->GetEndTime();
    std::vector<std::string> leftOut;
    {
        auto listLock = bed->LockTrackList();
        const std::map<const TRACK*, std::string> sharedNames = SharedNameDevices(*bed);
        for (size_t i = 0; i < tracks.size(); ++i) {
            TRACK* t = tracks[i];
            if (!t)
                continue;
            auto lock = t->LockShared();
            const bool held = t->rectype == REC_WAV   ? f.waves && (!f.voltageOnly || IsVoltage(t->unit))
                              : t->rectype == REC_NUM ? f.numerics
                                                      : f.texts;
            if (!held) {
                leftOut.push_back(t->name + (f.voltageOnly && t->rectype == REC_WAV ? " (" + t->unit + ")" : ""));
                continue;
            }
            PlannedTrack p;
            p.track = t;
            p.info = static_cast<const TRACK_INFO&>(*t);
            p.ownName = t->name;
            if (auto shared = sharedNames.find(t); shared != sharedNames.end())
                p.device = shared->second;
            // A track whose rate changed while recording is written at the
            // highest of its rates, so that no recorded sample is dropped.
            if (t->rectype == REC_WAV)
                p.info.srate = float(WaveExportRate(*t));
            TakeValues(*t, p, plan.lastPoint);
            plan.tracks.push_back(std::move(p));
        }
        TRACK* events = bed->GetEventTrack();
        size_t eventCount = 0;
        if (events) {
            auto lock = events->LockShared();
            eventCount = events->recs.size();
            if (f.events && eventCount > 0)
                plan.lastPoint = std::max(plan.lastPoint, events->recs[eventCount - 1]->dt);
        }
        if (!f.events && eventCount > 0)
            plan.notes.push_back("The bed's " + std::to_string(eventCount) +
                                 (eventCount == 1 ? " event is" : " events are") + " not part of " + AFile(f.kind));
    }
    const std::string holds = f.voltageOnly ? "voltage waves (uV, mV, V)"
                              : !f.numerics ? "wave tracks"
                              : !f.texts    ? "wave and numeric tracks"
                                            : "wave, numeric and text tracks";
    // A table of the bed's events alone is a file; anything else holds a track.
    if (plan.tracks.empty() && !(f.events && plan.lastPoint > -std::numeric_limits<double>::infinity())) {
        error = "A" + AFile(f.kind).substr(1) + " holds " + holds +
                (leftOut.empty() ? std::string("; no track is chosen") : "; none of " + JoinNames(leftOut) + " is one");
        return false;
    }
    if (!leftOut.empty())
        plan.notes.push_back("Left out of the " + f.kind + " file, which holds " + holds + ": " + JoinNames(leftOut));
    if (f.statesDate && plan.start < 0) {
        error = "The bed starts on " + CivilText(plan.start - bed->UtcOffset()) + ", before 1970: " + AFile(f.kind) +
                " cannot state its date";
        return false;
    }

    std::vector<NameChange> changes(plan.tracks.size());
    for (size_t i = 0; i < plan.tracks.size(); ++i) {
        PlannedTrack& p = plan.tracks[i];
        NameChange& c = changes[i];
        std::string name;
        if (!p.device.empty()) {
            // Another device's track has this name: the device says whose.
            std::string track = Stated(p.ownName, f.asciiNames, 0);
            if (track.empty())
                track = "Track " + std::to_string(i + 1);
            p.ownDevice = p.device;
            p.device = Stated(p.device, f.asciiNames, 0);
            // A device whose look-alikes keep no letter (a Cyrillic name, or
            // only its number) is called a device in the name, so that the
            // name still has a device part; the file keeps its own name
            // beside it where it can (EDF's transducer field).
            if (p.device != p.ownDevice &&
                std::none_of(p.device.begin(), p.device.end(), [](char c) { return std::isalpha((unsigned char)c); }))
                p.device = p.device.empty() ? std::string("Device") : "Device " + p.device;
            p.fullName = p.device + "/" + track;
            name = DeviceAndTrack(p.device, track, f.nameBytes);
        } else {
            // Cut to the field first: a longer name may come down to a
            // reserved one.
            name = Stated(p.ownName, f.asciiNames, f.nameBytes);
            c.stated = name;
            if (IsReserved(f, name)) {
                name = ReplaceAll(name, " ", "-");
                c.reserved = true;
            }
            // A name with no ASCII look-alike at all (CJK script) would be
            // blank: the track's position names it instead.
            if (name.empty() && f.asciiNames) {
                name = "Track " + std::to_string(i + 1);
                c.noAscii = true;
            }
        }
        p.info.name = name;
        c.planned = name;
        const std::string unit = Stated(p.info.unit, f.asciiUnits, 0);
        if (f.asciiUnits)
            p.info.unit = unit;
        if (f.unitBytes && unit.size() > f.unitBytes) {
            p.info.unit = Stated(unit, false, f.unitBytes);
            plan.notes.push_back("The unit " + Quoted(unit) + " of " + p.ownName + " is written as " +
                                 Quoted(p.info.unit) + ", all " + AFile(f.kind) + " holds");
        }
    }
    MakeNamesDistinct(f, plan);
    // The notes name what the file holds: the names as finally written.
    std::vector<std::string> withDevice;
    bool deviceCut = false;
    for (size_t i = 0; i < plan.tracks.size(); ++i) {
        PlannedTrack& p = plan.tracks[i];
        const NameChange& c = changes[i];
        const std::string own = Stated(p.ownName, f.asciiNames, 0);
        p.renamed = p.info.name != own;
        if (!p.renamed)
            continue;
        const bool numbered = p.info.name != c.planned;
        if (!p.device.empty() && !numbered) {
            withDevice.push_back(Quoted(p.info.name));
            deviceCut = deviceCut || p.info.name != p.fullName;
            continue;
        }
        std::vector<std::string> why;
        if (c.reserved)
            why.push_back(Quoted(c.stated) + " names the annotations in " + AFile(f.kind));
        if (c.noAscii)
            why.push_back(AFile(f.kind) + " names tracks in ASCII letters");
        if (p.device.empty() && !c.reserved && !c.noAscii && Stated(own, false, f.nameBytes) != own)
            why.push_back(AFile(f.kind) + " gives a name " + std::to_string(f.nameBytes) + " characters");
        if (!p.device.empty())
            why.push_back("another device of the bed has a track of that name");
        if (numbered)
            why.push_back("the number tells it from another track of that name in " + AFile(f.kind));
        std::string text;
        for (const std::string& w : why)
            text += (text.empty() ? ": " : ", and ") + w;
        plan.notes.push_back("The track " + Quoted(p.ownName) + " is written as " + Quoted(p.info.name) + text);
    }
    if (!withDevice.empty()) {
        constexpr size_t kNamed = 4;
        std::string list;
        for (size_t i = 0; i < withDevice.size() && i < kNamed; ++i)
            list += (list.empty() ? "" : ", ") + withDevice[i];
        if (withDevice.size() > kNamed)
            list += ", ...";
        plan.notes.push_back(std::to_string(withDevice.size()) +
                             (withDevice.size() == 1 ? " track shares its name" : " tracks share their names") +
                             " with tracks of other devices of the bed and " + (withDevice.size() == 1 ? "is" : "are") +
                             " written with the device's name before it (" + list + ")" +
                             (deviceCut ? ", cut to the " + std::to_string(f.nameBytes) + " characters " +
                                              AFile(f.kind) + " gives a name"
                                        : std::string()));
    }
    return true;
}

void SayExportNotes(DISPLAY* bed, const std::string& path, const ExportPlan& plan)
{
    if (plan.notes.empty())
        return;
    std::string text;
    for (const std::string& n : plan.notes)
        text += (text.empty() ? "" : "\n") + n;
    AddLog(path + ": " + text);
    GetUiHooks().MessageBox(bed, text);
}
