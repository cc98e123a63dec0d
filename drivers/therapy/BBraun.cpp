/*
 * Polls a SpaceCom interface for pump data and posts the values of its replies. After opening, a
 * greeting goes out to a default address until a reply reveals the real one, and this starts the
 * poll thread. TakeBytes assembles replies byte by byte and releases their blocks to CheckFrame
 * only once the checksum matches; CheckFrame splits them into records for ParseReply. The poll
 * thread and the receiving side share the transmission flag and the time of the last byte, so that
 * no request goes out in the middle of a reply.
 */
#include "drivers/therapy/BBraun.h"

#include <algorithm>
#include <cstdio>

#include "core/Clock.h"
#include "core/StrUtil.h"
#include "core/ThreadGuard.h"
#include "core/TrackNames.h"
#include "devices/DeviceText.h"
#include "devices/Registry.h"

MEDRA_REGISTER_DRIVER("BBraun : SpaceCom", BBraun);

namespace {
constexpr char kDefaultAddress[] = "1/1/1";
}  // namespace

std::string SpaceComFrame(const std::string& address, const std::string& command)
{
    char digits[16];
    // The length counts the whole frame: the address, the command and 15 bytes around them (SOH,
    // STX, '>', ETX, EOT and two groups of five digits). "1/1/1" with "ADMIN:ALIVE" gives 5 + 11 +
    // 15 = 31, sent as "00031".
    std::snprintf(digits, sizeof digits, "%05u", unsigned(command.size() + address.size() + 15));
    std::string frame =
        std::string(1, char(BBraun::kSoh)) + digits + char(BBraun::kStx) + address + ">" + command + char(BBraun::kEtx);
    unsigned sum = 0;
    // The sum runs from SOH through ETX. Reading the bytes as unsigned keeps those above 127 from
    // counting as negative.
    for (unsigned char c : frame)
        sum += c;
    std::snprintf(digits, sizeof digits, "%05u", sum % 256);
    return frame + digits + char(BBraun::kEot);
}

BBraun::BBraun()
{
    TakeDeviceTypeDefaults(this, "BBraun : SpaceCom");
}

BBraun::~BBraun()
{
    // The poll thread uses this object's members, so it must have ended before they are destroyed.
    if (pollThread_.joinable())
        pollThread_.join();
}

void BBraun::InitTracks()
{
    AddPumpRackTracks(*this, kPumps, true);
}

// Drops everything gathered for the current reply but leaves inTransmission_ alone: after a
// checksum the transmission lasts until EOT, and polling has to wait for that.
void BBraun::ResetReply()
{
    text_.clear();
    blocks_.clear();
    sum_ = 0;
    replyOpen_ = false;
    awaitingChecksum_ = false;
    checksum_.clear();
    replyBytes_ = 0;
    overlong_ = false;
}

bool BBraun::Open()
{
    // Every open starts with no transmission open (before the transport's
    // processing thread runs).
    ResetReply();
    inTransmission_ = false;
    address_.clear();
    // Built before the processing thread runs, which may learn the address.
    const std::string alive = SpaceComFrame(kDefaultAddress, "ADMIN:ALIVE");
    // Set before the port opens, so that the first tick measures its wait from this greeting.
    aliveSteady_ = SteadyNow();
    if (!Serial::Open())
        return false;
    WriteString(alive);
    return true;
}

void BBraun::OnProcessTick()
{
    // Until the interface answered its greeting (and so gave its address)
    // the greeting goes out again after each wait.
    if (!address_.empty() || SteadyNow() - aliveSteady_ < kAliveWaitSec)
        return;
    unanswered_.Add(GetName());
    aliveSteady_ = SteadyNow();
    WriteString(SpaceComFrame(kDefaultAddress, "ADMIN:ALIVE"));
}

void BBraun::Close()
{
    Serial::Close();  // stops the processing thread, which starts the poll thread
    // Joining also lets the next open start its own poll thread, since CheckFrame starts one only
    // when none is joinable.
    if (pollThread_.joinable())
        pollThread_.join();
}

