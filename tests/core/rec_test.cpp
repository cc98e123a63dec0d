// Records: display texts, end times, the value encodings of the recording
// file and the cursor that walks a track value by value.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "core/Rec.h"
#include "core/Track.h"

namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

std::unique_ptr<WAV> Wav(double dt, std::vector<float> s, float rate)
{
    return std::make_unique<WAV>(dt, std::move(s), rate);
}

// The rate is set in the body because the constructor call passes none. recfmt stays at the
// track's default, which the round trip below shows to take 4 bytes a sample and to keep NaN.
struct WaveTrack : TRACK {
    explicit WaveTrack(float rate = 100) : TRACK(nullptr, nullptr, REC_WAV, "ECG_WAV", "mV", -2, 2, 0xFF00FF00, 1)
    {
        srate = rate;
    }
};

TEST(Rec, NumDisplayText)
{
    // Trailing zeros after the point go, but 10 and 100 keep theirs; 36.6 keeps its decimal where
    // 150.4 loses it, and 0.004 is too small to show.
    struct Case {
        float value;
        const char* text;
    } cases[] = {{150.4f, "150"},   {36.6f, "36.6"},  {0.5f, "0.5"}, {2.0f, "2"},
                 {100.0f, "100"},   {100.04f, "100"}, {1.0f, "1"},   {0.004f, "0"},
                 {-3.25f, "-3.25"}, {101.0f, "101"},  {10.0f, "10"}};
    for (const auto& c : cases)
        EXPECT_EQ(NUM(0, c.value).ToString(), c.text) << c.value;
}

TEST(Rec, StrDisplayTextAndTrim)
{
    // Three agents shrink to three capitals however the name is written, while Sevo keeps all four
    // letters and O2 stays as it is.
    struct Case {
        const char* text;
        const char* shown;
    } cases[] = {
        {"desflurane", "DES"}, {"Isoflurane", "ISO"}, {"enfl", "ENF"}, {"Sevo", "SEVO"}, {"O2", "O2"}, {"", ""},
        {"desf", "DES"},       {"ISO", "ISO"},
    };
    for (const auto& c : cases) {
        STR s(0, c.text);
        EXPECT_EQ(s.ToString(), c.shown) << c.text;
        EXPECT_EQ(s.text, c.text) << "the stored text is unchanged";
    }
    EXPECT_EQ(STR(0, "  event\r\n").text, "event");
    // The length of 8 takes in the NUL, at which a plain literal would stop. It is trimmed like
    // the blanks around the text, while the space between x and y stays.
    EXPECT_EQ(STR(0, std::string("\t\v x y \0", 8)).text, "x y");
    EXPECT_EQ(STR(0, "    ").text, "");
    EXPECT_EQ(STR(0, "    ").GetCount(), 1u);
}

TEST(Rec, EndTimes)
{
    // 250 samples at 100 Hz last 2.5 s: the end lies one sample interval past the last sample, so
    // a block without samples ends where it starts.
    EXPECT_DOUBLE_EQ(WAV(1000.0, std::vector<float>(250), 100).GetEndTime(), 1002.5);
    EXPECT_DOUBLE_EQ(WAV(1000.0, {}, 100).GetEndTime(), 1000.0);
    EXPECT_DOUBLE_EQ(NUM(5, 1).GetEndTime(), 5);
    // The quotient is taken in single precision.
    EXPECT_EQ(WAV(0, std::vector<float>(1), 3).GetEndTime(), double(1.0f / 3.0f));
}

