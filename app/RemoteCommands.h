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

// "update" and "restart" are ignored this long after the program started
// (a program a server just restarted is not restarted again at once).
inline constexpr double kRemoteRestartGuardSec = 60.0;
// Test-only: seconds that replace that guard.
inline constexpr const char* kRemoteGuardTestEnv = "MEDRA_TEST_REMOTE_GUARD_SEC";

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
// What the whole recorder may hold after a remote change, across every bed:
// each device runs one to three threads of its own and each filter one, so
// these bound the threads a configuration from the network can start (at
// most about 3 x 128 + 128 besides the beds' own four each) and keep the
// shut-down within seconds on a loaded machine.
inline constexpr size_t kMaxRemoteDevices = 128;  // devices of every bed together
inline constexpr size_t kMaxRemoteFilters = 128;  // filters of every bed together
// Longest line of a configuration from the network. The longest real line is
// a folder path (SAVEDIR, at most 4096 bytes) with its key.
inline constexpr size_t kMaxRemoteConfigLineBytes = 4200;
// The most JSON values (arrays, objects, keys and scalars together) a server
// message, and a bed definition sent as a text, may hold. The largest
// command, a bed definition of 32 devices and 32 filters, holds about 350.
// The parsed form takes about 100 to 150 bytes a value, so this keeps a
// message's parse within about 2.5 MB, twice the largest message; a message
// of 420,000 empty objects (1.26 MB) took 130 MB and several seconds on a
// loaded machine, and is now dropped before it is parsed.
inline constexpr size_t kMaxRemoteDefinitionValues = 16384;

// True for the commands that change the configuration, the beds, the
// program or the machine.
bool IsChangingRemoteCommand(const std::string& event);

// Checks a configuration text from the network before it replaces mr.conf:
// no control character inside a line (a carriage return only as part of a
// line end), every global key one the program knows, every section a bed, a
// device or a filter with a valid name (a bed header and a device section
// may be unnamed, as the recorder itself reads and writes them), no bed name
// twice, no bed with two headers the file reads as one device section (the
// two devices would become one), a device's "name" key by the name rule,
// device ports by the transport's own rule (PortProblem, devices/Serial.h). Keys that point the program at a server, a CA file or
// an update key (and the opt-in keys themselves) may change only over a
// verified TLS link. `current` gives the value a global key has now. Empty
// when the text may be saved, else why not, naming the line or section and
// the key.
std::string CheckRemoteConfigText(const std::string& text, RemoteLink link,
                                  const std::function<std::string(const std::string& key)>& current);

// A bed, device or filter name from the network, in the form the
// configuration reads it back (NameAsRead, app/ConfigFile.h; the commands
// take their names in that form): at most kMaxRemoteNameBytes bytes, no
// Unicode control or separator character (a configuration text holding one
// is refused, so the name could not come back in one), and passing
// NameProblem (not empty, no character a name cannot hold, read back
// unchanged). Every command that names a bed, device or filter, and every
// section of a remote configuration, is checked by this one rule. Empty when
// the name may be used, else why not.
std::string CheckRemoteName(const std::string& name);

// A text from the network as it may stand in a log line: at most `maxBytes`
// (whole characters), control characters shown as '?'.
std::string LoggableRemoteText(const std::string& text, size_t maxBytes = 64);
