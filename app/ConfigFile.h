// The configuration file mr.conf: its text format, the presets and defaults of
// the global keys, the migration of older service keys and the MR code.
// Everything here is plain text in, text out; the application object decides
// when to load and save.
#pragma once
#include <map>
#include <string>
#include <string_view>
#include <vector>

using ConfigMap = std::map<std::string, std::string>;
// Section name ("BED/", "DEV/" or "FILT/" followed by a name) to its keys.
using SectionMap = std::map<std::string, std::map<std::string, std::string>>;

// One bed read from the file: its name (after "BED/") and every section that
// belongs to it, its own "BED/" section included.
struct ConfigBed {
    std::string name;
    SectionMap sections;
};

struct ParsedConfig {
    ConfigMap global;
    std::vector<ConfigBed> beds;  // in file order
};

// The presets offered by the settings dialog; the OR preset is also the
// default of every global key it names.
const ConfigMap& PresetOR();
const ConfigMap& PresetPACU();
const ConfigMap& PresetICU();
// "Intubation", "Skin incision", ... (EVT_TEXT_0 to EVT_TEXT_5).
const std::vector<std::string>& DefaultEventTexts();
// The global map a recorder starts from before reading the file: the OR
// preset and the default event texts.
ConfigMap DefaultGlobalConfig();

// Reads the file text into `global` (taken as the starting map) and the beds.
ParsedConfig ParseConfigText(std::string_view text, ConfigMap global);

// The older single SERVER_IP fills the four service hosts that are empty;
// a monitoring or upload host switches its service on when its flag is
// empty. Returns whether any service host is configured ("online").
bool MigrateServerKeys(ConfigMap& config);

// The whole file text: global keys that differ from their defaults, then the
// sections of each bed. Keys, values and section names that could add lines
// or sections of their own are left out (and logged).
std::string BuildConfigText(const ConfigMap& global, const std::vector<SectionMap>& beds);

// A section name that can be written as a header and read back unchanged:
// the name after the "BED/", "DEV/" or "FILT/" prefix passes the bed's name
// rules and holds no bracket or backslash.
bool IsWritableSectionName(const std::string& section);

// Nine characters of "23456789abcdefghijkmnpqrstuvwxyz" drawn from the
// operating system's random source.
std::string MakeRandomCode();

// $XDG_CONFIG_HOME/MedraRecorder (default ~/.config/MedraRecorder), created
// when missing; empty when no home folder is known.
std::string GetConfigFolder();
// GetConfigFolder() + "/mr.conf", or empty.
std::string GetConfigPath();

// Writes the text to path + ".tmp", flushes it and renames it over path.
// Writers from every thread are serialised by one mutex. On failure the old
// file stays untouched.
bool WriteConfigFile(const std::string& path, const std::string& text);

// Trims carriage returns, blanks, tabs, vertical tabs and NULs at both ends.
std::string TrimConfigText(std::string_view text);
