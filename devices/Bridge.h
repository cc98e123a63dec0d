// The wireless serial bridge "MedraConnect": a device reached by its name.
// The application's LAN listener keeps the names that bridges announce and
// installs the look-up; devices only ask it.
#pragma once
#include <cstdint>
#include <functional>
#include <string>

// TCP port on which a bridge carries the device's serial line.
constexpr uint16_t kBridgeTcpPort = 4300;

// Dotted IPv4 address of the bridge heard under that name, empty when none.
using BridgeLookup = std::function<std::string(const std::string& name)>;
void SetBridgeLookup(BridgeLookup lookup);
std::string LookupBridge(const std::string& name);

// Set when a device's settings name a bridge; the LAN listener runs only then.
void MarkBridgeInUse();
bool IsBridgeInUse();

// The TCP port bridges are reached on: kBridgeTcpPort, unless a test
// (whose fake bridge cannot own port 4300) sets another; 0 restores it.
uint16_t BridgeTcpPort();
void SetBridgeTcpPortForTests(uint16_t port);
