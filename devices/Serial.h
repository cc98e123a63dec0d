// Serial: the DEVICE of every driver that talks through a byte stream. The
// port string picks the transport:
//   "COMn" (any case) or "/dev/..."  a local serial port ("COMn" is /dev/ttyS(n-1))
//   a number                         a TCP server on that port; the device connects
//   a text with three dots           a TCP client to "a.b.c.d:port"
//   anything else                    the wireless bridge of that name (TCP 4300)
// While open, a reader thread appends incoming bytes to the receive buffer
// and a processing thread hands them to the driver's ProcessInput every 100 ms.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <thread>
#include <vector>

#include "devices/Device.h"
#include "devices/DropLog.h"
#include "devices/StreamClock.h"
#include "platform/Thread.h"

enum class PortKind : uint8_t { None, Com, TcpServer, TcpClient, Bridge };

// "COM" in any case at the start, or a "/dev/" path.
bool IsComPort(const std::string& port);
// Exactly three '.' characters.
bool IsIpAddress(const std::string& port);
// Which transport a port string selects (None for the empty string).
PortKind ClassifyPort(const std::string& port);
// The TCP port of a server port string or of the ":port" of a client port
// string: a whole decimal number from 1 to 65535 (a '+' may stand before
// it); 0 for anything else ("0", "65536", "-5", "12x", "1.5"), which the
// transport refuses rather than listening on a port the system picks.
uint16_t PortNumberOf(const std::string& digits);
// How long a write to a local port may take: as long as the bytes need on
// the line (length x data bits x 10000 / baud ms), within 500..5000 ms.
int ComWriteTimeoutMs(size_t length, uint8_t dataBits, uint32_t baudRate);
// "9600,8N1\n": the line settings a wireless bridge is given first.
std::string BridgeSettingsLine(uint32_t baudRate, uint8_t dataBits, uint8_t parity, uint8_t stopBits);

class Serial : public DEVICE {
public:
    // Setting page of the port.
    static constexpr int kPortPage = 211;
    // Bound of the receive buffer. Once more bytes than this wait, what
    // arrives is dropped until the parser has taken what came before; the
    // parser is then told of the gap (OnReceiveGap) and goes on.
    static constexpr size_t kMaxReceiveBytes = 0x100000;
    static constexpr int kPollPeriodMs = 100;
    static constexpr int kServerAcceptTimeoutMs = 8000;
    // A TCP server that gets no connection says so once, then at most this often.
    static constexpr double kWaitingLogIntervalSec = 60.0;
    static constexpr int kClientConnectTimeoutMs = 5000;

    Serial();
    ~Serial() override;

    DeviceSettings SaveSettings() override;
    void LoadSettings(const DeviceSettings& settings) override;
    bool Open() override;
    void Close() override;
    // The driver's parser, called on the processing thread while bytes wait.
    // The base version discards what arrived.
    virtual void ProcessInput();
    // Called on the processing thread after received bytes were dropped: the
    // bytes that follow do not continue what came before, so a frame in
    // progress must be thrown away and parsing resume at the next frame
    // start. The base version does nothing.
    virtual void OnReceiveGap();
    // Called on the processing thread on every pass (about every
    // kPollPeriodMs), whether or not bytes arrived: a driver that waits for
    // an answer or for the end of a quiet message looks at the time here.
    // The base version does nothing.
    virtual void OnProcessTick();
    // Called by Close once the processing and reader threads have ended and
    // before the port closes: what was received is still there, so a driver
    // writes the values it holds instead of losing them. The base version
    // does nothing; a driver writes nothing to the port here.
    virtual void OnClosing();
    // Called on the processing thread, before the parser is handed the
    // bytes that came after it, when the computer's clock stepped since the
    // bytes before them came in (by `step` seconds, negative: back; a close
    // and an open between them included). Every driver that stamps by
    // arrival is told here, at the one place its bytes pass: what it keeps
    // in wall-clock time (the start expected for the next result, the last
    // record's time, an offset from its device's clock) moves by the step,
    // so that nothing after it is refused or placed ahead for times from
    // before it. The base version does nothing.
    virtual void OnClockStep(double step);

