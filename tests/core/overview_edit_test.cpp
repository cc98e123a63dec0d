// Edits code again only the overview bins, coarse bins and spectral windows
// they touch: after every kind of edit (erase, crop, their undo and redo, a
// time shift), at the overview's start, its end and in the middle, each
// track's overview is what a full rebuild gives, bin for bin.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "core/Cmd.h"
#include "core/Display.h"
#include "core/Rec.h"
#include "core/Track.h"
#include "support/TrackCacheProbe.h"

namespace overview_edit_test {

constexpr double kStart = 1.7e9;
constexpr int kSeconds = 600;

// What a track draws from: both overview levels, where they start and their
// rate, and the spectral array.
struct Drawn {
    std::vector<uint16_t> fine, coarse;
    double start = 0, rate = 0, dsaStart = 0;
    std::vector<float> dsa;
    bool operator==(const Drawn&) const = default;
};

Drawn DrawnOf(const TRACK& t)
{
    auto hold = t.LockShared();
    return {t.Overview(), t.OverviewCoarse(), t.Head().ovstart, t.Head().ovrate, t.DsaStart(), t.Dsa()};
}

// Index of the first difference, for the failure message.
template <class V>
std::string FirstDifference(const V& a, const V& b)
{
    if (a.size() != b.size())
        return "sizes " + std::to_string(a.size()) + " and " + std::to_string(b.size());
    for (size_t i = 0; i < a.size(); ++i)
        if (!(a[i] == b[i]) && !(a[i] != a[i] && b[i] != b[i]))
            return "at " + std::to_string(i);
    return "none";
}

// A bed of ten minutes with gaps: a 100-Hz wave in 1-s blocks with a spectral
// array, a gap of 20 s and missing samples; a 250-Hz wave in 0.4-s blocks a
// fraction of a sample off the grid; a 1-Hz number with gaps; texts.
struct GappyBed {
    DISPLAY bed;
    std::vector<TRACK*> tracks;

    GappyBed()
    {
        auto* ecg = new TRACK(&bed, nullptr, REC_WAV, "ECG", "mV", -1, 1, 0xFF00FF00, 0);
        ecg->srate = 100;
        ecg->showdsa = 1;
        for (int s = 0; s < kSeconds; ++s) {
            if (s >= 200 && s < 220)
                continue;  // a gap
            std::vector<float> v(100);
            for (int k = 0; k < 100; ++k)
                v[size_t(k)] = float(std::sin((s * 100 + k) * 0.3) * (1 + s % 7 * 0.1));
            if (s % 37 == 5)
                for (int k = 10; k < 30; ++k)
                    v[size_t(k)] = std::numeric_limits<float>::quiet_NaN();
            ecg->AddRec(std::make_unique<WAV>(kStart + s, std::move(v), 100.0f), false);
        }
        auto* art = new TRACK(&bed, nullptr, REC_WAV, "ART", "mmHg", 0, 200, 0xFFFF0000, 0);
        art->srate = 250;
        for (int b = 0; b < kSeconds * 5 / 2; ++b) {
            if (b >= 900 && b < 905)
                continue;
            std::vector<float> v(100);
            for (int k = 0; k < 100; ++k)
                v[size_t(k)] = float(100 + 60 * std::sin((b * 100 + k) * 0.05));
            art->AddRec(std::make_unique<WAV>(kStart + 0.0013 + b * 0.4, std::move(v), 250.0f), false);
        }
        auto* hr = new TRACK(&bed, nullptr, REC_NUM, "HR", "bpm", 0, 200, 0xFFFFFF00, 0);
        for (int s = 0; s < kSeconds; ++s)
            if (s % 50 < 45)
                hr->AddRec(std::make_unique<NUM>(kStart + s + 0.5, float(60 + s % 40)), false);
        auto* notes = new TRACK(&bed, nullptr, REC_STR, "EVENT", "", 0, 0, 0xFFFFFFFF, 0);
        for (int s = 0; s < kSeconds; s += 60)
            notes->AddRec(std::make_unique<STR>(kStart + s, "note " + std::to_string(s)), false);
        tracks = {ecg, art, hr, notes};
        for (TRACK* t : tracks) {
            t->RebuildOverview();
            bed.AddTrack(t);
        }
        bed.SetTrackOrder(tracks);
        bed.SetTimeRange(kStart, kStart + kSeconds);
    }

