// The commands of the web-monitoring service (MRApp::OnRemoteCommand) and
// the checks of who may give them and what they bring.
#include "app/RemoteCommands.h"

#include "app/AppPlatform.h"
#include "app/BoundedJson.h"
#include "app/ConfigFile.h"
#include "app/EventPresets.h"
#include "app/Http.h"
#include "app/MRApp.h"
#include "app/Update.h"
#include "core/Clock.h"
#include "core/Config.h"
#include "core/Display.h"
#include "core/Encoding.h"
#include "core/Log.h"
#include "core/Rec.h"
#include "core/StrUtil.h"
#include "devices/PortRule.h"
#include "platform/Folders.h"

#include <json/json.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <utility>

extern char** environ;

namespace {

constexpr double kEventTimeToleranceSec = 600.0;
constexpr double kPlausibleServerTimeMin = 1577808061;
constexpr double kPlausibleServerTimeMax = 1893427261;

// A value's text: a string as it came, a number ("%f", a whole 1 as "1"),
// anything else empty.
std::string RemoteText(const Json::Value& v)
{
    if (v.isString())
        return v.asString();
    if (v.isNumeric()) {
        const double d = v.asDouble();
        if (d == 1.0)
            return "1";  // the read-only flag sent as a number
        char buf[64];
        const int n = std::snprintf(buf, sizeof buf, "%f", d);
        return n > 0 && size_t(n) < sizeof buf ? std::string(buf) : std::string();
    }
    return {};
}

bool HasControl(const std::string& text)
{
    for (unsigned char c : text)
        if (c < 0x20 || c == 0x7F)
            return true;
    return false;
}

// A configuration value from the network: no control character (a line end
// would add lines to the configuration) and no "]" (a section header).
bool IsSafeRemoteValue(const std::string& text)
{
    return !HasControl(text) && text.find(']') == std::string::npos && text.find('[') == std::string::npos;
}

// The global keys the program reads (and the preset event texts).
bool IsKnownGlobalKey(const std::string& key)
{
    static const std::set<std::string> known = {"OPTION_MIN_TO_TRAY",
                                                "OPTION_ALWAYS_ON_TOP",
                                                "START_MAXIMIZED",
                                                "START_MINIMIZED",
                                                "WIN_MIN",
                                                "WIN_MAX",
                                                "PLAY_SOUND",
                                                "CUT_FILE",
                                                "CUT_HOURLY",
                                                "PT_WAITING_TIME",
                                                "RECORD_WHEN_START",
                                                "SEND_WEB",
                                                "CLOUD_UPLOAD",
                                                "SAVEDIR",
                                                "FILENAME_TEMPLATE",
                                                "SHOW_DSA",
                                                "MRCODE",
                                                "SERVER_IP",
                                                "MONITOR_SERVER_IP",
                                                "UPLOAD_SERVER_IP",
                                                "FILTER_SERVER_IP",
                                                "ADT_SERVER_IP",
                                                kTlsCaFileKey,
                                                kUpdateKeyKey,
                                                kAllowPlainRemoteControlKey,
                                                kAllowRemoteRebootKey};
    if (known.count(key))
        return true;
    if (key.rfind("EVT_TEXT_", 0) != 0 || key.size() < 10 || key.size() > 11)
        return false;
    const std::string n = key.substr(9);
    return n.find_first_not_of("0123456789") == std::string::npos && (n.size() == 1 || n[0] != '0') &&
           std::stoi(n) < kEventPresetCount;
}

// Keys that point the program at another server, CA file or update key, or
// open remote control further: changed only by a server whose identity was
// verified.
const std::vector<std::string>& VerifiedServerKeys()
{
    static const std::vector<std::string> keys = {
        "SERVER_IP",   "MONITOR_SERVER_IP", "UPLOAD_SERVER_IP",          "FILTER_SERVER_IP",   "ADT_SERVER_IP",
        kTlsCaFileKey, kUpdateKeyKey,       kAllowPlainRemoteControlKey, kAllowRemoteRebootKey};
    return keys;
}

// A control character inside a line; a carriage return counts only when it
// does not end its line.
bool HasControlInLine(const std::string& text)
{
    for (size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '\n' || c == '\t' || (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n'))
            continue;
        if (c < 0x20 || c == 0x7F)
            return true;
    }
    return false;
}

// A control character of Unicode's C1 range (U+0080 to U+009F, NEL among
// them) or a LINE or PARAGRAPH SEPARATOR (U+2028, U+2029): other programs
// take some of them for line ends. The text is valid UTF-8.
bool HasUnicodeControl(const std::string& text)
{
    for (size_t i = 0; i + 1 < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        const auto next = static_cast<unsigned char>(text[i + 1]);
        if (c == 0xC2 && next >= 0x80 && next <= 0x9F)
            return true;
        if (c == 0xE2 && next == 0x80 && i + 2 < text.size() &&
            (static_cast<unsigned char>(text[i + 2]) == 0xA8 || static_cast<unsigned char>(text[i + 2]) == 0xA9))
            return true;
    }
    return false;
}

}  // namespace

std::string CheckRemoteName(const std::string& name)
{
    if (name.size() > kMaxRemoteNameBytes)
        return "it holds " + std::to_string(name.size()) + " bytes (at most " + std::to_string(kMaxRemoteNameBytes) +
               ")";
    // The configuration text the recorder sends back is refused with such a
    // character in a line: a name holding one could not come back.
    if (HasUnicodeControl(name))
        return "it holds a control or separator character (U+0080 to U+009F, U+2028, U+2029)";
    return NameProblem(name);
}

namespace {

// The name a command's argument gives after `prefix` ("BED/", "DEV/",
// "FILT/"): a JSON text only (a number, null, an array or an object names
// nothing), taken in the form the configuration reads it back
// (NameAsRead: blanks at its end dropped), then checked by CheckRemoteName.
// Empty when the name may be used (then in `name`), else why not.
std::string RemoteNameOf(const Json::Value& v, std::string_view prefix, std::string& name)
{
    name.clear();
    if (!v.isString())
        return "it is no text";
    name = NameAsRead(prefix, Utf8ToAnsi(v.asString()));
    return CheckRemoteName(name);
}

// The same for a bed's name, which also names its recording files: taken
// only when they can be made under the recording folder and template in use.
std::string RemoteBedNameOf(const Json::Value& v, std::string& name)
{
    if (std::string why = RemoteNameOf(v, "BED/", name); !why.empty())
        return why;
    return RecordingNameProblem(name);
}

// Why a device's name cannot be taken when device `first` of the same bed
// has it already: one section holds one device, so the two would become one.
std::string SameDeviceNameProblem(const std::string& name, size_t first)
{
    return "name \"" + LoggableRemoteText(name) + "\" is the name of device " + std::to_string(first) +
           " too (each device needs a name of its own)";
}

// What a section is, read as the program reads it: "BED/" and a bed's name;
// "DEV" and any fourth character, then a device's name; "FILT" and any
// fifth character, then a filter's module name. `name` is the name part.
enum class SectionKind { Other, Bed, Device, Filter };

SectionKind KindOfSection(const std::string& section, std::string& name)
{
    name.clear();
    if (section.compare(0, 4, "BED/") == 0) {
        name = section.substr(4);
        return SectionKind::Bed;
    }
    if (section.size() >= 4 && section.compare(0, 3, "DEV") == 0) {
        name = section.substr(4);
        return SectionKind::Device;
    }
    if (section.size() >= 5 && section.compare(0, 4, "FILT") == 0) {
        name = section.substr(5);
        return SectionKind::Filter;
    }
    return SectionKind::Other;
}

// A section's name part checked by the name rule. An empty name is legal,
// as the program reads and writes it: a bed header without a name hands its
// sections to the next named bed, a device section without a name is what
// the recorder writes for a device the user did not name (the device is
// named after its model), and a filter section without a name names no
// filter (skipped). Empty when the section may stand, else why not.
std::string SectionNameProblem(const std::string& section)
{
    std::string name;
    if (KindOfSection(section, name) == SectionKind::Other)
        return "it is no bed, device or filter (BED/, DEV/ or FILT/ and a name)";
    if (name.empty())
        return {};
    if (const std::string why = CheckRemoteName(name); !why.empty())
        return "the name " + LoggableRemoteText(name) + " is not valid (" + why + ")";
    return {};
}

// Every line of a configuration text within its bound, and every section
// header, as the starting program reads it ("[" taken away, "]" at the end
// taken away, blanks trimmed), naming a bed, a device or a filter.
std::string CheckConfigLines(const std::string& text)
{
    size_t pos = 0, number = 0;
    while (pos <= text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos)
            end = text.size();
        ++number;
        const std::string_view raw = std::string_view(text).substr(pos, end - pos);
        pos = end + 1;
        if (raw.size() > kMaxRemoteConfigLineBytes)
            return "line " + std::to_string(number) + " holds " + std::to_string(raw.size()) + " bytes (at most " +
                   std::to_string(kMaxRemoteConfigLineBytes) + ")";
        const std::string line = TrimConfigText(raw);
        if (line.empty() || line[0] != '[')
            continue;
        const std::string section = ReadSectionHeader(line);
        if (const std::string why = SectionNameProblem(section); !why.empty())
            return "line " + std::to_string(number) + ", the section [" + LoggableRemoteText(section) + "]: " + why;
    }
    return {};
}

// The keys of one section that the program acts on: the port of a device
// (by the transport's own rule) and the name that replaces a device
// section's name (by the name rule; an empty one names the device after its
// model). Empty when the keys may stand, else why not, naming the key.
std::string SectionKeysProblem(const std::string& section, const std::map<std::string, std::string>& keys)
{
    std::string name;
    const bool device = KindOfSection(section, name) == SectionKind::Device;
    for (const auto& [key, value] : keys) {
        if (!IsStorableConfigKey(key))
            return "the key " + LoggableRemoteText(key) + " is not valid";
        if (!device)
            continue;
        if (key == "port" || key == "sport") {
            if (const std::string why = PortProblem(value); !why.empty())
                return key + "=" + LoggableRemoteText(value) + " is not valid (" + why + ")";
        } else if (key == "name" && !value.empty()) {
            if (const std::string why = CheckRemoteName(value); !why.empty())
                return "name=" + LoggableRemoteText(value) + " is not valid (" + why + ")";
        }
    }
    return {};
}

}  // namespace

