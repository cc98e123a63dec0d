// The track's record store: insertion order, sorting, duplicates, lookups by
// time, sample extraction, and crop and erase with wave splitting.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <thread>

#include "core/Track.h"

namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

struct Track : TRACK {
    explicit Track(uint8_t kind, float rate = 0) : TRACK(nullptr, nullptr, kind, "T", "", 0, 100, 0xFFFFFFFF, 0)
    {
        srate = rate;
    }
    // Records at the given times (sorting off keeps the order given).
    void Nums(std::initializer_list<double> times, bool sort = true)
    {
        for (double t : times)
            AddRec(std::make_unique<NUM>(t, float(t)), sort);
    }
    std::vector<double> Times() const
    {
        std::vector<double> v;
        for (const auto& r : recs)
            v.push_back(r->dt);
        return v;
    }
};

// count samples numbered from `first` on (sample i holds first + i).
std::unique_ptr<WAV> Ramp(double dt, size_t count, float rate, float first = 0)
{
    std::vector<float> s(count);
    for (size_t i = 0; i < count; ++i)
        s[i] = first + float(i);
    return std::make_unique<WAV>(dt, std::move(s), rate);
}

// r: a record as the track hands it out or as a cut took it.
template <class P>
const WAV& W(const P& r)
{
    return static_cast<const WAV&>(*r);
}

// First and last sample values of a wave piece.
template <class P>
std::pair<float, float> Span(const P& r)
{
    const WAV& w = W(r);
    return {w.samples.front(), w.samples.back()};
}

std::vector<double> TimesOf(const RecList& l)
{
    std::vector<double> v;
    for (const auto& r : l)
        v.push_back(r->dt);
    return v;
}

TEST(Track, InsertionOrder)
{
    Track sorted(REC_NUM), appended(REC_NUM);
    sorted.Nums({10, 20, 15, 5}, true);
    appended.Nums({10, 20, 15, 5}, false);
    EXPECT_EQ(sorted.Times(), (std::vector<double>{5, 10, 15, 20}));
    EXPECT_EQ(appended.Times(), (std::vector<double>{10, 20, 15, 5}));
    appended.SortRecs();
    EXPECT_EQ(appended.Times(), (std::vector<double>{5, 10, 15, 20}));
    for (const auto& r : sorted.recs)
        EXPECT_EQ(r->track, &sorted);
}

TEST(Track, EqualTimesInsertBeforeExceptAtTheFirst)
{
    Track t(REC_NUM);
    t.Nums({1, 2, 3});
    t.AddRec(std::make_unique<NUM>(2, -2.0f), true);  // before the existing 2
    t.AddRec(std::make_unique<NUM>(1, -1.0f), true);  // right after the first record
    std::vector<float> values;
    for (const auto& r : t.recs)
        values.push_back(static_cast<const NUM&>(*r).value);
    EXPECT_EQ(values, (std::vector<float>{1, -1, -2, 2, 3}));
}

TEST(Track, RandomInsertionMatchesSort)
{
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> pick(0, 40);  // few values: many equal times
    for (int round = 0; round < 20; ++round) {
        Track t(REC_NUM);
        std::vector<double> expect;
        for (int i = 0; i < 200; ++i) {
            double time = 1e9 + pick(rng) * 0.5;
            expect.push_back(time);
            t.AddRec(std::make_unique<NUM>(time, 0.0f), true);
        }
        std::sort(expect.begin(), expect.end());
        EXPECT_EQ(t.Times(), expect) << "round " << round;
    }
}

TEST(Track, SortSurvivesTimesThatAreNotNumbers)
{
    Track t(REC_NUM);
    t.Nums({3, std::nan(""), 1, std::nan(""), 2}, false);
    t.SortRecs();
    auto times = t.Times();
    EXPECT_EQ(std::vector<double>(times.begin(), times.begin() + 3), (std::vector<double>{1, 2, 3}));
    EXPECT_TRUE(std::isnan(times[3]) && std::isnan(times[4]));
}