bool BBraun::Send(const std::string& command)
{
    return WriteString(SpaceComFrame(address_.empty() ? kDefaultAddress : address_, command));
}

bool BBraun::InTransmission() const
{
    // The age limit keeps a lost EOT from holding back polling for good.
    return inTransmission_.load() && SteadyNow() - lastByteSteady_.load() < kAbandonSec;
}

void BBraun::PollThread()
{
    GuardedPasses passes(GetName() + ": the poll thread");
    while (!WaitStop(100)) {
        passes.Run([this] {
            const double now = SteadyNow();
            if (now - lastPollSteady_.load() > kPollIntervalSec && !InTransmission()) {
                Send("MEM:GET");
                // The interval restarts whether or not the request was sent, so a failed one is
                // tried again only after a full interval.
                lastPollSteady_ = now;
            }
        });
    }
}

void BBraun::ProcessInput()
{
    uint8_t chunk[4096];
    size_t n;
    while ((n = std::min(BytesWaiting(), sizeof chunk)) > 0 && Read(n, chunk))
        TakeBytes(chunk, n);
}

void BBraun::OnClockStep(double step)
{
    // The values still to come of the current record use this time, so it has to follow the clock.
    if (haveRecord_)
        recordTime_ += step;
}

void BBraun::OnReceiveGap()
{
    ResetReply();
}

void BBraun::TakeBytes(const uint8_t* data, size_t length)
{
    const double now = SteadyNow();
    // A transmission left open past the silence limit was abandoned: what
    // it held is not continued by these bytes.
    if (inTransmission_.load() && now - lastByteSteady_.load() >= kAbandonSec)
        ResetReply();
    lastByteSteady_ = now;
    for (size_t i = 0; i < length; ++i) {
        const uint8_t b = data[i];
        if (b == kSoh) {
            // A reply still open here lost its end.
            if (replyOpen_ || awaitingChecksum_)
                cutReplies_.Add(GetName());
            ResetReply();
            replyOpen_ = true;
            inTransmission_ = true;
            sum_ = b;
            continue;
        }
        // EOT is tested before the checksum digits are collected, so it also ends a checksum cut
        // short.
        if (b == kEot) {
            inTransmission_ = false;
            if (awaitingChecksum_)
                noChecksum_.Add(GetName());
            ResetReply();
            continue;
        }
        if (awaitingChecksum_) {
            checksum_ += char(b);
            if (checksum_.size() == 5) {
                // sum_ covers SOH through ETX, as in SpaceComFrame. A sum of 1234 leaves 210, so
                // the digits must read "00210".
                const bool ok = checksum_ == StrFormat("%05d", int(sum_ % 256));
                std::vector<std::string> blocks;
                // The blocks and the overlong flag are taken out first because ResetReply clears
                // them. Holding blocks until this point means a damaged reply posts nothing.
                blocks.swap(blocks_);
                const bool overlong = overlong_;
                ResetReply();
                if (!ok)
                    badChecksum_.Add(GetName());
                else if (!overlong)
                    for (const auto& t : blocks)
                        CheckFrame(t);
            }
            continue;
        }
        if (!replyOpen_)
            continue;  // nothing counts outside a reply begun by SOH
        sum_ += b;
        // Clearing the text drops what came between SOH and STX, where a frame carries its length
        // digits.
        if (b == kStx) {
            inTransmission_ = true;
            text_.clear();
        } else if (b == kEtb || b == kEtx) {
            // ETB ends a block but not the reply, so it is acknowledged at once; the sum runs on
            // into the next block.
            if (b == kEtb)
                Write(&kAck, 1);
            blocks_.push_back(std::move(text_));
            // A moved-from string has no guaranteed content, so it is emptied explicitly.
            text_.clear();
            if (b == kEtx)
                awaitingChecksum_ = true;
        } else if (++replyBytes_ > kMaxReplyBytes) {
            if (!overlong_)
                overlongReplies_.Add(GetName());
            // An overlong reply is still followed to its checksum, but its text is no longer
            // stored and none of its blocks are parsed.
            overlong_ = true;
            text_.clear();
            blocks_.clear();
        } else if (!overlong_) {
            text_ += char(b);
        }
    }
}

