// Every export format the program registers, over beds that catch what a
// format's own path may miss: a last record without duration (a numeric, a
// text, an event after the waves), a bed of numerics only, a track whose
// rate went down or up and down, names a format gives another meaning or
// cuts to one, values too small or large for a format, a bed before 1970;
// values close together (near-constant numerics, every 5-s selection of a
// demonstration recording) and tracks of several devices that share names.
// Each file is read back (by the program's importer of that extension, by
// a reader here for the formats the program writes only, and the EDF and
// BDF files by mne): every record stands at its time within half a step, or
// the export refused or left out the track and said so, naming it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <regex>
#include <sstream>

#include "core/Display.h"
#include "core/FileFormats.h"
#include "core/Rec.h"
#include "core/StrUtil.h"
#include "core/Track.h"
#include "core/UiHooks.h"
#include "devices/Device.h"
#include "drivers/demo/Demo.h"
#include "formats/DateTime.h"
#include "formats/Epochs.h"
#include "formats/ExportOptions.h"
#include "formats/ExportPlan.h"
#include "formats/Formats.h"
#include "support/DeviceBed.h"
#include "support/FakeClock.h"
#include "support/SaidInBoxes.h"
#include "support/support.h"

using medra::test::ReadFile;
using medra::test::RunPython;
using medra::test::SaidInBoxes;
using medra::test::TempDir;