// A change of what the records hold that also moves a record's time leaves
// the track in time order (it is sorted again).
TEST(Track, ChangingEachRecordKeepsTheTimeOrder)
{
    Track t(REC_NUM);
    t.Nums({1, 2, 3});
    {
        std::unique_lock own(t.lock);
        t.ChangeEachLocked([](REC& r) { static_cast<NUM&>(r).value += 10; });
    }
    EXPECT_EQ(t.Times(), (std::vector<double>{1, 2, 3}));
    {
        std::unique_lock own(t.lock);
        t.ChangeEachLocked([](REC& r) {
            if (r.dt == 1)
                r.dt = 5;
        });
    }
    EXPECT_EQ(t.Times(), (std::vector<double>{2, 3, 5}));
    EXPECT_EQ(static_cast<const NUM&>(*t.recs.back()).value, 11.0f);
}

TEST(Track, RemoveDuplicates)
{
    // A record repeating an earlier one of the same time (kind and value bit
    // for bit) goes; a record of the same time with another value stays.
    Track texts(REC_STR);
    for (const char* s : {"A", "A", "B", "A", "A"})
        texts.AddRec(std::make_unique<STR>(5, s), false);
    texts.AddRec(std::make_unique<STR>(6, "A"), false);
    texts.RemoveDuplicates();
    std::vector<std::string> kept;
    for (const auto& r : texts.recs)
        kept.push_back(static_cast<const STR&>(*r).text);
    EXPECT_EQ(kept, (std::vector<std::string>{"A", "B", "A"}));
    EXPECT_EQ(texts.Times(), (std::vector<double>{5, 5, 6}));

    Track nums(REC_NUM);
    for (auto [t, v] : std::initializer_list<std::pair<double, float>>{
             {1, 7}, {1, 8}, {1, 7}, {2, NAN}, {2, NAN}, {3, 7}, {3, -0.0f}, {3, 0.0f}})
        nums.AddRec(std::make_unique<NUM>(t, v), false);
    nums.RemoveDuplicates();
    EXPECT_EQ(nums.Times(), (std::vector<double>{1, 1, 2, 3, 3, 3}));

    Track waves(REC_WAV, 10);
    waves.AddRec(Ramp(1, 10, 10), false);
    waves.AddRec(Ramp(1, 10, 10, 1), false);  // other values
    waves.AddRec(Ramp(1, 10, 20), false);     // other rate
    waves.AddRec(Ramp(1, 9, 10), false);      // fewer samples
    waves.AddRec(Ramp(1, 10, 10), false);     // a repeat
    waves.AddRec(Ramp(2, 10, 10), false);
    waves.RemoveDuplicates();
    EXPECT_EQ(waves.Times(), (std::vector<double>{1, 1, 1, 1, 2}));
}

TEST(Track, LowerBound)
{
    Track t(REC_NUM);
    EXPECT_EQ(t.LowerBound(1), 0u) << "empty track: the end position";
    t.Nums({1, 2, 3});
    struct Case {
        double time;
        size_t pos;
    } cases[] = {{0.5, 0}, {1, 0}, {2, 0}, {2.5, 1}, {3, 2}, {9, 2}, {-kInf, 0}, {kInf, 2}, {std::nan(""), 0}};
    for (const auto& c : cases)
        EXPECT_EQ(t.LowerBound(c.time), c.pos) << c.time;
}

TEST(Track, Seek)
{
    Track t(REC_WAV, 100);
    t.AddRec(Ramp(10.0, 100, 100), true);  // 10.0 .. 11.0
    t.AddRec(Ramp(20.0, 10, 100), true);
    struct Case {
        double time;
        size_t pos;
        uint64_t sample;
    } cases[] = {{9, 0, 0},     {10.0, 0, 0},  {10.257, 0, 25}, {10.999, 0, 99},
                 {11.0, 0, 99}, {15.0, 0, 99}, {20.05, 1, 5},   {30, 1, 9}};
    for (const auto& c : cases) {
        REC_ITERATOR it = t.Seek(c.time);
        EXPECT_EQ(it.pos, c.pos) << c.time;
        EXPECT_EQ(it.sample, c.sample) << c.time;
        EXPECT_EQ(it.GetValue(), float(c.sample)) << c.time;
    }
    Track empty(REC_WAV, 100);
    EXPECT_FALSE(empty.Seek(10).IsValid());
}

