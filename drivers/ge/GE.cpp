#include "drivers/ge/GE.h"

#include "core/Clock.h"
#include "core/ThreadGuard.h"
#include "devices/QuietPoll.h"
#include "devices/Registry.h"

MEDRA_REGISTER_DRIVER("GE : Solar8000", Solar8000);
MEDRA_REGISTER_DRIVER("GE : Dashx000", Dash);

namespace {

const char* GeAlarmStatus(uint8_t code)
{
    switch (code) {
    case 1: return "SILENCED";
    case 2: return "PAUSED";
    case 3: return "OFF";
    case 4: return "SOUND_OFF";
    case 5: return "DISP_OFF";
    default: return nullptr;
    }
}

const char* GeAlarmLevel(uint8_t code)
{
    switch (code) {
    case 4: return "MESSAGE";
    case 5: return "ADVISORY";
    case 6: return "WARNING";
    case 7: return "CRITICAL";
    default: return nullptr;
    }
}

constexpr int kGeWaitMs = 500;
constexpr int kGeQuietTickMs = 100;

}  // namespace

GE::GE() {}

GE::~GE()
{
    if (pollThread_.joinable()) {
        RequestStop();
        pollThread_.join();
    }
}

std::vector<uint8_t> GE::Request()
{
    std::vector<uint8_t> r(kRequestBytes, 0);
    r[0] = 0x40;
    r[13] = 0xCA;
    r[15] = 0x23;
    r[17] = 0x01;
    r[60] = 0xF4;
    r[61] = 0xCC;
    return r;
}

bool GE::SendRequest()
{
    return WriteBytes(Request());
}

bool GE::Open()
{
    if (!Serial::Open())
        return false;
    pollThread_ = GuardedThread(GetName() + ": the poll thread", [this] { PollThread(); });
    return true;
}

void GE::Close()
{
    // The poll thread ends before the port it writes to closes.
    RequestStop();
    if (pollThread_.joinable()) {
        if (pollThread_.get_id() == std::this_thread::get_id())
            pollThread_.detach();
        else
            pollThread_.join();
    }
    Serial::Close();
}

void GE::PollThread()
{
    RunQuietPoll(*this, {kPollPeriodSec, kQuietSec, kGeWaitMs, kGeQuietTickMs}, [this] {
        // What still waits after a quiet half second is a reply cut short.
        if (const size_t waiting = BytesWaiting()) {
            ClearReceived();
            drops_.Add(GetName(), waiting);
        }
        return SendRequest();
    });
}

void GE::ProcessInput()
{
    uint64_t skipped = 0;
    uint8_t header[kHeaderBytes];
    while (BytesWaiting() >= kHeaderBytes && Peek(kHeaderBytes, header)) {
        const size_t length = size_t(header[58]) << 8 | header[59];
        // A header of any other kind, or one announcing no data, is no reply.
        // So is one announcing more than the most blocks a reply can count
        // (a damaged length would hold the parser until the next poll).
        if (header[12] != 0x00 || header[13] != 0xC9 || header[14] != 0x00 || header[15] != 0x14 || length == 0 ||
            length > kMaxDataBytes) {
            Discard(1);
            ++skipped;
            continue;
        }
        const size_t waiting = BytesWaiting();
        if (waiting < kHeaderBytes + 2 + length || waiting < 66)
            break;
        uint8_t fields[6];
        if (!PeekAt(60, sizeof fields, fields))
            break;
        if (const char* status = GeAlarmStatus(fields[0]))
            PutStrNow("ALARM_STATUS", status);
        if (const char* level = GeAlarmLevel(fields[1]))
            PutStrNow("ALARM_LEVEL", level);
        const size_t blocks = fields[4];
        if (blocks != 0 && length >= 6 + kBlockBytes * blocks) {
            uint8_t block[kBlockBytes];
            for (size_t i = 0; i < blocks; ++i)
                if (PeekAt(66 + kBlockBytes * i, kBlockBytes, block))
                    ParseParam(block, SteadyNow());
        } else if (blocks != 0) {
            unfitBlocks_.Add(GetName());  // its alarm fields alone are taken
        }
        // The reply and whatever followed it.
        ClearReceived();
        break;
    }
    if (skipped)
        drops_.Add(GetName(), skipped);
}