// A wave goes to the file as pieces: whole, unless its sample format is an
// integer one (no missing value there) and it has gaps, which it then keeps
// as time between pieces rather than as raw 0.
TEST(Rec, WavesWithGapsArePiecesInIntegerFormats)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    TRACK t(nullptr, nullptr, REC_WAV, "X", "", 0, 1, 0, 0);
    t.srate = 10;
    // NaN and kGapMarker both count as missing, so the values present are sample 0 and samples 3
    // and 4.
    WAV w(100.0, {1, nan, kGapMarker, 2, 3, nan}, 10);
    w.track = &t;
    struct Piece {
        double time;
        std::vector<uint8_t> value;
    };
    // Each call collects into a fresh vector, so the result shows one write in the format recfmt
    // holds at that moment.
    auto pieces = [&] {
        std::vector<Piece> out;
        EXPECT_TRUE(w.WritePieces([&](double time, const std::vector<uint8_t>& v) {
            out.push_back({time, v});
            return true;
        }));
        return out;
    };
    t.recfmt = FMT_SHORT;
    auto p = pieces();
    // The gap at samples 1 and 2 splits the wave; the one at the end only shortens the second
    // piece.
    ASSERT_EQ(p.size(), 2u);
    EXPECT_DOUBLE_EQ(p[0].time, 100.0);
    // Each piece carries its own 4-byte count, low byte first, then two bytes a sample: here a
    // count of 1 and the value 1.
    EXPECT_EQ(p[0].value, (std::vector<uint8_t>{1, 0, 0, 0, 1, 0}));
    // The second piece starts at sample 3, and 100 + 3 / 10 Hz gives 100.3.
    EXPECT_DOUBLE_EQ(p[1].time, 100.3);
    EXPECT_EQ(p[1].value, (std::vector<uint8_t>{2, 0, 0, 0, 2, 0, 3, 0}));

    t.recfmt = FMT_FLOAT;  // NaN is stored as it is: one piece
    p = pieces();
    ASSERT_EQ(p.size(), 1u);
    EXPECT_EQ(p[0].value.size(), 4u + 6 * 4);

    t.recfmt = FMT_SHORT;
    WAV gaps(5.0, {nan, nan}, 10);
    gaps.track = &t;
    // The callback must not run at all, yet the write still reports success.
    EXPECT_TRUE(gaps.WritePieces([](double, const std::vector<uint8_t>&) {
        ADD_FAILURE() << "a block of gaps writes nothing";
        return true;
    }));
}

// Value bytes of the recording file, per sample format.
TEST(Rec, ValueEncodings)
{
    // Both writers take (value - offset) / gain, so 12 with gain 0.5 and offset 10 is stored as 4.
    // They differ outside the format's range: as FMT_CHAR, -200 becomes -199 after rounding, whose
    // low byte is 0x39 or 57, while the wave stops at -128, or 0x80. 5e9 as FMT_LONG gives the
    // lowest 32-bit integer in the numeric writer and the highest in the wave.
    struct Case {
        uint8_t fmt;
        double gain, offset;
        float value;
        std::vector<uint8_t> num;   // numeric writer
        std::vector<uint8_t> wave;  // one wave sample, after the count
        float readBack;             // numeric value read from `num`
    } cases[] = {
        {FMT_SHORT, 1, 0, -1.4f, {0x00, 0x00}, {0xFF, 0xFF}, 0.0f},         // trunc(-0.9)=0, floor(-0.9)=-1
        {FMT_SHORT, 1, 0, 40000.f, {0x40, 0x9C}, {0xFF, 0x7F}, -25536.0f},  // low bits vs clamp
        {FMT_BYTE, 0.5, 10, 12.0f, {4}, {4}, 12.0f},
        {FMT_CHAR, 1, 0, -200.f, {0x39}, {0x80}, 57.0f},
        {FMT_WORD, 1, 0, -3.f, {0xFE, 0xFF}, {0x00, 0x00}, 65534.0f},
        {FMT_LONG, 1, 0, 5e9f, {0, 0, 0, 0x80}, {0xFF, 0xFF, 0xFF, 0x7F}, -2147483648.0f},
        {FMT_DWORD, 1, 0, 7.0f, {7, 0, 0, 0}, {7, 0, 0, 0}, 7.0f},
    };
    for (const auto& c : cases) {
        TRACK t(nullptr, nullptr, REC_NUM, "X", "", 0, 1, 0, 0);
        t.recfmt = c.fmt;
        t.gain = c.gain;
        t.offset = c.offset;
        NUM n(0, c.value);
        n.track = &t;
        std::vector<uint8_t> out;
        n.WriteValue(out);
        EXPECT_EQ(out, c.num) << int(c.fmt) << " " << c.value;
        NUM back(0, 0);
        back.track = &t;
        // Reads the bytes just written and not the original value, so a wrapped number comes back
        // wrapped: 40000 as FMT_SHORT returns as -25536.
        back.ReadValue(out.data(), out.size());
        EXPECT_FLOAT_EQ(back.value, c.readBack) << int(c.fmt);

        WAV w(0, {c.value}, 100);
        w.track = &t;
        // The buffer still holds the numeric bytes, and the wave's are compared alone.
        out.clear();
        w.WriteValue(out);
        std::vector<uint8_t> expect = {1, 0, 0, 0};
        expect.insert(expect.end(), c.wave.begin(), c.wave.end());
        EXPECT_EQ(out, expect) << int(c.fmt) << " wave " << c.value;
    }
}