TEST(Track, GetSamples)
{
    Track t(REC_WAV, 10);
    t.AddRec(Ramp(100.0, 10, 10, 0), true);   // 100.0 .. 101.0: 0..9
    t.AddRec(Ramp(102.0, 10, 10, 20), true);  // 102.0 .. 103.0: 20..29
    auto v = t.GetSamples(100.5, 102.5);
    ASSERT_EQ(v.size(), 20u);
    for (size_t i = 0; i < 5; ++i)
        EXPECT_EQ(v[i], float(5 + i));
    for (size_t i = 5; i < 15; ++i)
        EXPECT_TRUE(std::isnan(v[i])) << "gap at " << i;
    for (size_t i = 15; i < 20; ++i)
        EXPECT_EQ(v[i], float(20 + i - 15));

    auto none = t.GetSamples(200, 201);
    ASSERT_EQ(none.size(), 10u);
    EXPECT_TRUE(std::all_of(none.begin(), none.end(), [](float x) { return std::isnan(x); }));
    EXPECT_TRUE(t.GetSamples(101, 101).empty());
    EXPECT_TRUE(t.GetSamples(102, 101).empty());
    Track empty(REC_WAV, 10);
    EXPECT_TRUE(empty.GetSamples(0, 10).empty());

    // Same rate: the samples themselves; another rate: that many values.
    EXPECT_EQ(t.GetResampled(100, 101, 10), t.GetSamples(100, 101));
    auto up = t.GetResampled(100, 101, 20);
    ASSERT_EQ(up.size(), 20u);
    EXPECT_EQ(up.front(), 0.0f);
    EXPECT_EQ(up.back(), 9.0f);
    auto down = t.GetResampled(100, 101, 5);
    EXPECT_EQ(down, (std::vector<float>{0, 2, 4, 6, 8}));
    EXPECT_TRUE(t.GetResampled(200, 200, 5).empty());
}

// Device blocks do not tile time: each lands a fraction of a sample off the
// slot grid, and a slow device clock (or a device that drops the fraction of
// a sample each pass) leaves holes of a slot now and then. Every reader sees
// the stream whole: each block at its nearest slot, nothing doubled or lost,
// one-slot holes filled between their neighbours, and the same samples
// whatever windows it asks for.
TEST(Track, GetSamplesPlacesDriftingBlocks)
{
    constexpr float kRate = 100;
    constexpr double kT0 = 1000;
    std::mt19937 rng(17);
    struct Case {
        const char* what;
        double jitter;  // each block's start off the grid by up to this (samples)
        double lag;     // and later than the previous block's end by this fraction
    } cases[] = {{"jitter", 0.45, 0}, {"slow clock", 0.1, 0.3162}, {"demo passes", 0, 0.4472}};
    for (const Case& c : cases) {
        Track t(REC_WAV, kRate);
        std::uniform_real_distribution<double> jitter(-c.jitter, c.jitter);
        std::uniform_int_distribution<int> size(7, 13);
        double pos = 0;  // where the next block starts, in samples from kT0
        float next = 0;  // the value of its first sample: a ramp through all blocks
        while (next < 2000) {
            const size_t n = size_t(size(rng));
            const double at = next == 0 ? 0 : pos + jitter(rng);
            t.AddRec(Ramp(kT0 + at / kRate, n, kRate, next), true);
            next += float(n);
            pos += double(n) + c.lag;
        }
        const auto whole = t.GetSamples(kT0, kT0 + 19);
        ASSERT_EQ(whole.size(), 1900u) << c.what;
        // Each stored value exactly once, in order; between two, at most two
        // values filled in that lie between them; no missing value.
        std::vector<float> stored;
        for (size_t i = 0; i < whole.size(); ++i) {
            ASSERT_FALSE(std::isnan(whole[i])) << c.what << " slot " << i;
            if (whole[i] == std::floor(whole[i]) && (stored.empty() || whole[i] != stored.back()))
                stored.push_back(whole[i]);
            if (i > 0)
                ASSERT_GT(whole[i], whole[i - 1]) << c.what << " slot " << i;
        }
        ASSERT_GE(stored.size(), 1800u) << c.what;
        for (size_t k = 0; k < stored.size(); ++k)
            ASSERT_EQ(stored[k], float(k)) << c.what;
        if (c.lag == 0) {
            for (size_t i = 0; i < whole.size(); ++i)
                ASSERT_EQ(whole[i], float(i)) << c.what;
        }
        // Windows of a second, or of 0.37 s from another slot, read the same.
        for (double w : {1.0, 0.37}) {
            std::vector<float> joined;
            for (double s = 0.03; joined.size() + 3 < whole.size(); s += w) {
                auto part = t.GetSamples(kT0 + s, kT0 + s + w);
                joined.insert(joined.end(), part.begin(), part.end());
            }
            for (size_t i = 0; i < joined.size() && i + 3 < whole.size(); ++i)
                ASSERT_EQ(joined[i], whole[i + 3]) << c.what << " window " << w << " slot " << i;
        }
    }

    // Holes of one and two slots are filled on a straight line; three or more
    // are a real gap.
    Track t(REC_WAV, kRate);
    t.AddRec(Ramp(kT0, 10, kRate, 0), true);           // slots 0..9: 0..9
    t.AddRec(Ramp(kT0 + 0.12, 10, kRate, 12), true);   // slots 12..21
    t.AddRec(Ramp(kT0 + 0.25, 10, kRate, 100), true);  // slots 25..34
    auto v = t.GetSamples(kT0, kT0 + 0.35);
    ASSERT_EQ(v.size(), 35u);
    EXPECT_EQ(v[10], 10.0f);
    EXPECT_EQ(v[11], 11.0f);
    for (size_t i = 22; i < 25; ++i)
        EXPECT_TRUE(std::isnan(v[i])) << i;
    EXPECT_EQ(v[25], 100.0f);
}

