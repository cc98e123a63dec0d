/*
 * Converts the configuration between text and maps, and stores the text on disk. ParseConfigText
 * yields the global keys and a list of beds, each with its sections; BuildConfigText writes them
 * back, taking the order of sections and keys from the previous text. The writer leaves out global
 * values equal to the defaults, so a reader gets them back only by starting from
 * DefaultGlobalConfig. Reading, writing and the name checks share TrimConfigText and
 * ReadSectionHeader, which lets a name be refused when it would not read back unchanged.
 */
#include "app/ConfigFile.h"

#include "core/Config.h"
#include "core/Display.h"
#include "core/Log.h"
#include "core/StrUtil.h"
#include "platform/AtomicFile.h"
#include "platform/Fd.h"
#include "platform/Folders.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <set>

namespace {

// The length is given because the set ends in a NUL, at which a view built from the bare literal
// would stop.
constexpr std::string_view kTrimChars("\r \t\v\0", 5);
// Without 0, 1, l and o this leaves 8 digits and 24 letters, 32 in all. A changed length must
// still divide 256, or MakeRandomCode favours some characters.
constexpr std::string_view kCodeAlphabet = "23456789abcdefghijkmnpqrstuvwxyz";
constexpr size_t kCodeLength = 9;

// Keys that always live in the global map, wherever they stand in the file.
bool IsAlwaysGlobal(const std::string& key)
{
    return key == "MRCODE" || key == "CUT_FILE" || key == "CUT_HOURLY" || key == "PT_WAITING_TIME";
}

// Values are matched to keys by position alone, so a new key needs its value at the same place in
// every preset and a new array size throughout.
ConfigMap MakePreset(const char* const values[11])
{
    static const char* const keys[11] = {
        "OPTION_MIN_TO_TRAY", "OPTION_ALWAYS_ON_TOP", "START_MAXIMIZED",   "START_MINIMIZED", "PLAY_SOUND",  "CUT_FILE",
        "CUT_HOURLY",         "PT_WAITING_TIME",      "RECORD_WHEN_START", "SEND_WEB",        "CLOUD_UPLOAD"};
    ConfigMap m;
    for (int i = 0; i < 11; ++i)
        m[keys[i]] = values[i];
    return m;
}

std::string ValueForSave(const std::string& value)
{
    return TrimConfigText(value);
}

bool MkdirIfMissing(const std::string& path)
{
    // mkdir makes one level only, so the parent must exist already. A folder that is already there
    // keeps its mode.
    if (mkdir(path.c_str(), 0700) == 0 || errno == EEXIST)
        return true;
    return false;
}

std::mutex configFileMutex;

}  // namespace

std::string TrimConfigText(std::string_view text)
{
    return Trim(std::string(text), kTrimChars);
}

// Also the baseline of DefaultGlobalConfig and BuildConfigText. Since values equal to it are not
// written, changing one here also changes what existing files mean when they lack that key.
const ConfigMap& PresetOR()
{
    static const char* const v[11] = {"0", "0", "1", "0", "1", "1", "0", "5", "1", "1", "0"};
    static const ConfigMap m = MakePreset(v);
    return m;
}

const ConfigMap& PresetPACU()
{
    static const char* const v[11] = {"0", "0", "0", "1", "0", "1", "0", "2", "1", "1", "0"};
    static const ConfigMap m = MakePreset(v);
    return m;
}

// By position, this preset sets CUT_FILE to "0", CUT_HOURLY to "1" and PT_WAITING_TIME to "10".
const ConfigMap& PresetICU()
{
    static const char* const v[11] = {"0", "0", "0", "1", "0", "0", "1", "10", "1", "1", "0"};
    static const ConfigMap m = MakePreset(v);
    return m;
}

// The index is the number in the key: "Ephedrine" is EVT_TEXT_2. Reordering the list would change
// the meaning of files that left a default text out.
const std::vector<std::string>& DefaultEventTexts()
{
    static const std::vector<std::string> texts = {"Intubation",      "Skin incision", "Ephedrine",
                                                   "Fluid Challenge", "Op finished",   "Extubation"};
    return texts;
}

ConfigMap DefaultGlobalConfig()
{
    ConfigMap m = PresetOR();
    const auto& texts = DefaultEventTexts();
    for (size_t n = 0; n < texts.size(); ++n)
        m["EVT_TEXT_" + std::to_string(n)] = texts[n];
    return m;
}