    // How long an open as a TCP server waits for its peer.
    int acceptTimeoutMs = kServerAcceptTimeoutMs;

    // Sends bytes to the device; safe from several threads at once (one frame,
    // one call). A read-only device sends nothing and reports success.
    bool Write(const void* data, size_t length);
    bool WriteBytes(const std::vector<uint8_t>& bytes);
    bool WriteString(const std::string& text);

    // Sets the modem control lines DTR and RTS of a local serial port (on:
    // asserted). False on other transports and on ports without such lines
    // (a pseudo-terminal); the reason goes to *error.
    bool SetLineControl(bool dtr, bool rts, std::string* error = nullptr);

    // Receive-buffer operations; each holds the buffer lock for its own
    // duration only and none waits for bytes. In a pass of the processing
    // thread they see only the bytes that waited as the pass began (bounded
    // work per pass), and nothing once the stop flag is set.
    int64_t FindByte(uint8_t byte) const;          // position from the front, or -1
    bool Peek(size_t n, void* destination) const;  // first n bytes, kept
    bool PeekAt(size_t position, size_t n, void* destination) const;
    bool Discard(size_t n);                  // removes the first n bytes
    bool Read(size_t n, void* destination);  // copies and removes the first n
    size_t BytesWaiting() const;
    // When the last of the bytes the caller may see came in (both clocks,
    // read as they were appended): a stream is placed by this, not by the
    // time the parser gets to its bytes. All zero before any byte came.
    Arrival ReceivedAt() const;
    // The wall time of ReceivedAt: what a driver stamps or keeps in
    // wall-clock time is read here, by the same clock a step of it is told
    // by (OnClockStep), so that a step between the bytes' arrival and their
    // parse is moved once, not twice. The clock now when no byte came
    // through the receive buffer (a parser fed directly).
    double ReceivedWall() const;
    // How long the line was seen quiet after this open of a local serial
    // port before its first bytes came: up to the end of the last of the
    // reader's waits (kPollPeriodMs) that ran out before them, 0 when they
    // came before one did (they may have been on their way as the port
    // opened). On a local port the quiet is the device's own: the bytes of
    // a line it was sending follow each other within a byte's time.
    // Negative (not known) while no byte came, when the bytes were
    // appended with no quiet told (AppendReceived), and on every other
    // transport (a TCP server or client, the wireless bridge, or none): a
    // network link delivers the tail of a line the connect cut whenever it
    // forwards it, after the line settings or a buffer's time, so a quiet
    // after a connect is the link's and tells nothing of the line.
    double QuietBeforeFirstBytes() const;
    // How long one byte takes on the line at its settings (start, data,
    // parity and stop bits at the baud rate): the gap between two bytes of
    // a message the device sends at once.
    double ByteSec() const;