namespace {

constexpr double kT0 = 1700000000.0;

TRACK* NewTrack(DISPLAY& bed, uint8_t kind, const std::string& name, const std::string& unit, float lo, float hi,
                float rate = 0)
{
    auto* t = new TRACK(&bed, nullptr, kind, name, unit, lo, hi, 0xFFFFFFFF, 0);
    t->srate = rate;
    bed.AddTrack(t);
    return t;
}

// Blocks of `block` samples at `rate` from `start`, sample k holding
// value(k), each block's start drifting by up to a fifth of a sample as
// device blocks do. Returns the time after the last sample.
double AddBlocks(DISPLAY& bed, TRACK* t, double start, double rate, int count, int block,
                 const std::function<float(int)>& value, int& k)
{
    const double drift[] = {0, 0.2, -0.15, 0.1, -0.2};
    for (int at = 0, b = 0; at < count; at += block, ++b) {
        const int n = std::min(block, count - at);
        const double t0 = start + (at + (at ? drift[b % 5] : 0)) / rate;
        std::vector<float> v;
        for (int i = 0; i < n; ++i)
            v.push_back(value(k++));
        bed.AddRec(nullptr, t, new WAV(t0, v, float(rate)), false);
    }
    return start + count / rate;
}

float Counting(int k)
{
    return float(k);
}

TRACK* CountingWave(DISPLAY& bed, const std::string& name, double rate, double seconds)
{
    TRACK* t = NewTrack(bed, REC_WAV, name, "mV", 0, float(rate * seconds), float(rate));
    int k = 0;
    AddBlocks(bed, t, kT0, rate, int(rate * seconds), int(rate / 4) + 3, Counting, k);
    return t;
}

void AddNums(DISPLAY& bed, TRACK* t, std::vector<std::pair<double, float>> values)
{
    for (auto [at, v] : values)
        bed.AddRec(nullptr, t, new NUM(kT0 + at, v), false);
}

struct BedCase {
    std::string name;
    std::function<void(DISPLAY&)> build;
    // Tracks a format may refuse for their values (naming them).
    std::vector<std::string> mayRefuse;
};

std::string Figure(double v)
{
    char text[32];
    std::snprintf(text, sizeof text, "%g", v);
    return text;
}

BedCase Bed(std::string name, std::function<void(DISPLAY&)> build, std::vector<std::string> mayRefuse = {})
{
    return {std::move(name), std::move(build), std::move(mayRefuse)};
}

std::vector<BedCase> Beds()
{
    std::vector<BedCase> beds;
    beds.push_back(Bed("a numeric last", [](DISPLAY& bed) {
        CountingWave(bed, "ECG", 100, 10);
        TRACK* hr = NewTrack(bed, REC_NUM, "HR", "bpm", 0, 200);
        AddNums(bed, hr, {{0, 60}, {3, 61}, {6, 62}, {9, 63}, {12, 64}});
    }));
    beds.push_back(Bed("a text last", [](DISPLAY& bed) {
        CountingWave(bed, "ECG", 100, 10);
        TRACK* note = NewTrack(bed, REC_STR, "NOTE", "", 0, 1);
        bed.AddRec(nullptr, note, new STR(kT0 + 2, "start"), false);
        bed.AddRec(nullptr, note, new STR(kT0 + 12, "stop"), false);
    }));
    beds.push_back(Bed("an event after the waves", [](DISPLAY& bed) {
        CountingWave(bed, "ECG", 100, 10);
        bed.AddRec(nullptr, bed.GetEventTrack(), new STR(kT0 + 3, "bolus"), false);
        bed.AddRec(nullptr, bed.GetEventTrack(), new STR(kT0 + 12, "closed"), false);
    }));
    beds.push_back(Bed("numerics only", [](DISPLAY& bed) {
        TRACK* hr = NewTrack(bed, REC_NUM, "HR", "bpm", 0, 200);
        TRACK* spo2 = NewTrack(bed, REC_NUM, "SpO2", "%", 0, 100);
        AddNums(bed, hr, {{0, 70}, {3, 71}, {6, 72}, {9, 73}, {12, 74}});
        AddNums(bed, spo2, {{0, 97}, {6, 98}, {12, 99}});
    }));
    beds.push_back(Bed("500 then 250 Hz", [](DISPLAY& bed) {
        TRACK* t = NewTrack(bed, REC_WAV, "ABP", "mV", 0, 4000, 500);
        int k = 0;
        AddBlocks(bed, t, kT0, 500, 2500, 64, Counting, k);
        AddBlocks(bed, t, kT0 + 5, 250, 1250, 32, Counting, k);
        t->srate = 250;  // the rate it records at now
    }));
    // The first slow part is short: the CSV reader takes a column's rate
    // from its first 256 steps, and a file whose first 256 steps are all
    // slower than a later part places that part's samples by the slower
    // rate (a limit of the reader, not of the rows written).
    beds.push_back(Bed("250, 500, then 250 Hz", [](DISPLAY& bed) {
        TRACK* t = NewTrack(bed, REC_WAV, "ABP", "mV", 0, 5000, 250);
        int k = 0;
        AddBlocks(bed, t, kT0, 250, 125, 32, Counting, k);
        AddBlocks(bed, t, kT0 + 0.5, 500, 2500, 64, Counting, k);
        AddBlocks(bed, t, kT0 + 5.5, 250, 1250, 32, Counting, k);
    }));
    beds.push_back(Bed("reserved and colliding names", [](DISPLAY& bed) {
        CountingWave(bed, "EDF Annotations", 100, 4);
        CountingWave(bed, "BDF Annotations", 100, 4);
        TRACK* sys = NewTrack(bed, REC_NUM, "Pulmonary Artery Pressure Systolic", "mmHg", 0, 50);
        TRACK* dia = NewTrack(bed, REC_NUM, "Pulmonary Artery Pressure Diastolic", "mmHg", 0, 50);
        TRACK* rr = NewTrack(bed, REC_NUM, "RR", "breaths/min", 0, 40);
        AddNums(bed, sys, {{0, 25}, {2, 26}, {4, 27}});
        AddNums(bed, dia, {{0, 10}, {2, 11}, {4, 12}});
        AddNums(bed, rr, {{0, 14}, {2, 15}, {4, 16}});
    }));
    // The label a reserved name becomes, which another track has already:
    // both are numbered, and each note names the label written.
    beds.push_back(Bed("a reserved name and the one it becomes", [](DISPLAY& bed) {
        CountingWave(bed, "EDF Annotations", 100, 4);
        CountingWave(bed, "EDF-Annotations", 100, 4);
    }));
    // A wave of values k x `scale` beside an ordinary one: a format whose
    // steps or reader cannot hold them refuses it, naming it.
    // A long name is refused by the name the bed gives it, not its label.
    for (const auto& [name, scale] :
         {std::pair<std::string, double>{"TINY", 1e-24}, {"HUGE", 1e18}, {"PULMONARY ARTERY PRESSURE, HUGE", 1e18}}) {
        beds.push_back(Bed("values at " + Figure(scale),
                           [name = name, scale = scale](DISPLAY& bed) {
                               CountingWave(bed, "ECG", 100, 4);
                               TRACK* t = NewTrack(bed, REC_WAV, name, "mV", 0, 1, 100);
                               int k = 0;
                               AddBlocks(
                                   bed, t, kT0, 100, 400, 25, [scale](int i) { return float((i + 1) * scale); }, k);
                           },
                           {name}));
    }
    return beds;
}

// A track as read back: each sample or value at its time, and texts.
struct BackTrack {
    std::string name, unit;
    double rate = 0;  // a wave's; 0 for numbers and texts at their own times
    std::vector<std::pair<double, float>> values;
    std::vector<std::pair<double, std::string>> texts;
};
struct ReadBack {
    std::vector<BackTrack> tracks;
    std::vector<std::pair<double, std::string>> events;
};

void Sort(ReadBack& back)
{
    for (BackTrack& t : back.tracks) {
        std::sort(t.values.begin(), t.values.end());
        std::sort(t.texts.begin(), t.texts.end());
    }
    std::sort(back.events.begin(), back.events.end());
}

// The program's own importer of the extension.
bool ReadWithImporter(ImportFunc importer, const std::string& path, ReadBack& back)
{
    DISPLAY bed;
    bed.SetUtcOffset(0);
    if (!importer(&bed, path))
        return false;
    auto hold = bed.LockTracksShared();
    for (TRACK* t : bed.TrackListLocked()) {
        if (t == bed.GetEventTrack()) {
            for (const auto& rec : t->recs)
                back.events.push_back({rec->dt, static_cast<const STR*>(rec.get())->text});
            continue;
        }
        BackTrack b;
        b.name = t->name;
        b.unit = t->unit;
        b.rate = t->rectype == REC_WAV ? t->srate : 0;
        for (const auto& rec : t->recs) {
            if (rec->GetType() == REC_WAV) {
                const auto* w = static_cast<const WAV*>(rec.get());
                for (size_t j = 0; j < w->samples.size(); ++j)
                    b.values.push_back({w->dt + double(j) / w->srate, w->samples[j]});
            } else if (rec->GetType() == REC_NUM) {
                b.values.push_back({rec->dt, static_cast<const NUM*>(rec.get())->value});
            } else {
                b.texts.push_back({rec->dt, static_cast<const STR*>(rec.get())->text});
            }
        }
        back.tracks.push_back(std::move(b));
    }
    return true;
}

// MAT level 4: the matrix "data", one column per track (no names), row k
// at the export's grid from the bed's start.
bool ReadMat(DISPLAY& source, const std::vector<TRACK*>& tracks, const std::string& path, ReadBack& back)
{
    const std::string bytes = ReadFile(path);
    if (bytes.size() < 25)
        return false;
    int32_t head[5];
    std::memcpy(head, bytes.data(), sizeof head);
    ExportOptions o = DefaultOptions(OptionsDialog::Mat);
    PresetPeriod(&source, false, o);
    PresetTableGrid(&source, tracks, o);
    const double step = EpochLengthSec(o.epochValue, o.epochUnit);
    const size_t at = 20 + size_t(head[4]);
    const auto rows = size_t(head[1]), cols = size_t(head[2]);
    if (head[0] != kMat4TypeFloatFull || bytes.size() != at + 4 * rows * cols)
        return false;
    for (size_t c = 0; c < cols; ++c) {
        BackTrack b;
        b.rate = 1 / step;
        for (size_t r = 0; r < rows; ++r) {
            float v;
            std::memcpy(&v, bytes.data() + at + 4 * (c * rows + r), 4);
            if (!std::isnan(v))
                b.values.push_back({o.from + double(r) * step, v});
        }
        back.tracks.push_back(std::move(b));
    }
    return true;
}

// aECG: each lead's code and its microvolts at 1 ms steps from the
// document's start (low value, local time as YYYYMMDDhhmmss.uuuuuu).
bool ReadAecg(const std::string& path, ReadBack& back)
{
    const std::string text = ReadFile(path);
    std::smatch m;
    if (!std::regex_search(text, m,
                           std::regex("<low value=\"(\\d{4})(\\d\\d)(\\d\\d)(\\d\\d)(\\d\\d)(\\d\\d)(\\.\\d+)")))
        return false;
    const double start = double(CalendarToSeconds(std::stoi(m[1]), std::stoi(m[2]), std::stoi(m[3]), std::stoi(m[4]),
                                                  std::stoi(m[5]), std::stoi(m[6]))) +
                         std::stod(m[7]);
    // Each lead: its code, then its digits (plain search: the digits run to
    // megabytes, more than a regular expression walks).
    // The leads stand in the sequence set; the annotations after it name
    // leads too.
    const size_t setEnd = text.find("</sequenceSet>");
    const std::string codeMark = "<code code=\"", leadSystem = "\" codeSystem=\"2.16.840.1.113883.6.24\"";
    for (size_t at = text.find(codeMark); at < setEnd; at = text.find(codeMark, at + 1)) {
        const size_t nameEnd = text.find('"', at + codeMark.size());
        if (nameEnd == std::string::npos || text.compare(nameEnd, leadSystem.size(), leadSystem) != 0)
            continue;
        const size_t from = text.find("<digits>", nameEnd), to = text.find("</digits>", nameEnd);
        if (from == std::string::npos || to == std::string::npos || to < from)
            return false;
        BackTrack b;
        b.name = text.substr(at + codeMark.size(), nameEnd - at - codeMark.size());
        b.rate = 1000;
        std::istringstream digits(text.substr(from + 8, to - from - 8));
        long long uv;
        for (size_t j = 0; digits >> uv; ++j)
            b.values.push_back({start + double(j) / 1000, float(double(uv) / 1000)});  // the tracks are in mV
        back.tracks.push_back(std::move(b));
    }
    return true;
}

// A sample within half a step of `t` that holds `v`: half the track's own
// step (`rate`, 0 for a value without one) or the read-back track's,
// whichever is longer; a millisecond for values at their own times.
bool HeldAt(const BackTrack& b, double t, float v, double tolerance, double rate = 0)
{
    const double window = std::max({b.rate > 0 ? 0.5 / b.rate : 1e-3, rate > 0 ? 0.5 / rate : 0.0}) + 1e-6;
    auto it = std::lower_bound(b.values.begin(), b.values.end(), std::make_pair(t - window, -INFINITY));
    for (; it != b.values.end() && it->first <= t + window; ++it)
        if (std::fabs(double(it->second) - double(v)) <= tolerance + 1e-6 * std::fabs(double(v)))
            return true;
    return false;
}

bool TextAt(const std::vector<std::pair<double, std::string>>& texts, double t, const std::string& text)
{
    for (const auto& [at, s] : texts)
        if (std::fabs(at - t) <= 1e-3 && s == text)
            return true;
    return false;
}

// How many records of the bed's track `t` the read-back track `b` holds
// (samples counted one by one), of how many; the first one missing.
struct Held {
    size_t held = 0, all = 0;
    std::string firstMissing;
    void Take(bool isHeld, const std::string& what)
    {
        ++all;
        held += isHeld ? 1 : 0;
        if (!isHeld && firstMissing.empty())
            firstMissing = what;
    }
};
// `half`: half a step of the file's integers, the least tolerance; `factor`:
// the read-back values are the track's times this (a unit of another
// power of ten).
Held Count(const TRACK& t, const BackTrack& b, double half = 0, double factor = 1)
{
    float lo = INFINITY, hi = -INFINITY;
    for (const auto& rec : t.recs) {
        if (rec->GetType() == REC_WAV) {
            for (float v : static_cast<const WAV*>(rec.get())->samples)
                lo = std::min(lo, v), hi = std::max(hi, v);
        } else if (rec->GetType() == REC_NUM) {
            lo = std::min(lo, static_cast<const NUM*>(rec.get())->value);
            hi = std::max(hi, static_cast<const NUM*>(rec.get())->value);
        }
    }
    const double tolerance = std::max(
        std::max({double(std::fabs(lo)), double(std::fabs(hi)), double(hi) - double(lo)}) / 8192 * factor, half);
    Held h;
    auto take = [&h](bool held, const std::string& what) { h.Take(held, what); };
    for (const auto& rec : t.recs) {
        const std::string at = " at " + std::to_string(rec->dt - kT0) + " s";
        if (rec->GetType() == REC_WAV) {
            const auto* w = static_cast<const WAV*>(rec.get());
            for (size_t j = 0; j < w->samples.size(); ++j) {
                const double time = w->dt + double(j) / w->srate;
                take(HeldAt(b, time, float(w->samples[j] * factor), tolerance, w->srate),
                     "sample " + std::to_string(w->samples[j]) + " at " + std::to_string(time - kT0) + " s");
            }
        } else if (rec->GetType() == REC_NUM) {
            const float v = static_cast<const NUM*>(rec.get())->value;
            take(HeldAt(b, rec->dt, float(v * factor), tolerance), "value " + std::to_string(v) + at);
        } else {
            // A text as itself, or as the mark 1 of a format without texts.
            const std::string& text = static_cast<const STR*>(rec.get())->text;
            take(TextAt(b.texts, rec->dt, text) || HeldAt(b, rec->dt, 1, 1e-3), "text \"" + text + "\"" + at);
        }
    }
    return h;
}

bool Names(const std::string& said, const std::string& name)
{
    return said.find(name) != std::string::npos;
}

// The track is in the list of a note "Left out of the ... : A, B (unit)".
bool LeftOut(const std::string& said, const std::string& name)
{
    const size_t at = said.find("Left out of the");
    if (at == std::string::npos)
        return false;
    const size_t from = said.find(": ", at), to = said.find('\n', at);
    std::stringstream list(said.substr(from + 2, to - from - 2));
    for (std::string entry; std::getline(list >> std::ws, entry, ',');)
        if (entry == name || entry.starts_with(name + " ("))
            return true;
    return false;
}

}  // namespace