bool IsChangingRemoteCommand(const std::string& event)
{
    return event == "update" || event == "restart" || event == "reboot" || event == "edit_conf" || event == "new_bed" ||
           event == "del_bed" || event == "edit_bed";
}

std::string LoggableRemoteText(const std::string& text, size_t maxBytes)
{
    std::string out(Utf8Prefix(text, maxBytes));
    for (char& c : out)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            c = '?';
    if (out.size() < text.size())
        out += "...";
    return out;
}

std::string CheckRemoteConfigText(const std::string& text, RemoteLink link,
                                  const std::function<std::string(const std::string& key)>& current)
{
    if (text.size() > kMaxRemoteConfigBytes)
        return "the text holds more than " + std::to_string(kMaxRemoteConfigBytes) + " bytes";
    if (HasControlInLine(text))
        return "a line holds a control character";
    if (HasUnicodeControl(text))
        return "a line holds a control or separator character (U+0080 to U+009F, U+2028, U+2029)";
    if (const std::string why = CheckConfigLines(text); !why.empty())
        return why;
    const ParsedConfig parsed = ParseConfigText(text, {});
    auto now = [&current](const std::string& key) { return current ? current(key) : std::string(); };
    for (const auto& [key, value] : parsed.global)
        if (!IsKnownGlobalKey(key) && value != now(key))
            return "the key " + LoggableRemoteText(key) + " is not one the recorder knows";
    if (link != RemoteLink::VerifiedTls) {
        // The service hosts as the program will use them (an older
        // SERVER_IP fills the empty ones); a key left out becomes empty.
        ConfigMap effective = parsed.global;
        MigrateServerKeys(effective);
        for (const std::string& key : VerifiedServerKeys()) {
            const auto it = effective.find(key);
            const std::string value = it == effective.end() ? std::string() : it->second;
            if (value != now(key))
                return key + " may change only over a TLS connection whose server was verified";
        }
    }
    if (!parsed.unowned.empty())
        return "the section [" + LoggableRemoteText(parsed.unowned.front()) +
               "] belongs to no bed (a header without a bed name stands before it and no named bed after it)";
    if (parsed.beds.size() > kMaxRemoteBeds)
        return "it defines " + std::to_string(parsed.beds.size()) + " beds (at most " + std::to_string(kMaxRemoteBeds) +
               ")";
    size_t allDevices = 0, allFilters = 0;
    std::set<std::string> bedNames;
    // The beds record, once the text is the configuration, into its folder
    // with its file-name template.
    const auto global = [&parsed](const char* key) {
        const auto it = parsed.global.find(key);
        return it == parsed.global.end() ? std::string() : it->second;
    };
    const std::string folder = global("SAVEDIR").empty() ? DesktopFolder() : global("SAVEDIR");
    const std::string tmpl = global("FILENAME_TEMPLATE");
    for (const ConfigBed& bed : parsed.beds) {
        std::string why = CheckRemoteName(bed.name);
        if (why.empty())
            why = RecordingNameProblem(folder, tmpl, bed.name);
        if (!why.empty())
            return "the bed name " + LoggableRemoteText(bed.name) + " is not valid (" + why + ")";
        if (!bedNames.insert(bed.name).second)
            return "the bed name " + LoggableRemoteText(bed.name) +
                   " stands twice (each bed needs a name of its own: the program finds a bed by its name)";
        // Two headers that the file reads as one device section make one
        // device of two: refused as a bed definition with that name twice.
        std::map<std::string, size_t> deviceNumbers;  // section -> its device's number from 1
        for (const std::string& header : bed.headers) {
            std::string name;
            if (KindOfSection(header, name) != SectionKind::Device)
                continue;
            const size_t number = deviceNumbers.size() + 1;
            if (const auto [at, fresh] = deviceNumbers.emplace(header, number); !fresh)
                return "the bed " + LoggableRemoteText(bed.name) + ", device " + std::to_string(number) + " [" +
                       LoggableRemoteText(header) + "]: the " + SameDeviceNameProblem(name, at->second);
        }
        size_t devices = 0, filters = 0;
        for (const auto& entry : bed.sections) {
            std::string name;
            const SectionKind kind = KindOfSection(entry.first, name);
            devices += kind == SectionKind::Device;
            filters += kind == SectionKind::Filter;
        }
        if (devices > kMaxRemoteBedDevices)
            return "the bed " + LoggableRemoteText(bed.name) + " has " + std::to_string(devices) +
                   " devices (at most " + std::to_string(kMaxRemoteBedDevices) + ")";
        if (filters > kMaxRemoteBedFilters)
            return "the bed " + LoggableRemoteText(bed.name) + " has " + std::to_string(filters) +
                   " filters (at most " + std::to_string(kMaxRemoteBedFilters) + ")";
        allDevices += devices;
        allFilters += filters;
        if (allDevices > kMaxRemoteDevices || allFilters > kMaxRemoteFilters)
            return "its beds have more than " + std::to_string(kMaxRemoteDevices) + " devices or " +
                   std::to_string(kMaxRemoteFilters) + " filters in all";
        for (const auto& [section, keys] : bed.sections) {
            std::string why = SectionNameProblem(section);
            if (why.empty())
                why = SectionKeysProblem(section, keys);
            if (!why.empty())
                return "the section [" + LoggableRemoteText(section) + "]: " + why;
        }
    }
    return {};
}