// `global` supplies the starting values, and the text overrides them key by key. Lines before the
// first section header go to the global map.
ParsedConfig ParseConfigText(std::string_view text, ConfigMap global)
{
    ParsedConfig out;
    out.global = std::move(global);
    SectionMap collected;
    std::string pendingBed;
    // Points at the map that receives the next key. Entries of a std::map do not move when others
    // are added, so a pointer into `collected` holds until the next header sets it again.
    std::map<std::string, std::string>* target = &out.global;

    // File order of the pending bed's sections, and where each stands in it.
    std::vector<std::pair<std::string, std::vector<std::string>>> order;
    std::map<std::string, size_t> orderIndex;
    std::vector<std::string> headers;
    size_t current = SIZE_MAX;  // index in `order` of the current section
    // Closes the bed being read. With no bed pending it returns without clearing, so sections
    // standing before the first "[BED/...]" header become part of that first bed.
    auto finishBed = [&] {
        if (pendingBed.empty())
            return;
        out.beds.push_back({pendingBed, std::move(collected), std::move(order), std::move(headers)});
        collected.clear();
        order.clear();
        headers.clear();
        orderIndex.clear();
        current = SIZE_MAX;
    };

    size_t pos = 0;
    // pos may equal the size once, after a final line feed. The empty line found there is skipped,
    // and pos then passes the end.
    while (pos <= text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string_view::npos)
            end = text.size();
        std::string_view raw = text.substr(pos, end - pos);
        pos = end + 1;
        if (raw.empty())
            continue;
        std::string line = TrimConfigText(raw);
        if (line.empty())
            continue;
        if (line[0] == '[') {
            const std::string name = ReadSectionHeader(line);
            if (name.compare(0, 4, "BED/") == 0) {
                // The previous bed must be stored before the new name replaces pendingBed and
                // before the new header enters `collected`.
                finishBed();
                pendingBed = name.substr(4);
            }
            // Indexing creates the section at once, so one without keys is kept as well.
            target = &collected[name];
            headers.push_back(name);
            // A repeated header continues the section at its first place in `order`, while
            // `headers` lists each occurrence.
            auto [at, added] = orderIndex.try_emplace(name, order.size());
            if (added)
                order.push_back({name, {}});
            current = at->second;
            continue;
        }
        // Only the first '=' splits the line: "A=b=c" gives key "A" and value "b=c".
        size_t eq = line.find('=');
        if (eq == std::string::npos)
            continue;
        std::string key = TrimConfigText(std::string_view(line).substr(0, eq));
        std::string value = TrimConfigText(std::string_view(line).substr(eq + 1));
        // "CUT_FILE=0" below "[BED/A]" therefore changes the global map and is not recorded in the
        // bed's section or key order.
        if (IsAlwaysGlobal(key)) {
            out.global[key] = value;
        } else {
            // Must come before the assignment, which would make the key look already present. A
            // repeated key keeps its first place and takes its last value.
            if (target != &out.global && current < order.size() && !target->count(key))
                order[current].second.push_back(key);
            (*target)[key] = value;
        }
    }
    // No further header follows the last bed, so it is closed here.
    finishBed();
    if (pendingBed.empty())
        out.unowned = std::move(headers);
    return out;
}

// Spreads a single SERVER_IP over the separate server keys and switches on the services whose
// server is known. Only empty or absent keys are filled, so running it again changes nothing.
// Returns true if SERVER_IP, MONITOR_SERVER_IP or UPLOAD_SERVER_IP is set.
bool MigrateServerKeys(ConfigMap& config)
{
    auto value = [&](const char* key) {
        auto it = config.find(key);
        return it == config.end() ? std::string() : it->second;
    };
    bool online = false;
    const std::string server = value("SERVER_IP");
    if (!server.empty()) {
        online = true;
        for (const char* key : {"MONITOR_SERVER_IP", "UPLOAD_SERVER_IP", "FILTER_SERVER_IP", "ADT_SERVER_IP"})
            if (value(key).empty())
                config[key] = server;
    }
    // Runs after the copying above, so an address that came from SERVER_IP also sets SEND_WEB. An
    // explicit "0" is not empty and stays.
    if (!value("MONITOR_SERVER_IP").empty()) {
        online = true;
        if (value("SEND_WEB").empty())
            config["SEND_WEB"] = "1";
    }
    if (!value("UPLOAD_SERVER_IP").empty()) {
        online = true;
        if (value("CLOUD_UPLOAD").empty())
            config["CLOUD_UPLOAD"] = "1";
    }
    return online;
}

bool IsWritableSectionName(const std::string& section)
{
    // A bracket inside a name reads back ("[BED/ICU [2]]" names the bed
    // "ICU [2"): such a section, read from the file, is written again as it
    // was read. Only what would not read back as itself is refused.
    if (section.empty() || section.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos)
        return false;
    // The name takes the same path as in ParseConfigText: "ICU]" would come back as "ICU" and is
    // refused.
    if (ReadSectionHeader("[" + section + "]") != section)
        return false;
    // A bare "BED/" would leave pendingBed empty, which the parser takes as no bed at all.
    return section.compare(0, 4, "BED/") != 0 || section.size() > 4;
}

