// AcqKnowledge files built byte by byte from the format's layout, read into
// tracks.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "core/Display.h"
#include "core/Track.h"
#include "formats/Acq.h"
#include "formats/Formats.h"
#include "formats/LittleEndian.h"
#include "import_collector.h"
#include "mutation.h"
#include "support/support.h"

using medra::test::Collector;
using medra::test::TempDir;
using medra::test::WriteFile;

namespace {

struct AcqChannel {
    std::string label = "CH";
    std::string unit = "mV";
    int32_t count = 0;
    double scale = 1, offset = 0;
    int16_t sampleSize = 2;  // 2: int16, else double
    uint32_t colour = 0x0000FF;
    int32_t headerLength = 112;
};

// An AcqKnowledge file laid out as the format says; `samples` are the
// interleaved sample bytes, written by the test.
struct AcqFile {
    static constexpr int32_t kAuto = 1 << 20;
    int32_t revision = 38;
    int32_t extendedLength = 120;  // first channel header
    int32_t channelCount = kAuto;  // kAuto: the number of channels
    double sampleTime = 1;         // ms per base slot
    double timeOffset = 0, firstTimeOffset = 0;
    std::vector<AcqChannel> channels;
    int16_t foreignLength = 10;
    std::string samples;

    std::string Bytes() const
    {
        std::string b(size_t(extendedLength), '\0');
        LePut(b, 0, uint64_t(88), 2);
        LePut(b, 2, uint64_t(revision), 4);
        LePut(b, 6, uint64_t(extendedLength), 4);
        LePut(b, 10, uint64_t(channelCount == kAuto ? int32_t(channels.size()) : channelCount), 2);
        LePutDouble(b, 16, sampleTime);
        LePutDouble(b, 24, timeOffset);
        LePutDouble(b, 78, firstTimeOffset);
        for (const AcqChannel& c : channels) {
            std::string h(size_t(std::max(c.headerLength, 112)), '\0');
            LePut(h, 0, uint64_t(c.headerLength), 4);
            std::memcpy(&h[6], c.label.data(), std::min<size_t>(c.label.size(), 40));
            LePut(h, 46, uint64_t(c.colour), 4);
            std::memcpy(&h[68], c.unit.data(), std::min<size_t>(c.unit.size(), 20));
            LePut(h, 88, uint64_t(c.count), 4);
            LePutDouble(h, 92, c.scale);
            LePutDouble(h, 100, c.offset);
            b += h.substr(0, size_t(std::max(c.headerLength, 0)));
        }
        std::string foreign(size_t(std::max<int>(4, foreignLength)), 'F');
        LePut(foreign, 0, uint64_t(foreignLength), 2);
        LePut(foreign, 2, uint64_t(0), 2);
        b += foreign;
        for (const AcqChannel& c : channels) {
            std::string t(4, '\0');
            LePut(t, 0, uint64_t(c.sampleSize), 2);
            b += t;
        }
        return b + samples;
    }
};

std::string Short(int16_t v)
{
    std::string s(2, '\0');
    LePut(s, 0, uint64_t(v), 2);
    return s;
}
std::string Double(double v)
{
    std::string s(8, '\0');
    LePutDouble(s, 0, v);
    return s;
}

bool Import(const std::string& bytes, Collector& c, std::string& error)
{
    TempDir dir;
    WriteFile(dir.file("a.acq"), bytes);
    return ImportAcqTo(c, dir.file("a.acq"), error);
}

}  // namespace

