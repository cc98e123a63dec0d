/*
 * Keeps the installed name look-up behind a mutex, and two independent atomics for the in-use mark
 * and the port override.
 */
#include "devices/Bridge.h"

#include <atomic>
#include <mutex>

namespace {

std::mutex lookupMutex;
BridgeLookup& Lookup()
{
    static BridgeLookup lookup;
    return lookup;
}
std::atomic<bool> bridgeInUse{false};
std::atomic<uint16_t> testPort{0};

}  // namespace

void SetBridgeLookup(BridgeLookup lookup)
{
    std::lock_guard lock(lookupMutex);
    Lookup() = std::move(lookup);
}

std::string LookupBridge(const std::string& name)
{
    // Copied under the lock and called outside it, so a slow look-up holds nobody up and may
    // itself use these functions.
    BridgeLookup lookup;
    {
        std::lock_guard lock(lookupMutex);
        lookup = Lookup();
    }
    return lookup ? lookup(name) : std::string();
}

void MarkBridgeInUse()
{
    bridgeInUse.store(true);
}

bool IsBridgeInUse()
{
    return bridgeInUse.load();
}

uint16_t BridgeTcpPort()
{
    uint16_t p = testPort.load();
    return p ? p : kBridgeTcpPort;
}

void SetBridgeTcpPortForTests(uint16_t port)
{
    testPort.store(port);
}