    // Line settings (drivers set them in their constructors).
    uint32_t baudRate = 9600;
    uint8_t dataBits = 8;
    uint8_t parity = 0;  // 0 none, 1 odd, 2 even
    uint8_t stopBits = 1;
    uint8_t xonChar = 0;
    uint8_t xoffChar = 0;
    uint8_t handshake = 0;  // RTS/CTS on a local port

protected:
    // Appends received bytes (the reader thread; tests may feed bytes this way).
    // Refuses (drops) them while more than kMaxReceiveBytes wait, and from
    // then on until the processing thread has ended the gap (EndReceiveGap).
    bool AppendReceived(const uint8_t* data, size_t length);
    // The same, told how long the line was quiet before them, as the reader
    // would have seen it (tests of what follows a quiet line).
    bool AppendReceivedAfterQuiet(const uint8_t* data, size_t length, double quietSec);
    // The next bytes appended are the first of an open of the port as it
    // is set now (QuietBeforeFirstBytes is told by them where the port is a
    // local one). Open calls it; so does a framing started anew.
    void AwaitFirstBytes();
    void ClearReceived();
    // True once received bytes were dropped in this open.
    bool ReceiveOverflowed() const { return overflow_.load(); }
    // Bytes dropped in this open.
    uint64_t ReceiveDroppedBytes() const { return droppedTotal_.load(); }
    // When bytes were dropped: discards what still waits from before the gap
    // (a frame the parser could not finish), lets appending go on and returns
    // the number of bytes lost; 0 and nothing done otherwise.
    uint64_t EndReceiveGap();
    // The bytes lost in the gap OnReceiveGap is told of (the processing
    // thread's own count).
    uint64_t LastReceiveGap() const { return lastGap_; }
    // What a pass of the processing thread does with the bytes that wait:
    // tells the driver of a step of the clock since the bytes before them
    // (OnClockStep, logged once with its size), then runs its parser. Tests
    // that append bytes themselves parse them through it.
    void ParseReceived();

private:
    // AppendReceived for the reader, which says how long it saw the line
    // quiet before the bytes (negative: not known); the longest since the
    // last pass goes with their arrival (Arrival::quiet).
    bool AppendRead(const uint8_t* data, size_t length, double quietSec);
    bool OpenCom();
    bool OpenTcpServer();
    bool OpenTcpClient();
    bool OpenBridge();
    void ReaderLoop();
    void ProcessLoop();
    // What escaped the driver's parser in a pass (its text); stuck: the
    // parser took no byte of the pass before it failed.
    void DecoderFailed(const std::string& why, bool stuck);
    void CloseTransport();
    void NoteOpenFailure(const std::string& why);
    // A step of the computer's clock between the arrivals of two passes:
    // logged and handed to OnClockStep.
    void TakeClockStep(Arrival arrival);
    void CompactLocked();
    // The bytes the caller may see now: in a pass of the processing thread,
    // at most those that waited as the pass began, and none once the stop
    // flag is set; all that wait otherwise (other threads, direct calls).
    size_t VisibleLocked() const;
    void TakenLocked(size_t n);

    // The transport; changed only while no reader runs, under writeMutex_.
    int socket_ = -1;
    int com_ = -1;
    std::mutex writeMutex_;

    // Receive buffer: bytes [head_, data_.size()) wait.
    std::vector<uint8_t> data_;
    size_t head_ = 0;
    mutable std::shared_mutex bufferLock_;
    std::atomic<bool> overflow_{false};
    // Under bufferLock_: appending is refused until the gap is ended, and the
    // bytes refused since it began.
    bool receiveGap_ = false;
    uint64_t gapBytes_ = 0;
    std::atomic<uint64_t> droppedTotal_{0};
    // Set by the reader when the peer closed the connection.
    std::atomic<bool> peerClosed_{false};
    uint64_t lastGap_ = 0;  // the processing thread's
    // The processing thread while a pass is in progress (other threads see
    // the whole buffer), and the bytes the pass may still take (under
    // bufferLock_).
    std::atomic<std::thread::id> passThread_{};
    size_t passRemaining_ = 0;
    // Under bufferLock_: when the last bytes were appended, and when the last
    // of those a pass may see were.
    Arrival lastArrival_;
    Arrival passArrival_;
    // Under bufferLock_: the longest quiet of the line before the bytes
    // appended since the last pass began.
    double quietSincePass_ = -1;
    // Under bufferLock_: whether bytes came since the open, the quiet
    // before the first of them (QuietBeforeFirstBytes), and whether the
    // port opened is a local serial port, whose quiet is the line's.
    bool bytesSinceOpen_ = false;
    double quietAtOpen_ = -1;
    bool quietIsTheLines_ = false;
    // The processing thread's: tells a step of the computer's clock between
    // the arrivals of two passes, logged once for the device with its size.
    WallSteps passSteps_;
    DropLog receiveDrops_{*this, "bytes received while more than 1 MiB waited unparsed"};
    // The watchdog's thread only: steady time of the last "waiting" line, 0
    // when none was written since the last connection.
    double lastWaitingLog_ = 0;

    GuardedThread processThread_;
    GuardedThread readerThread_;
    // Passes whose parser threw in this open (the processing thread's; read
    // by Close after it ended).
    uint64_t decoderFailures_ = 0;
    std::string lastOpenFailure_;
};