bool MRApp::TakeConfigToSend(std::string& text)
{
    if (confSent_.exchange(true))
        return false;
    text = GetConfigText();
    return true;
}

void MRApp::RemoteNotice(const std::string& key, const std::string& line)
{
    {
        std::lock_guard lock(remoteNoticeMutex_);
        if (remoteNotices_.size() >= kMaxRemoteNotices || !remoteNotices_.insert(key).second)
            return;
    }
    AddLog(line + "\n");
}

void MRApp::OnRemoteCommand(const std::string& event, const Json::Value& arg, RemoteLink link)
{
    const std::string name = LoggableRemoteText(event);
    if (IsChangingRemoteCommand(event)) {
        if (link != RemoteLink::VerifiedTls && GetConfig(kAllowPlainRemoteControlKey) != "1") {
            RemoteNotice(name + "/plain", "remote " + name +
                                              ": refused: the connection is not TLS with a verified server, so "
                                              "the server's identity is unknown (" +
                                              kAllowPlainRemoteControlKey + "=1 accepts it on a closed network)");
            return;
        }
        if (event == "reboot" && GetConfig(kAllowRemoteRebootKey) != "1") {
            RemoteNotice("reboot/off", std::string("remote reboot: refused: ") + kAllowRemoteRebootKey + " is not 1");
            return;
        }
    }
    const double now = NowUtc();
    double guard = kRemoteRestartGuardSec;
    if (const char* env = std::getenv(kRemoteGuardTestEnv); env && *env)
        guard = std::atof(env);
    const bool settled = now - startTime_ > guard;
    if ((event == "update" || event == "restart") && !settled) {
        RemoteNotice(name + "/early", "remote " + event + ": ignored within the first " +
                                          LimitSecondsText(long(guard * 1000)) + " s after the start");
        return;
    }
    if (event == "update") {
        // One update at a time: a repeated command while one is queued or
        // runs is logged once and ignored.
        if (updateUnderWay_.exchange(true)) {
            RemoteNotice("update/busy", "remote update: an update is under way already; ignored");
            return;
        }
        AddLog("remote update\n");
        // The progress dialog belongs to the user-interface thread (the
        // requests run on the dialog's worker). The update is under way until
        // it ends: a failed one is said in the log and the beds' status, and
        // the next update may come at once.
        const auto run = [this] {
            // Whatever ends it (a refusal, a failure that escaped), except
            // an update that started its installer and ends the program.
            struct UnderWay {
                std::atomic<bool>& flag;
                bool started = false;
                ~UnderWay()
                {
                    if (!started)
                        flag = false;
                }
            } underWay{updateUnderWay_};
            if (stopSignal_.IsSet()) {
                AddLog("remote update: dropped, the program is ending\n");
                return;
            }
            underWay.started = RunUpdateAndQuit(UpdateAsker::Server);
        };
        if (runOnUiThread)
            runOnUiThread(run);
        else
            run();
    } else if (event == "restart") {
        AddLog("remote restart\n");
        Restart();
    } else if (event == "reboot") {
        Reboot();
    } else if (event == "edit_conf") {
        if (!arg.isString() || arg.asString().empty()) {
            RemoteNotice("edit_conf/arg", "remote edit_conf: the argument is no configuration text; ignored");
            return;
        }
        const std::string text = Utf8ToAnsi(arg.asString());
        const std::string why =
            CheckRemoteConfigText(text, link, [](const std::string& key) { return GetConfig(key); });
        if (!why.empty()) {
            AddLog("remote edit_conf: refused: " + why + "\n");
            return;
        }
        AddLog("remote configuration: saved, restarting\n");
        SaveRemoteConfigText(text);
        Restart();
    } else if (event == "dt") {
        double server = arg.isString() ? std::atof(arg.asString().c_str()) : arg.isNumeric() ? arg.asDouble() : 0;
        if (!(server > kPlausibleServerTimeMin && server < kPlausibleServerTimeMax))
            server = 0;
        char line[128];
        std::snprintf(line, sizeof line, "client %f, server %f\n", now, server);
        AddLog(line);
    } else if (event == "new_bed" || event == "del_bed") {
        std::string bedName;
        // A bed is removed whatever its files; a new one must have them.
        const std::string why = event == "new_bed" ? RemoteBedNameOf(arg, bedName) : RemoteNameOf(arg, "BED/", bedName);
        if (!why.empty()) {
            AddLog("remote " + event + ": the bed name \"" + LoggableRemoteText(bedName) + "\" is not valid (" + why +
                   "); ignored\n");
            return;
        }
        if (event == "new_bed") {
            if (const std::string why = RemoteBedRoom(bedName, 0, 0); !why.empty()) {
                AddLog("remote new_bed " + bedName + ": refused: " + why + "\n");
                return;
            }
        }
        BedChange change;
        change.kind = event == "new_bed" ? BedChange::Kind::Make : BedChange::Kind::Remove;
        change.name = bedName;
        change.generation = RemoteConfigGeneration();
        change.what = "remote " + event + " " + bedName;
        QueueBedChange(std::move(change));
    } else if (event == "add_event") {
        if (!arg.isString()) {
            RemoteNotice("add_event/arg", "remote add_event: the argument is no text; ignored");
            return;
        }
        std::string text = arg.asString();
        const double clock = ClockNow();
        double t = clock;
        const size_t comma = text.find(',');
        if (comma != std::string::npos) {
            const double given = std::atof(text.substr(0, std::min<size_t>(comma, 64)).c_str());
            text.erase(0, comma + 1);
            if (std::isfinite(given) && std::fabs(given - clock) < kEventTimeToleranceSec)
                t = given;
        }
        if (text.size() > kMaxRemoteEventTextBytes) {
            AddLog("remote add_event: a text of " + std::to_string(text.size()) + " bytes was cut to " +
                   std::to_string(kMaxRemoteEventTextBytes) + "\n");
            text = std::string(Utf8Prefix(text, kMaxRemoteEventTextBytes));
        }
        // A NUL would end the text in places that read it as a C string:
        // it becomes U+FFFD and the text stays whole.
        for (size_t at = text.find('\0'); at != std::string::npos; at = text.find('\0', at + 3))
            text.replace(at, 1, "\xEF\xBF\xBD");
        text = Utf8ToAnsi(text);
        DISPLAY* bed = CurrentBed();
        if (!bed || !bed->GetEventTrack()) {
            RemoteNotice("add_event/bed", "remote add_event: no bed is shown; ignored");
            return;
        }
        if (!bed->AddRec(nullptr, bed->GetEventTrack(), new STR(t, text), true))
            AddLog("remote event \"" + LoggableRemoteText(text) + "\" could not be recorded\n");
    } else if (event == "edit_bed") {
        RemoteBedDefinition(arg);
    } else {
        RemoteNotice(name + "/unknown", "remote command \"" + name + "\" is unknown; ignored");
    }
}