TEST(AcqImport, ChannelsAtTheirOwnFractionOfTheBaseRate)
{
    AcqFile f;
    f.sampleTime = 2;  // 500 Hz base
    f.channels = {{"ECG", "mV", 1000, 0.5, 1, 2, 0x00FF00}, {"RESP", "V", 500, 1, 0, 8, 0x123456, 200}};
    // Slot s: channel 1 every slot, channel 2 every second slot (from slot 0).
    for (int s = 0; s < 1000; ++s) {
        f.samples += Short(int16_t(s));
        if (s % 2 == 0)
            f.samples += Double(s / 2 + 0.25);
    }
    f.samples += "MARKERS";  // what follows is not read
    Collector c;
    std::string error;
    ASSERT_TRUE(Import(f.Bytes(), c, error)) << error;
    ASSERT_EQ(c.tracks.size(), 2u);
    EXPECT_EQ(c.tracks[0].spec.name, "ECG");
    EXPECT_EQ(c.tracks[0].spec.unit, "mV");
    EXPECT_EQ(c.tracks[0].spec.colour, 0x00FF00u);
    EXPECT_EQ(c.tracks[1].spec.name, "RESP");
    EXPECT_FLOAT_EQ(c.tracks[0].spec.rate, 500);
    EXPECT_FLOAT_EQ(c.tracks[1].spec.rate, 250);
    EXPECT_DOUBLE_EQ(c.tracks[0].spec.gain, 0.5);
    EXPECT_DOUBLE_EQ(c.tracks[0].spec.offset, 1);
    const auto ecg = c.tracks[0].Samples(), resp = c.tracks[1].Samples();
    ASSERT_EQ(ecg.size(), 1000u);
    ASSERT_EQ(resp.size(), 500u);
    for (int s = 0; s < 1000; ++s)
        ASSERT_EQ(ecg[size_t(s)], float(s * 0.5 + 1)) << s;
    for (int k = 0; k < 500; ++k)
        ASSERT_EQ(resp[size_t(k)], float(k + 0.25)) << k;
    // Records of 100 samples from (first time offset + time offset) ms.
    ASSERT_EQ(c.tracks[0].waves.size(), 10u);
    EXPECT_DOUBLE_EQ(c.tracks[0].waves[1].time, 0.2);
    EXPECT_DOUBLE_EQ(c.tracks[1].waves[1].time, 0.4);
}

TEST(AcqImport, RecordTimesFromTheOffsets)
{
    AcqFile f;
    f.sampleTime = 1;
    f.timeOffset = 250;
    f.firstTimeOffset = 1700000000000.0;
    f.channels = {{"ECG", "mV", 300}};
    for (int s = 0; s < 300; ++s)
        f.samples += Short(int16_t(s));
    Collector c;
    std::string error;
    ASSERT_TRUE(Import(f.Bytes(), c, error)) << error;
    const auto& w = c.tracks[0].waves;
    ASSERT_EQ(w.size(), 3u);
    EXPECT_DOUBLE_EQ(w[0].time, 1700000000.25);
    EXPECT_NEAR(w[2].time, 1700000000.45, 1e-6);
    EXPECT_FLOAT_EQ(c.tracks[0].spec.rate, 1000);

    f.timeOffset = 0;
    f.firstTimeOffset = 0;
    Collector z;
    ASSERT_TRUE(Import(f.Bytes(), z, error)) << error;
    EXPECT_DOUBLE_EQ(z.tracks[0].waves[0].time, 0);
    EXPECT_DOUBLE_EQ(z.tracks[0].waves[1].time, 0.1);
    EXPECT_DOUBLE_EQ(z.tracks[0].waves[2].time, 0.2);
}

TEST(AcqImport, RevisionBelowThirtyIsRefusedWithItsMessage)
{
    AcqFile f;
    f.channels = {{"ECG", "mV", 2}};
    f.samples = Short(1) + Short(2);
    f.revision = 29;
    Collector old;
    std::string error;
    EXPECT_FALSE(Import(f.Bytes(), old, error));
    EXPECT_TRUE(old.tracks.empty());
    EXPECT_EQ(old.messages, std::vector<std::string>{"expecting version > 2.0"});
    f.revision = 30;
    Collector ok;
    EXPECT_TRUE(Import(f.Bytes(), ok, error)) << error;
    EXPECT_EQ(ok.tracks.size(), 1u);
}

TEST(AcqImport, ShortDataAndEmptyChannels)
{
    // The counts announce more than the file holds: what is there is read.
    AcqFile f;
    f.channels = {{"A", "mV", 1000}, {"B", "mV", 0}, {"C", "mV", 1000}};
    for (int s = 0; s < 10; ++s)
        f.samples += Short(int16_t(s)) + Short(int16_t(-s));
    f.samples += Short(77);
    Collector c;
    std::string error;
    ASSERT_TRUE(Import(f.Bytes(), c, error)) << error;
    ASSERT_EQ(c.tracks.size(), 3u);
    EXPECT_EQ(c.tracks[0].Samples().size(), 11u);
    EXPECT_EQ(c.tracks[0].Samples().back(), 77.0f);
    EXPECT_TRUE(c.tracks[1].waves.empty()) << "a channel without samples takes none";
    EXPECT_EQ(c.tracks[2].Samples().size(), 10u);
    EXPECT_EQ(c.tracks[2].Samples()[9], -9.0f);
    ASSERT_EQ(c.messages.size(), 1u) << "the load says what is missing";
    EXPECT_NE(c.messages[0].find("it holds 21 of 2000 samples (0.010 s of 1 s)"), std::string::npos) << c.messages[0];
}

