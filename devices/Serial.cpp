#include "devices/Serial.h"

#include "core/ThreadGuard.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "core/Clock.h"
#include "core/Display.h"
#include "core/Log.h"
#include "core/StrUtil.h"
#include "devices/Bridge.h"
#include "devices/PortRule.h"
#include "platform/Net.h"
#include "platform/SerialPort.h"
#include "platform/SerialPorts.h"
#include "platform/Socket.h"

namespace {

// A socket pass reads at most this much, so one pass cannot starve the parser.
constexpr size_t kReadChunkBytes = 65536;
// Once the front of the buffer holds this many consumed bytes they are dropped.
constexpr size_t kCompactBytes = 65536;

// How long the line was quiet before the bytes a read brings: the reader's
// waits that ran out without a byte show it; a reader held up (a busy
// computer) while bytes came saw none.
class QuietLine {
public:
    void WaitRanOut() { quietTo_ = SteadyNow(); }
    // At the first read of a wake-up that brought bytes.
    double BytesCame()
    {
        const double quiet = quietTo_ > last_ ? quietTo_ - last_ : 0;
        last_ = SteadyNow();
        return quiet;
    }

private:
    double last_ = SteadyNow();
    double quietTo_ = 0;
};

}  // namespace

bool IsComPort(const std::string& port)
{
    if (port.rfind("/dev/", 0) == 0)
        return true;
    if (port.size() < 3)
        return false;
    auto upper = [](char c) { return char(c >= 'a' && c <= 'z' ? c - 32 : c); };
    return upper(port[0]) == 'C' && upper(port[1]) == 'O' && upper(port[2]) == 'M';
}

bool IsIpAddress(const std::string& port)
{
    return std::count(port.begin(), port.end(), '.') == 3;
}

PortKind ClassifyPort(const std::string& port)
{
    if (port.empty())
        return PortKind::None;
    if (IsComPort(port))
        return PortKind::Com;
    if (IsNumber(port))
        return PortKind::TcpServer;
    if (IsIpAddress(port))
        return PortKind::TcpClient;
    return PortKind::Bridge;
}

std::string PortProblem(const std::string& port)
{
    if (port.size() > kMaxPortBytes)
        return "it holds " + std::to_string(port.size()) + " bytes (at most " + std::to_string(kMaxPortBytes) + ")";
    if (std::any_of(port.begin(), port.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; }))
        return "it holds a control character";
    switch (ClassifyPort(port)) {
    case PortKind::None:
    case PortKind::Bridge: return {};
    case PortKind::Com: {
        const std::string path = SerialDevicePath(port);
        if (path.empty())
            return port.rfind("/dev/", 0) == 0 ? "no device is named after /dev/"
                                               : "COM must be followed by a port number from 1";
        if (("/" + path + "/").find("/./") != std::string::npos || ("/" + path + "/").find("/../") != std::string::npos)
            return "a serial port path holds no . or .. part";
        if (!IsSerialDevicePath(path))
            return path + " is no serial port (tty*, rfcomm*, /dev/serial/... or /dev/pts/... under /dev)";
        return {};
    }
    case PortKind::TcpServer:
        return PortNumberOf(port) == 0 ? "the TCP port must be a whole number from 1 to 65535" : std::string();
    case PortKind::TcpClient: {
        const size_t colon = port.find(':');
        if (colon == std::string::npos || PortNumberOf(port.substr(colon + 1)) == 0)
            return "no TCP port from 1 to 65535 given (address:port)";
        return {};
    }
    }
    return {};
}

uint16_t PortNumberOf(const std::string& digits)
{
    size_t i = !digits.empty() && digits[0] == '+' ? 1 : 0;
    if (i == digits.size())
        return 0;
    uint32_t v = 0;
    for (; i < digits.size(); ++i) {
        char c = digits[i];
        if (c < '0' || c > '9')
            return 0;
        v = v * 10 + uint32_t(c - '0');
        if (v > 65535)
            return 0;
    }
    return uint16_t(v);
}

