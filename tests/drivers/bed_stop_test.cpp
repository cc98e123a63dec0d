// The stop of a bed (the program ends, the bed is removed or replaced by a
// new definition) cuts the open under way short and begins no other, for
// every type of the registry: devices that connect to a loopback peer whose
// queue is full give up at the stop, not at their connect's limit.
#include <gtest/gtest.h>

#include <iostream>
#include <memory>
#include <string>

#include "core/AppState.h"
#include "core/Display.h"
#include "devices/Device.h"
#include "devices/DeviceCatalogue.h"
#include "devices/Registry.h"
#include "support/LogCapture.h"
#include "support/SilentListeners.h"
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
            // The watchdog's first visit opens m1, m2 and m3 one after the
            // other; a type that connects waits in m1's connect.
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
