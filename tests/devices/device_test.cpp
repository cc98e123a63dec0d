// The device base: names, state machine, tracks and value functions.
#include <gtest/gtest.h>

#include <cmath>

#include "core/AppState.h"
#include "core/Display.h"
#include "core/GZ.h"
#include "core/Rec.h"
#include "core/Track.h"
#include "support/bed_support.h"
#include "support/support.h"

using namespace medra::test;

namespace {
// A bed with one fake device already attached. The back pointer is set before AddDevice, and the
// fixture keeps only a plain pointer and never deletes the device itself.
struct BedWithDevice {
    DISPLAY bed{"B", {}};
    FakeDevice* dev;
    BedWithDevice()
    {
        dev = new FakeDevice("Intellivue", "Philips");
        dev->bed = &bed;
        bed.AddDevice(dev);
    }
};
}  // namespace

TEST(Device, NamesAndPages)
{
    FakeDevice d("Model");
    EXPECT_EQ(d.GetName(), "Model");
    EXPECT_EQ(d.GetFullName(), "Model");
    d.name = "Mine";
    d.vendor = "V";
    EXPECT_EQ(d.GetName(), "Mine");
    // The full name joins the vendor to the model, so renaming the device to "Mine" changes
    // GetName but not this. With no vendor set, the separator was left out too.
    EXPECT_EQ(d.GetFullName(), "V : Model");
    std::vector<int> pages;
    d.GetSettingPages(pages);
    EXPECT_TRUE(pages.empty());
    // The settings page depends on the device having channels: the list stays empty at a count of
    // 0.
    d.channelCount = 2;
    d.GetSettingPages(pages);
    EXPECT_EQ(pages, std::vector<int>{212});
    // The colour is random, so only its fixed part can be checked, over many draws: the top byte
    // is 0xFF.
    for (int i = 0; i < 50; ++i)
        EXPECT_EQ(RandomDeviceColour() >> 24, 0xFFu);
}

TEST(Device, StateMachine)
{
    FakeDevice d;
    EXPECT_TRUE(d.WaitStop(100000));  // closed: at once
    d.Disconnect();                   // closed: nothing
    EXPECT_EQ(d.closes, 0);
    EXPECT_TRUE(d.Connect());
    EXPECT_EQ(d.GetState(), DEVICE::STATE_OPEN);
    EXPECT_FALSE(d.Connect());  // already open
    EXPECT_EQ(d.opens, 1);
    EXPECT_FALSE(d.WaitStop(1));
    // The result holds in either order: a wait already running is ended by Disconnect, and one
    // that starts later finds the device closed and returns at once. The join must come before d
    // goes out of scope, since the thread uses it by reference.
    std::thread waiter([&] { EXPECT_TRUE(d.WaitStop(60000)); });
    d.Disconnect();
    waiter.join();
    EXPECT_EQ(d.GetState(), DEVICE::STATE_CLOSED);
    // A failed open must fall back to closed, not stay half open.
    d.openResult = false;
    EXPECT_FALSE(d.Connect());
    EXPECT_EQ(d.GetState(), DEVICE::STATE_CLOSED);
}

// Once its bed stops (the program ends, the bed is removed or replaced) a
// device begins no open, through whatever path (the first open, the
// watchdog's reopen); an open that starts while the bed stops keeps the stop
// flag, so that its waits give up at once.
TEST(Device, NoOpenBeginsOnceTheBedStops)
{
    BedWithDevice b;
    b.bed.BeginClose();
    EXPECT_FALSE(b.dev->Connect());
    b.bed.WatchdogPass();
    EXPECT_EQ(b.dev->opens, 0);
    EXPECT_EQ(b.dev->GetState(), DEVICE::STATE_CLOSED);
    // The qualified call runs the base Open directly, past Connect's refusal, which stands in for
    // an open already under way when the bed stops.
    EXPECT_TRUE(b.dev->DEVICE::Open());
    EXPECT_TRUE(b.dev->IsStopSet());
    EXPECT_TRUE(b.dev->OpenCancelled());
    b.dev->Disconnect();
}