int ComWriteTimeoutMs(size_t length, uint8_t dataBits, uint32_t baudRate)
{
    uint64_t lineMs = uint64_t(length) * dataBits * 10000 / std::max<uint32_t>(baudRate, 1);
    return int(std::clamp<uint64_t>(lineMs, 500, 5000));
}

std::string BridgeSettingsLine(uint32_t baudRate, uint8_t dataBits, uint8_t parity, uint8_t stopBits)
{
    char letter = parity == 1 ? 'O' : parity == 2 ? 'E' : 'N';
    return std::to_string(baudRate) + "," + std::to_string(dataBits) + letter + std::to_string(stopBits) + "\n";
}

Serial::Serial() = default;

Serial::~Serial()
{
    // The owner disconnects a device before deleting it; a forgotten one must
    // at least not leave running threads behind.
    if (processThread_.joinable() || readerThread_.joinable()) {
        AddLog("device " + GetName() + " deleted while open\n");
        Serial::Close();
    }
}

DeviceSettings Serial::SaveSettings()
{
    DeviceSettings s = DEVICE::SaveSettings();
    s["port"] = GetPort();
    return s;
}

void Serial::LoadSettings(const DeviceSettings& settings)
{
    DEVICE::LoadSettings(settings);
    auto it = settings.find("port");
    if (it != settings.end() && !it->second.empty()) {
        port = it->second;
    } else if (auto old = settings.find("sport"); old != settings.end()) {
        port = old->second;
    } else {
        port.clear();
    }
    if (ClassifyPort(port) == PortKind::Bridge)
        MarkBridgeInUse();
}

void Serial::ProcessInput()
{
    ClearReceived();
}

void Serial::OnReceiveGap() {}

void Serial::OnProcessTick() {}

void Serial::OnClosing() {}

void Serial::OnClockStep(double) {}

void Serial::TakeClockStep(Arrival arrival)
{
    const double step = passSteps_.Step(arrival);
    if (step == 0)
        return;
    AddLog(GetName() + ": " + ClockStepText(step) + "\n");
    OnClockStep(step);
}

void Serial::ParseReceived()
{
    TakeClockStep(ReceivedAt());
    ProcessInput();
}

// --- opening and closing ---------------------------------------------------

void Serial::NoteOpenFailure(const std::string& why)
{
    // The watchdog retries every few seconds: say it once, not at every try.
    if (why == lastOpenFailure_)
        return;
    lastOpenFailure_ = why;
    AddLog(GetName() + ": cannot open " + port + ": " + why + "\n");
}

bool Serial::Open()
{
    DEVICE::Open();
    if (port.empty())
        return false;
    if (const std::string why = PortProblem(port); !why.empty()) {
        NoteOpenFailure(why);
        return false;
    }
    ClearReceived();
    AwaitFirstBytes();
    overflow_.store(false);
    droppedTotal_.store(0);
    peerClosed_.store(false);

    bool ok = false;
    switch (ClassifyPort(port)) {
    case PortKind::Com: ok = OpenCom(); break;
    case PortKind::TcpServer: ok = OpenTcpServer(); break;
    case PortKind::TcpClient: ok = OpenTcpClient(); break;
    case PortKind::Bridge: ok = OpenBridge(); break;
    case PortKind::None: break;
    }
    if (!ok)
        return false;
    lastOpenFailure_.clear();
    decoderFailures_ = 0;
    processThread_ = GuardedThread(GetName() + ": the processing thread", [this] { ProcessLoop(); });
    readerThread_ = GuardedThread(GetName() + ": the reading thread", [this] { ReaderLoop(); });
    return true;
}

