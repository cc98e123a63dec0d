// The min/max overview of waveform tracks, its incremental update against a
// rebuild and against a brute-force min/max, the spectral array and its colours.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <random>
#include <span>
#include <vector>

#include "core/Config.h"
#include "core/FFT.h"
#include "core/Resample.h"
#include "core/Track.h"
#include "core/TrackMath.h"

namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr double kT0 = 1.7e9;  // a real recording time

struct Wave : TRACK {
    Wave(float rate, float lo = 0, float hi = 100, const char* name = "ART_WAV")
        : TRACK(nullptr, nullptr, REC_WAV, name, "mmHg", lo, hi, 0xFFFF0000, 0)
    {
        srate = rate;
    }
};

std::unique_ptr<WAV> Block(double dt, std::vector<float> s, float rate)
{
    return std::make_unique<WAV>(dt, std::move(s), rate);
}

std::vector<float> RampOf(size_t n)
{
    std::vector<float> s(n);
    for (size_t i = 0; i < n; ++i)
        s[i] = float(i);
    return s;
}

uint16_t Bin(uint8_t lo, uint8_t hi)
{
    return uint16_t(lo | (hi << 8));
}

TEST(Overview, ValueCodes)
{
    struct Case {
        float x, lo, hi;
        uint8_t code;
    } cases[] = {
        {50, 0, 100, 128},
        {0, 0, 100, 1},
        {100, 0, 100, 255},
        {150, 0, 100, 255},
        {-5, 0, 100, 1},
        {kNaN, 0, 100, 0},
        {kFloatGap, 0, 100, 0},
        {-std::numeric_limits<float>::infinity(), 0, 100, 1},
        // A flat display range: the value itself in the middle, others at the edges.
        {7, 7, 7, 128},
        {8, 7, 7, 255},
        {6, 7, 7, 1},
        // A display range that is not a number never gives a wild code.
        {5, kNaN, kNaN, 1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TRACK::ValueCode(c.x, c.lo, c.hi), c.code) << c.x << " in " << c.lo << ".." << c.hi;
}

TEST(Overview, OneSecondAt100Hz)
{
    Wave t(100);
    t.AddRec(Block(kT0, RampOf(100), 100), true);
    EXPECT_EQ(t.Head().ovstart, kT0);
    ASSERT_EQ(t.Overview().size(), 25u);
    // Bin 0 takes samples 0..4 (the first of the next bin included), bin 24 samples 96..99.
    EXPECT_EQ(t.Overview()[0], Bin(t.ValueCode(0), t.ValueCode(4)));
    EXPECT_EQ(t.Overview()[24], Bin(t.ValueCode(96), t.ValueCode(99)));
    EXPECT_EQ(t.UpdateOverview(*t.recs[0]), 25u);
}

TEST(Overview, MissingSamples)
{
    Wave t(100);
    std::vector<float> s(100, kNaN);
    s[9] = 10;
    s[10] = 20;
    s[12] = kFloatGap;  // shared by bins 2 and 3 (bin n takes samples 4n .. 4n+4)
    t.AddRec(Block(kT0, s, 100), true);
    EXPECT_EQ(t.Overview()[0], 0) << "all NaN: no value in either byte";
    EXPECT_EQ(t.Overview()[2], Bin(t.ValueCode(10), t.ValueCode(20)));
    EXPECT_EQ(t.Overview()[3], 0) << "the gap marker is no value either";
}

TEST(Overview, OlderRecordRebuildsFromTheNewStart)
{
    Wave t(100);
    t.AddRec(Block(kT0 + 10, RampOf(100), 100), true);
    ASSERT_EQ(t.Head().ovstart, kT0 + 10);
    t.AddRec(Block(kT0, std::vector<float>(100, 50), 100), true);
    EXPECT_EQ(t.Head().ovstart, kT0);
    ASSERT_EQ(t.Overview().size(), 11u * 25);
    EXPECT_EQ(t.Overview()[0], Bin(128, 128));
    EXPECT_EQ(t.Overview()[25], 0) << "the gap between the records";
    EXPECT_EQ(t.Overview()[250], Bin(1, t.ValueCode(4)));
}

TEST(Overview, RecordingKeepsTheOverviewCurrent)
{
    Wave t(100);
    t.AddRec(Block(kT0, RampOf(100), 100), true);
    // Appended while recording (no sorting): its bins are coded at once, so a
    // live bed never shows a hole where data exists.
    t.AddRec(Block(kT0 + 1, RampOf(100), 100), false);
    EXPECT_EQ(t.Overview().size(), 50u);
    EXPECT_EQ(t.Overview()[25], t.Overview()[0]);
    // A record older than the overview's start is not coded while recording
    // (no full rebuild per record); the next rebuild takes it in.
    t.AddRec(Block(kT0 - 1, RampOf(100), 100), false);
    EXPECT_EQ(t.Overview().size(), 50u);
    t.AddRec(Block(kT0 + 2, RampOf(100), 100), true);
    EXPECT_EQ(t.Overview().size(), 75u);
    t.SortRecs();
    t.RebuildOverview();
    EXPECT_EQ(t.Overview().size(), 100u);
    EXPECT_EQ(t.Overview()[0], t.Overview()[25]);
}

// Bin n of a record at 500 Hz takes samples 20n .. 20n+20 (the first sample
// of the next bin too); records lie on whole seconds, so bin b belongs to
// record b / 25 alone.
TEST(Overview, MatchesBruteForceMinMax)
{
    std::mt19937 rng(11);
    std::normal_distribution<float> value(50, 40);
    std::bernoulli_distribution missing(0.05);
    Wave t(500);
    std::vector<std::vector<float>> blocks;
    for (int r = 0; r < 30; ++r) {
        std::vector<float> s(500);
        for (float& v : s)
            v = missing(rng) ? kNaN : value(rng);
        if (r == 7)
            std::fill(s.begin() + 100, s.begin() + 200, kNaN);
        blocks.push_back(s);
        t.AddRec(Block(kT0 + r, s, 500), true);
    }
    ASSERT_EQ(t.Overview().size(), 30u * 25);
    for (size_t b = 0; b < t.Overview().size(); ++b) {
        const auto& s = blocks[b / 25];
        size_t n = b % 25;
        float lo = std::numeric_limits<float>::infinity(), hi = -lo;
        for (size_t i = 20 * n; i < std::min<size_t>(20 * n + 21, 500); ++i) {
            if (std::isnan(s[i]))
                continue;
            lo = std::min(lo, s[i]);
            hi = std::max(hi, s[i]);
        }
        uint16_t expect = std::isinf(lo) ? 0 : Bin(t.ValueCode(lo), t.ValueCode(hi));
        ASSERT_EQ(t.Overview()[b], expect) << "bin " << b;
    }
}

// Records appended one by one with the overview kept up to date give the
// same bins as one rebuild from all records: overlapping records, gaps,
// rates that are no multiple of 25 and blocks that end inside a bin.
TEST(Overview, IncrementalEqualsRebuild)
{
    std::mt19937 rng(5);
    std::uniform_real_distribution<double> gap(-0.3, 1.5);
    std::uniform_int_distribution<int> len(1, 700);
    std::uniform_real_distribution<float> value(-20, 120);
    for (float rate : {500.0f, 128.0f, 333.3f, 7.7f}) {
        Wave t(rate);
        double time = kT0;
        for (int r = 0; r < 60; ++r) {
            std::vector<float> s(size_t(len(rng)));
            for (float& v : s)
                v = value(rng);
            auto w = Block(time, s, rate);
            double end = w->GetEndTime();
            t.AddRec(std::move(w), true);
            time = std::max(time, end + gap(rng));
        }
        std::vector<uint16_t> incremental = t.Overview();
        double start = t.Head().ovstart;
        t.RebuildOverview();
        EXPECT_EQ(t.Head().ovstart, start) << rate;
        EXPECT_EQ(incremental, t.Overview()) << rate;
    }
}

// Times of 0 or that are not numbers, and rates of 0 or that are not finite,
// never size the overview; a span longer than the cap is cut at the cap.
TEST(Overview, ImpossibleRecordsDriveNoAllocation)
{
    struct Case {
        double dt;
        float rate;
    } bad[] = {{0, 100},   {std::nan(""), 100}, {std::numeric_limits<double>::infinity(), 100},
               {kT0, 0},   {kT0, kNaN},         {kT0, std::numeric_limits<float>::infinity()},
               {kT0, -100}};
    for (const auto& c : bad) {
        Wave t(100);
        t.AddRec(Block(c.dt, RampOf(100), c.rate), true);
        EXPECT_TRUE(t.Overview().empty()) << c.dt << " " << c.rate;
        EXPECT_EQ(t.Head().ovstart, 0.0);
        // A real record afterwards gets an overview of its own second only.
        t.AddRec(Block(kT0 + 5, RampOf(100), 100), true);
        EXPECT_EQ(t.Head().ovstart, kT0 + 5) << c.dt << " " << c.rate;
        EXPECT_EQ(t.Overview().size(), 25u) << c.dt << " " << c.rate;
        t.RebuildOverview();
        EXPECT_EQ(t.Overview().size(), 25u) << c.dt << " " << c.rate;
    }
    Wave far(100);
    far.AddRec(Block(kT0, RampOf(100), 100), true);
    // Two seconds of data three years apart: bins as long as it takes for
    // the overview to hold about what the data fills, both records drawn,
    // as soon as the far record comes and after a rebuild.
    far.AddRec(Block(kT0 + 1e8, RampOf(100), 100), true);  // three years on
    for (int rebuilt = 0; rebuilt < 2; ++rebuilt) {
        EXPECT_LE(far.Overview().size(), TRACK::kOverviewFloorBins + 2 * 25 + 4);
        EXPECT_GT(far.Overview().size(), TRACK::kOverviewFloorBins / 2);
        EXPECT_NE(far.Overview().front(), 0);
        EXPECT_NE(far.Overview().back(), 0);
        EXPECT_LT(far.Head().ovrate, 0.001);
        far.RebuildOverview();
    }
}

TEST(Overview, EditsRebuild)
{
    Wave t(100);
    t.AddRec(Block(kT0, RampOf(1000), 100), true);
    ASSERT_EQ(t.Overview().size(), 250u);
    TrackCut crop, erase;
    t.CropRange(kT0 + 2.5, kT0 + 7.5, crop);
    EXPECT_NEAR(t.Head().ovstart, kT0 + 2.5, 1e-6);  // the sample at the crop's start is kept
    EXPECT_EQ(t.Overview().size(), 125u);
    t.EraseRange(kT0, kT0 + 100, erase);
    EXPECT_TRUE(t.recs.empty());
    EXPECT_TRUE(t.Overview().empty()) << "no overview of data that is gone";
    EXPECT_EQ(t.Head().ovstart, 0.0);
}

TEST(Overview, FractionalRateStaysInsideTheRecord)
{
    // At 12.3 Hz some bins hold no sample; none may read past the block.
    Wave t(12.3f);
    t.AddRec(Block(kT0, RampOf(7), 12.3f), true);
    t.AddRec(Block(kT0 + 0.57, RampOf(3), 12.3f), true);
    for (uint16_t b : t.Overview()) {
        if (b == 0)
            continue;
        EXPECT_GE(b & 0xFF, 1);
        EXPECT_LE(b & 0xFF, b >> 8);
    }
}

class SpectralArray : public ::testing::Test {
protected:
    void TearDown() override { SetConfig("SHOW_DSA", "0"); }
};

TEST_F(SpectralArray, RuleForTracksReadFromFiles)
{
    struct Case {
        const char* name;
        uint8_t kind;
        bool configured;
        uint8_t show;
        float scale;
        int32_t height;
    } cases[] = {
        {"EEG1", REC_WAV, true, 1, 0.1f, 100}, {"ECGII", REC_WAV, true, 1, 500, 100},
        {"CH1", REC_WAV, true, 1, 500, 100},   {"CH2", REC_WAV, true, 1, 500, 100},
        {"CH3", REC_WAV, true, 0, 1, 50},      {"SPO2", REC_WAV, true, 0, 1, 50},
        {"ECG_HR", REC_NUM, true, 0, 1, 24},   {"EEG1", REC_WAV, false, 0, 1, 50},
        {"eeg1", REC_WAV, true, 0, 1, 50},
    };
    for (const auto& c : cases) {
        SetConfig("SHOW_DSA", c.configured ? "1" : "0");
        TRACK t(nullptr, nullptr, c.kind, c.name, "", -100, 100, 0, 0);
        t.ApplyFileViewDefaults();
        EXPECT_EQ(t.showdsa, c.show) << c.name;
        EXPECT_FLOAT_EQ(t.dsascale, c.scale) << c.name;
        EXPECT_EQ(t.height, c.height) << c.name;
    }
}

TEST_F(SpectralArray, PowersOfASine)
{
    constexpr float kRate = 128;
    constexpr size_t kCount = 1280;  // ten windows' worth; the last window is not computed
    Wave t(kRate, -100, 100, "EEG1");
    t.showdsa = 1;
    std::vector<float> s(kCount);
    for (size_t i = 0; i < kCount; ++i)
        s[i] = float(10 * std::sin(2 * M_PI * 16 * double(i) / kRate));
    // A gap is filled with the value before it, so it does not spread power around.
    std::fill(s.begin() + 300, s.begin() + 310, kNaN);
    t.AddRec(Block(kT0, s, kRate), true);
    ASSERT_EQ(t.Dsa().size(), kCount / 2 + 1);
    for (size_t k = 0; k < 9; ++k) {
        auto first = t.Dsa().begin() + ptrdiff_t(k * TRACK::kDsaPowers);
        auto peak = std::max_element(first, first + TRACK::kDsaPowers);
        EXPECT_EQ(peak - first, 16) << "window " << k;
    }
    EXPECT_TRUE(std::all_of(t.Dsa().begin() + 9 * 64, t.Dsa().end(), [](float p) { return p == 0; }));
    // A window of a constant 1 has all its power at frequency 0 (128 squared
    // times the window's mean, 0.5).
    Wave flat(kRate, 0, 2, "EEG2");
    flat.showdsa = 1;
    flat.AddRec(Block(kT0, std::vector<float>(129, 1.0f), kRate), true);
    ASSERT_EQ(flat.Dsa().size(), 65u);
    EXPECT_NEAR(flat.Dsa()[0], 64.0 * 64.0, 1.0);
    EXPECT_NEAR(flat.Dsa()[2], 0.0, 1e-3);
}

// A span longer than the pieces the spectral array is computed in: missing
// samples at the start reach past the first piece, a gap crosses a piece's
// end, and every window is what the whole span's samples, missing ones
// filled, give.
TEST_F(SpectralArray, LongSpanAsAWhole)
{
    constexpr float kRate = 100;
    constexpr size_t kCount = 2200000;
    Wave t(kRate, -100, 100, "EEG1");
    t.showdsa = 1;
    std::vector<float> s(kCount);
    for (size_t i = 0; i < kCount; ++i)
        s[i] = float(10 * std::sin(double(i) * 0.37) + double(i % 977) * 0.01);
    std::fill(s.begin(), s.begin() + 1050000, kNaN);
    std::fill(s.begin() + 2096000, s.begin() + 2099000, kNaN);
    t.AddRec(Block(kT0, std::vector<float>(s.begin(), s.begin() + 2097000), kRate), true);
    t.AddRec(Block(kT0 + 2098500 / double(kRate), std::vector<float>(s.begin() + 2098500, s.end()), kRate), true);
    t.RebuildOverview();
    std::vector<float> v = t.GetSamples(t.Head().ovstart, t.recs.back()->GetEndTime());
    ASSERT_EQ(v.size(), kCount);
    ASSERT_TRUE(FillNanGaps(v));
    ASSERT_EQ(t.Dsa().size(), kCount / 2 + 1);
    std::vector<float> want(kCount / 2 + 1, 0.0f);
    const auto& w = TRACK::HannWindow();
    for (size_t i = 0; i + TRACK::kDsaWindow < kCount; i += TRACK::kDsaWindow) {
        std::array<float, TRACK::kDsaWindow> x;
        for (size_t j = 0; j < x.size(); ++j)
            x[j] = v[i + j] * w[j];
        FFT::GetSpectrum(x, std::span<float>(want).subspan(i / 2, TRACK::kDsaPowers));
    }
    size_t differ = 0;
    for (size_t i = 0; i < want.size(); ++i)
        differ += t.Dsa()[i] != want[i];
    EXPECT_EQ(differ, 0u);
}

TEST(SpectralColour, Table)
{
    struct Case {
        float p, scale;
        uint32_t colour;
    } cases[] = {
        {0, 500, 0xFF000033},   {1000, 1, 0xFF0000CC},
        {1, 1000, 0xFF0000CC},  {float(std::pow(10.0, 3.5)), 1, 0xFF0000E5},
        {1e19f, 1, 0xFFFF0000}, {1e30f, 500, 0xFFFF0000},
        {-5, 1, 0xFF000033},    {kNaN, 1, 0xFF000033},
        {0.5f, 1, 0xFF000033},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TRACK::DsaColour(c.p, c.scale), c.colour) << c.p;
    const auto& w = TRACK::HannWindow();
    EXPECT_EQ(w[0], 0.0f);
    EXPECT_FLOAT_EQ(w[64], 1.0f);
    EXPECT_FLOAT_EQ(w[32], 0.5f);
}

}  // namespace