// A rate of 0 or not finite, or times that are not finite, never size a block.
TEST(Track, SampleFunctionsRefuseImpossibleSpans)
{
    struct Case {
        float trackRate;
        double t1, t2;
        float askRate;
    } cases[] = {
        {0, 100, 101, 10},    {kNaN, 100, 101, 10},        {float(kInf), 100, 101, 10}, {10, 0, kInf, 10},
        {10, -kInf, 101, 10}, {10, std::nan(""), 101, 10}, {10, 0, 1.7e9, 10},  // more than any block a reader may ask for
        {10, 100, 101, 0},    {10, 100, 101, kNaN},        {10, 100, 101, float(kInf)}, {10, 100, 101, 1e30f},
    };
    for (const auto& c : cases) {
        Track t(REC_WAV, c.trackRate);
        t.AddRec(Ramp(100.0, 10, 10), true);
        EXPECT_TRUE(t.GetResampled(c.t1, c.t2, c.askRate).empty())
            << c.trackRate << " " << c.t1 << " " << c.t2 << " " << c.askRate;
    }
    Track t(REC_WAV, 10);
    t.AddRec(Ramp(100.0, 10, 10), true);
    EXPECT_TRUE(t.GetSamples(0, 1.7e9).empty());
}

TEST(Track, CropNumeric)
{
    Track t(REC_NUM);
    t.Nums({1, 2, 3, 4, 5});
    TrackCut cut;
    t.CropRange(2, 4, cut);
    EXPECT_EQ(t.Times(), (std::vector<double>{3, 4}));
    EXPECT_EQ(TimesOf(cut.removed), (std::vector<double>{1, 2, 5}));
    EXPECT_TRUE(cut.pieces.empty());
}

TEST(Track, CropWave)
{
    Track t(REC_WAV, 100);
    t.AddRec(Ramp(0.5, 1000, 100), true);  // time 0 has no overview; 0.5 .. 10.5
    TrackCut cut;
    t.CropRange(3.0, 8.0, cut);
    ASSERT_EQ(t.recs.size(), 1u);
    // The sample lying exactly at the crop's start (250, at 3.0) is kept.
    EXPECT_NEAR(t.recs[0]->dt, 3.0, 1e-9);
    EXPECT_EQ(Span(t.recs[0]), (std::pair<float, float>{250, 750}));
    // The record goes whole, for an undo to put back as it was; the kept
    // piece stands in its place.
    ASSERT_EQ(cut.removed.size(), 1u);
    EXPECT_EQ(Span(cut.removed[0]), (std::pair<float, float>{0, 999}));
    EXPECT_NEAR(cut.removed[0]->dt, 0.5, 1e-9);
    EXPECT_EQ(std::vector<const REC*>(cut.pieces.begin(), cut.pieces.end()), std::vector<const REC*>{t.recs[0].get()});
    EXPECT_EQ(t.recs[0]->track, &t);
}