bool Serial::OpenCom()
{
    const std::string path = SerialDevicePath(port);  // PortProblem found it
    SerialLineSettings line{baudRate, dataBits, parity, stopBits, handshake != 0, xonChar, xoffChar};
    std::string error, warning;
    int fd = OpenSerialPort(path, line, &error, &warning);
    if (fd == kNoSerialPort) {
        NoteOpenFailure(error);
        return false;
    }
    // A pseudo-terminal holds no parity: the device can still be tested on it.
    if (!warning.empty())
        AddLog(GetName() + ": " + warning + "\n");
    std::lock_guard lock(writeMutex_);
    com_ = fd;
    return true;
}

bool Serial::SetLineControl(bool dtr, bool rts, std::string* error)
{
    std::lock_guard lock(writeMutex_);
    if (com_ == kNoSerialPort) {
        if (error)
            *error = "not a local serial port";
        return false;
    }
    return SetSerialModemLines(com_, dtr, rts, error);
}

bool Serial::OpenTcpServer()
{
    // PortProblem refused 0, which would listen wherever the system pleases.
    const uint16_t number = PortNumberOf(port);
    std::string error;
    int listener = TcpListen(number, &error);
    if (listener == kNoSocket) {
        NoteOpenFailure(error);
        return false;
    }
    // Each watchdog pass waits anew; a device that never connects is told
    // once, then at most every minute.
    double now = SteadyNow();
    if (lastWaitingLog_ == 0 || now - lastWaitingLog_ >= kWaitingLogIntervalSec) {
        lastWaitingLog_ = now;
        AddLog(GetName() + ": waiting for a connection on TCP port " + std::to_string(number) + "\n");
    }
    std::string peer;
    // Removing the device or closing its bed ends the wait at once.
    int s = TcpAcceptWithin(
        listener, acceptTimeoutMs, [this] { return OpenCancelled(); }, &peer);
    CloseSocket(listener);
    if (s == kNoSocket)
        return false;  // no device connected in time: the next watchdog pass listens again
    lastWaitingLog_ = 0;
    // Any peer may connect (the devices are on the LAN): say who did.
    AddLog(GetName() + ": connection on TCP port " + std::to_string(number) + " from " + peer + "\n");
    std::lock_guard lock(writeMutex_);
    socket_ = s;
    return true;
}

namespace {

// Why a TCP connection was not made: the connect's time limit, or what the
// system said (a refusal, no route).
std::string ConnectFailure(int err, int limitMs)
{
    if (err == ETIMEDOUT)
        return " within " + std::to_string(limitMs / 1000) + " s";
    return std::string(" (") + std::strerror(err) + ")";
}

}  // namespace

bool Serial::OpenTcpClient()
{
    // PortProblem found the ":port" and its number.
    const size_t colon = port.find(':');
    const std::string address = port.substr(0, colon);
    const uint16_t number = PortNumberOf(port.substr(colon + 1));
    int s = TcpConnect(address, number, kClientConnectTimeoutMs, [this] { return OpenCancelled(); });
    if (s == kNoSocket) {
        const int err = errno;
        if (err == ECANCELED)
            return false;  // the device or its bed is closing: no failure to tell
        NoteOpenFailure("no connection to " + address + ":" + std::to_string(number) +
                        ConnectFailure(err, kClientConnectTimeoutMs));
        return false;
    }
    std::lock_guard lock(writeMutex_);
    socket_ = s;
    return true;
}

bool Serial::OpenBridge()
{
    std::string address = LookupBridge(port);
    if (address.empty()) {
        NoteOpenFailure("no bridge of that name heard on the network");
        return false;
    }
    int s = TcpConnect(address, BridgeTcpPort(), kClientConnectTimeoutMs, [this] { return OpenCancelled(); });
    if (s == kNoSocket) {
        const int err = errno;
        if (err == ECANCELED)
            return false;
        NoteOpenFailure("no connection to the bridge at " + address + ConnectFailure(err, kClientConnectTimeoutMs));
        return false;
    }
    {
        std::lock_guard lock(writeMutex_);
        socket_ = s;
    }
    // The bridge takes the device's line settings first; it answers nothing.
    if (!WriteString(BridgeSettingsLine(baudRate, dataBits, parity, stopBits))) {
        std::lock_guard lock(writeMutex_);
        CloseSocket(socket_);
        NoteOpenFailure("bridge at " + address + " took no line settings");
        return false;
    }
    return true;
}