TEST(Device, TracksAndNumericValues)
{
    FakeClock clock(5000);
    BedWithDevice b;
    TRACK* t = b.dev->AddTrack(REC_NUM, "HR", "/min", 0, 200, 0, 2);
    // The same type and name give back the existing track, and the first unit is kept.
    EXPECT_EQ(b.dev->AddTrack(REC_NUM, "HR", "bpm", 0, 300, 0, 2), t);
    EXPECT_EQ(t->unit, "/min");
    // A NaN is dropped and does not count as data, so the last data time stays 0.
    b.dev->PutNum("HR", 10, NAN);
    EXPECT_EQ(b.dev->GetLastDataTime(), 0);
    b.dev->PutNum("NOPE", 10, 1);  // undeclared: nothing recorded, but it counts as data
    // The last data time comes from the clock (5000), not from the value's own time (10).
    EXPECT_EQ(b.dev->GetLastDataTime(), 5000);
    clock.Advance(1);
    b.dev->PutNumNow("HR", 72);
    auto v = TrackValues(b.bed, "HR");
    ASSERT_EQ(v.size(), 1u);
    EXPECT_EQ(v[0].time, 5001);
    EXPECT_EQ(v[0].samples[0], 72);
    b.dev->AddTrack(REC_STR, "MSG", "", 0, 0, 0, 0);
    b.dev->PutStrNow("MSG", "  Alarm\r\n");
    EXPECT_EQ(TrackValues(b.bed, "MSG").at(0).text, "Alarm");
}

TEST(Device, WaveBlocksWithMarkersAndResampling)
{
    BedWithDevice b;
    TRACK* w = b.dev->AddTrack(REC_WAV, "ECG", "mV", -1, 1, 0, 1, 500, FMT_SHORT, 0.5, 1);
    std::vector<int16_t> s(100, 4);
    // 100 samples at 250 Hz last 0.4 s, which is 200 steps at the track's 500 Hz; the stored block
    // has 201 samples.
    b.dev->AddWavInt16(w, 10, s.data(), s.size(), 250);
    b.dev->AddWavInt16(w, 11, s.data(), s.size(), 500);
    // A rate of -1 leaves the samples as they are, like the track's own rate.
    b.dev->AddWavInt16(w, 12, s.data(), s.size(), -1);
    // The largest value of each integer type marks a missing sample and reads back as NaN; the 2
    // beside it becomes 2 * 0.5 + 1 = 2.
    const int16_t i16[] = {0x7FFF, 2};
    b.dev->AddWavInt16(w, 13, i16, 2);
    const uint16_t u16[] = {0xFFFF, 2};
    b.dev->AddWavUInt16(w, 14, u16, 2);
    const int32_t i32[] = {0x7FFFFFFF, 2};
    b.dev->AddWavInt32(w, 15, i32, 2);
    b.dev->AddWavInt16(nullptr, 16, i16, 2);  // no track: nothing, no time stamp change needed
    auto v = TrackValues(b.bed, "ECG");
    ASSERT_EQ(v.size(), 6u);
    EXPECT_EQ(v[0].samples.size(), 201u);
    EXPECT_EQ(v[1].samples.size(), 100u);
    EXPECT_EQ(v[2].samples.size(), 100u);
    EXPECT_FLOAT_EQ(v[2].samples[0], 3.0f);  // 4 * 0.5 + 1
    for (int i = 3; i < 6; ++i) {
        EXPECT_TRUE(std::isnan(v[i].samples[0])) << i;
        EXPECT_FLOAT_EQ(v[i].samples[1], 2.0f) << i;
    }
}