    // Each track's overview against a full rebuild of its records.
    void ExpectAsRebuilt(const std::string& what)
    {
        for (TRACK* t : tracks) {
            const Drawn edited = DrawnOf(*t);
            t->RebuildOverview();
            const Drawn rebuilt = DrawnOf(*t);
            EXPECT_EQ(edited.start, rebuilt.start) << what << ", " << t->name;
            EXPECT_EQ(edited.rate, rebuilt.rate) << what << ", " << t->name;
            EXPECT_EQ(edited.dsaStart, rebuilt.dsaStart) << what << ", " << t->name;
            EXPECT_TRUE(edited.fine == rebuilt.fine)
                << what << ", " << t->name << ": bins differ " << FirstDifference(edited.fine, rebuilt.fine);
            EXPECT_TRUE(edited.coarse == rebuilt.coarse)
                << what << ", " << t->name << ": coarse bins differ " << FirstDifference(edited.coarse, rebuilt.coarse);
            EXPECT_EQ(FirstDifference(edited.dsa, rebuilt.dsa), "none") << what << ", " << t->name << ": spectra";
        }
    }
};

TEST(OverviewEdits, EveryEditGivesWhatARebuildGives)
{
    GappyBed g;
    DISPLAY& bed = g.bed;
    ASSERT_FALSE(g.tracks[0]->Dsa().empty());
    struct Range {
        const char* name;
        double t1, t2;
        bool crop;
    } ranges[] = {
        {"erase in the middle", kStart + 100.37, kStart + 163.81, false},
        {"erase within one block", kStart + 120.2, kStart + 120.5, false},
        {"erase across the gap", kStart + 195.5, kStart + 230.25, false},
        {"erase before the gap (what fills it changes)", kStart + 190.5, kStart + 199.5, false},
        {"erase at the start", kStart - 5, kStart + 30.55, false},
        {"erase at the start by whole blocks", kStart - 5, kStart + 40, false},
        {"erase at the start by a fraction of a bin", kStart - 5, kStart + 40.013, false},
        {"erase at the end", kStart + 571.3, kStart + kSeconds + 10, false},
        {"erase of a few samples at the end", kStart + kSeconds - 0.05, kStart + kSeconds + 1, false},
        {"crop to whole blocks and spectral windows", kStart + 64, kStart + 300, true},
        {"crop", kStart + 61.234, kStart + 411.9, true},
        {"crop with the start moved by a fraction of a bin", kStart + 61.013, kStart + 411.9, true},
    };
    for (const Range& r : ranges) {
        std::unique_ptr<CMD> cmd;
        if (r.crop)
            cmd = std::make_unique<CMD_CROP_RANGE>(&bed, g.tracks, r.t1, r.t2);
        else
            cmd = std::make_unique<CMD_ERASE_RANGE>(&bed, g.tracks, r.t1, r.t2);
        ASSERT_TRUE(bed.DoCommand(std::move(cmd))) << r.name;
        g.ExpectAsRebuilt(r.name);
        ASSERT_TRUE(bed.Undo()) << r.name;
        g.ExpectAsRebuilt(std::string(r.name) + ", undone");
        ASSERT_TRUE(bed.Redo()) << r.name;
        g.ExpectAsRebuilt(std::string(r.name) + ", redone");
        ASSERT_TRUE(bed.Undo()) << r.name;
        g.ExpectAsRebuilt(std::string(r.name) + ", undone again");
    }
    // Edits on top of edits: each starts from the bins the one before kept.
    ASSERT_TRUE(bed.DoCommand(std::make_unique<CMD_ERASE_RANGE>(&bed, g.tracks, kStart + 300.1, kStart + 320.7)));
    ASSERT_TRUE(bed.DoCommand(std::make_unique<CMD_ERASE_RANGE>(&bed, g.tracks, kStart + 10, kStart + 12.5)));
    g.ExpectAsRebuilt("two erases");
    // A time shift by whole spectral windows, then an edit with no rebuild between.
    ASSERT_TRUE(bed.DoCommand(std::make_unique<CMD_TIME_SHIFT>(&bed, bed.GetStartTime() + 1280)));
    ASSERT_TRUE(bed.DoCommand(
        std::make_unique<CMD_ERASE_RANGE>(&bed, g.tracks, bed.GetStartTime() + 150.2, bed.GetStartTime() + 170.9)));
    g.ExpectAsRebuilt("erase after a time shift");
    for (double shift : {3600.0, 0.37, -7200.0}) {
        ASSERT_TRUE(bed.DoCommand(std::make_unique<CMD_TIME_SHIFT>(&bed, bed.GetStartTime() + shift)));
        g.ExpectAsRebuilt("time shift by " + std::to_string(shift));
    }
    ASSERT_TRUE(bed.DoCommand(
        std::make_unique<CMD_CROP_RANGE>(&bed, g.tracks, bed.GetStartTime() + 50.5, bed.GetStartTime() + 250.5)));
    g.ExpectAsRebuilt("crop after a time shift");
    while (bed.Undo())
        g.ExpectAsRebuilt("undone, " + std::to_string(bed.UndoHistory().Position()) + " left");
}

// An edit in the middle keeps the bins far from it as they were: a mark put
// in the first bin stays (a rebuild would recompute it).
TEST(OverviewEdits, BinsAwayFromTheEditAreKept)
{
    GappyBed g;
    TRACK& ecg = *g.tracks[0];
    const uint16_t first = ecg.Overview().front();
    const float firstPower = ecg.Dsa().front();
    TrackCacheProbe::SetBin(ecg, 0, 0xABCD);
    TrackCacheProbe::SetPower(ecg, 0, -1);
    ASSERT_TRUE(g.bed.DoCommand(std::make_unique<CMD_ERASE_RANGE>(&g.bed, g.tracks, kStart + 300, kStart + 400)));
    EXPECT_EQ(ecg.Overview().front(), 0xABCD);
    EXPECT_EQ(ecg.Dsa().front(), -1);
    // The undo writes back only what the erase changed: the marks stay.
    ASSERT_TRUE(g.bed.Undo());
    EXPECT_EQ(ecg.Overview().front(), 0xABCD);
    EXPECT_EQ(ecg.Dsa().front(), -1);
    TrackCacheProbe::SetBin(ecg, 0, first);
    TrackCacheProbe::SetPower(ecg, 0, firstPower);
    g.ExpectAsRebuilt("after the marks were taken out");
}

// An erase at the start that moves the overview's start by a fraction of a
// bin (to 40.02 s, half a bin) still keeps the bins far from it, moved.
TEST(OverviewEdits, BinsAreKeptWhenTheStartMovesByAFractionOfABin)
{
    GappyBed g;
    TRACK& ecg = *g.tracks[0];
    const size_t at = ecg.Overview().size() - 100;
    const uint16_t mark = 0xABCD;
    ASSERT_NE(ecg.Overview()[at], mark);
    const uint16_t was = ecg.Overview()[at];
    TrackCacheProbe::SetBin(ecg, at, mark);
    ASSERT_TRUE(g.bed.DoCommand(std::make_unique<CMD_ERASE_RANGE>(&g.bed, g.tracks, kStart - 5, kStart + 40.013)));
    ASSERT_NEAR(ecg.Head().ovstart, kStart + 40.02, 1e-6);
    const auto kept = std::find(ecg.Overview().begin(), ecg.Overview().end(), mark);
    ASSERT_NE(kept, ecg.Overview().end());
    // The mark moved with the bins: 40.02 s is 1000.5 bins, each whole
    // block's bins are 1001 further down.
    EXPECT_EQ(size_t(kept - ecg.Overview().begin()), at - 1001);
    TrackCacheProbe::SetBin(ecg, size_t(kept - ecg.Overview().begin()), was);
    g.ExpectAsRebuilt("after the mark was taken out");

    // Undone, the cut block is whole again and the bins move back: a mark
    // put in the moved bins is back where it was. The same erase again cuts
    // the same way and still keeps the far bins.
    TrackCacheProbe::SetBin(ecg, at - 1001, mark);
    ASSERT_TRUE(g.bed.Undo());
    EXPECT_EQ(ecg.Overview()[at], mark);
    TrackCacheProbe::SetBin(ecg, at, was);
    g.ExpectAsRebuilt("undone");
    TrackCacheProbe::SetBin(ecg, at, mark);
    ASSERT_TRUE(g.bed.DoCommand(std::make_unique<CMD_ERASE_RANGE>(&g.bed, g.tracks, kStart - 5, kStart + 40.013)));
    const auto again = std::find(ecg.Overview().begin(), ecg.Overview().end(), mark);
    ASSERT_NE(again, ecg.Overview().end());
    EXPECT_EQ(size_t(again - ecg.Overview().begin()), at - 1001);
    TrackCacheProbe::SetBin(ecg, size_t(again - ecg.Overview().begin()), was);
    g.ExpectAsRebuilt("erased again after the mark was taken out");
}

// An erase at the start that moves the overview's start by a fraction of a
// spectral window (40.02 s: 31.27 windows of 1.28 s) keeps the windows on
// their grid: those far from it stay, 31 windows down, and the array starts
// at the grid point before the first sample; a full computation gives the
// same array. The undo puts the windows back where they were.
TEST(OverviewEdits, SpectralWindowsAreKeptWhenTheStartMovesByAFractionOfAWindow)
{
    GappyBed g;
    TRACK& ecg = *g.tracks[0];
    const double windowSec = double(TRACK::kDsaWindow) / 100.0;
    const size_t at = ecg.Dsa().size() - 40 * TRACK::kDsaPowers;
    const float was = ecg.Dsa()[at];
    TrackCacheProbe::SetPower(ecg, at, -1);
    ASSERT_TRUE(g.bed.DoCommand(std::make_unique<CMD_ERASE_RANGE>(&g.bed, g.tracks, kStart - 5, kStart + 40.013)));
    ASSERT_NEAR(ecg.Head().ovstart, kStart + 40.02, 1e-6);
    EXPECT_NEAR(ecg.DsaStart(), kStart + 31 * windowSec, 1e-6);
    const size_t moved = at - 31 * TRACK::kDsaPowers;
    EXPECT_EQ(ecg.Dsa()[moved], -1);
    TrackCacheProbe::SetPower(ecg, moved, was);
    g.ExpectAsRebuilt("after the mark was taken out");

    TrackCacheProbe::SetPower(ecg, moved, -1);
    ASSERT_TRUE(g.bed.Undo());
    EXPECT_EQ(ecg.DsaStart(), kStart);
    EXPECT_EQ(ecg.Dsa()[at], -1);
    TrackCacheProbe::SetPower(ecg, at, was);
    g.ExpectAsRebuilt("undone");
}

// What the bed's tracks draw from, track by track.
std::vector<Drawn> DrawnOfBed(const GappyBed& g)
{
    std::vector<Drawn> all;
    for (const TRACK* t : g.tracks)
        all.push_back(DrawnOf(*t));
    return all;
}

void ExpectSameDrawn(const GappyBed& g, const std::vector<Drawn>& want, const std::string& what)
{
    const std::vector<Drawn> got = DrawnOfBed(g);
    for (size_t i = 0; i < want.size(); ++i) {
        const std::string track = what + ", " + g.tracks[i]->name;
        EXPECT_EQ(got[i].start, want[i].start) << track;
        EXPECT_EQ(got[i].rate, want[i].rate) << track;
        EXPECT_EQ(got[i].dsaStart, want[i].dsaStart) << track;
        EXPECT_EQ(FirstDifference(got[i].fine, want[i].fine), "none") << track << ": bins";
        EXPECT_EQ(FirstDifference(got[i].coarse, want[i].coarse), "none") << track << ": coarse bins";
        EXPECT_EQ(FirstDifference(got[i].dsa, want[i].dsa), "none") << track << ": spectra";
    }
}

std::unique_ptr<CMD> RangeEdit(GappyBed& g, bool crop, double t1, double t2)
{
    if (crop)
        return std::make_unique<CMD_CROP_RANGE>(&g.bed, g.tracks, t1, t2);
    return std::make_unique<CMD_ERASE_RANGE>(&g.bed, g.tracks, t1, t2);
}

// An undo puts back the overview a bed that never had the edit draws, bin
// for bin and window for window (cuts off the bin grid included), and a
// redo the one the edit gave.
TEST(OverviewEdits, UndoShowsWhatTheBedShowedBefore)
{
    const std::vector<Drawn> unedited = DrawnOfBed(GappyBed());
    struct Edit {
        const char* name;
        bool crop;
        double t1, t2;
    } edits[] = {
        {"erase in the middle", false, kStart + 100.37, kStart + 163.81},
        {"erase at the start by a fraction of a bin", false, kStart - 5, kStart + 40.013},
        {"erase at the end", false, kStart + 571.3, kStart + kSeconds + 10},
        {"crop", true, kStart + 61.234, kStart + 411.9},
    };
    for (const Edit& e : edits) {
        GappyBed once;
        ASSERT_TRUE(once.bed.DoCommand(RangeEdit(once, e.crop, e.t1, e.t2))) << e.name;
        const std::vector<Drawn> edited = DrawnOfBed(once);
        GappyBed g;
        ASSERT_TRUE(g.bed.DoCommand(RangeEdit(g, e.crop, e.t1, e.t2))) << e.name;
        ASSERT_TRUE(g.bed.Undo()) << e.name;
        ExpectSameDrawn(g, unedited, std::string(e.name) + ", undone");
        ASSERT_TRUE(g.bed.Redo()) << e.name;
        ExpectSameDrawn(g, edited, std::string(e.name) + ", redone");
        ASSERT_TRUE(g.bed.Undo()) << e.name;
        ExpectSameDrawn(g, unedited, std::string(e.name) + ", undone again");
    }
    // Two edits undone one after the other: each undo finds the track as the
    // edit after it left it and puts back what it kept, down to the bins from
    // before the first edit (a mark put in them comes back too).
    GappyBed g;
    TRACK& ecg = *g.tracks[0];
    const uint16_t first = ecg.Overview().front();
    TrackCacheProbe::SetBin(ecg, 0, 0xABCD);
    ASSERT_TRUE(g.bed.DoCommand(RangeEdit(g, false, kStart + 300.1, kStart + 320.7)));
    ASSERT_TRUE(g.bed.DoCommand(RangeEdit(g, true, kStart + 10.5, kStart + 500.25)));
    ASSERT_TRUE(g.bed.Undo());
    ASSERT_TRUE(g.bed.Undo());
    EXPECT_EQ(ecg.Overview().front(), 0xABCD) << "the crop's undo puts back the bins it cut off";
    TrackCacheProbe::SetBin(ecg, 0, first);
    ExpectSameDrawn(g, unedited, "two edits undone");
}

// A kept overview that no longer fits the track is not put back: what
// changed between the edit and its undo or redo (a new display range, a
// record added, a time shift done and undone) shows, as a rebuild has it.
TEST(OverviewEdits, KeptOverviewIsNotPutBackOverAChange)
{
    GappyBed g;
    TRACK& ecg = *g.tracks[0];
    TRACK& hr = *g.tracks[2];
    const double t1 = kStart + 100.37, t2 = kStart + 163.81;

    ASSERT_TRUE(g.bed.DoCommand(RangeEdit(g, false, t1, t2)));
    ecg.mindisp = -2;
    hr.maxdisp = 150;
    ecg.RebuildOverview();
    hr.RebuildOverview();
    ASSERT_TRUE(g.bed.Undo());
    g.ExpectAsRebuilt("undone after a new display range");
    ASSERT_TRUE(g.bed.Redo());
    g.ExpectAsRebuilt("redone after a new display range");

    ecg.AddRec(std::make_unique<WAV>(kStart + kSeconds + 2, std::vector<float>(100, 0.9f), 100.0f), true);
    hr.AddRec(std::make_unique<NUM>(kStart + 130.25, 199.0f), true);
    ASSERT_TRUE(g.bed.Undo());
    g.ExpectAsRebuilt("undone after records were added");

    ASSERT_TRUE(g.bed.Redo());
    ASSERT_TRUE(g.bed.DoCommand(std::make_unique<CMD_TIME_SHIFT>(&g.bed, g.bed.GetStartTime() + 0.37)));
    ASSERT_TRUE(g.bed.Undo());
    ASSERT_TRUE(g.bed.Undo());
    g.ExpectAsRebuilt("undone after a time shift and its undo");
}

}  // namespace overview_edit_test
