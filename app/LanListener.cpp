/*
 * Hears bridges announce themselves by UDP and keeps a table from name to IPv4 address. Run waits
 * out a cycle, looks for a local address with the wanted prefix and then stays in Listen until the
 * stop flag is set or the socket fails, after which a new cycle begins. Listen passes a datagram
 * on to Heard only when it carries a name and comes from the bridges' network. The look-ups may
 * run on other threads: Heard locks the table exclusively, they lock it shared.
 */
#include "app/LanListener.h"

#include "core/Log.h"
#include "core/WaitFlag.h"
#include "platform/Fd.h"
#include "platform/Net.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace {

constexpr std::string_view kAnnounceMagic = "medra";
// The receive buffer's size; what a longer datagram has beyond it is cut off by recvfrom.
constexpr size_t kMaxDatagramBytes = 4095;
constexpr int kSocketTimeoutMs = 2000;
constexpr int kReadableWaitMs = 3000;
// The longest the wait for a datagram goes without looking at the stop flag; 30 such slices make
// up kReadableWaitMs.
constexpr int kPollSliceMs = 100;
constexpr int kPauseAfterJunkMs = 1000;
constexpr int kPauseAfterErrorMs = 1000;
// Names are never forgotten; a LAN flooded with invented names must not grow
// the map without bound.
constexpr size_t kMaxLanNames = 256;

}  // namespace

// The name ends at the first zero byte or at the datagram's end: "medrabox" gives "box". The bare
// word "medra" gives nothing, but "medra" and a zero byte give an empty name, which Listen reports
// differently.
std::optional<std::string> ParseLanAnnouncement(std::string_view datagram)
{
    if (datagram.size() <= kAnnounceMagic.size() || datagram.substr(0, kAnnounceMagic.size()) != kAnnounceMagic)
        return std::nullopt;
    std::string_view name = datagram.substr(kAnnounceMagic.size());
    size_t nul = name.find('\0');
    if (nul != std::string_view::npos)
        name = name.substr(0, nul);
    return std::string(name);
}

bool IsLanSender(uint32_t addressNetworkOrder, const std::string& prefix)
{
    in_addr a{};
    a.s_addr = addressNetworkOrder;
    char text[INET_ADDRSTRLEN] = {};
    if (!inet_ntop(AF_INET, &a, text, sizeof text))
        return false;
    const std::string_view dotted(text);
    if (dotted.compare(0, prefix.size(), prefix) != 0)
        return false;
    // A prefix of whole numbers ends at a dot: "192.16" is no prefix of 192.168.0.1's network.
    return prefix.empty() || prefix.back() == '.' || dotted.size() == prefix.size() || dotted[prefix.size()] == '.';
}

LanListener::Options LanListener::DefaultOptions()
{
    Options o;
    o.localAddresses = GetLocalIps;
    if (const char* prefix = std::getenv(kLanPrefixTestEnv); prefix && *prefix) {
        o.prefix = prefix;
        // Loopback is added so that a test prefix such as "127." finds a local address to start
        // on.
        o.localAddresses = [] {
            auto ips = GetLocalIps();
            ips.push_back("127.0.0.1");
            return ips;
        };
    }
    if (const char* port = std::getenv(kLanPortTestEnv); port && *port) {
        unsigned value = 0;
        auto [p, ec] = std::from_chars(port, port + std::strlen(port), value);
        // The text must be a number to its last character and lie in 1 to 65535; otherwise, as
        // with "80x" or "0", the default port stays.
        if (ec == std::errc() && *p == '\0' && value > 0 && value < 65536)
            o.port = static_cast<uint16_t>(value);
    }
    return o;
}

void LanListener::Run(WaitFlag& stop, const std::function<bool()>& bridgeInUse, const Options& options)
{
    for (;;) {
        // Waiting comes first, before the first attempt too, so a port that cannot be bound is
        // retried once per cycle and not in a tight loop.
        if (stop.Wait(options.cycleMs))
            return;
        // No device uses a bridge: nothing to listen for until the next start.
        if (!bridgeInUse())
            return;
        std::string address;
        const auto addresses = options.localAddresses ? options.localAddresses() : GetLocalIps();
        // There is no early exit, so the last matching address wins. It only shows that the
        // network is present and goes into the log; the socket is bound to the wildcard address.
        for (const auto& a : addresses)
            if (a.compare(0, options.prefix.size(), options.prefix) == 0)
                address = a;
        if (address.empty())
            continue;
        AddLog("medra net found: " + address);
        Listen(stop, options.prefix, options.port);
        // Listen has closed its socket by now, so no port is bound any more.
        boundPort_ = 0;
    }
}