void MRApp::RemoteBedDefinition(const Json::Value& given)
{
    // A definition that came as a text is parsed here, with the bounds of a
    // server message; an object is read where it is.
    Json::Value parsed;
    if (given.isString()) {
        std::string why;
        JsonBounds bounds;
        bounds.maxElements = kMaxRemoteDefinitionValues;
        if (!ParseBoundedJson(given.asString(), parsed, &why, bounds)) {
            AddLog("remote edit_bed: a bed definition of " + std::to_string(given.asString().size()) +
                   " bytes is no JSON (" + why + "); ignored\n");
            return;
        }
    }
    const Json::Value& arg = given.isString() ? parsed : given;
    if (!arg.isObject()) {
        AddLog("remote edit_bed: no bed definition; ignored\n");
        return;
    }
    std::string name;
    if (const std::string why = RemoteBedNameOf(arg["bedname"], name); !why.empty()) {
        AddLog("remote edit_bed: the bed name \"" + LoggableRemoteText(name) + "\" is not valid (" + why +
               "); ignored\n");
        return;
    }
    const Json::Value& devs = arg["devs"];
    const Json::Value& filts = arg["filts"];
    const size_t devCount = devs.isArray() ? devs.size() : 0;
    const size_t filtCount = filts.isArray() ? filts.size() : 0;
    if (devCount > kMaxRemoteBedDevices || filtCount > kMaxRemoteBedFilters) {
        AddLog("remote edit_bed " + name + ": refused: " + std::to_string(devCount) + " devices and " +
               std::to_string(filtCount) + " filters (at most " + std::to_string(kMaxRemoteBedDevices) + " and " +
               std::to_string(kMaxRemoteBedFilters) + ")\n");
        return;
    }
    if (const std::string why = RemoteBedRoom(name, devCount, filtCount); !why.empty()) {
        AddLog("remote edit_bed " + name + ": refused: " + why + "\n");
        return;
    }
    SectionMap sections;
    std::map<std::string, Json::ArrayIndex> deviceNumbers;  // name -> its device's number from 1
    if (devs.isArray()) {
        for (Json::ArrayIndex n = 0; n < devs.size(); ++n) {
            const Json::Value& d = devs[n];
            // Each refusal names the device and the member, and says why.
            const std::string which = "remote edit_bed " + LoggableRemoteText(name) + ": device " +
                                      std::to_string(n + 1) + " of " + std::to_string(devs.size());
            if (!d.isObject()) {
                AddLog(which + " is no object; ignored\n");
                return;
            }
            const std::string type = Utf8ToAnsi(RemoteText(d["type"]));
            // A device without a name (none given, null, "" or blanks) is
            // the unnamed device the configuration writes as [DEV/]: the bed
            // names it after its model. A name is taken as the configuration
            // reads its section back (blanks at the end dropped), so the
            // device made now is the one made again from the saved file.
            const Json::Value& givenName = d["name"];
            std::string devName;
            std::string nameWhy = givenName.isNull() ? std::string() : RemoteNameOf(givenName, "DEV/", devName);
            if (givenName.isString() && devName.empty())
                nameWhy.clear();
            const std::string port = Utf8ToAnsi(RemoteText(d["port"]));
            const std::string ycable = RemoteText(d["ycable"]);
            std::string why;
            if (!nameWhy.empty())
                why = "name \"" + LoggableRemoteText(devName) + "\" is not valid (" + nameWhy + ")";
            else if (!IsSafeRemoteValue(type) || type.size() > kMaxRemoteNameBytes)
                why = "type \"" + LoggableRemoteText(type) + "\" is not valid (at most " +
                      std::to_string(kMaxRemoteNameBytes) + " bytes, no control character or bracket)";
            else if (const std::string portWhy = PortProblem(port); !portWhy.empty())
                why = "port \"" + LoggableRemoteText(port) + "\" is not valid (" + portWhy + ")";
            else if (!IsSafeRemoteValue(ycable) || ycable.size() > kMaxRemoteNameBytes)
                why = "ycable \"" + LoggableRemoteText(ycable) + "\" is not valid (at most " +
                      std::to_string(kMaxRemoteNameBytes) + " bytes, no control character or bracket)";
            // Each device is a section of its own, named by the device: a
            // name given twice would make one device of two (names are
            // compared as the configuration reads them back).
            if (why.empty())
                if (const auto [at, fresh] = deviceNumbers.emplace(devName, n + 1); !fresh)
                    why = SameDeviceNameProblem(devName, at->second);
            if (!why.empty()) {
                AddLog(which + ": the " + why + "; ignored\n");
                return;
            }
            auto& sec = sections["DEV/" + devName];
            sec["type"] = type;
            sec["port"] = port;
            sec["readonly"] = ycable;
            if (type == "OXUADC") {
                for (auto [k, v] : {std::pair{"gain4", "1"},
                                    {"gain5", "1"},
                                    {"gain7", "40"},
                                    {"parname4", "ECG_II"},
                                    {"parname5", "ECG_V5"},
                                    {"parname7", "PLETH"},
                                    {"srate", "500"}})
                    sec[k] = v;
            } else if (type == "OXUADCM" || type == "OXUADCW") {
                for (auto [k, v] : {std::pair{"gain3", "1"},
                                    {"gain4", "40"},
                                    {"parname3", "ECG_II"},
                                    {"parname4", "PLETH"},
                                    {"srate", "500"}})
                    sec[k] = v;
            } else if (type == "Demo") {
                sec["event"] = "0";
                sec["skip"] = "0";
            }
        }
    }
    std::map<std::string, Json::ArrayIndex> filterNumbers;  // name -> its filter's number from 1
    if (filts.isArray()) {
        for (Json::ArrayIndex n = 0; n < filts.size(); ++n) {
            std::string mod;
            const std::string which = "remote edit_bed " + LoggableRemoteText(name) + ": filter " +
                                      std::to_string(n + 1) + " of " + std::to_string(filts.size());
            if (const std::string why = RemoteNameOf(filts[n], "FILT/", mod); !why.empty()) {
                AddLog(which + ": the name \"" + LoggableRemoteText(mod) + "\" is not valid (" + why + "); ignored\n");
                return;
            }
            // A filter's section holds nothing but its module's name, and a
            // bed runs one filter of a module: a module named again adds
            // nothing (said, and the definition taken).
            if (const auto [at, fresh] = filterNumbers.emplace(mod, n + 1); !fresh) {
                AddLog(which + ": the name \"" + LoggableRemoteText(mod) + "\" is the name of filter " +
                       std::to_string(at->second) + " too; the bed runs that filter once\n");
                continue;
            }
            sections["FILT/" + mod];
        }
    }
    BedChange change;
    change.kind = BedChange::Kind::Replace;
    change.name = name;
    change.sections = std::move(sections);
    change.devices = devCount;
    change.filters = filterNumbers.size();
    change.generation = RemoteConfigGeneration();
    change.what = "remote edit_bed " + name;
    QueueBedChange(std::move(change));
}

