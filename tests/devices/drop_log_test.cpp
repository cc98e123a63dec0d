// Drop counts: one line per device at most once a minute, holding every kind
// that waits, and what is still pending logged when the device closes.
#include <gtest/gtest.h>

#include <string>

#include "devices/Device.h"
#include "devices/DropLog.h"
#include "support/FakeClock.h"
#include "support/LogCapture.h"

using namespace medra::test;

namespace {

struct Dropper : DEVICE {
    Dropper() { model = "Dropper"; }
    DropLog frames{*this, "frames with a bad checksum"};
    DropLog bytes{*this, "bytes outside frames"};
};

TEST(DropLog, OneLineAMinutePerDeviceAndTheRestAtClose)
{
    FakeClock clock;
    LogCapture log;
    Dropper d;
    d.frames.Add(d.GetName());  // the first drop is logged at once
    EXPECT_TRUE(log.Contains("Dropper: 1 frames with a bad checksum dropped"));
    d.bytes.Add(d.GetName(), 300);
    d.frames.Add(d.GetName(), 2);
    clock.Advance(59);
    d.DropLogs().Tick();
    EXPECT_EQ(log.Count("Dropper: "), 1u);
    // A minute on, the pending counts go out in one line, even without a
    // new drop.
    clock.Advance(2);
    d.DropLogs().Tick();
    EXPECT_TRUE(log.Contains("Dropper: 2 frames with a bad checksum dropped, 300 bytes outside frames dropped"));
    // A reopening does not start the minute again; the close logs what waits.
    d.bytes.Reset();
    d.bytes.Add(d.GetName(), 7);
    EXPECT_EQ(log.Count("Dropper: "), 2u);
    EXPECT_EQ(d.bytes.Total(), 7u);
    d.DropLogs().Flush();
    EXPECT_TRUE(log.Contains("Dropper: 7 bytes outside frames dropped"));
    d.DropLogs().Flush();
    EXPECT_EQ(log.Count("Dropper: "), 3u);  // nothing pending: no line
}

}  // namespace
