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
    // Every header of the bed as read, in file order, a header that stands
    // twice (and so merges two sections into one) each time it stands.
    std::vector<std::string> headers;
};

struct ParsedConfig {
    ConfigMap global;
    std::vector<ConfigBed> beds;  // in file order
    // Headers after the last named bed (behind a header without a name):
    // no bed takes their sections, so they are not read into anything.
    std::vector<std::string> unowned;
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

// A section name that can be written as a header and read back unchanged
// (ReadSectionHeader gives it again): not empty, no blank or tab at either
// end, no "]" at its end, no line break or NUL; a "BED/" section names a bed
// (something follows the prefix). A bracket elsewhere reads back and is
// written (names the user gives refuse brackets: NameProblem).
bool IsWritableSectionName(const std::string& section);

// The section name a header line gives when the file is read: the line
// trimmed, its "[" taken away, every "]" at its end taken away, trimmed
// again. The reader, the writer's check and every place that takes a bed,
// device or filter name go through this one reading.
std::string ReadSectionHeader(std::string_view line);

// A bed ("BED/"), device ("DEV/") or filter ("FILT/") name as the file reads
// it back once written after its prefix: the blanks, tabs and other
// characters the reader trims at its end are gone, those at its start stay
// (the prefix shields them). Brackets stay: NameProblem refuses them.
std::string NameAsRead(std::string_view prefix, std::string_view given);

// Why a name cannot stand in a section: it is empty, holds a character no
// name may hold (IsValidName, core/Display.h), or would not read back as it
// is (IsWritableSectionName). Empty when it can.
std::string NameProblem(const std::string& name);

// The one rule of every place that takes a bed, device or filter name:
// `given` taken in the form the file reads back (into `taken`), then
// checked by NameProblem. Empty when the name is taken, else why not.
std::string TakeSectionName(std::string_view prefix, std::string_view given, std::string& taken);

// The same for a bed's name, which also names its recording files: taken
// only when those files can be made (RecordingNameProblem, core/Display.h,
// under the recording folder and file-name template in use).
std::string TakeBedName(std::string_view given, std::string& taken);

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
