#include "drivers/acquisition/TestDevice.h"

#include "core/Clock.h"
#include "core/Log.h"
#include "core/Rec.h"
#include "devices/DeviceText.h"
#include "devices/Registry.h"

MEDRA_REGISTER_DRIVER("Test", Test);

Test::Test()
{
    TakeDeviceTypeDefaults(this, "Test");
}

void Test::InitTracks()
{
    AddTrack(REC_STR, "TEST_MSG", "", 0, 0, 0xFFFFFFFF, 0, 1);
}

bool Test::Open()
{
    if (!SerialFramed::Open())
        return false;
    return StartWorkerOrClose([this] { SenderThread(); });
}

void Test::SenderThread()
{
    for (;;) {
        const uint8_t s = GetState();
        if ((s != STATE_OPENING && s != STATE_OPEN) || WaitStop(1000))
            return;
        counter_ = counter_ % 100 + 1;
        // A failed write is not retried: the next number follows a second later.
        WriteString(std::to_string(counter_) + "\n");
    }
}

void Test::OnFrame(const std::string& line)
{
    // The device's own lines are short counts, one a second. A peer that
    // floods the line must flood neither the log nor the bed: a few lines a
    // second are taken (as far as the log would show them), the others
    // counted.
    const double now = SteadyNow();
    if (now - windowStart_ >= 1.0) {
        windowStart_ = now;
        windowLines_ = 0;
    }
    if (windowLines_ >= kLinesPerSec) {
        beyondRate_.Add(GetName());
        return;
    }
    ++windowLines_;
    PutStrNow("TEST_MSG", line.substr(0, kMaxRecordedChars));
    if (!port.empty())
        AddLog("PORT " + port + " RX = " + CleanDeviceText(line, kMaxRecordedChars) + "\n");
}
