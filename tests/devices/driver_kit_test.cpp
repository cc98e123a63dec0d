// The driver test kit end to end: a line-protocol driver inside a bed, a
// peer that goes silent and comes back, the bed's watchdog on a fake clock.
#include <gtest/gtest.h>

#include <charconv>

#include "core/Display.h"
#include "core/Rec.h"
#include "devices/SerialFramed.h"
#include "support/DeviceBed.h"
#include "support/DevicePeer.h"
#include "support/FakeClock.h"

using namespace medra::test;

namespace {

// "72\n" -> HR 72; anything else records nothing.
class HeartRateLine : public SerialFramed {
public:
    HeartRateLine()
    {
        model = "HRLINE";
        endByte = '\n';
    }
    void InitTracks() override { AddTrack(REC_NUM, "HR", "/min", 0, 200, 0xFF00FF00, 0); }
    void OnFrame(const std::string& frame) override
    {
        float v = 0;
        auto [end, ec] = std::from_chars(frame.data(), frame.data() + frame.size(), v);
        if (ec == std::errc() && end == frame.data() + frame.size())
            PutNumNow("HR", v);
    }
};

}  // namespace

TEST(DriverKit, WatchdogReopensASilentDevice)
{
    FakeClock clock(1700000000.0);
    PeerScript script;
    script.Send("72\n").Hangup().Send("x\n73\n");
    DevicePeer peer(PeerMode::TcpServer, script);
    DeviceBed bed;
    DEVICE* d = bed.Add(new HeartRateLine);
    d->port = "127.0.0.1:" + peer.Endpoint();

    bed.Bed().WatchdogPass();  // opens it
    ASSERT_EQ(d->GetState(), DEVICE::STATE_OPEN);
    ASSERT_TRUE(DeviceBed::WaitUntil([&] { return bed.Numbers("HR").size() == 1; }));
    EXPECT_EQ(bed.Numbers("HR")[0].value, 72);
    EXPECT_EQ(bed.Numbers("HR")[0].time, 1700000000.0);

    clock.Advance(5);
    bed.Bed().WatchdogPass();  // within its 10 s: stays open
    EXPECT_EQ(d->GetState(), DEVICE::STATE_OPEN);
    clock.Advance(6);
    bed.Bed().WatchdogPass();  // silent for 11 s: closed
    EXPECT_EQ(d->GetState(), DEVICE::STATE_CLOSED);
    bed.Bed().WatchdogPass();  // and opened again on the next pass
    EXPECT_EQ(d->GetState(), DEVICE::STATE_OPEN);
    ASSERT_TRUE(DeviceBed::WaitUntil([&] { return bed.Numbers("HR").size() == 2; }));
    EXPECT_EQ(bed.Numbers("HR")[1].value, 73);
    EXPECT_EQ(bed.Numbers("HR")[1].time, 1700000011.0);
    ASSERT_TRUE(peer.WaitFor("DONE"));
}