TEST(Track, EraseWave)
{
    Track t(REC_WAV, 100);
    t.AddRec(Ramp(0.5, 1000, 100), true);
    TrackCut cut;
    t.EraseRange(3.0, 8.0, cut);
    ASSERT_EQ(t.recs.size(), 2u);
    EXPECT_EQ(Span(t.recs[0]), (std::pair<float, float>{0, 250}));
    EXPECT_EQ(Span(t.recs[1]), (std::pair<float, float>{751, 999}));
    EXPECT_NEAR(t.recs[1]->dt, 8.01, 1e-9);
    ASSERT_EQ(cut.removed.size(), 1u);
    EXPECT_EQ(Span(cut.removed[0]), (std::pair<float, float>{0, 999}));
    EXPECT_EQ(cut.pieces.size(), 2u);
    // Swapped back, the record is whole again; swapped again, the two pieces are back.
    t.SwapCut(cut);
    ASSERT_EQ(t.recs.size(), 1u);
    EXPECT_EQ(Span(t.recs[0]), (std::pair<float, float>{0, 999}));
    EXPECT_NEAR(t.recs[0]->dt, 0.5, 1e-9);
    t.SwapCut(cut);
    ASSERT_EQ(t.recs.size(), 2u);
    EXPECT_EQ(Span(t.recs[1]), (std::pair<float, float>{751, 999}));
}

// Erase over several wave records: the one cut at t1 keeps its head, the
// ones inside go whole, the one cut at t2 keeps its tail.
TEST(Track, EraseAcrossWaveRecords)
{
    Track t(REC_WAV, 10);
    for (int i = 0; i < 5; ++i)
        t.AddRec(Ramp(100.0 + i, 10, 10, float(10 * i)), true);
    TrackCut cut;
    t.EraseRange(101.55, 103.25, cut);
    std::vector<std::pair<float, float>> kept;
    for (const auto& r : t.recs)
        kept.push_back(Span(r));
    EXPECT_EQ(kept, (std::vector<std::pair<float, float>>{{0, 9}, {10, 15}, {33, 39}, {40, 49}}));
    EXPECT_NEAR(t.recs[2]->dt, 103.3, 1e-9);
    std::vector<std::pair<float, float>> pieces;
    for (const auto& r : cut.removed)
        pieces.push_back(Span(r));
    EXPECT_EQ(pieces, (std::vector<std::pair<float, float>>{{10, 19}, {30, 39}, {20, 29}}));
    // The remaining data reads back without the erased span.
    auto v = t.GetSamples(100, 105);
    for (size_t i = 0; i < v.size(); ++i) {
        bool erased = i >= 16 && i <= 32;
        EXPECT_EQ(std::isnan(v[i]), erased) << i;
        if (!erased)
            EXPECT_EQ(v[i], float(i));
    }
}

TEST(Track, EraseNumericAndOutside)
{
    Track t(REC_NUM);
    t.Nums({1, 2, 3, 4});
    TrackCut cut;
    t.EraseRange(1.5, 2.5, cut);
    EXPECT_EQ(t.Times(), (std::vector<double>{1, 3, 4}));
    EXPECT_EQ(TimesOf(cut.removed), (std::vector<double>{2}));
    TrackCut none;
    t.EraseRange(3, 4, none);
    EXPECT_EQ(t.Times(), (std::vector<double>{1, 3, 4})) << "records exactly at the bounds stay";
    for (auto range : {std::pair{-5.0, 0.5}, std::pair{4.5, 9.0}, std::pair{3.0, 3.0}}) {
        t.EraseRange(range.first, range.second, none);
        EXPECT_EQ(t.Times(), (std::vector<double>{1, 3, 4}));
    }
    Track w(REC_WAV, 10);
    w.AddRec(Ramp(100, 10, 10), true);
    w.EraseRange(50, 99, none);
    w.EraseRange(101.5, 120, none);
    EXPECT_EQ(w.recs.size(), 1u);
    EXPECT_EQ(w.recs[0]->GetCount(), 10u);
    EXPECT_TRUE(none.removed.empty());
    EXPECT_TRUE(none.pieces.empty());
}

