// The NI USB-6008 driver against a stand-in NI-DAQmx library (built here as
// libnidaqmx.so and found through the test program's run path): values are
// volts times each channel's units per volt, blocks follow one another on the
// device's clock, and a failing set-up call is logged with the library's text.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "drivers/acquisition/NI.h"
#include "support/DeviceBed.h"
#include "support/DriverChecks.h"
#include "support/LogCapture.h"
#include "support/support.h"

using namespace medra::test;

namespace {

// Loads the stand-in library by its path; the driver's own load by the fixed
// name then finds it by its soname (a run path alone is not seen through a
// sanitizer's dlopen).
void LoadFakeLibrary()
{
    static void* handle =
        dlopen((std::string(MEDRA_BINARY_DIR) + "/tests/fake-nidaqmx/libnidaqmx.so").c_str(), RTLD_NOW | RTLD_GLOBAL);
    ASSERT_NE(handle, nullptr) << dlerror();
}

}  // namespace

TEST(NiDaq, RecordsVoltsTimesGainInContiguousBlocks)
{
    LoadFakeLibrary();
    DeviceBed bed;
    auto* ni = static_cast<NI*>(bed.Create("NI : USB-6008"));
    ASSERT_NE(ni, nullptr);
    ni->rate = 1000;
    ni->SetChannelGain(0, "AI1", 2.0);
    ni->SetChannelGain(2, "AI3", -100.0);
    ASSERT_TRUE(bed.Connect(ni));
    ASSERT_TRUE(DeviceBed::WaitUntil([&] { return bed.Samples("AI3").size() >= 300; }));
    bed.Disconnect(ni);
    for (float v : bed.Samples("AI1"))
        ASSERT_FLOAT_EQ(v, 0.25f * 2);
    for (float v : bed.Samples("AI3"))
        ASSERT_FLOAT_EQ(v, 0.75f * -100);  // the sign is kept
    const auto waves = bed.Waves("AI1");
    ASSERT_GE(waves.size(), 6u);
    for (size_t k = 1; k < waves.size(); ++k) {
        ASSERT_EQ(waves[k].samples.size(), 50u);
        EXPECT_NEAR(waves[k].time, waves[k - 1].time + 0.05, 1e-6) << k;
    }
    const DeviceSettings s = ni->SaveSettings();
    EXPECT_EQ(s.at("gain1"), "2");
    EXPECT_EQ(s.at("gain3"), "-100");
    NI restored;
    restored.LoadSettings(s);
    EXPECT_EQ(restored.SaveSettings().at("gain3"), "-100");
}

TEST(NiDaq, AFailingSetUpCallIsLoggedAndTheOpenFails)
{
    LoadFakeLibrary();
    ScopedEnv fail("FAKE_NIDAQMX_FAIL", std::string("DAQmxCfgSampClkTiming"));
    LogCapture log;
    DeviceBed bed;
    DEVICE* ni = bed.Create("NI : USB-6008");
    ASSERT_NE(ni, nullptr);
    EXPECT_FALSE(bed.Connect(ni));
    EXPECT_TRUE(log.Contains("setting the sample clock failed: fake failure in DAQmxCfgSampClkTiming"));
}
