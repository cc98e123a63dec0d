// Who may command the recorder over the web-monitoring connection, and the
// checks of what a command brings. The server's identity is known only over
// a TLS link whose certificate was verified: there every command works. Over
// a plain link the recorder still sends its status and takes event markers
// and the server's time, but refuses every command that changes the
// configuration, the beds, the program or the machine, unless the
// configuration opts in for a closed network. A reboot needs its own opt-in.
#pragma once
#include <cstddef>
#include <functional>
#include <string>

// "1": commands that change the recorder are accepted over a plain link too
// (a closed network whose monitoring server is trusted). Default off.
inline constexpr const char* kAllowPlainRemoteControlKey = "ALLOW_PLAIN_REMOTE_CONTROL";
// "1": the server may reboot the computer. Default off.
inline constexpr const char* kAllowRemoteRebootKey = "ALLOW_REMOTE_REBOOT";

// How the command arrived.
enum class RemoteLink { Plain, VerifiedTls };

// Longest event text taken from the network; a longer one is cut (and logged).
inline constexpr size_t kMaxRemoteEventTextBytes = 4096;
// Longest configuration text a remote "edit_conf" may bring.
inline constexpr size_t kMaxRemoteConfigBytes = 1 << 20;
// What the network may make. A bedside recorder has a few beds, each with a
// handful of devices and filters; every device runs a thread of its own, so
// a definition with thousands of them would hold the program for minutes.
// These bounds are far above any real bed: a remote bed definition, new bed
// or configuration past them is refused whole. Tracks follow from the
// devices (each driver makes a fixed set of channels).
inline constexpr size_t kMaxRemoteBeds = 32;        // beds of the recorder
inline constexpr size_t kMaxRemoteBedDevices = 32;  // devices of one bed
inline constexpr size_t kMaxRemoteBedFilters = 32;  // filters of one bed
inline constexpr size_t kMaxRemoteNameBytes = 128;  // a bed, device, filter or type name, a port

// True for the commands that change the configuration, the beds, the
// program or the machine.
bool IsChangingRemoteCommand(const std::string& event);

// Checks a configuration text from the network before it replaces mr.conf:
// no control character inside a line (a carriage return only as part of a
// line end), every global key one the program knows, every section a bed, a
// device or a filter with a valid name, device ports of the forms a bed
// definition accepts. Keys that point the program at a server, a CA file or
// an update key (and the opt-in keys themselves) may change only over a
// verified TLS link. `current` gives the value a global key has now. Empty
// when the text may be saved, else why not.
std::string CheckRemoteConfigText(const std::string& text, RemoteLink link,
                                  const std::function<std::string(const std::string& key)>& current);

// A device port from the network: empty (the driver's default), a serial
// device under /dev, a number, or a dotted IPv4 address with an optional port.
bool IsValidRemotePort(const std::string& port);

// A text from the network as it may stand in a log line: at most `maxBytes`
// (whole characters), control characters shown as '?'.
std::string LoggableRemoteText(const std::string& text, size_t maxBytes = 64);