std::string MRApp::RemoteBedRoom(const std::string& name, size_t devices, size_t filters)
{
    bool known = false;
    size_t bedCount = 0, otherDevices = 0, otherFilters = 0;
    {
        auto holder = beds_.LockDisplaysShared();
        for (DISPLAY* bed : holder.Beds()) {
            ++bedCount;
            if (bed->GetName() == name) {
                known = true;  // its devices and filters are replaced
                continue;
            }
            otherDevices += bed->GetDevices().size();
            otherFilters += bed->GetFilters().size();
        }
    }
    if (!known && bedCount >= kMaxRemoteBeds)
        return "the recorder has " + std::to_string(bedCount) + " beds already (at most " +
               std::to_string(kMaxRemoteBeds) + ")";
    if (otherDevices + devices > kMaxRemoteDevices || otherFilters + filters > kMaxRemoteFilters)
        return "the beds would hold " + std::to_string(otherDevices + devices) + " devices and " +
               std::to_string(otherFilters + filters) + " filters in all (at most " +
               std::to_string(kMaxRemoteDevices) + " and " + std::to_string(kMaxRemoteFilters) + ")";
    return {};
}

void MRApp::QueueBedChange(BedChange change)
{
    std::unique_lock lock(bedChangesMutex_);
    auto queued =
        std::find_if(bedChanges_.begin(), bedChanges_.end(), [&](const BedChange& c) { return c.name == change.name; });
    // Whether the bed is there once the changes queued before this one are
    // made.
    bool exists = queued != bedChanges_.end() && queued->kind != BedChange::Kind::Remove;
    if (queued == bedChanges_.end()) {
        auto holder = beds_.LockDisplaysShared();
        for (DISPLAY* bed : holder.Beds())
            exists = exists || bed->GetName() == change.name;
    }
    if (change.kind == BedChange::Kind::Make && exists) {
        AddLog("remote new_bed: a bed " + change.name + " exists already; ignored\n");
        return;
    }
    if (change.kind == BedChange::Kind::Remove && !exists) {
        AddLog("remote del_bed: there is no bed " + LoggableRemoteText(change.name) + "; nothing removed\n");
        return;
    }
    if (!runOnUiThread) {
        lock.unlock();
        AddLog(change.what + "\n");
        MakeBedChange(change);
        return;
    }
    if (queued == bedChanges_.end()) {
        if (bedChanges_.size() >= kMaxQueuedBedChanges) {
            AddLog(change.what + ": refused: changes of " + std::to_string(bedChanges_.size()) +
                   " other beds wait to be made\n");
            return;
        }
        AddLog(change.what + "\n");
        bedChanges_.push_back(std::move(change));
    } else {
        // Each change leaves the bed as a whole, so the newer one takes the
        // queued one's place; a new bed after a removal stands for an empty
        // bed in the removed one's place.
        AddLog(change.what + "\n");
        change.joined = queued->joined + 1;
        if (change.kind == BedChange::Kind::Make)
            change.kind = BedChange::Kind::Replace;  // no devices, no filters
        *queued = std::move(change);
    }
    if (std::exchange(bedChangeQueued_, true))
        return;  // the queued call takes it
    lock.unlock();
    runOnUiThread([this] { MakeQueuedBedChange(); });
}