namespace {

// ---- values near one another, and names that tracks of devices share ----

// A recording of the demonstration device made pass by pass on a fake clock
// (no real time passes): its six 100-Hz waves, its numerics every 2 s, its
// texts and its events.
struct DemoRecording {
    medra::test::DeviceBed devices;
    explicit DemoRecording(double seconds)
    {
        medra::test::FakeClock clock(kT0);
        auto* demo = static_cast<Demo*>(devices.Add(new Demo));
        demo->BeginRun(clock.Wall());
        for (double t = 0; t < seconds; t += 0.125) {
            clock.Advance(0.125);
            demo->Pass(clock.Wall());
        }
    }
    DISPLAY& Bed() { return devices.Bed(); }
};

// The records of `from` within [a, b) copied into `to`, as a selection of
// that time is saved: wave records cut at its edges.
void CopySelection(DISPLAY& from, DISPLAY& to, double a, double b)
{
    auto hold = from.LockTracksShared();
    for (TRACK* t : from.TrackListLocked()) {
        const bool events = t == from.GetEventTrack();
        TRACK* c = events ? to.GetEventTrack()
                          : new TRACK(&to, nullptr, t->rectype, t->name, t->unit, t->mindisp, t->maxdisp, t->colour, 0);
        if (!events) {
            c->srate = t->srate;
            to.AddTrack(c);
        }
        for (const auto& rec : t->recs) {
            if (rec->GetType() == REC_WAV) {
                const auto* w = static_cast<const WAV*>(rec.get());
                std::vector<float> kept;
                double first = 0;
                for (size_t j = 0; j < w->samples.size(); ++j) {
                    const double at = w->dt + double(j) / w->srate;
                    if (at >= a - 1e-7 && at < b - 1e-7) {
                        if (kept.empty())
                            first = at;
                        kept.push_back(w->samples[j]);
                    }
                }
                if (!kept.empty())
                    to.AddRec(nullptr, c, new WAV(first, kept, w->srate), false);
            } else if (rec->dt >= a && rec->dt < b) {
                if (rec->GetType() == REC_NUM)
                    to.AddRec(nullptr, c, new NUM(rec->dt, static_cast<const NUM*>(rec.get())->value), false);
                else
                    to.AddRec(nullptr, c, new STR(rec->dt, static_cast<const STR*>(rec.get())->text), false);
            }
        }
    }
}

// A text field of a written file's header.
std::string HeaderText(const std::string& bytes, size_t at, size_t n)
{
    return at + n <= bytes.size() ? Trim(bytes.substr(at, n), " ") : std::string();
}

// The labels of the data signals of an EDF or BDF file and their
// transducer fields, and half a digital step of each (in the unit the
// program reads it in: a dimension "1e3 mmHg" is read as mmHg).
struct EdfSignals {
    std::vector<std::string> labels, transducers;
    std::vector<double> halfSteps;
};
EdfSignals ReadEdfSignals(const std::string& path)
{
    const std::string b = ReadFile(path);
    EdfSignals out;
    if (b.size() < 256)
        return out;
    const size_t ns = size_t(std::stoi(b.substr(252, 4)));
    auto field = [&](size_t offset, size_t width, size_t i) {
        return HeaderText(b, 256 + ns * offset + width * i, width);
    };
    for (size_t i = 0; i < ns; ++i) {
        const std::string label = field(0, 16, i);
        if (label == "EDF Annotations" || label == "BDF Annotations")
            continue;
        out.labels.push_back(label);
        out.transducers.push_back(field(16, 80, i));
        const std::string dimension = field(96, 8, i);
        const double factor = dimension.starts_with("1e") ? std::pow(10.0, std::stoi(dimension.substr(2))) : 1;
        const double pmin = std::stod(field(104, 8, i)), pmax = std::stod(field(112, 8, i));
        const double dmin = std::stod(field(120, 8, i)), dmax = std::stod(field(128, 8, i));
        out.halfSteps.push_back((pmax - pmin) / (dmax - dmin) / 2 * factor);
    }
    return out;
}

// The names of a WinDaq file's channels and half of each one's 14-bit step.
void ReadWdqChannels(const std::string& path, std::vector<std::string>& names, std::vector<double>& halfSteps)
{
    const std::string b = ReadFile(path);
    const size_t n = uint8_t(b[0]), nameBytes = uint8_t(b[16]) | size_t(uint8_t(b[17])) << 8;
    for (size_t i = 0; i < n; ++i) {
        double m;
        std::memcpy(&m, b.data() + 110 + 36 * i + 8, 8);
        halfSteps.push_back(m / 2);
    }
    std::stringstream trailer(b.substr(b.size() - nameBytes));
    for (std::string name; std::getline(trailer, name, '\0');)
        names.push_back(name);
}

// Each lead of an aECG document: its code and display name.
std::vector<std::pair<std::string, std::string>> ReadAecgCodes(const std::string& path)
{
    const std::string text = ReadFile(path);
    std::vector<std::pair<std::string, std::string>> out;
    const std::regex lead("<code code=\"([^\"]*)\" codeSystem=\"2\\.16\\.840\\.1\\.113883\\.6\\.24\""
                          "(?: displayName=\"([^\"]*)\")?/>");
    for (auto it = std::sregex_iterator(text.begin(), text.begin() + std::ptrdiff_t(text.find("<digits>")), lead);
         it != std::sregex_iterator(); ++it)
        out.push_back({(*it)[1], (*it)[2]});
    // Leads after the first: their codes stand between the digits.
    for (size_t at = text.find("</digits>"); at != std::string::npos; at = text.find("</digits>", at + 1)) {
        const size_t next = text.find("<digits>", at);
        if (next == std::string::npos)
            break;
        const std::string between = text.substr(at, next - at);
        for (auto it = std::sregex_iterator(between.begin(), between.end(), lead); it != std::sregex_iterator(); ++it)
            out.push_back({(*it)[1], (*it)[2]});
    }
    return out;
}

// The header of a CSV or TSV file: its track columns (without "Time" and
// "Event").
std::vector<std::string> ReadTableHeader(const std::string& path, char separator)
{
    std::stringstream text(ReadFile(path));
    std::string line;
    while (std::getline(text, line) && line.starts_with("#")) {}
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    std::vector<std::string> fields;
    std::stringstream cells(line);
    for (std::string cell; std::getline(cells, cell, separator);)
        fields.push_back(cell);
    if (!fields.empty() && fields.front() == "Time")
        fields.erase(fields.begin());
    if (!fields.empty() && fields.back() == "Event")
        fields.pop_back();
    return fields;
}

// The factor from a value in `from` to one in `to`, for units of one base
// with SI prefixes (mV to pV: 1e9); 1 for any other pair.
double UnitFactor(const std::string& from, const std::string& to)
{
    static const std::map<char, int> prefixes = {{'p', -12}, {'n', -9}, {'u', -6}, {'m', -3},
                                                 {'k', 3},   {'M', 6},  {'G', 9}};
    auto split = [](const std::string& u, int& exponent) {
        auto it = u.size() > 1 ? prefixes.find(u[0]) : prefixes.end();
        exponent = it == prefixes.end() ? 0 : it->second;
        return it == prefixes.end() ? u : u.substr(1);
    };
    int a = 0, b = 0;
    return split(from, a) == split(to, b) ? std::pow(10.0, a - b) : 1;
}

// Half a step of each read-back track of the file: what its integers stand
// for (EDF and BDF: the limits over the digital range; WinDaq: a 14-bit
// step; aECG: a microvolt), 0 where every float is kept.
std::vector<double> HalfSteps(const std::string& ext, const std::string& path, const std::vector<std::string>& units)
{
    if (ext == "edf" || ext == "bdf")
        return ReadEdfSignals(path).halfSteps;
    std::vector<double> halves;
    if (ext == "wdq") {
        std::vector<std::string> names;
        ReadWdqChannels(path, names, halves);
    } else if (ext == "xml") {
        // Read back in mV (ReadAecg).
        halves.assign(units.size(), 5e-4);
    } else {
        halves.assign(units.size(), 0.0);
    }
    return halves;
}

// How many values of the bed's track `t` the read-back track `b` holds
// within `half` of their own: a wave's samples within half a sample of
// their time, a number in the epoch or bin (at most 0.1 s) that begins at
// or before it.
Held WithinHalfAStep(const TRACK& t, const BackTrack& b, double half, double factor)
{
    Held h;
    auto take = [&h](bool held, const std::string& what) { h.Take(held, what); };
    for (const auto& rec : t.recs) {
        if (rec->GetType() == REC_WAV) {
            const auto* w = static_cast<const WAV*>(rec.get());
            for (size_t j = 0; j < w->samples.size(); ++j) {
                const double time = w->dt + double(j) / w->srate;
                if (std::isfinite(w->samples[j]))
                    take(HeldAt(b, time, float(w->samples[j] * factor), half, w->srate),
                         "sample " + Figure(w->samples[j]) + " at " + std::to_string(time - kT0) + " s");
            }
        } else if (rec->GetType() == REC_NUM) {
            const float v = float(static_cast<const NUM*>(rec.get())->value * factor);
            bool held = false;
            auto it =
                std::lower_bound(b.values.begin(), b.values.end(), std::make_pair(rec->dt - 0.1 - 1e-6, -INFINITY));
            for (; it != b.values.end() && it->first <= rec->dt + 1e-6 && !held; ++it)
                held = std::fabs(double(it->second) - double(v)) <= half + 1e-6 * std::fabs(double(v));
            take(held, "value " + Figure(v) + " at " + std::to_string(rec->dt - kT0) + " s");
        }
    }
    return h;
}

struct ExportRun {
    std::shared_ptr<SaidInBoxes> said = std::make_shared<SaidInBoxes>();
    std::vector<TRACK*> tracks;
    bool includeDevice = false;  // the CSV dialog's "Include device name in track name"
    ExportRun()
    {
        SetUiHooks(said);
        SetOptionsPrompt([this](OptionsDialog kind, DISPLAY* bed, ExportOptions& options) {
            if (kind == OptionsDialog::Mat)
                PresetTableGrid(bed, tracks, options);
            options.includeDevice = includeDevice;
            return true;
        });
        RegisterBuiltinFormats();
    }
    ~ExportRun()
    {
        SetUiHooks(nullptr);
        SetOptionsPrompt(nullptr);
    }
    // Every track of the bed but its events, through the exporter of `ext`.
    bool Export(DISPLAY& bed, const std::string& ext, const std::string& path)
    {
        tracks.clear();
        for (TRACK* t : bed.GetTracks())
            if (t != bed.GetEventTrack())
                tracks.push_back(t);
        said->Clear();
        return FindExporter(ext)(&bed, path, tracks);
    }
    // The file read back as the program or a reader here reads it.
    bool Read(DISPLAY& bed, const std::string& ext, const std::string& path, ReadBack& back)
    {
        ImportFunc importer = FindImporter(ext);
        const bool read = importer       ? ReadWithImporter(importer, path, back)
                          : ext == "mat" ? ReadMat(bed, tracks, path, back)
                                         : ReadAecg(path, back);
        Sort(back);
        return read;
    }
};

// Near-constant values beside an ECG lead (so that every format, the ones
// of voltage waves too, writes the bed).
BedCase NearConstant(const std::string& name, const std::string& unit, float lo, float hi, std::vector<float> values)
{
    return Bed(name, [=](DISPLAY& bed) {
        CountingWave(bed, "ECG", 100, 10);
        TRACK* num = NewTrack(bed, REC_NUM, name, unit, lo, hi);
        TRACK* wave = NewTrack(bed, REC_WAV, name + "_WAV", unit, lo, hi, 10);
        for (size_t k = 0; k < values.size(); ++k) {
            AddNums(bed, num, {{double(k), values[k]}});
            bed.AddRec(nullptr, wave, new WAV(kT0 + double(k), std::vector<float>(10, values[k]), 10), false);
        }
    });
}

}  // namespace