TEST(Rec, ValueRoundTripsAndShortBodies)
{
    WaveTrack t(250);
    WAV w(0, {1.5f, kNaN, -2.25f}, 250);
    w.track = &t;
    std::vector<uint8_t> bytes;
    w.WriteValue(bytes);
    ASSERT_EQ(bytes.size(), 4u + 3 * 4);
    // Built with rate 0, so the 250 checked below can only come from the track.
    WAV back(0, {}, 0);
    back.track = &t;
    back.ReadValue(bytes.data(), bytes.size());
    ASSERT_EQ(back.samples.size(), 3u);
    EXPECT_EQ(back.samples[0], 1.5f);
    EXPECT_TRUE(std::isnan(back.samples[1]));
    EXPECT_EQ(back.srate, 250.0f) << "a wave read from a file takes the track's rate";

    // A count larger than its body, a zero count and a cut count leave it empty.
    for (size_t len : {size_t(0), size_t(3), bytes.size() - 1}) {
        // Lengths 0 and 3 are too short for the 4-byte count. At 15 bytes the count says 3
        // samples, which need 12 bytes, but 11 follow: the whole wave is dropped, not just its
        // last sample.
        WAV cut(0, {}, 0);
        cut.track = &t;
        cut.ReadValue(bytes.data(), len);
        EXPECT_EQ(cut.GetCount(), 0u) << len;
    }
    // A huge count in a tiny body never allocates.
    const uint8_t hostile[] = {0xFF, 0xFF, 0xFF, 0xFF, 1, 2, 3, 4};
    WAV h(0, {}, 0);
    h.track = &t;
    h.ReadValue(hostile, sizeof hostile);
    EXPECT_EQ(h.GetCount(), 0u);
    // A wave of an unknown format has no samples to read.
    t.recfmt = 99;
    const uint8_t unknown[] = {5, 0, 0, 0};
    h.ReadValue(unknown, sizeof unknown);
    EXPECT_EQ(h.GetCount(), 0u);

    STR s(0, "Bolus 5 mg");
    std::vector<uint8_t> sb;
    s.WriteValue(sb);
    // The 10 characters follow 8 bytes, of which the last four hold the text's length, as the
    // bytes built by hand below show.
    EXPECT_EQ(sb.size(), 8u + 10);
    STR sback(0, "");
    sback.ReadValue(sb.data(), sb.size());
    EXPECT_EQ(sback.text, "Bolus 5 mg");
    // Bytes that are not UTF-8 arrive as U+FFFD.
    const uint8_t bad[] = {0, 0, 0, 0, 3, 0, 0, 0, 'A', 0xFF, 'B'};
    sback.ReadValue(bad, sizeof bad);
    // The literal is split because B is a hex digit and would otherwise be read as part of the
    // \xBD escape.
    EXPECT_EQ(sback.text, "A\xEF\xBF\xBD"
                          "B");
    STR scut(0, "");
    // One byte short of the stored length gives an empty text, not the first nine characters.
    scut.ReadValue(sb.data(), sb.size() - 1);
    EXPECT_EQ(scut.text, "");

    // A numeric value with fewer bytes than its format keeps 0; an unknown
    // format writes nothing and reads as the offset.
    TRACK nt(nullptr, nullptr, REC_NUM, "HR", "/min", 0, 200, 0, 2);
    nt.recfmt = FMT_DOUBLE;
    NUM n(0, 0);
    n.track = &nt;
    // FMT_DOUBLE needs eight bytes and only four are given.
    const uint8_t four[] = {0, 0, 0x80, 0x3F};
    n.ReadValue(four, sizeof four);
    EXPECT_EQ(n.value, 0.0f);
    nt.recfmt = 0;
    nt.offset = 3;
    std::vector<uint8_t> none;
    // Set to 9 so that the 3 read below can't be a value left over from before.
    n.value = 9;
    n.WriteValue(none);
    EXPECT_TRUE(none.empty());
    n.ReadValue(nullptr, 0);
    EXPECT_EQ(n.value, 3.0f);
}