TEST(AcqImport, RefusedFiles)
{
    AcqFile good;
    good.channels = {{"A", "mV", 2}};
    good.samples = Short(1) + Short(2);
    std::vector<medra::test::RefusedFile> cases;
    cases.push_back({"short header", good.Bytes().substr(0, 40)});
    AcqFile f = good;
    f.channelCount = -3;
    cases.push_back({"negative channel count", f.Bytes()});
    f = good;
    f.channelCount = 0;
    cases.push_back({"no channel", f.Bytes()});
    f = good;
    f.channelCount = 30000;
    cases.push_back({"more channels than the file holds", f.Bytes()});
    f = good;
    f.channels[0].count = -5;
    cases.push_back({"negative count", f.Bytes()});
    f = good;
    f.channels[0].headerLength = 20;
    cases.push_back({"channel header too short", f.Bytes()});
    std::string far = good.Bytes();
    LePut(far, 6, uint64_t(1 << 30), 4);
    cases.push_back({"channel headers beyond the file", far});
    f = good;
    f.sampleTime = 0;
    cases.push_back({"no sample time", f.Bytes()});
    // Rates and times no recording has, as for every importer.
    for (double ms : {1e300, 1e-300, 1e-4, double(NAN), double(INFINITY)}) {
        f = good;
        f.sampleTime = ms;
        cases.push_back({"impossible sample time", f.Bytes()});
    }
    for (double offset : {1e300, -1e300, double(NAN)}) {
        f = good;
        f.timeOffset = offset;
        cases.push_back({"impossible time offset", f.Bytes()});
    }
    // A scale or offset no device's values have (every value infinite or 0).
    for (auto [scale, offset] :
         {std::pair{1e99, 0.0}, std::pair{1e-99, 0.0}, std::pair{1.0, 1e99}, std::pair{double(NAN), 0.0}}) {
        f = good;
        f.channels[0].scale = scale;
        f.channels[0].offset = offset;
        cases.push_back({"scale beyond any device", f.Bytes()});
    }
    cases.push_back({"cut in the channel header", good.Bytes().substr(0, 150)});
    medra::test::ExpectRefused(cases, ".acq", &ImportAcqTo);
}

TEST(AcqImport, TheBedsEntryPointFillsTheBed)
{
    AcqFile f;
    f.channels = {{"ECG", "mV", 250}};
    for (int s = 0; s < 250; ++s)
        f.samples += Short(int16_t(s));
    TempDir dir;
    WriteFile(dir.file("a.acq"), f.Bytes());
    DISPLAY bed;
    ASSERT_TRUE(ImportAcq(&bed, dir.file("a.acq")));
    bool found = false;
    for (TRACK* t : bed.GetTracks())
        if (t->name == "ECG") {
            found = true;
            EXPECT_EQ(t->recs.size(), 3u);
            EXPECT_FLOAT_EQ(t->srate, 1000);
        }
    EXPECT_TRUE(found);
    EXPECT_FALSE(ImportAcq(&bed, dir.file("missing.acq")));
}

TEST(AcqImport, MutatedFilesAreReadOrRefused)
{
    AcqFile f;
    f.channels = {{"ECG", "mV", 200, 0.5, 1, 2}, {"RESP", "V", 50, 1, 0, 8, 0x123456, 140}};
    for (int s = 0; s < 200; ++s) {
        f.samples += Short(int16_t(s * 13));
        if (s % 4 == 0)
            f.samples += Double(s * 0.25);
    }
    medra::test::RunMutations(f.Bytes(), ".acq", [](Collector& c, const std::string& path, std::string& error) {
        return ImportAcqTo(c, path, error);
    });
}