TEST(ExportTable, EveryFormatHoldsEveryRecordOrSaysWhichNot)
{
    medra::test::ScopedEnv utc("TZ", std::string("UTC"));
    TempDir dir;
    auto said = std::make_shared<SaidInBoxes>();
    SetUiHooks(said);
    // The options dialogs answered as they open, but the matrix's (a second
    // an epoch by default) given the rows the text tables open with, as a
    // user would choose to keep every sample.
    std::vector<TRACK*> tracks;
    SetOptionsPrompt([&tracks](OptionsDialog kind, DISPLAY* bed, ExportOptions& options) {
        if (kind == OptionsDialog::Mat)
            PresetTableGrid(bed, tracks, options);
        return true;
    });
    struct Cleanup {
        ~Cleanup()
        {
            SetUiHooks(nullptr);
            SetOptionsPrompt(nullptr);
        }
    } cleanup;

    RegisterBuiltinFormats();
    const std::vector<std::string> formats = RegisteredExporters();
    ASSERT_GE(formats.size(), 7u);
    std::string mneList;
    int written = 0, refused = 0;
    for (const std::string& ext : formats) {
        const ExportFormat* format = ExportFormatOf(ext);
        ASSERT_NE(format, nullptr) << "the exporter of \"" << ext << "\" has no description of what it holds";
        // The reader of the format: the program's importer, else one here.
        ImportFunc importer = FindImporter(ext);
        ASSERT_TRUE(importer || ext == "mat" || ext == "xml") << "no reader for \"" << ext << "\" files";
        auto beds = Beds();
        // A bed before 1970, as the table's last case.
        beds.push_back(Bed("before 1970", [](DISPLAY& bed) {
            TRACK* w = NewTrack(bed, REC_WAV, "ECG", "mV", 0, 100, 100);
            int k = 0;
            AddBlocks(bed, w, -86400 * 10.0, 100, 400, 28, Counting, k);
        }));
        for (size_t c = 0; c < beds.size(); ++c) {
            const BedCase& bc = beds[c];
            SCOPED_TRACE(ext + ": " + bc.name);
            const bool early = c + 1 == beds.size();
            DISPLAY bed;
            bed.SetUtcOffset(0);
            bc.build(bed);
            tracks.clear();
            for (TRACK* t : bed.GetTracks())
                if (t != bed.GetEventTrack())
                    tracks.push_back(t);
            const std::string path = dir.file("b" + std::to_string(c) + "." + ext);
            said->Clear();
            const bool ok = FindExporter(ext)(&bed, path, tracks);
            const std::string text = said->All();
            std::string summary = ext + " | " + bc.name + ":";
            struct Print {
                std::string& line;
                ~Print() { std::printf("%s\n", line.c_str()); }
            } print{summary};
            if (!ok) {
                ++refused;
                summary += " refused: " + text.substr(0, text.find('\n'));
                // A refusal names what it cannot hold: a bed's date, or a track
                // of a kind the format has no place for or with values beyond it.
                if (early) {
                    EXPECT_TRUE(format->statesDate) << "refused: " << text;
                    EXPECT_TRUE(Names(text, "before 1970")) << text;
                    continue;
                }
                bool named = false;
                for (TRACK* t : tracks) {
                    const bool notHeld = (t->rectype == REC_WAV && !format->waves) ||
                                         (t->rectype == REC_NUM && !format->numerics) ||
                                         (t->rectype == REC_STR && !format->texts);
                    const bool beyond =
                        std::find(bc.mayRefuse.begin(), bc.mayRefuse.end(), t->name) != bc.mayRefuse.end();
                    named = named || ((notHeld || beyond) && Names(text, t->name));
                }
                EXPECT_TRUE(named) << "refused without naming a track it cannot hold: " << text;
                continue;
            }
            ++written;
            EXPECT_FALSE(early && format->statesDate) << "a bed before 1970 was written as " << ext;
            ReadBack back;
            const bool read = importer       ? ReadWithImporter(importer, path, back)
                              : ext == "mat" ? ReadMat(bed, tracks, path, back)
                                             : ReadAecg(path, back);
            ASSERT_TRUE(read) << "the " << ext << " file cannot be read back";
            Sort(back);
            // The read-back tracks follow the exported ones in order; a track
            // the format has no place for is left out with a note naming it.
            // Each value stands within half a step of the file's integers.
            std::vector<std::string> units;
            for (TRACK* t : tracks)
                if (!LeftOut(text, t->name))
                    units.push_back(t->unit);
            std::vector<double> halves = HalfSteps(ext, path, units);
            halves.resize(back.tracks.size(), 0.0);
            size_t next = 0;
            std::vector<std::string> names;
            for (TRACK* t : tracks) {
                SCOPED_TRACE(t->name);
                if (LeftOut(text, t->name)) {
                    EXPECT_TRUE(!format->waves || !format->numerics || !format->texts || format->voltageOnly)
                        << "left out by a format that holds every kind";
                    continue;
                }
                if (next >= back.tracks.size()) {
                    ADD_FAILURE() << "no track read back for it; said: " << text;
                    break;
                }
                const BackTrack& b = back.tracks[next++];
                if (!b.name.empty()) {
                    names.push_back(b.name);
                    if (b.name != t->name) {
                        EXPECT_TRUE(Names(text, "\"" + t->name + "\" is written as \"" + b.name + "\""))
                            << "read back as " << b.name << " without a word; said: " << text;
                    }
                }
                double factor = 1;
                if (!b.unit.empty() && b.unit != t->unit) {
                    EXPECT_TRUE(Names(text, "\"" + t->unit + "\"")) << "unit " << b.unit << " without a word";
                    factor = UnitFactor(t->unit, b.unit);
                }
                const Held h = Count(*t, b, halves[next - 1], factor);
                EXPECT_EQ(h.held, h.all) << "is missing its " << h.firstMissing;
                // A text track the file keeps as marks without its texts says so.
                if (t->rectype == REC_STR && !t->recs.empty() && b.texts.empty())
                    EXPECT_TRUE(Names(text, "The text track " + t->name + " is written as 1"))
                        << "its texts left out without a word; said: " << text;
                summary += " " + t->name + " " + std::to_string(h.held) + "/" + std::to_string(h.all);
            }
            std::sort(names.begin(), names.end());
            EXPECT_EQ(std::adjacent_find(names.begin(), names.end()), names.end())
                << "two tracks read back as one name";
            // The bed's events: each at its time, or the file says it has none.
            auto hold = bed.LockTracksShared();
            for (const auto& rec : bed.GetEventTrack()->recs) {
                const std::string& event = static_cast<const STR*>(rec.get())->text;
                EXPECT_TRUE(TextAt(back.events, rec->dt, event) ||
                            (!format->events && Names(text, "events are not part")))
                    << "the event \"" << event << "\" is missing";
            }
            if (ext == "edf" || ext == "bdf")
                mneList += path + "\n";
        }
    }
    EXPECT_GT(written, 0);
    EXPECT_GT(refused, 0);

    // mne opens every EDF and BDF file written (no data signal under the
    // annotations' label), with distinct channel names, and each file
    // reaches the bed's last record.
    medra::test::WriteFile(dir.file("mne.txt"), mneList);
    auto r = RunPython(R"(
import sys, mne
mne.set_log_level("ERROR")
for path in open(sys.argv[1]).read().split():
    raw = (mne.io.read_raw_bdf if path.endswith(".bdf") else mne.io.read_raw_edf)(path, preload=True)
    names = raw.ch_names
    if len(set(names)) != len(names):
        print(path, "names", names)
    print(path.rsplit("/", 1)[1], "%.1f" % (raw.n_times / raw.info["sfreq"]))
)",
                       {dir.file("mne.txt")});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out.find("names"), std::string::npos) << r.out;
    // The beds whose last record stands at 12 s reach past it.
    for (const char* file : {"b0.edf", "b1.edf", "b2.edf", "b3.edf", "b0.bdf", "b1.bdf", "b2.bdf", "b3.bdf"})
        EXPECT_NE(r.out.find(std::string(file) + " 13.0"), std::string::npos) << file << "\n" << r.out;
}

