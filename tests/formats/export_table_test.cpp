// Every export format the program registers, over beds that catch what a
// format's own path may miss: a last record without duration (a numeric, a
// text, an event after the waves), a bed of numerics only, a track whose
// rate went down or up and down, names a format gives another meaning or
// cuts to one, values too small or large for a format, a bed before 1970.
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
#include "core/Track.h"
#include "core/UiHooks.h"
#include "formats/DateTime.h"
#include "formats/Epochs.h"
#include "formats/ExportOptions.h"
#include "formats/ExportPlan.h"
#include "formats/Formats.h"
#include "support/support.h"

using medra::test::ReadFile;
using medra::test::RunPython;
using medra::test::TempDir;

namespace {

constexpr double kT0 = 1700000000.0;

// What the program says to the user while the test runs.
struct SaidInBoxes : UiHooks {
    std::mutex mutex;
    std::vector<std::string> texts;
    void MessageBox(DISPLAY*, const std::string& text) override
    {
        std::lock_guard lock(mutex);
        texts.push_back(text);
    }
    std::string All()
    {
        std::lock_guard lock(mutex);
        std::string all;
        for (const auto& t : texts)
            all += t + "\n";
        return all;
    }
    void Clear()
    {
        std::lock_guard lock(mutex);
        texts.clear();
    }
};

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
    // A wave of values k x `scale` beside an ordinary one: a format whose
    // steps or reader cannot hold them refuses it, naming it.
    for (const auto& [name, scale] : {std::pair<std::string, double>{"TINY", 1e-24}, {"HUGE", 1e18}}) {
        beds.push_back(Bed("values at " + Figure(scale),
                           [name, scale](DISPLAY& bed) {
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
    const std::string codeMark = "<code code=\"", leadSystem = "\" codeSystem=\"2.16.840.1.113883.6.24\"";
    for (size_t at = text.find(codeMark); at != std::string::npos; at = text.find(codeMark, at + 1)) {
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
};
Held Count(const TRACK& t, const BackTrack& b)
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
    const double tolerance = std::max({double(std::fabs(lo)), double(std::fabs(hi)), double(hi) - double(lo)}) / 8192;
    Held h;
    auto take = [&h](bool held, const std::string& what) {
        ++h.all;
        h.held += held ? 1 : 0;
        if (!held && h.firstMissing.empty())
            h.firstMissing = what;
    };
    for (const auto& rec : t.recs) {
        const std::string at = " at " + std::to_string(rec->dt - kT0) + " s";
        if (rec->GetType() == REC_WAV) {
            const auto* w = static_cast<const WAV*>(rec.get());
            for (size_t j = 0; j < w->samples.size(); ++j) {
                const double time = w->dt + double(j) / w->srate;
                take(HeldAt(b, time, w->samples[j], tolerance, w->srate),
                     "sample " + std::to_string(w->samples[j]) + " at " + std::to_string(time - kT0) + " s");
            }
        } else if (rec->GetType() == REC_NUM) {
            const float v = static_cast<const NUM*>(rec.get())->value;
            take(HeldAt(b, rec->dt, v, tolerance), "value " + std::to_string(v) + at);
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
                if (!b.unit.empty() && b.unit != t->unit) {
                    EXPECT_TRUE(Names(text, "\"" + t->unit + "\"")) << "unit " << b.unit << " without a word";
                }
                const Held h = Count(*t, b);
                EXPECT_EQ(h.held, h.all) << "is missing its " << h.firstMissing;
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
