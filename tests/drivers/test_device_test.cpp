// The test device over a pseudo-terminal whose peer loops its lines back: the
// counting lines come back into TEST_MSG and the log once a second, the count
// goes on across a reopening, and a device without a port logs nothing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "drivers/acquisition/TestDevice.h"
#include "support/DeviceBed.h"
#include "support/DevicePeer.h"
#include "support/DriverChecks.h"
#include "support/FakeClock.h"
#include "support/FedDriver.h"
#include "support/LogCapture.h"

using namespace medra::test;

TEST(TestDevice, CountsOverALoopedBackLine)
{
    LogCapture log;
    DeviceBed bed;
    DEVICE* d = bed.Create("Test");
    ASSERT_NE(d, nullptr);
    {
        // The peer sends back each line it receives.
        PeerScript echo;
        echo.Expect("1\n").Send("1\n").Expect("2\n").Send("2\n").Mark("two");
        DevicePeer peer(PeerMode::Pty, echo);
        d->port = peer.Endpoint();
        ASSERT_TRUE(bed.Connect(d));
        ASSERT_TRUE(DeviceBed::WaitUntil([&] { return bed.Texts("TEST_MSG").size() >= 2; }));
        bed.Disconnect(d);
    }
    const auto texts = bed.Texts("TEST_MSG");
    EXPECT_EQ(texts[0].text, "1");
    EXPECT_EQ(texts[1].text, "2");
    EXPECT_TRUE(log.Contains("RX = 2"));
    // Reopened, it goes on counting.
    PeerScript next;
    next.Expect("3\n");
    DevicePeer peer(PeerMode::Pty, next);
    d->port = peer.Endpoint();
    ASSERT_TRUE(bed.Connect(d));
    EXPECT_TRUE(peer.Finish().received.find("3\n") != std::string::npos);
    bed.Disconnect(d);

    DeviceBed other;
    auto* silent = static_cast<Fed<::Test>*>(other.Add(new Fed<::Test>));
    LogCapture quiet;
    silent->Feed({'h', 'i', '\n'});
    EXPECT_EQ(other.Texts("TEST_MSG").back().text, "hi");
    EXPECT_FALSE(quiet.Contains("RX = hi"));
}

// A peer that floods the line fills neither the bed nor the log: twenty lines
// a second are taken, the rest counted in one line.
TEST(TestDevice, AFloodOfLinesIsTakenAtItsPace)
{
    FakeClock clock;
    LogCapture log;
    DeviceBed bed;
    auto* d = static_cast<Fed<::Test>*>(bed.Add(new Fed<::Test>));
    std::vector<uint8_t> lines;
    for (int i = 0; i < 50; ++i)
        lines.insert(lines.end(), {'x', '\n'});
    d->Feed(lines);
    EXPECT_EQ(bed.Texts("TEST_MSG").size(), size_t(::Test::kLinesPerSec));
    EXPECT_TRUE(log.Contains("received lines beyond 20 a second dropped"));
    clock.Advance(1);
    d->Feed({'y', '\n'});
    EXPECT_EQ(bed.Texts("TEST_MSG").back().text, "y");
}
