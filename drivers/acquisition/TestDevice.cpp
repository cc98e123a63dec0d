#include "drivers/acquisition/TestDevice.h"

#include "core/Log.h"
#include "core/Rec.h"
#include "devices/Registry.h"

MEDRA_REGISTER_DRIVER("Test", Test);

Test::Test()
{
    model = "Test";
    baudRate = 9600;
    endByte = 0x0A;
}

Test::~Test()
{
    Close();
}

void Test::InitTracks()
{
    AddTrack(REC_STR, "TEST_MSG", "", 0, 0, 0xFFFFFFFF, 0, 1);
}

bool Test::Open()
{
    if (!SerialFramed::Open())
        return false;
    sender_ = std::thread(&Test::SenderThread, this);
    return true;
}

void Test::Close()
{
    // The sender is joined before the port it writes to closes.
    RequestStop();
    if (sender_.joinable())
        sender_.join();
    Serial::Close();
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
    PutStrNow("TEST_MSG", line);
    if (port.empty())
        return;
    std::string shown;
    for (char c : line.substr(0, 200))
        shown += (static_cast<unsigned char>(c) >= 0x20 && c != 0x7F) ? c : '?';
    AddLog("PORT " + port + " RX = " + shown + "\n");
}