// Cuts that fall exactly on a record's end never read past its last sample;
// records left without samples leave the queue.
TEST(Track, CutsAtTheRecordEnd)
{
    struct Case {
        bool erase;
        double t1, t2;
        std::vector<std::pair<float, float>> kept;
        std::vector<std::pair<float, float>> removed;
    } cases[] = {
        // Erase up to exactly the end: the hole reaches the last sample (the
        // record goes whole, its head stays as a piece).
        {true, 105.05, 110.0, {{0, 50}}, {{0, 99}}},
        // Erase from exactly the end: nothing of this record goes.
        {true, 110.0, 120.0, {{0, 99}}, {}},
        // Erase from the start up to the end: the record goes whole.
        {true, 100.0, 110.0, {}, {{0, 99}}},
        // Crop to [start, end]: everything stays.
        {false, 100.0, 110.0, {{0, 99}}, {}},
        // Crop ending exactly at the end.
        {false, 105.05, 110.0, {{51, 99}}, {{0, 99}}},
        // Crop starting just before the end: only the last sample stays.
        {false, 109.85, 120.0, {{99, 99}}, {{0, 99}}},
        // Crop starting after the last sample's time: no sample is left.
        {false, 109.95, 120.0, {}, {{0, 99}}},
    };
    for (const auto& c : cases) {
        Track t(REC_WAV, 10);
        t.AddRec(Ramp(100.0, 100, 10), true);  // 100.0 .. 110.0
        TrackCut cut;
        if (c.erase)
            t.EraseRange(c.t1, c.t2, cut);
        else
            t.CropRange(c.t1, c.t2, cut);
        std::vector<std::pair<float, float>> kept, gone;
        for (const auto& r : t.recs)
            kept.push_back(Span(r));
        for (const auto& r : cut.removed)
            gone.push_back(Span(r));
        EXPECT_EQ(kept, c.kept) << c.erase << " " << c.t1 << " " << c.t2;
        EXPECT_EQ(gone, c.removed) << c.erase << " " << c.t1 << " " << c.t2;
    }
}

TEST(Track, ClearEmptiesAndUnmarks)
{
    Track t(REC_WAV, 10);
    t.AddRec(Ramp(100.0, 10, 10), true);
    t.shown = 1;
    ASSERT_FALSE(t.Overview().empty());
    t.Clear();
    EXPECT_TRUE(t.recs.empty());
    EXPECT_TRUE(t.Overview().empty());
    EXPECT_EQ(t.Head().ovstart, 0.0);
    EXPECT_EQ(t.shown, 0);
    t.shown = 1;
    t.Clear();
    EXPECT_EQ(t.shown, 0) << "cleared even when already empty";
}

TEST(Track, SetMonType)
{
    struct Case {
        const char* name;
        uint8_t montype;
    } cases[] = {{"PLETH_SPO2", 10}, {"pleth_spo2", 7}, {"SPO2", 7}, {"", 7}, {"FEM_MBP", 80}};
    for (const auto& c : cases) {
        Track t(REC_NUM);
        t.montype = 7;
        t.SetMonType(c.name);
        EXPECT_EQ(t.montype, c.montype) << c.name;
    }
}

TEST(Track, LockSharedHoldsReaders)
{
    Track t(REC_NUM);
    auto l = t.LockShared();
    EXPECT_TRUE(l.owns_lock());
    EXPECT_FALSE(t.lock.try_lock());
    EXPECT_TRUE(t.lock.try_lock_shared());
    t.lock.unlock_shared();
}

// A device thread appends while a painter reads under the shared lock: the
// reader sees whole records in time order, never a torn queue.
TEST(Track, ReadersAndAWriterShareTheTrack)
{
    constexpr int kRecords = 2000;
    Track t(REC_WAV, 50);
    std::thread writer([&] {
        for (int i = 0; i < kRecords; ++i) {
            std::vector<float> s(50, float(i));
            t.AddRec(std::make_unique<WAV>(1e9 + i, std::move(s), 50.0f), true);
        }
    });
    size_t seen = 0;
    while (seen < size_t(kRecords)) {
        {
            auto l = t.LockShared();
            seen = t.recs.size();
            if (seen >= 2) {
                double last = t.recs.back()->dt;
                REC_ITERATOR it = t.Seek(last - 0.5);
                ASSERT_TRUE(it.IsValid());
                EXPECT_EQ(it.GetValue(), float(last - 1e9 - 1));
                auto v = t.GetSamples(last, last + 1);
                ASSERT_EQ(v.size(), 50u);
                EXPECT_EQ(v.front(), float(last - 1e9));
                EXPECT_EQ(t.Overview().size(), seen * 25);
            }
        }
        std::this_thread::yield();
    }
    writer.join();
    EXPECT_EQ(t.Overview().size(), size_t(kRecords) * 25);
}

}  // namespace