// Values that lie close together, near-constant numerics and waves and a
// lead that varies by less than a microvolt, and every 5-s selection of a
// demonstration recording: every format writes them, each value within half
// a step of the file's integers (as the program reads it back, and mne the
// EDF and BDF files), and a format whose steps are coarser than the values
// says so, naming the track.
TEST(ExportTable, NearConstantValuesAreWrittenWithinHalfAStep)
{
    medra::test::ScopedEnv utc("TZ", std::string("UTC"));
    TempDir dir;
    ExportRun run;
    std::vector<BedCase> beds;
    beds.push_back(NearConstant("BT",
                                "\xc2\xb0"
                                "C",
                                20, 40, {36.50f, 36.52f, 36.50f, 36.52f, 36.51f}));
    beds.push_back(NearConstant("TOTAL_VOL", "mL", 0, 5000, {1250, 1251, 1252, 1253, 1254, 1255}));
    // A thousandth apart: the steps of 0 to 200 cannot tell them apart,
    // those of 0 to the values can.
    beds.push_back(NearConstant("TEMP",
                                "\xc2\xb0"
                                "C",
                                0, 200, {36.500f, 36.501f, 36.500f, 36.501f}));
    // The steps of its display range cannot tell these apart; its own
    // values' limits can.
    beds.push_back(Bed("a wave of 80.450 and 80.451 in 0 to 100", [](DISPLAY& bed) {
        CountingWave(bed, "ECG", 100, 10);
        TRACK* spo2 = NewTrack(bed, REC_WAV, "PLETH_SPO2", "%", 0, 100, 10);
        int k = 0;
        AddBlocks(
            bed, spo2, kT0, 10, 100, 10, [](int i) { return i % 3 ? 80.450f : 80.451f; }, k);
    }));
    beds.push_back(Bed("a lead varying by under 1 uV", [](DISPLAY& bed) {
        CountingWave(bed, "ECG", 100, 10);
        TRACK* flat = NewTrack(bed, REC_WAV, "V1", "mV", -1, 1, 100);
        int k = 0;
        AddBlocks(
            bed, flat, kT0, 100, 1000, 25, [](int i) { return 0.1f + 0.0004f * float(i % 2); }, k);
    }));
    DemoRecording demo(125);
    for (int s = 0; s < 25; ++s)
        beds.push_back(Bed("demo from " + std::to_string(5 * s) + " s",
                           [&demo, s](DISPLAY& bed) { CopySelection(demo.Bed(), bed, kT0 + 5 * s, kT0 + 5 * s + 5); }));

    std::string expected;  // for mne: each EDF and BDF file's values
    for (const std::string& ext : RegisteredExporters()) {
        for (size_t c = 0; c < beds.size(); ++c) {
            SCOPED_TRACE(ext + ": " + beds[c].name);
            DISPLAY bed;
            bed.SetUtcOffset(0);
            beds[c].build(bed);
            const std::string path = dir.file("near" + std::to_string(c) + "." + ext);
            ASSERT_TRUE(run.Export(bed, ext, path)) << run.said->All();
            const std::string text = run.said->All();
            if (ext == "xml" && beds[c].name.starts_with("a lead"))
                EXPECT_TRUE(Names(text, "The lead V1 holds values from")) << text;
            ReadBack back;
            ASSERT_TRUE(run.Read(bed, ext, path, back));
            // A column without a value makes no track when a table is read.
            std::vector<TRACK*> held;
            std::vector<std::string> units;
            for (TRACK* t : run.tracks)
                if (!LeftOut(text, t->name) && !((ext == "csv" || ext == "tsv") && t->recs.empty())) {
                    held.push_back(t);
                    units.push_back(t->unit);
                }
            const std::vector<double> halves = HalfSteps(ext, path, units);
            ASSERT_EQ(back.tracks.size(), held.size());
            ASSERT_EQ(halves.size(), held.size());
            auto hold = bed.LockTracksShared();
            if (ext == "edf" || ext == "bdf")
                expected += "F " + path + " " + std::to_string(bed.GetStartTime()) + "\n";
            for (size_t i = 0; i < held.size(); ++i) {
                const TRACK& t = *held[i];
                if (t.rectype == REC_STR)
                    continue;
                // aECG is read back in mV.
                const Held h =
                    WithinHalfAStep(t, back.tracks[i], halves[i], ext == "xml" ? UnitFactor(t.unit, "mV") : 1);
                EXPECT_EQ(h.held, h.all) << t.name << " (half a step: " << halves[i] << ") is missing its "
                                         << h.firstMissing;
                if (ext != "edf" && ext != "bdf")
                    continue;
                for (const auto& rec : t.recs) {
                    char line[96];
                    if (rec->GetType() == REC_NUM) {
                        std::snprintf(line, sizeof line, "n %zu %.6f %.9g\n", i, rec->dt,
                                      double(static_cast<const NUM*>(rec.get())->value));
                        expected += line;
                        continue;
                    }
                    const auto* w = static_cast<const WAV*>(rec.get());
                    for (size_t j = 0; j < w->samples.size(); ++j) {
                        std::snprintf(line, sizeof line, "w %zu %.6f %.9g\n", i, w->dt + double(j) / w->srate,
                                      double(w->samples[j]));
                        expected += line;
                    }
                }
            }
        }
    }
    // mne reads each EDF and BDF file's values within half a step of the
    // file's own, each in the bin or sample of its time.
    medra::test::WriteFile(dir.file("expected.txt"), expected);
    auto r = RunPython(R"(
import sys, mne, numpy as np
mne.set_log_level("ERROR")
scales = {"uV": 1e-6, "\u00b5V": 1e-6, "mV": 1e-3, "nV": 1e-9, "V": 1.0}
raw = None
bad = 0
checked = 0
for line in open(sys.argv[1]):
    f = line.split()
    if f[0] == "F":
        path, start = f[1], float(f[2])
        raw = (mne.io.read_raw_bdf if path.endswith(".bdf") else mne.io.read_raw_edf)(path, preload=True)
        data = raw.get_data()
        units = raw._orig_units
        with open(path, "rb") as h:
            head = h.read(256)
            ns = int(head[252:256])
            sig = h.read(256 * ns)
        def fld(off, width, i):
            return sig[ns * off + width * i:ns * off + width * (i + 1)].decode("latin-1").strip()
        halves, factors, rates = [], [], []
        duration = float(head[244:252])
        for i in range(ns):
            if fld(0, 16, i) in ("EDF Annotations", "BDF Annotations"):
                continue
            rates.append(float(fld(216, 8, i)) / duration)
            dim = fld(96, 8, i)
            factors.append(10.0 ** int(dim[2:].split()[0]) if dim.startswith("1e") else 1.0)
            pmin, pmax = float(fld(104, 8, i)), float(fld(112, 8, i))
            dmin, dmax = float(fld(120, 8, i)), float(fld(128, 8, i))
            halves.append((pmax - pmin) / (dmax - dmin) / 2 * factors[-1])
        values = [data[i] / scales.get(units[raw.ch_names[i]], 1.0) * factors[i] for i in range(len(raw.ch_names))]
        sfreq = raw.info["sfreq"]
        continue
    kind, i, t, v = f[0], int(f[1]), float(f[2]), float(f[3])
    if v != v:
        continue
    # mne gives every channel the fastest one's rate (interpolating the
    # others between their samples): a wave's own sample lies within half
    # of its own period, a number's bin at most 0.1 s before it.
    x = (t - start) * sfreq
    w = 0.5 / rates[i] * sfreq
    lo, hi = (x - w - 1e-3, x + w + 1e-3) if kind == "w" else (x - 0.1 * sfreq - 1e-3, x + 1e-3)
    seg = values[i][max(0, int(np.ceil(lo))):int(np.floor(hi)) + 1]
    checked += 1
    if not len(seg) or np.min(np.abs(seg - v)) > halves[i] * 1.0001 + 1e-6 * abs(v):
        bad += 1
        if bad <= 5:
            print("off", path, raw.ch_names[i], t - start, v, seg[:3] if len(seg) else "none", halves[i])
print("checked", checked, "off", bad)
)",
                       {dir.file("expected.txt")});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find(" off 0\n"), std::string::npos) << r.out;
}

