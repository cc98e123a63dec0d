// The opens of a bed's devices: none waits for another's (an oximeter on a
// serial line, a pseudo-terminal played from its bytes, records as a
// recorder's bed starts beside 1 and 8 TCP devices that sort before it and
// never connect: monitors whose connect hangs on a loopback listener whose
// queue is full, gateways listening for a peer that never comes); and the
// stop of a bed (the program ends, the bed is removed or replaced by a new
// definition) cuts the open under way short and begins no other, for every
// type of the registry: devices that connect to a loopback peer whose queue
// is full give up at the stop, not at their connect's limit.
#include <gtest/gtest.h>

#include <chrono>
#include <iostream>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "core/AppState.h"
#include "core/Display.h"
#include "devices/Device.h"
#include "devices/DeviceCatalogue.h"
#include "devices/Registry.h"
#include "support/DevicePeer.h"
#include "support/LogCapture.h"
#include "support/SilentListeners.h"
#include "support/bed_support.h"
#include "support/support.h"

using namespace medra::test;

namespace {

// Beds start their watchdogs (and open their devices) in recorder mode only.
struct RecorderMode {
    RecorderMode() { GetAppState().recorderMode = true; }
    ~RecorderMode() { GetAppState().recorderMode = false; }
};

DEVICE* Named(DISPLAY& bed, const std::string& name)
{
    for (DEVICE* d : bed.GetDevices())
        if (d->name == name)
            return d;
    return nullptr;
}

}  // namespace

TEST(BedStop, EveryTypeGivesUpItsOpenAtTheStop)
{
    FullListener full;
    ASSERT_TRUE(full.Full());
    BuildDeviceCatalogue();
    RecorderMode recorder;
    size_t waited = 0;
    for (const auto& category : DeviceCategories())
        for (const auto& type : category.types) {
            SCOPED_TRACE(type.Label());
            LogCapture log;
            SectionMap sections;
            for (const char* name : {"m1", "m2", "m3"}) {
                sections[std::string("DEV/") + name]["full"] = type.Label();
                sections[std::string("DEV/") + name]["port"] = full.Address();
            }
            auto bed = std::make_unique<DISPLAY>("B", sections);
            ASSERT_EQ(bed->GetDevices().size(), 3u);
            // Each device's watcher opens it at once; a type that connects
            // waits in its connect.
            DEVICE* first = Named(*bed, "m1");
            ASSERT_NE(first, nullptr);
            if (PollUntil([&] { return first->GetState() == DEVICE::STATE_OPENING; }, 3000))
                ++waited;
            bed.reset();  // the stop, then the joins
            EXPECT_FALSE(log.Contains("within 5 s")) << "an open ran to its limit after the stop";
        }
    std::cout << waited << " types waited in an open when their bed stopped\n";
    EXPECT_GT(waited, 0u);
}

TEST(BedOpens, ASerialDeviceRecordsAtOnceBesideTcpDevicesThatNeverConnect)
{
    FullListener full;
    ASSERT_TRUE(full.Full());
    BuildDeviceCatalogue();
    RecorderMode recorder;
    // The oximeter's line, again and again from the start.
    PeerScript line;
    line.Send("03/15/24 12:30:05 SPO2=97 BPM=72 PI=2.50\r\n").Sleep(0.2);
    PeerScript script;
    script.Repeat(3000, line);
    struct Case {
        const char* type;  // the TCP devices' type, which sorts before the oximeter's
        bool listens;      // they listen for their peer (else they connect to the full listener)
        int count;
    };
    const Case cases[] = {
        {"Philips : Intellivue", false, 1},
        {"Philips : Intellivue", false, 8},
        {"Nihon Kohden : HL7GW", true, 1},
        {"Nihon Kohden : HL7GW", true, 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.type) + " x" + std::to_string(c.count));
        LogCapture log;
        DevicePeer oximeter(PeerMode::Pty, script);
        std::set<uint16_t> ports;  // each listening device its own
        while (c.listens && ports.size() < size_t(c.count))
            ports.insert(FreeTcpPort());
        SectionMap sections;
        auto port = ports.begin();
        for (int i = 0; i < c.count; ++i) {
            auto& keys = sections["DEV/tcp" + std::to_string(i)];
            keys["full"] = c.type;
            keys["port"] = c.listens ? std::to_string(*port++) : full.Address();
        }
        sections["DEV/oximeter"]["full"] = "Masimo : Radical7";
        sections["DEV/oximeter"]["port"] = oximeter.Endpoint();
        const auto start = std::chrono::steady_clock::now();
        auto bed = std::make_unique<DISPLAY>("B", sections);
        const std::vector<DEVICE*> devices = bed->GetDevices();
        ASSERT_EQ(devices.size(), size_t(c.count) + 1);
        ASSERT_EQ(devices.back()->name, "oximeter") << "the TCP devices come first";
        // An oximeter that waited for the TCP devices' opens would record
        // only once every one of them gave up (5 s for a connect, 8 s for a
        // listen, one after the other); it records while they still wait.
        ASSERT_TRUE(PollUntil([&] { return !TrackValues(*bed, "SPO2").empty(); }, 20000 + 9000 * c.count));
        const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        for (size_t i = 0; i + 1 < devices.size(); ++i)
            EXPECT_EQ(devices[i]->GetState(), DEVICE::STATE_OPENING) << devices[i]->name << " gave up first";
        EXPECT_FALSE(log.Contains("no connection to 127.0.0.1")) << "a connect ran to its limit first";
        std::cout << c.type << " x" << c.count << ": the oximeter's first record " << took << " s after the start\n";
        bed.reset();
        oximeter.Finish(0);  // it would go on sending
    }
}
