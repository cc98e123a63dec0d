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
    // The sections in file order, each with its keys in file order (the first
    // place a key stands), so that a save can keep the file's order.
    std::vector<std::pair<std::string, std::vector<std::string>>> order;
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
// sections of each bed, each bed's "BED/" section first. Keys, values and
// section names that could add lines or sections of their own are left out
// (and logged). Sections and keys that `previousText` (the file as last read
// or written) holds for a bed of the same name keep its order; the others
// follow in name order.
std::string BuildConfigText(const ConfigMap& global, const std::vector<SectionMap>& beds,
                            std::string_view previousText = {});

// A section name that can be written as a header and read back unchanged: not
// empty, no blank or tab at either end, no bracket, no line break or NUL; a
// "BED/" section names a bed (something follows the prefix).
bool IsWritableSectionName(const std::string& section);

// Nine characters of "23456789abcdefghijkmnpqrstuvwxyz" drawn from the
// operating system's random source.
std::string MakeRandomCode();

// MedraRecorder in the configuration folder (ConfigHomeFolder(),
// platform/Folders.h), created when missing; empty when no home folder is
// known.
std::string GetConfigFolder();
// GetConfigFolder() + "/mr.conf", or empty.
std::string GetConfigPath();

// Replaces the file with the text as one unit (platform/AtomicFile; a new
// file is readable by its owner only). Writers from every thread are
// serialised by one mutex. On failure the old file stays untouched and the
// reason goes to *error when given.
bool WriteConfigFile(const std::string& path, const std::string& text, std::string* error = nullptr);

// Trims carriage returns, blanks, tabs, vertical tabs and NULs at both ends.
std::string TrimConfigText(std::string_view text);