void BBraun::CheckFrame(const std::string& text)
{
    if (text.empty())
        return;
    const size_t gt = text.find('>');
    if (gt == 0 || gt == 1)
        return;
    if (address_.empty()) {
        address_ = CleanDeviceText(std::string_view(text).substr(0, gt));
        // The address is set before the thread that reads it starts. If cleaning leaves it empty,
        // no thread starts and the next block is tried.
        if (!address_.empty() && !pollThread_.joinable())
            pollThread_ = GuardedThread(GetName() + ": the poll thread", [this] { PollThread(); });
    }
    const std::string body = gt == std::string::npos ? text : text.substr(gt + 1);
    for (const auto& record : SplitString(body, char(kRs))) {
        const std::vector<std::string> f = SplitString(record, ',');
        // A record needs four fields, and the last of the five characters in the second is the
        // pump, 1 to 4. "12,10003,INRT,5.5" is record 12, pump 3, and posts 5.5 to PUMP3_RATE.
        if (f.size() < 4 || f[1].size() != 5 || f[1][4] < '1' || f[1][4] > '4')
            continue;
        int32_t number = 0;
        // Nine digits at most keep the number within int32_t. Reading stops at the first other
        // character, and an empty field gives 0.
        for (size_t i = 0; i < f[0].size() && i < 9 && f[0][i] >= '0' && f[0][i] <= '9'; ++i)
            number = number * 10 + (f[0][i] - '0');
        ParseReply(number, f[1][4] - '0', f[2], f[3]);
    }
}

void BBraun::ParseReply(int32_t record, int pump, const std::string& key, const std::string& value)
{
    // Consecutive entries with the same record number share one time. haveRecord_ makes the first
    // record take a time whatever its number.
    if (!haveRecord_ || record != lastRecord_) {
        haveRecord_ = true;
        lastRecord_ = record;
        // By the clock the reply's bytes came in by, as a step of it is told
        // (OnClockStep): a step between their arrival and this parse is
        // then moved once, not twice.
        recordTime_ = ReceivedWall();
    }
    // Tested after the time is set, so an entry without a value still begins its record.
    if (value == "_NV")
        return;
    const std::string p = "PUMP" + std::to_string(pump);
    struct NumberKey {
        const char* key;
        const char* suffix;
    };
    static const NumberKey kNumbers[] = {{"INRT", "_RATE"},    {"INVI", "_VOL"},  {"INDCON", "_CONC"},
                                         {"INVTB", "_REMAIN"}, {"TCIPLA", "_CP"}, {"TCIEFF", "_CE"},
                                         {"TCITAR", "_CT"}};
    for (const auto& k : kNumbers) {
        if (key == k.key) {
            if (auto v = ReadDeviceNumber(value, NumberForm::WholeDecimal))
                PutNum(p + k.suffix, recordTime_, *v);
            // A known key ends here even when its value cannot be read.
            return;
        }
    }
    if (key == "INSOL") {
        const std::string drug = CleanDeviceText(value);
        if (!drug.empty())
            PutStr(p + "_DRUG", recordTime_, drug);
        return;
    }
    static const char* const kModels[] = {"Marsh", "Schnider", "Kataria", "Minto"};
    static const char* const kModes[] = {"Plasma", "Effect", "Info"};
    if (key == "TCIMODEL" || key == "TCIMOD") {
        const auto v = ReadDeviceNumber(value, NumberForm::LeadingInteger);
        const bool model = key == "TCIMODEL";
        const int count = model ? 4 : 3;
        // Values count from 1 and the tables from 0, so the range test guards the index: 2 is
        // "Schnider" as a model and "Effect" as a mode.
        if (v && *v >= 1 && *v <= count)
            PutStr(p + (model ? "_MODEL" : "_MODE"), recordTime_, (model ? kModels : kModes)[int(*v) - 1]);
    }
}