void LanListener::Listen(WaitFlag& stop, const std::string& prefix, uint16_t port)
{
    UniqueFd sock(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (sock.Get() < 0)
        return;
    int one = 1;
    setsockopt(sock.Get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    timeval tv{kSocketTimeoutMs / 1000, (kSocketTimeoutMs % 1000) * 1000};
    // A socket reported readable can still have nothing to deliver, for example when the kernel
    // drops a datagram with a bad checksum. The time-out then ends recvfrom after 2 seconds
    // instead of blocking the stop.
    setsockopt(sock.Get(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    setsockopt(sock.Get(), SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(port);
    local.sin_addr.s_addr = htonl(INADDR_ANY);
    if (bind(sock.Get(), reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
        // Logged once for a run of failures, since Run comes back here each cycle; a successful
        // bind arms the message again.
        if (!bindErrorLogged_)
            AddLog("medra net: UDP port " + std::to_string(port) + " cannot be listened on: " + std::strerror(errno));
        bindErrorLogged_ = true;
        return;
    }
    bindErrorLogged_ = false;
    sockaddr_in bound{};
    socklen_t boundLen = sizeof bound;
    // Asks the system for the real port, which differs from the requested one when that is 0.
    if (getsockname(sock.Get(), reinterpret_cast<sockaddr*>(&bound), &boundLen) == 0)
        boundPort_ = ntohs(bound.sin_port);

    std::string buffer(kMaxDatagramBytes, '\0');
    for (;;) {
        // Wait for a datagram in short slices so that the stop flag ends the
        // wait quickly.
        int waited = 0;
        int ready = 0;
        while (waited < kReadableWaitMs) {
            if (stop.IsSet())
                return;
            ready = WaitReadable(sock.Get(), kPollSliceMs);
            if (ready != 0)
                break;
            waited += kPollSliceMs;
        }
        // The wait itself failed: give up this socket and let Run open a new one in its next
        // cycle.
        if (ready < 0)
            return;
        if (ready == 0)
            continue;
        if (stop.IsSet())
            return;
        sockaddr_in from{};
        socklen_t fromLen = sizeof from;
        ssize_t n = recvfrom(sock.Get(), buffer.data(), buffer.size(), 0, reinterpret_cast<sockaddr*>(&from), &fromLen);
        if (n < 0) {
            // The pause keeps a lasting error from spinning the loop, and the stop flag cuts it
            // short.
            if (stop.Wait(kPauseAfterErrorMs))
                return;
            continue;
        }
        // Parsed here but acted on only after the sender check, so datagrams from other networks
        // are neither stored, counted as junk nor followed by a pause.
        auto name = ParseLanAnnouncement(std::string_view(buffer.data(), static_cast<size_t>(n)));
        // The wildcard address hears every network: only the bridges' one counts.
        if (fromLen < sizeof(sockaddr_in) || from.sin_family != AF_INET || !IsLanSender(from.sin_addr.s_addr, prefix))
            continue;
        if (name && !name->empty()) {
            Heard(*name, from.sin_addr.s_addr);
            continue;
        }
        if (junk_++ == 0)
            AddLog("medra net: a datagram of " + std::to_string(n) + " bytes " +
                   (name ? std::string("names no bridge") : std::string("is no announcement")) +
                   "; ignored (later ones are not logged)");
        // Slows the loop down under a stream of junk; datagrams that arrive meanwhile wait in the
        // socket's buffer as far as it has room.
        if (stop.Wait(kPauseAfterJunkMs))
            return;
    }
}

void LanListener::Heard(const std::string& name, uint32_t addressNetworkOrder)
{
    std::unique_lock lock(lanLock_);
    auto it = lanNames_.find(name);
    // A known name takes its newest address even when the table is full; only new names are turned
    // away at the limit.
    if (it != lanNames_.end()) {
        it->second = addressNetworkOrder;
        return;
    }
    if (lanNames_.size() >= kMaxLanNames)
        return;
    lanNames_.emplace(name, addressNetworkOrder);
}

std::vector<std::string> LanListener::GetLanNames() const
{
    // The names are copied out, so the caller needs no lock to use them.
    std::shared_lock lock(lanLock_);
    std::vector<std::string> names;
    names.reserve(lanNames_.size());
    for (const auto& [name, address] : lanNames_)
        names.push_back(name);
    return names;
}

// The address stays in network byte order, as it came from the socket.
std::optional<uint32_t> LanListener::FindAddressRaw(const std::string& name) const
{
    std::shared_lock lock(lanLock_);
    auto it = lanNames_.find(name);
    if (it == lanNames_.end())
        return std::nullopt;
    return it->second;
}

std::string LanListener::FindAddress(const std::string& name) const
{
    // FindAddressRaw takes and releases the lock itself, so the text is made from a copy. An
    // unknown name gives an empty string.
    auto raw = FindAddressRaw(name);
    if (!raw)
        return {};
    in_addr a{};
    a.s_addr = *raw;
    char text[INET_ADDRSTRLEN] = {};
    return inet_ntop(AF_INET, &a, text, sizeof text) ? std::string(text) : std::string();
}
