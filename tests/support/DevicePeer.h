// The driver test kit: a python peer (tests/peers/device_peer.py) that plays
// a device over a pseudo-terminal or loopback TCP from a script of bytes.
//
//   PeerScript script;
//   script.Expect("9600,8N1\n").Send(Bytes({0x02, 'A', 0x03})).Sleep(0.2);
//   DevicePeer peer(PeerMode::Pty, script);      // starts it, waits for READY
//   serial->SetPortForTest(peer.Endpoint());      // "/dev/pts/5" or "40123"
//   ... open the device, poll for what it delivered ...
//   ASSERT_TRUE(peer.WaitFor("DONE"));
//   auto r = peer.Finish();                       // r.received: bytes the driver sent
#pragma once
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "support/support.h"

namespace medra::test {

enum class PeerMode {
    Pty,        // a pseudo-terminal; Endpoint() is the slave path for the driver
    TcpServer,  // the peer listens on 127.0.0.1; the driver connects ("127.0.0.1:port", or a bridge)
    TcpClient,  // the peer connects to 127.0.0.1:port, where the driver listens (port string "port")
};

// Builds the peer's script (a JSON list of steps, bytes as hex).
class PeerScript {
public:
    PeerScript& Send(const std::string& bytes);
    PeerScript& SendAtBaud(const std::string& bytes, unsigned baud);  // paced like a real line
    PeerScript& SendChunked(const std::string& bytes, size_t chunk, double intervalSec);
    // Paced by the clock from the step's start: a peer held up sends what
    // fell due meanwhile at once, as a line does, and never falls behind.
    PeerScript& SendAtRate(const std::string& bytes, double bytesPerSec);
    PeerScript& Sleep(double seconds);
    PeerScript& Expect(const std::string& bytes, double timeoutSec = 20);
    PeerScript& WaitLine(const std::string& line, double timeoutSec = 60);  // see DevicePeer::SendLine
    PeerScript& Mark(const std::string& text);
    PeerScript& Hangup();  // TCP: drop the connection and take (or make) the next one
    PeerScript& Repeat(int times, const PeerScript& steps);
    std::string Json() const;

private:
    std::vector<std::string> steps_;
};

// Bytes from a list of values, for scripts and expectations.
std::string Bytes(std::initializer_list<int> values);

struct PeerResult {
    int exitCode = -1;
    std::vector<std::string> lines;  // every line the peer printed
    std::string received;            // every byte the driver sent to the peer
};

class DevicePeer {
public:
    // Starts the peer and waits (up to 20 s) for its READY line; throws
    // std::runtime_error when it does not come. port: TcpServer 0 = any free
    // one; TcpClient the port the driver listens on.
    DevicePeer(PeerMode mode, const PeerScript& script, uint16_t port = 0);
    // A wireless bridge: a TcpServer peer that announces itself by name with
    // UDP datagrams to 127.0.0.1:udpPort until a driver connects.
    static DevicePeer Bridge(const std::string& name, uint16_t udpPort, const PeerScript& script);
    // A device simulator of tests/peers other than the scripted peer (a
    // python program given with its arguments) that speaks the same lines:
    // READY <endpoint> first, RECEIVED <hex> at exit, ends when its input closes.
    static DevicePeer Simulator(const std::string& program, const std::vector<std::string>& args);
    // Any program (argv[0] a full path) that speaks the same lines, e.g. the
    // node peers of tests/peers.
    static DevicePeer Command(const std::vector<std::string>& argv);
    ~DevicePeer();
    DevicePeer(const DevicePeer&) = delete;
    DevicePeer& operator=(const DevicePeer&) = delete;

    // The pty slave path, or the TCP port as text.
    const std::string& Endpoint() const { return endpoint_; }
    // Waits until the peer printed a line starting with prefix ("DONE",
    // "MARK x", "CONNECTED"); false on time-out or when the peer ended.
    bool WaitFor(const std::string& prefix, int timeoutMs = 30000);
    // The line the last successful WaitFor found.
    std::string Matched() const { return seen_ > 0 && seen_ <= lines_.size() ? lines_[seen_ - 1] : std::string(); }
    // Sends a line to the peer (releases a WaitLine step).
    void SendLine(const std::string& line);
    // Lets the peer end (closes its input) and collects what it reports.
    PeerResult Finish(int timeoutMs = 30000);

    DevicePeer(DevicePeer&&) = delete;

private:
    DevicePeer(PeerMode mode, const PeerScript& script, uint16_t port, std::vector<std::string> extraArgs);
    DevicePeer(const std::string& program, const std::vector<std::string>& args);
    explicit DevicePeer(const std::vector<std::string>& argv);
    void Start(const std::vector<std::string>& argv);
    bool ReadLine(int timeoutMs);

    TempDir dir_;
    pid_t pid_ = -1;
    int in_ = -1;
    int out_ = -1;
    std::string pending_;
    std::vector<std::string> lines_;
    size_t seen_ = 0;
    std::string endpoint_;
    bool finished_ = false;
    PeerResult result_;
};

// A TCP port on 127.0.0.1 that was free a moment ago (for drivers in server mode).
uint16_t FreeTcpPort();

}  // namespace medra::test