std::string ReadSectionHeader(std::string_view line)
{
    std::string name = TrimConfigText(line);
    if (!name.empty() && name.front() == '[')
        name.erase(0, 1);
    // One opening bracket is removed but every closing one, so "[A]]" gives "A". The trim
    // afterwards drops blanks that stood inside the brackets.
    while (!name.empty() && name.back() == ']')
        name.pop_back();
    return TrimConfigText(name);
}

// Trims prefix and name as one text, so blanks at the end go but those right after the prefix
// stay: "BED/" with " A " gives " A".
std::string NameAsRead(std::string_view prefix, std::string_view given)
{
    // The trimming ReadSectionHeader gives the whole name. A bracket is not
    // taken away here: a name holding one is refused, not changed.
    const std::string read = TrimConfigText(std::string(prefix) + std::string(given));
    // The prefix can be missing only if trimming changed it; the whole trimmed text is returned
    // then.
    return read.compare(0, prefix.size(), prefix) == 0 ? read.substr(prefix.size()) : read;
}

std::string NameProblem(const std::string& name)
{
    if (name.empty())
        return "it is empty";
    if (!IsValidName(name))
        return "it holds a character no name may hold (^ : / \\ [ ] or a control character) or is . or ..";
    if (!IsWritableSectionName("BED/" + name))
        return "it ends in a blank or another character the configuration file drops when it reads the name back";
    return {};
}

// `taken` is set even when the name is refused, so the caller can show what was judged. An empty
// return means accepted.
std::string TakeSectionName(std::string_view prefix, std::string_view given, std::string& taken)
{
    taken = NameAsRead(prefix, given);
    return NameProblem(taken);
}

// Applies the recording name's rule last, to the trimmed name and only once the section rules have
// passed.
std::string TakeBedName(std::string_view given, std::string& taken)
{
    if (std::string why = TakeSectionName("BED/", given, taken); !why.empty())
        return why;
    return RecordingNameProblem(taken);
}

// Writes the globals first, since after a header they would be read as keys of that section.
// `previousText` supplies only the order, never a value.
std::string BuildConfigText(const ConfigMap& global, const std::vector<SectionMap>& beds, std::string_view previousText)
{
    const ConfigMap& defaults = PresetOR();
    const auto& eventTexts = DefaultEventTexts();
    std::string text;
    for (const auto& [key, value] : global) {
        const std::string trimmedKey = TrimConfigText(key);
        const std::string trimmed = ValueForSave(value);
        if (trimmedKey.empty() || trimmed.empty())
            continue;
        // CUT_HOURLY "0" equals the preset and is left out, while "1" is written. A key without a
        // preset is compared with the empty text.
        auto def = defaults.find(key);
        if (trimmed == (def == defaults.end() ? std::string() : def->second))
            continue;
        if (key.compare(0, 9, "EVT_TEXT_") == 0) {
            // The rest read as a decimal number, as atoi would.
            unsigned long n = std::strtoul(key.c_str() + 9, nullptr, 10);
            if (n < eventTexts.size() && trimmed == eventTexts[n])
                continue;
        }
        if (!IsStorableConfigKey(key) || !IsStorableConfigValue(value)) {
            AddLog("configuration: key " + trimmedKey + " not written (line break)");
            continue;
        }
        text += key + "=" + value + "\n";
    }
    const ParsedConfig previous = ParseConfigText(previousText, {});
    // The earlier file's beds by header, each to be used once, in file order.
    std::map<std::string, std::vector<const ConfigBed*>> previousBeds;
    // Walking backwards puts the first bed of a name at the back of its list, where back() and
    // pop_back() take it. Two beds of the same name thus get their earlier orders in file order.
    for (auto it = previous.beds.rbegin(); it != previous.beds.rend(); ++it)
        previousBeds["BED/" + it->name].push_back(&*it);
    for (const SectionMap& bed : beds) {
        // The bed's header first: a section written before it would belong
        // to the bed above when read back.
        std::vector<std::string> sectionOrder;
        std::set<std::string> placed;
        auto place = [&](const std::string& name) {
            if (placed.insert(name).second)
                sectionOrder.push_back(name);
        };
        // The map is sorted, so with several "BED/" sections in one bed the first by name becomes
        // the header; the loop below skips the others.
        auto header =
            std::find_if(bed.begin(), bed.end(), [](const auto& s) { return s.first.compare(0, 4, "BED/") == 0; });
        if (bed.empty())
            continue;
        // Without its own header a bed's devices and filters would join the
        // bed above (or the next one) when read back: the bed is left out
        // whole.
        if (header == bed.end() || !IsWritableSectionName(header->first)) {
            AddLog("configuration: bed " +
                   (header == bed.end() ? std::string("without a name") : "\"" + header->first.substr(4) + "\"") +
                   " not written, its name does not read back; its devices and filters are left out with it");
            continue;
        }
        place(header->first);
        std::map<std::string, const std::vector<std::string>*> keyOrderBefore;
        {
            auto same = previousBeds.find(header->first);
            if (same != previousBeds.end() && !same->second.empty()) {
                for (const auto& [name, keys] : same->second.back()->order) {
                    keyOrderBefore.emplace(name, &keys);
                    // A section that was in the old text but is gone from the bed is not brought
                    // back.
                    if (bed.count(name))
                        place(name);
                }
                same->second.pop_back();
            }
        }
        // Sections new since the previous text follow in map order; `place` ignores those already
        // listed.
        for (const auto& [name, keys] : bed)
            place(name);

        for (const std::string& section : sectionOrder) {
            if (!IsWritableSectionName(section) ||
                (section.compare(0, 4, "BED/") == 0 && section != sectionOrder.front())) {
                AddLog("configuration: section not written, unusable name");
                continue;
            }
            const auto& keys = bed.at(section);
            std::vector<std::string> keyOrder;
            std::set<std::string> keyPlaced;
            if (auto earlier = keyOrderBefore.find(section); earlier != keyOrderBefore.end())
                for (const std::string& key : *earlier->second)
                    if (keys.count(key) && keyPlaced.insert(key).second)
                        keyOrder.push_back(key);
            // Known keys keep their old sequence and new ones follow sorted: earlier "b, a" with a
            // new "c" gives "b, a, c".
            for (const auto& [key, value] : keys)
                if (keyPlaced.insert(key).second)
                    keyOrder.push_back(key);
            text += "\n[" + section + "]\n";
            for (const std::string& key : keyOrder) {
                // An empty value is written too: a key read empty ("name=")
                // means something else than a key that is not there.
                const std::string trimmed = ValueForSave(keys.at(key));
                // A key with blanks at its ends would read back under another name, so it is
                // refused rather than trimmed.
                if (!IsStorableConfigKey(key) || TrimConfigText(key) != key || !IsStorableConfigValue(trimmed)) {
                    AddLog("configuration: key of " + section + " not written (unusable text)");
                    continue;
                }
                text += key + "=" + trimmed + "\n";
            }
        }
    }
    return text;
}