// Tracks of different devices that share a name (two devices of one name,
// and devices whose names the 16 characters of EDF cannot hold, alike in
// their first 16): every format labels each with its device ("Demo 1/ECG",
// the whole of it where the label is cut: the EDF transducer field, the
// aECG display name), the labels of a file all differ, the track's name
// stands whole after the device's part (a number that tells cut labels
// apart is the device part's), a name of its own stays as it is, and every
// format the program reads gives each track back to a device of that name.
TEST(ExportTable, SharedNamesSayTheirDevice)
{
    medra::test::ScopedEnv utc("TZ", std::string("UTC"));
    TempDir dir;
    ExportRun run;
    DEVICE a, b, c, d4, bed12, bed14;
    a.model = b.model = "Demo";
    c.name = "Philips IntelliVue MX800";
    d4.name = "Philips IntelliVue MX450";
    bed12.name = "IntelliVue MX800 Bed 12";
    bed14.name = "IntelliVue MX800 Bed 14";
    const std::map<const DEVICE*, std::string> deviceLabels = {{&a, "Demo 1"},
                                                               {&b, "Demo 2"},
                                                               {&c, "Philips IntelliVue MX800"},
                                                               {&d4, "Philips IntelliVue MX450"},
                                                               {&bed12, "IntelliVue MX800 Bed 12"},
                                                               {&bed14, "IntelliVue MX800 Bed 14"}};
    auto build = [&](DISPLAY& bed) {
        auto track = [&bed](DEVICE* d, uint8_t kind, const std::string& name, const std::string& unit, float rate) {
            TRACK* t = NewTrack(bed, kind, name, unit, -10, 200, rate);
            t->device = d;
            return t;
        };
        for (DEVICE* d : {&a, &b, &c, &d4, &bed12, &bed14}) {
            TRACK* ecg = track(d, REC_WAV, "ECG", "mV", 100);
            int k = 0;
            const float scale = d == &a ? 10.f : 20.f;
            AddBlocks(
                bed, ecg, kT0, 100, 400, 25, [scale](int i) { return float(i % 50) / scale; }, k);
        }
        for (DEVICE* d : {&a, &b, &bed12, &bed14})
            AddNums(bed, track(d, REC_NUM, "HR", "/min", 0), {{0, d == &a ? 60.f : 70.f}, {2, 61}});
        // A longer name beside long device names: the device's part gives
        // way to a letter and its number before the name is cut.
        for (DEVICE* d : {&c, &d4})
            AddNums(bed, track(d, REC_NUM, "PLETH_SPO2", "%", 0), {{0, d == &c ? 97.f : 95.f}, {2, 96}});
        // A standard lead keeps its code in aECG.
        for (DEVICE* d : {&a, &b}) {
            TRACK* lead = track(d, REC_WAV, "II", "mV", 100);
            int k = 0;
            AddBlocks(
                bed, lead, kT0, 100, 400, 25, [](int i) { return float(i % 20) / 10; }, k);
        }
        TRACK* art = track(&a, REC_WAV, "ART", "mmHg", 100);
        int k = 0;
        AddBlocks(bed, art, kT0, 100, 400, 25, Counting, k);
        for (DEVICE* d : {&a, &c})
            bed.AddRec(nullptr, track(d, REC_STR, "ALARM", "", 0), new STR(kT0 + 1, d == &a ? "high" : "low"), false);
    };
    std::string mneList;
    for (const std::string& ext : RegisteredExporters()) {
        SCOPED_TRACE(ext);
        DISPLAY bed;
        bed.SetUtcOffset(0);
        build(bed);
        const std::string path = dir.file("shared." + ext);
        ASSERT_TRUE(run.Export(bed, ext, path)) << run.said->All();
        const std::string text = run.said->All();
        std::vector<TRACK*> held;
        for (TRACK* t : run.tracks)
            if (!LeftOut(text, t->name))
                held.push_back(t);
        // The labels as the file states them, and the whole name where the
        // format keeps it beside a cut label.
        std::vector<std::string> labels, wholes;
        if (ext == "edf" || ext == "bdf") {
            const EdfSignals s = ReadEdfSignals(path);
            labels = s.labels;
            wholes = s.transducers;
            // biosig reads every label as written.
            const auto r =
                RunProcess({"/bin/sh", "-c", "ulimit -v 1000000; exec timeout 60 save2gdf -JSON '" + path + "'"});
            ASSERT_EQ(r.exitCode, 0) << r.err;
            for (const std::string& l : labels)
                EXPECT_NE(r.out.find("\"Label\"\t: \"" + l + "\""), std::string::npos) << l << "\n" << r.out;
            mneList += path + " " + [&] {
                std::string all;
                for (const std::string& l : labels)
                    all += (all.empty() ? "" : "|") + l;
                return all;
            }() + "\n";
        } else if (ext == "csv" || ext == "tsv") {
            labels = ReadTableHeader(path, ext == "csv" ? ',' : '\t');
        } else if (ext == "wdq") {
            std::vector<double> halves;
            ReadWdqChannels(path, labels, halves);
        } else if (ext == "xml") {
            // A lead is told by its display name where it has one (a
            // standard lead's code is the same for every device).
            for (const auto& [code, display] : ReadAecgCodes(path)) {
                labels.push_back(display.empty() ? code : display);
                EXPECT_TRUE(display.empty() || code == display || code.starts_with("MDC_ECG_LEAD_")) << code;
            }
        } else {
            // A matrix names no column: nothing to tell apart.
            ASSERT_EQ(ext, "mat");
            continue;
        }
        wholes.resize(labels.size());
        ASSERT_EQ(labels.size(), held.size()) << text;
        std::vector<std::string> sorted = labels;
        std::sort(sorted.begin(), sorted.end());
        EXPECT_EQ(std::adjacent_find(sorted.begin(), sorted.end()), sorted.end()) << "two tracks under one label";
        for (size_t i = 0; i < held.size(); ++i) {
            const TRACK& t = *held[i];
            SCOPED_TRACE(labels[i]);
            if (t.name == "ART") {
                EXPECT_EQ(labels[i], "ART") << "a name of its own changed";
                EXPECT_EQ(wholes[i], "");
                continue;
            }
            const std::string device = deviceLabels.at(t.device), whole = device + "/" + t.name;
            const size_t slash = labels[i].find('/');
            ASSERT_NE(slash, std::string::npos) << "names no device";
            // The label's device part: the start of the device's name,
            // perhaps numbered.
            std::string part = labels[i].substr(0, slash);
            if (!device.starts_with(part) && part.rfind(' ') != std::string::npos &&
                part.find_first_not_of("0123456789", part.rfind(' ') + 1) == std::string::npos)
                part = part.substr(0, part.rfind(' '));
            const bool named = labels[i] == whole || (wholes[i] == whole && slash >= 1 && device.starts_with(part));
            EXPECT_TRUE(named) << "does not name " << whole << " (beside it: \"" << wholes[i] << "\")";
            EXPECT_EQ(labels[i].substr(slash + 1), t.name) << "the track's name is not whole";
        }
        EXPECT_TRUE(Names(text, "with the device's name before it")) << text;
        // Read back by the program: each track to a device of that name.
        ImportFunc importer = FindImporter(ext);
        if (!importer)
            continue;
        DISPLAY back;
        back.SetUtcOffset(0);
        ASSERT_TRUE(importer(&back, path));
        auto hold = back.LockTracksShared();
        std::vector<TRACK*> read;
        for (TRACK* t : back.TrackListLocked())
            if (t != back.GetEventTrack())
                read.push_back(t);
        ASSERT_EQ(read.size(), held.size());
        for (size_t i = 0; i < held.size(); ++i) {
            SCOPED_TRACE(labels[i]);
            EXPECT_EQ(read[i]->name, held[i]->name);
            const std::string device = read[i]->device ? read[i]->device->GetName() : "-";
            EXPECT_EQ(device, held[i]->name == "ART" ? "-" : deviceLabels.at(held[i]->device));
        }
    }
    // With the device's name asked for, a shared name still has its device
    // once, and every other name its device too.
    run.includeDevice = true;
    DISPLAY bed;
    bed.SetUtcOffset(0);
    build(bed);
    ASSERT_TRUE(run.Export(bed, "csv", dir.file("with_devices.csv"))) << run.said->All();
    const std::vector<std::string> header = ReadTableHeader(dir.file("with_devices.csv"), ',');
    ASSERT_EQ(header.size(), run.tracks.size());
    for (size_t i = 0; i < header.size(); ++i) {
        const TRACK& t = *run.tracks[i];
        EXPECT_EQ(header[i], (t.name == "ART" ? t.device->GetName() : deviceLabels.at(t.device)) + "/" + t.name);
    }
    // mne takes the EDF and BDF labels as they are: no two alike to rename.
    medra::test::WriteFile(dir.file("mne.txt"), mneList);
    auto r = RunPython(R"(
import sys, mne
mne.set_log_level("ERROR")
for line in open(sys.argv[1]):
    path, labels = line.rstrip("\n").split(" ", 1)
    raw = (mne.io.read_raw_bdf if path.endswith(".bdf") else mne.io.read_raw_edf)(path)
    print("same" if raw.ch_names == labels.split("|") else "renamed %s" % raw.ch_names)
)",
                       {dir.file("mne.txt")});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "same\nsame\n");
}

