// Recording files of a bed that has almost no ordinary track ids left: the
// file and its saved copies keep every track whatever ids the bed has left.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "core/Clock.h"
#include "core/Config.h"
#include "core/Display.h"
#include "core/Rec.h"
#include "core/RecFile.h"
#include "core/Track.h"
#include "support/bed_support.h"
#include "support/support.h"

using namespace medra::test;

namespace {
struct IdsFolder {
    TempDir dir;
    IdsFolder()
    {
        ReplaceConfigMap({});
        SetConfig("SAVEDIR", dir.path().string());
        SetConfig("FILENAME_TEMPLATE", "%r");
    }
    ~IdsFolder() { ReplaceConfigMap({}); }
};

FakeDevice* AddFakeDevice(DISPLAY& bed)
{
    auto* d = new FakeDevice("Mon");
    d->bed = &bed;
    bed.AddDevice(d);
    return d;
}
}  // namespace

// A file opened while one ordinary id is left: a second and a third track
// described in it later still reach it, and the file goes on.
TEST(RecordingFileIds, ATrackAddedAfterTheOrdinaryIdsRanOutStillRecords)
{
    FakeClock clock;
    IdsFolder f;
    DISPLAY bed("OR1", {});
    bed.SkipTrackIds(0xFFFF);  // one ordinary id left
    auto* d = AddFakeDevice(bed);
    d->AddTrack(REC_NUM, "HR", "", 0, 1, 0, 2);
    d->AddTrack(REC_NUM, "SPO2", "", 0, 1, 0, 2);
    d->AddTrack(REC_NUM, "RR", "", 0, 1, 0, 2);
    bed.StartRecording();
    ASSERT_TRUE(bed.IsRecordingFileOpen());
    for (int i = 0; i < 5; ++i) {
        d->PutNum("HR", ClockNow(), 60.0f + float(i));
        d->PutNum("SPO2", ClockNow(), 90.0f + float(i));
        d->PutNum("RR", ClockNow(), 10.0f + float(i));
        clock.Advance(1);
        bed.FlushRecording();
    }
    EXPECT_TRUE(bed.IsRecordingFileOpen()) << bed.GetStatus().text;
    bed.StopRecording();
    const std::string path = f.dir.file("OR1.medra");
    DISPLAY back("", {});
    ASSERT_TRUE(back.ReadRecordingFile(path, false));
    EXPECT_EQ(TrackValues(back, "HR").size(), 5u);
    EXPECT_EQ(TrackValues(back, "SPO2").size(), 5u);
    EXPECT_EQ(TrackValues(back, "RR").size(), 5u);
    EXPECT_FALSE(back.ReadIncomplete());
    // Every stretch, the close's included, ends with its check.
    const std::vector<FilePacket> packets = FilePackets(path);
    size_t stretches = 1, checks = 0;
    StretchCheck check;
    for (size_t i = 0; i < packets.size(); ++i) {
        const FilePacket& p = packets[i];
        if (p.afterRestart)
            ++stretches;
        if (ParseStretchCheck(p.type, reinterpret_cast<const uint8_t*>(p.body.data()), uint32_t(p.body.size()),
                              check)) {
            ++checks;
            EXPECT_TRUE(i + 1 == packets.size() || packets[i + 1].afterRestart) << "check at packet " << i;
        }
    }
    EXPECT_GE(stretches, 5u);
    EXPECT_EQ(checks, stretches);
}

// A save of tracks never written, with one ordinary id left, holds them all.
TEST(RecordingFileIds, ASaveOfMoreTracksThanOrdinaryIdsLeftHoldsThemAll)
{
    FakeClock clock;
    IdsFolder f;
    DISPLAY bed("OR1", {});
    auto* d = AddFakeDevice(bed);
    d->AddTrack(REC_NUM, "HR", "", 0, 1, 0, 2);
    d->AddTrack(REC_NUM, "SPO2", "", 0, 1, 0, 2);
    for (int i = 0; i < 5; ++i) {
        d->PutNum("HR", ClockNow(), 60.0f + float(i));
        d->PutNum("SPO2", ClockNow(), 90.0f + float(i));
        clock.Advance(1);
    }
    bed.SkipTrackIds(0xFFFF);
    const std::string path = f.dir.file("saved.medra");
    ASSERT_TRUE(bed.Save(path, bed.GetTracks(), 0, 0));
    bed.WaitFileThreads();
    EXPECT_FALSE(bed.SaveFailed());
    DISPLAY back("", {});
    ASSERT_TRUE(back.ReadRecordingFile(path, false));
    EXPECT_EQ(TrackValues(back, "HR").size(), 5u);
    EXPECT_EQ(TrackValues(back, "SPO2").size(), 5u);
    // Both tracks have their ids before the first track order: it names
    // them, none as 0 (a track not yet described).
    for (const FilePacket& p : FilePackets(path)) {
        const auto* body = reinterpret_cast<const uint8_t*>(p.body.data());
        if (p.type != PKT_CMD || p.body.size() < kTrackOrderFixedBytes || body[0] != PKT_CMD_ORDER)
            continue;
        const size_t n = size_t(body[1]) | size_t(body[2]) << 8;
        ASSERT_EQ(p.body.size(), kTrackOrderFixedBytes + 2 * n);
        for (size_t i = 0; i < n; ++i)
            EXPECT_NE(body[kTrackOrderFixedBytes + 2 * i] | body[kTrackOrderFixedBytes + 2 * i + 1] << 8, 0)
                << "id " << i << " of the first track order";
        break;
    }
}
