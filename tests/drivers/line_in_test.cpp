// The line input through ALSA, captured from ALSA's file plugin (a known
// stereo signal read from a file behind the null device) defined in the
// test's own ~/.asoundrc: the named channel records its side of the signal
// at the track's rate; a capture device that cannot open is logged.
#include <gtest/gtest.h>

#include <string>

#include "drivers/acquisition/LineIn.h"
#include "support/DeviceBed.h"
#include "support/DriverChecks.h"
#include "support/LogCapture.h"
#include "support/support.h"

using namespace medra::test;

TEST(LineInCapture, RecordsTheNamedChannelFromAnAlsaDevice)
{
    TempDir home;
    ScopedEnv useHome("HOME", home.path().string());
    std::string signal;
    for (int i = 0; i < 44100 * 3; ++i)
        signal += std::string("\xE8\x03\x18\xFC", 4);  // left 1000, right -1000
    WriteFile(home.file("signal.raw"), signal);
    WriteFile(home.file(".asoundrc"), "pcm.medratest {\n type file\n slave.pcm \"null\"\n file \"/dev/null\"\n"
                                      " infile \"" +
                                          home.file("signal.raw") +
                                          "\"\n format \"raw\"\n hint { show on description \"test signal\" }\n}\n");

    DeviceBed bed;
    auto* line = static_cast<LineIn*>(bed.Create("LineIn"));
    ASSERT_NE(line, nullptr);
    // The null device is not paced: a low track rate keeps the flood small.
    line->LoadSettings({{"pname", "medratest"}, {"parname1", "LEFT"}, {"gain1", "1"}, {"srate", "100"}});
    EXPECT_EQ(line->GetPort(), "medratest");
    ASSERT_TRUE(bed.Connect(line));
    ASSERT_TRUE(DeviceBed::WaitUntil([&] { return bed.Samples("LEFT").size() >= 100; }));
    bed.Disconnect(line);
    const auto waves = bed.Waves("LEFT");
    ASSERT_FALSE(waves.empty());
    EXPECT_EQ(waves[0].samples.size(), 20u);  // 0.2 s at 100 Hz
    for (float v : bed.Samples("LEFT"))
        ASSERT_EQ(v, 1000);
    EXPECT_EQ(bed.FindTrack("RIGHT"), nullptr);
    EXPECT_EQ(line->SaveSettings().at("pname"), "medratest");

    LogCapture log;
    line->LoadSettings({{"pname", "no such card"}});
    EXPECT_EQ(line->GetPort(), "medratest");  // an unknown device leaves the choice
    line->captureName_ = "no such card";
    EXPECT_FALSE(bed.Connect(line));
    EXPECT_TRUE(log.Contains("capture device \"no such card\" cannot be opened"));
}