// Every name an EDF or BDF export writes comes back whole with its device:
// names of 1 to 80 characters, of a track of its own or shared with
// another device's, in ASCII or not, devices whose names keep no ASCII
// letter, and names holding "/" and "%". The labels stay what other
// readers show (mne and biosig open the files, no two labels alike).
TEST(ExportTable, EdfNamesComeBackWholeWithTheirDevice)
{
    medra::test::ScopedEnv utc("TZ", std::string("UTC"));
    TempDir dir;
    ExportRun run;
    DEVICE monitor, cyrillic, cyrillic2, vent;
    monitor.name = "Monitor";
    cyrillic.name = "\xd0\x9c\xd0\xbe\xd0\xbd\xd0\xb8\xd1\x82\xd0\xbe\xd1\x80";  // a Cyrillic "monitor"
    cyrillic2.name = "\xd0\x9a 2";                                               // a Cyrillic letter and a number
    vent.name = "Ventilator/ICU 3";
    auto letters = [](size_t n, char first) {
        std::string s;
        for (size_t i = 0; i < n; ++i)
            s += char(first + i % 26);
        return s;
    };
    struct Case {
        std::string name;
        std::vector<DEVICE*> devices;  // one track of the name for each; nullptr: none
    };
    std::vector<Case> cases;
    for (size_t n = 1; n <= 80; ++n)
        cases.push_back({letters(n, 'A'), {nullptr}});
    for (size_t n = 1; n <= 80; n += n < 18 ? 1 : 7)
        cases.push_back({letters(n, 'a'), {&monitor, &vent}});
    cases.push_back({letters(80, 'a'), {&monitor, &vent}});
    const std::vector<Case> more = {
        {"Temp\xc3\xa9rature", {nullptr}},
        {"\xe4\xbd\x93\xe6\xb8\xa9", {nullptr}},  // CJK: no look-alike at all
        {"\xd0\xad\xd0\x9a\xd0\x93 II", {nullptr}},
        {"C3/A2 bipolar lead at 100% gain", {nullptr}},
        {"ECG II", {&monitor, &cyrillic}},
        {"SpO2", {&cyrillic, &cyrillic2, &vent}},
        {"\xd0\xa7\xd0\xa1\xd0\xa1", {&monitor, &cyrillic}},
        {"Pulse/pressure wave of the left radial artery, 100% scale", {&vent, &cyrillic}},
        // Longer than the transducer field, a blank where the prefiltering
        // field goes on.
        {letters(80, 'A') + " tail of the name", {nullptr}},
        {letters(72, 'a') + " tail of the name", {&monitor, &vent}},
    };
    cases.insert(cases.end(), more.begin(), more.end());
    DISPLAY bed;
    bed.SetUtcOffset(0);
    struct Want {
        std::string name, device;
    };
    std::vector<Want> want;
    const std::map<const DEVICE*, std::string> deviceNames = {
        {&monitor, "Monitor"}, {&cyrillic, cyrillic.name}, {&cyrillic2, cyrillic2.name}, {&vent, "Ventilator-ICU 3"}};
    for (const Case& c : cases) {
        for (DEVICE* d : c.devices) {
            TRACK* t = NewTrack(bed, REC_WAV, c.name, "mV", -10, 10, 10);
            t->device = d;
            int k = 0;
            AddBlocks(
                bed, t, kT0, 10, 20, 10, [](int i) { return float(i % 7); }, k);
            want.push_back({c.name, c.devices.size() > 1 ? deviceNames.at(d) : std::string()});
        }
    }
    for (const char* ext : {"edf", "bdf"}) {
        SCOPED_TRACE(ext);
        const std::string path = dir.file(std::string("names.") + ext);
        ASSERT_TRUE(run.Export(bed, ext, path)) << run.said->All();
        DISPLAY back;
        back.SetUtcOffset(0);
        ASSERT_TRUE(FindImporter(ext)(&back, path));
        auto hold = back.LockTracksShared();
        std::vector<TRACK*> read;
        for (TRACK* t : back.TrackListLocked())
            if (t != back.GetEventTrack())
                read.push_back(t);
        ASSERT_EQ(read.size(), want.size());
        for (size_t i = 0; i < want.size(); ++i) {
            EXPECT_EQ(read[i]->name, want[i].name);
            EXPECT_EQ(read[i]->device ? read[i]->device->GetName() : std::string(), want[i].device) << want[i].name;
        }
        // Other readers: every label as written, none alike, each shared
        // name's label with a device part.
        const EdfSignals s = ReadEdfSignals(path);
        std::vector<std::string> sorted = s.labels;
        std::sort(sorted.begin(), sorted.end());
        EXPECT_EQ(std::adjacent_find(sorted.begin(), sorted.end()), sorted.end()) << "two tracks under one label";
        for (size_t i = 0; i < want.size(); ++i)
            if (!want[i].device.empty()) {
                const size_t slash = s.labels[i].find('/');
                EXPECT_TRUE(slash != std::string::npos && slash > 0) << s.labels[i];
            }
        const auto r =
            RunProcess({"/bin/sh", "-c", "ulimit -v 1000000; exec timeout 60 save2gdf -JSON '" + path + "'"});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        for (const std::string& l : s.labels)
            EXPECT_NE(r.out.find("\"Label\"\t: \"" + l + "\""), std::string::npos) << l;
        auto m = RunPython(R"(
import sys, mne
mne.set_log_level("ERROR")
path = sys.argv[1]
raw = (mne.io.read_raw_bdf if path.endswith(".bdf") else mne.io.read_raw_edf)(path)
print(len(raw.ch_names), len(set(raw.ch_names)))
)",
                           {path});
        ASSERT_EQ(m.exitCode, 0) << m.err;
        EXPECT_EQ(m.out, std::to_string(want.size()) + " " + std::to_string(want.size()) + "\n");
    }
}