void Serial::Close()
{
    DEVICE::Close();
    // Threads stop before the port closes, so none uses a descriptor that
    // may already belong to someone else.
    // Close is never to be called from these threads; if a driver does, the
    // thread is let go rather than joining itself (which would abort).
    auto self = std::this_thread::get_id();
    for (GuardedThread* t : {&processThread_, &readerThread_}) {
        if (!t->joinable())
            continue;
        if (t->get_id() == self)
            t->detach();
        else
            t->join();
    }
    if (decoderFailures_ > 1)
        AddLog(GetName() + ": the decoder failed " + std::to_string(decoderFailures_ - 1) +
               " more times in this connection\n");
    decoderFailures_ = 0;
    RunGuarded(GetName() + ": writing the values held at the close", [this] { OnClosing(); });
    CloseTransport();
    ClearReceived();
    DropLogs().Flush();
}

void Serial::CloseTransport()
{
    std::lock_guard lock(writeMutex_);
    CloseSocket(socket_);
    CloseSerialPort(com_);
}

// --- threads ---------------------------------------------------------------

static bool Running(const DEVICE& d)
{
    return d.GetState() >= DEVICE::STATE_OPENING && !d.IsStopSet();
}

void Serial::ReaderLoop()
{
    std::vector<uint8_t> chunk(kReadChunkBytes);
    QuietLine quiet;
    if (com_ != kNoSerialPort) {
        while (Running(*this) && !(bed && bed->IsStopping())) {
            int r = WaitSerialReadable(com_, kPollPeriodMs);
            if (r < 0) {
                AddLog(GetName() + ": serial port " + port + " failed\n");
                break;
            }
            if (r == 0) {
                quiet.WaitRanOut();
                continue;
            }
            bool any = false;
            for (;;) {
                long n = ReadSerial(com_, chunk.data(), chunk.size());
                if (n <= 0)
                    break;
                AppendRead(chunk.data(), size_t(n), any ? 0 : quiet.BytesCame());
                any = true;
                if (size_t(n) < chunk.size())
                    break;
            }
            if (any)
                StampReceived();
        }
        return;
    }
    if (socket_ == kNoSocket)
        return;
    while (Running(*this)) {
        int r = WaitReadable(socket_, kPollPeriodMs);
        if (r < 0)
            break;
        if (r == 0) {
            quiet.WaitRanOut();
            continue;
        }
        long n = ReceiveSome(socket_, chunk.data(), chunk.size());
        if (n > 0) {
            StampReceived();
            AppendRead(chunk.data(), size_t(n), quiet.BytesCame());
        } else if (n == 0) {
            // The peer closed the connection (or reset it): nothing more
            // comes on it. The processing thread parses what came before
            // and has the device opened again (ProcessLoop).
            AddLog(GetName() + ": the other end closed the connection on " + port + "\n");
            peerClosed_.store(true);
            return;
        } else {
            // A failed read: do not spin on the socket.
            WaitStop(kPollPeriodMs);
        }
    }
}

void Serial::DecoderFailed(const std::string& why, bool stuck)
{
    // The parser starts over at the next frame, as after a receive gap, and
    // the device records on with what follows the frame it failed on. A
    // parser that failed before it took any byte would fail on the same
    // bytes again: they are dropped. The first failure of an open is
    // logged, the others counted (Close logs the count).
    if (decoderFailures_++ == 0)
        AddLog(GetName() + ": the decoder failed unexpectedly (" + why +
               "); the frame it was reading is dropped and it goes on with what follows\n");
    if (stuck)
        Discard(BytesWaiting());
    RunCaught([this] { OnReceiveGap(); }, nullptr);
}