void MRApp::MakeQueuedBedChange()
{
    // One change a turn of the window's event loop; all of them dropped once
    // the program is ending.
    std::vector<BedChange> taken;
    bool more = false;
    {
        std::lock_guard lock(bedChangesMutex_);
        if (stopSignal_.IsSet()) {
            taken.swap(bedChanges_);
        } else if (!bedChanges_.empty()) {
            taken.push_back(std::move(bedChanges_.front()));
            bedChanges_.erase(bedChanges_.begin());
        }
        more = bedChangeQueued_ = !bedChanges_.empty();
    }
    if (more)
        runOnUiThread([this] { MakeQueuedBedChange(); });
    for (const BedChange& change : taken) {
        if (stopSignal_.IsSet()) {
            AddLog(change.what + ": dropped, the program is ending\n");
            continue;
        }
        MakeBedChange(change);
    }
}

void MRApp::MakeBedChange(const BedChange& change)
{
    const std::string& name = change.name;
    const std::string joined =
        change.joined ? " (in place of " + std::to_string(change.joined) + " earlier change(s) of the bed)" : "";
    try {
        DISPLAY* old = nullptr;
        {
            auto holder = beds_.LockDisplaysShared();
            for (DISPLAY* bed : holder.Beds())
                if (bed->GetName() == name)
                    old = bed;
        }
        if (change.kind == BedChange::Kind::Remove) {
            if (!old)
                return;  // gone meanwhile
            RemoveDisplay(old);
        } else {
            if (change.kind == BedChange::Kind::Make && old)
                return;  // made meanwhile
            if (const std::string why = RemoteBedRoom(name, change.devices, change.filters); !why.empty()) {
                AddLog(change.what + ": refused: " + why + joined + "\n");
                return;
            }
            // The new bed comes in before the old one goes.
            if (bedOps_.create)
                if (DISPLAY* bed = bedOps_.create(name, change.sections))
                    AddDisplay(bed);
            if (old)
                RemoveDisplay(old);
        }
        if (!SaveBuiltConfigAt(change.generation))
            AddLog(change.what + ": the configuration is not saved: a newer one came from the server meanwhile\n");
        if (change.joined)
            AddLog(change.what + ": made" + joined + "\n");
        if (change.kind == BedChange::Kind::Replace && onRemoteBed)
            onRemoteBed();
    } catch (const std::exception& e) {
        AddLog(change.what + ": failed: " + e.what() + "\n");
    } catch (...) {
        AddLog(change.what + ": failed\n");
    }
}

void MRApp::Reboot()
{
    if (rebootCommand.empty())
        return;
    AddLog("remote reboot\n");
    std::vector<char*> args;
    for (auto& a : rebootCommand)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    int status = 0;
    const int rc = posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ);
    const bool done = rc == 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    if (!done) {
        AddLog("reboot: the system refused to reboot (" + rebootCommand.front() + ")\n");
        return;
    }
    // The system goes down: end in order, closing every recording.
    Quit("reboot");
}
