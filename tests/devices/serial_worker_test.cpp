// The shared close of drivers with a worker thread (SerialWorker): the
// worker ends before the port closes, a reopen starts a new one, and a
// worker that closes its own device gets an error instead of a deadlock. And
// the modem control lines of a serial port, which only a real port has.
#include <gtest/gtest.h>

#include <atomic>
#include <system_error>

#include "devices/SerialWorker.h"
#include "platform/SerialPort.h"
#include "serial_test_driver.h"
#include "support/DeviceBed.h"
#include "support/DevicePeer.h"

using namespace medra::test;

namespace {

// Writes "w" every 20 ms until stopped; can be told to close its own device.
class WritingWorker : public SerialWorker {
public:
    bool Open() override
    {
        if (!SerialFramed::Open())
            return false;
        ++starts;
        return StartWorkerOrClose([this] { Work(); });
    }
    std::atomic<int> starts{0};
    std::atomic<int> running{0};
    std::atomic<bool> closeFromWorker{false};
    std::atomic<int> selfCloseError{0};

private:
    void Work()
    {
        ++running;
        while (!WaitStop(20)) {
            if (closeFromWorker.exchange(false)) {
                try {
                    Close();
                } catch (const std::system_error& e) {
                    selfCloseError = e.code().value();
                }
            }
            WriteString("w");
        }
        --running;
    }
};

}  // namespace

TEST(SerialWorker, WorkerEndsBeforeThePortClosesAndStartsAgainOnReopen)
{
    PeerScript script;
    script.Expect("www");
    DevicePeer peer(PeerMode::Pty, script);
    DeviceBed bed;
    auto* dev = new WritingWorker;
    dev->model = "Worker";
    dev->port = peer.Endpoint();
    bed.Add(dev);
    ASSERT_TRUE(bed.Connect(dev));
    ASSERT_TRUE(peer.WaitFor("DONE"));

    // A worker that closes its own device is refused; the device stays open.
    dev->closeFromWorker = true;
    ASSERT_TRUE(DeviceBed::WaitUntil([&] { return dev->selfCloseError != 0; }));
    EXPECT_EQ(dev->selfCloseError, static_cast<int>(std::errc::resource_deadlock_would_occur));
    EXPECT_EQ(dev->running, 1);

    bed.Disconnect(dev);
    EXPECT_EQ(dev->running, 0);  // joined by the close
    ASSERT_TRUE(bed.Connect(dev));
    EXPECT_EQ(dev->starts, 2);
    ASSERT_TRUE(DeviceBed::WaitUntil([&] { return dev->running == 1; }));
    bed.Disconnect(dev);
    EXPECT_EQ(dev->running, 0);
    dev->Close();  // a second close finds nothing to join
    peer.Finish();
}

// DTR and RTS exist on real serial ports only: a pseudo-terminal or a TCP
// transport refuses them with the reason, and the port goes on working.
TEST(SerialLineControl, RefusedWhereThePortHasNoModemLines)
{
    std::string error;
    EXPECT_FALSE(SetSerialModemLines(kNoSerialPort, true, false, &error));
    EXPECT_FALSE(error.empty());

    PeerScript script;
    script.Expect("after");
    DevicePeer peer(PeerMode::Pty, script);
    CollectingSerial dev;
    EXPECT_FALSE(dev.SetLineControl(true, false, &error));  // not open
    dev.port = peer.Endpoint();
    ASSERT_TRUE(dev.Connect());
    error.clear();
    EXPECT_FALSE(dev.SetLineControl(true, false, &error));
    EXPECT_NE(error.find("DTR"), std::string::npos) << error;
    EXPECT_TRUE(dev.WriteString("after"));
    ASSERT_TRUE(peer.WaitFor("DONE"));
    dev.Disconnect();
    peer.Finish();

    PeerScript tcp;
    tcp.Expect("x");
    DevicePeer server(PeerMode::TcpServer, tcp);
    dev.port = "127.0.0.1:" + server.Endpoint();
    ASSERT_TRUE(dev.Connect());
    EXPECT_FALSE(dev.SetLineControl(true, false, &error));
    EXPECT_EQ(error, "not a local serial port");
    EXPECT_TRUE(dev.WriteString("x"));
    dev.Disconnect();
    server.Finish();
}