// A track of wave records with 3, 0 and 2 samples.
class CursorTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Passing false appends without sorting, so the records are given in time order. The empty
        // one sits in the middle, where a walk in either direction has to cross it.
        t.AddRec(Wav(10.0, {1, 2, 3}, 10), false);
        t.AddRec(Wav(11.0, {}, 10), false);
        t.AddRec(Wav(12.0, {4, 5}, 10), false);
    }
    WaveTrack t{10};
};

TEST_F(CursorTest, WalksForwardAndBackSkippingEmptyRecords)
{
    std::vector<float> fwd;
    std::vector<double> times;
    REC_ITERATOR it = t.Seek(0);
    REC_ITERATOR last;
    for (; it.IsValid(); it.Next()) {
        fwd.push_back(it.GetValue());
        times.push_back(it.GetTime());
        // The loop ends with a cursor that is no longer valid, so the last valid one is kept as
        // the start of the walk back.
        last = it;
    }
    EXPECT_EQ(fwd, (std::vector<float>{1, 2, 3, 4, 5}));
    // A value's time is its record's start plus its index over the rate, so the second sample at
    // 12.0 lies at 12.1; the empty record at 11.0 adds no time.
    const double expectTimes[] = {10.0, 10.1, 10.2, 12.0, 12.1};
    ASSERT_EQ(times.size(), 5u);
    for (size_t i = 0; i < 5; ++i)
        EXPECT_NEAR(times[i], expectTimes[i], 1e-9);
    std::vector<float> back;
    for (it = last; it.IsValid(); it.Prev())
        back.push_back(it.GetValue());
    EXPECT_EQ(back, (std::vector<float>{5, 4, 3, 2, 1}));
    // Stepping back past the first value leaves pos at the record count, not at -1, and the
    // getters still answer there with NaN or an empty text.
    EXPECT_EQ(it.pos, t.recs.size());
    EXPECT_TRUE(std::isnan(it.GetValue()));
    EXPECT_FALSE(it.HasValue());
    EXPECT_EQ(it.GetText(), "");
    EXPECT_FALSE(t.RecEnd().IsValid());
}

TEST(Rec, CursorTextsAndKinds)
{
    TRACK n(nullptr, nullptr, REC_NUM, "HR", "/min", 0, 200, 0, 2);
    // The size is read before the record is added, so the times run from 1 to 7 in order.
    for (float v : {0.5f, -2.0f, 5.0f, 50.0f, 500.0f, kNaN, std::numeric_limits<float>::infinity()})
        n.AddRec(std::make_unique<NUM>(n.recs.size() + 1.0, v), true);
    std::vector<std::string> texts;
    std::vector<bool> has;
    for (REC_ITERATOR it = n.Seek(0); it.IsValid(); it.Next()) {
        texts.push_back(it.GetText());
        has.push_back(it.HasValue());
    }
    // The decimals shrink as the positive values grow, from three at 0.5 to none at 500. Zeros are
    // kept here, so 0.5 reads 0.500 where NUM::ToString gives 0.5.
    EXPECT_EQ(texts, (std::vector<std::string>{"0.500", "-2.000", "5.00", "50.0", "500", "", ""}));
    // NaN and infinity are still stops on the walk: IsValid tells that there is a record, HasValue
    // that its number can be used.
    EXPECT_EQ(has, (std::vector<bool>{true, true, true, true, true, false, false}));

    TRACK e(nullptr, nullptr, REC_STR, "EVENT", "", 0, 0, 0, 0);
    e.AddRec(std::make_unique<STR>(1, "Intubation"), true);
    // Seeking the exact time of a record lands on that record, not after it.
    REC_ITERATOR it = e.Seek(1);
    EXPECT_EQ(it.GetText(), "Intubation");
    EXPECT_EQ(it.GetValue(), 0.0f);
    EXPECT_TRUE(it.HasValue()) << "a text counts as the value 0";
    it.Prev();
    EXPECT_FALSE(it.IsValid());
}

}  // namespace