void Serial::ProcessLoop()
{
    bool closedTold = false;
    while (GetState() >= STATE_OPENING) {
        if (WaitStop(kPollPeriodMs))
            break;
        // Read before the pass takes the bytes that wait: once the peer
        // closed, they are all it sent.
        const bool peerClosed = peerClosed_.load();
        // One pass sees the bytes that wait as it begins and nothing once
        // the stop flag is set, so that a flood arriving while the parser
        // works never keeps it from ending.
        Arrival arrival;
        {
            std::unique_lock lock(bufferLock_);
            passRemaining_ = data_.size() - head_;
            passArrival_ = lastArrival_;
            quietSincePass_ = -1;
            arrival = passArrival_;
            passThread_.store(std::this_thread::get_id());
        }
        if (const size_t waiting = BytesWaiting(); waiting != 0) {
            std::string why;
            if (!RunCaught(
                    [this, arrival] {
                        TakeClockStep(arrival);
                        ProcessInput();
                    },
                    &why))
                DecoderFailed(why, BytesWaiting() == waiting);
        }
        passThread_.store(std::thread::id());
        OnProcessTick();
        // A burst the parser could not keep up with (or garbage) filled the
        // buffer and what came next was dropped: the parser has taken what
        // it could of the bytes before the gap; it starts over on what comes.
        uint64_t lost = EndReceiveGap();
        if (lost != 0) {
            lastGap_ = lost;
            OnReceiveGap();
            receiveDrops_.Add(GetName(), lost);
        }
        DropLogs().Tick();
        // What the peer sent before it closed is parsed: the bed's watchdog
        // closes the device now and opens it again, rather than after the
        // no-data time-out.
        if (peerClosed && !closedTold) {
            closedTold = true;
            LostConnection();
        }
    }
}

// --- receive buffer ----------------------------------------------------------

bool Serial::AppendReceived(const uint8_t* data, size_t length)
{
    return AppendRead(data, length, -1);
}

bool Serial::AppendReceivedAfterQuiet(const uint8_t* data, size_t length, double quietSec)
{
    return AppendRead(data, length, quietSec);
}

void Serial::AwaitFirstBytes()
{
    // Decided by the transport, not by how long the quiet was: over a
    // network no quiet, however long, shows that a line begins.
    const bool local = ClassifyPort(port) == PortKind::Com;
    std::unique_lock lock(bufferLock_);
    bytesSinceOpen_ = false;
    quietAtOpen_ = -1;
    quietIsTheLines_ = local;
}

double Serial::QuietBeforeFirstBytes() const
{
    std::shared_lock lock(bufferLock_);
    return quietAtOpen_;
}

double Serial::ByteSec() const
{
    const unsigned bits = 1u + dataBits + (parity != 0 ? 1u : 0u) + stopBits;
    return baudRate != 0 ? double(bits) / baudRate : 0;
}

bool Serial::AppendRead(const uint8_t* data, size_t length, double quietSec)
{
    if (length == 0)
        return true;
    const Arrival at = ArrivalNow();
    std::unique_lock lock(bufferLock_);
    if (receiveGap_ || data_.size() - head_ > kMaxReceiveBytes) {
        // Dropped, and so is all that follows until the parser has taken
        // what came before: the bytes after the gap never join a frame begun
        // before it.
        receiveGap_ = true;
        gapBytes_ += length;
        droppedTotal_.fetch_add(length);
        overflow_.store(true);
        return false;
    }
    data_.insert(data_.end(), data, data + length);
    if (!bytesSinceOpen_) {
        bytesSinceOpen_ = true;
        quietAtOpen_ = quietIsTheLines_ ? quietSec : -1;
    }
    lastArrival_ = at;
    quietSincePass_ = std::max(quietSincePass_, quietSec);
    lastArrival_.quiet = quietSincePass_;
    return true;
}

Arrival Serial::ReceivedAt() const
{
    std::shared_lock lock(bufferLock_);
    return passThread_.load() == std::this_thread::get_id() ? passArrival_ : lastArrival_;
}