TEST(Device, AnalogChannelsAndSettings)
{
    // Static, so that the hook can return its address without capturing it.
    static const TRACK_INFO row(REC_WAV, "ART", "mmHg", 0, 200, 0xFFFF0000, 7);
    GetAppState().findChannelKind = [](const std::string& n) { return n == "ART" ? &row : nullptr; };
    BedWithDevice b;
    b.dev->channelCount = 3;
    b.dev->channelTracks.assign(3, nullptr);
    b.dev->voltMin = 0;
    b.dev->voltMax = 5;
    b.dev->rawMin = 0;
    b.dev->rawMax = 1024;
    b.dev->SetChannel(3, "X", 1);  // out of range: nothing
    b.dev->SetChannel(0, "ART", 1);
    b.dev->SetChannel(2, "RAW", 1);
    TRACK* art = b.dev->channelTracks[0];
    ASSERT_NE(art, nullptr);
    // The input range is spread over the raw range: (5 - 0) / (1024 - 0), times the channel gain
    // of 1. "RAW" is unknown to the hook and keeps a gain of 1.
    EXPECT_DOUBLE_EQ(art->gain, 5.0 / 1024);
    EXPECT_EQ(art->offset, 0);
    EXPECT_EQ(art->unit, "mmHg");
    EXPECT_EQ(art->srate, 500);
    EXPECT_EQ(b.dev->channelTracks[2]->gain, 1);
    b.dev->readonly = 1;
    DeviceSettings s = b.dev->SaveSettings();
    EXPECT_EQ(s["type"], "Intellivue");
    EXPECT_EQ(s["readonly"], "1");
    // Saved channel keys count from 1, so channel 2 is parname3 and the unused channel 1 writes no
    // key. gain1 is the gain given to SetChannel, not the track's 5 / 1024.
    EXPECT_EQ(s["parname1"], "ART");
    EXPECT_EQ(s["gain1"], "1");
    EXPECT_EQ(s["parname3"], "RAW");
    EXPECT_FALSE(s.count("parname2"));
    EXPECT_EQ(s["srate"], "500");
    b.dev->SetChannel(2, "", 1);
    EXPECT_EQ(b.dev->channelTracks[2], nullptr);
    // A rate of 2000 is refused and the old one stays, while 250 is taken.
    s["srate"] = "2000";
    b.dev->LoadSettings(s);
    EXPECT_EQ(b.dev->rate, 500);
    s["srate"] = "250";
    // A missing key reads as 0 and does not keep the earlier 1.
    s.erase("readonly");
    b.dev->LoadSettings(s);
    EXPECT_EQ(b.dev->rate, 250);
    EXPECT_EQ(b.dev->readonly, 0);
    // A channel track is found again only among the shown tracks.
    EXPECT_NE(b.dev->channelTracks[0], art);
    EXPECT_EQ(b.dev->channelTracks[0]->name, "ART");
    // The hook is global state, so it is cleared for the tests that follow.
    GetAppState().findChannelKind = nullptr;
}

TEST(Device, DeviceIdsAreTakenOnceFromTheBedPool)
{
    TempDir dir;
    BedWithDevice b;
    auto* other = new FakeDevice("Other");
    other->bed = &b.bed;
    b.bed.AddDevice(other);
    GZWriter w;
    ASSERT_TRUE(w.Open(dir.file("x.gz")));
    // Held across all the writes; being declared after the writer, it is released before the
    // writer is destroyed.
    std::lock_guard wl(b.bed.WriterMutex());
    EXPECT_TRUE(b.bed.WriteDevInfo(w, b.dev));
    EXPECT_TRUE(b.bed.WriteDevInfo(w, other));
    // Writing the same device again keeps its id: the ids follow the order of first writing, 1 and
    // then 2.
    EXPECT_TRUE(b.bed.WriteDevInfo(w, b.dev));
    EXPECT_EQ(b.dev->fileId, 1u);
    EXPECT_EQ(other->fileId, 2u);
}
