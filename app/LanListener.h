// The LAN listener: wireless serial bridges announce themselves with UDP
// datagrams (often subnet broadcasts) on port 4400 of the local 192.168
// network; the listener keeps the address each bridge name was last heard
// from, so that a device whose port names a bridge can reach it. It listens
// on the wildcard address (a socket bound to one unicast address receives no
// broadcasts) and takes announcements only from senders of the prefix.
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

class WaitFlag;

constexpr uint16_t kLanAnnouncePort = 4400;
constexpr const char* kLanAddressPrefix = "192.168";
// Test-only overrides (never set in production): the address prefix and the
// UDP port the listener binds to, so that tests can announce on loopback.
constexpr const char* kLanPrefixTestEnv = "MEDRA_TEST_LAN_PREFIX";
constexpr const char* kLanPortTestEnv = "MEDRA_TEST_LAN_PORT";

// The bridge name of an announcement ("medra" followed by the name up to the
// first NUL or the end), or nothing when the datagram is not one.
std::optional<std::string> ParseLanAnnouncement(std::string_view datagram);

// Whether a sender's IPv4 address (network order), written dotted, begins
// with the prefix ("192.168" takes 192.168.x.y and nothing else).
bool IsLanSender(uint32_t addressNetworkOrder, const std::string& prefix);

class LanListener {
public:
    struct Options {
        std::string prefix = kLanAddressPrefix;
        uint16_t port = kLanAnnouncePort;
        // The machine's addresses (loopback left out).
        std::function<std::vector<std::string>()> localAddresses;
        int cycleMs = 3000;
    };
    // Options with the test-only environment overrides applied; with a
    // prefix override the loopback address counts as a local address too.
    static Options DefaultOptions();

    // Thread body: ends at the stop flag, or for good at the first cycle in
    // which `bridgeInUse` is false.
    void Run(WaitFlag& stop, const std::function<bool()>& bridgeInUse, const Options& options);

    // Names heard, in name order.
    std::vector<std::string> GetLanNames() const;
    // Dotted IPv4 address the bridge was last heard from; empty when unknown.
    std::string FindAddress(const std::string& name) const;
    // IPv4 address in network order, or nothing.
    std::optional<uint32_t> FindAddressRaw(const std::string& name) const;
    // Records one heard name (the listener calls it for each announcement).
    void Heard(const std::string& name, uint32_t addressNetworkOrder);
    // The port the listener is bound to right now (0 while not listening).
    uint16_t BoundPort() const { return boundPort_.load(); }

private:
    void Listen(WaitFlag& stop, const std::string& prefix, uint16_t port);

    mutable std::shared_mutex lanLock_;
    std::map<std::string, uint32_t> lanNames_;
    std::atomic<uint16_t> boundPort_{0};
    bool bindErrorLogged_ = false;  // listener thread only
    size_t junk_ = 0;               // datagrams that were no announcement (the first is logged)
};