std::string MakeRandomCode()
{
    unsigned char bytes[kCodeLength];
    size_t got = 0;
    while (got < kCodeLength) {
        // The kernel may deliver fewer bytes than asked for, so the loop adds them up. A signal
        // only repeats the call; any other error moves on to the device file below.
        ssize_t n = getrandom(bytes + got, kCodeLength - got, 0);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        got += static_cast<size_t>(n);
    }
    if (got < kCodeLength) {
        // getrandom exists on every supported kernel; this path only guards
        // against an exotic failure and still draws from the kernel's pool.
        const UniqueFd fd(open("/dev/urandom", O_RDONLY | O_CLOEXEC));
        while (fd.Valid() && got < kCodeLength) {
            ssize_t n = read(fd.Get(), bytes + got, kCodeLength - got);
            if (n <= 0)
                break;
            got += static_cast<size_t>(n);
        }
    }
    std::string code;
    // 256 is a multiple of the alphabet's 32 characters: no bias.
    for (size_t i = 0; i < kCodeLength; ++i)
        code += kCodeAlphabet[bytes[i] % kCodeAlphabet.size()];
    return code;
}

// Creates the folders on the way, the base first because each mkdir adds a single level. Empty
// when no base folder is known; GetConfigPath passes that on, and WriteConfigFile then reports a
// missing file name.
std::string GetConfigFolder()
{
    const std::string base = ConfigHomeFolder();
    if (base.empty())
        return {};
    MkdirIfMissing(base);
    std::string folder = base + "/MedraRecorder";
    MkdirIfMissing(folder);
    return folder;
}

std::string GetConfigPath()
{
    std::string folder = GetConfigFolder();
    return folder.empty() ? std::string() : folder + "/mr.conf";
}

bool WriteConfigFile(const std::string& path, const std::string& text, std::string* error)
{
    std::string reason;
    bool ok = !path.empty();
    if (!ok) {
        reason = "No file name given";
    } else {
        // Held through Commit, so two threads saving at once write one after the other.
        std::lock_guard lock(configFileMutex);
        // Owner-only, always: the file names the servers and the MR code.
        AtomicFile file(path, 0600, true);
        // The first step that fails ends the chain and leaves its reason, so Commit is reached
        // only after a complete write.
        ok = file.Open(reason) && file.Write(text.data(), text.size(), reason) && file.Commit(reason);
    }
    // `error` may be null, and it is left untouched on success.
    if (!ok && error)
        *error = reason;
    return ok;
}