double Serial::ReceivedWall() const
{
    const double wall = ReceivedAt().wall;
    return wall != 0 ? wall : ClockNow();
}

uint64_t Serial::EndReceiveGap()
{
    std::unique_lock lock(bufferLock_);
    if (!receiveGap_)
        return 0;
    uint64_t lost = gapBytes_ + (data_.size() - head_);
    droppedTotal_.fetch_add(data_.size() - head_);
    head_ = data_.size();
    CompactLocked();
    receiveGap_ = false;
    gapBytes_ = 0;
    return lost;
}

void Serial::ClearReceived()
{
    std::unique_lock lock(bufferLock_);
    data_.clear();
    data_.shrink_to_fit();
    head_ = 0;
    lastArrival_ = Arrival();
    quietSincePass_ = -1;
    receiveGap_ = false;
    gapBytes_ = 0;
}

void Serial::CompactLocked()
{
    if (head_ == data_.size()) {
        data_.clear();
        head_ = 0;
    } else if (head_ >= kCompactBytes && head_ * 2 >= data_.size()) {
        data_.erase(data_.begin(), data_.begin() + ptrdiff_t(head_));
        head_ = 0;
    }
}

size_t Serial::VisibleLocked() const
{
    const size_t waiting = data_.size() - head_;
    if (passThread_.load() != std::this_thread::get_id())
        return waiting;
    if (IsStopSet())
        return 0;
    return std::min(waiting, passRemaining_);
}

void Serial::TakenLocked(size_t n)
{
    if (passThread_.load() == std::this_thread::get_id())
        passRemaining_ -= std::min(n, passRemaining_);
}

size_t Serial::BytesWaiting() const
{
    std::shared_lock lock(bufferLock_);
    return VisibleLocked();
}

int64_t Serial::FindByte(uint8_t byte) const
{
    std::shared_lock lock(bufferLock_);
    auto begin = data_.begin() + ptrdiff_t(head_);
    auto end = begin + ptrdiff_t(VisibleLocked());
    auto it = std::find(begin, end, byte);
    return it == end ? -1 : int64_t(it - begin);
}

bool Serial::Peek(size_t n, void* destination) const
{
    return PeekAt(0, n, destination);
}

bool Serial::PeekAt(size_t position, size_t n, void* destination) const
{
    std::shared_lock lock(bufferLock_);
    size_t waiting = VisibleLocked();
    if (position > waiting || n > waiting - position)
        return false;
    if (n)
        std::memcpy(destination, data_.data() + head_ + position, n);
    return true;
}

bool Serial::Discard(size_t n)
{
    std::unique_lock lock(bufferLock_);
    if (n > VisibleLocked())
        return false;
    head_ += n;
    TakenLocked(n);
    CompactLocked();
    return true;
}

bool Serial::Read(size_t n, void* destination)
{
    std::unique_lock lock(bufferLock_);
    if (n > VisibleLocked())
        return false;
    if (n)
        std::memcpy(destination, data_.data() + head_, n);
    head_ += n;
    TakenLocked(n);
    CompactLocked();
    return true;
}

// --- writing -----------------------------------------------------------------

bool Serial::Write(const void* data, size_t length)
{
    if (readonly || length == 0)
        return true;
    const auto* bytes = static_cast<const uint8_t*>(data);
    std::lock_guard lock(writeMutex_);
    if (socket_ != kNoSocket)
        return SendAll(socket_, bytes, length);
    if (com_ == kNoSerialPort)
        return false;
    size_t written = 0;
    bool ok = WriteSerial(com_, bytes, length, ComWriteTimeoutMs(length, dataBits, baudRate), &written);
    if (written > 0)
        StampSent();
    return ok;
}

bool Serial::WriteBytes(const std::vector<uint8_t>& bytes)
{
    return Write(bytes.data(), bytes.size());
}

bool Serial::WriteString(const std::string& text)
{
    return Write(text.data(), text.size());
}
