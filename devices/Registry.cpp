#include "devices/Registry.h"

#include <map>
#include <mutex>

#include "core/Log.h"
#include "core/Rec.h"
#include "devices/Device.h"
#include "devices/DeviceText.h"
#include "devices/Serial.h"
#include "devices/SerialFramed.h"

namespace {

// "8N1", "7O1", "8E1": data bits, parity letter, stop bits.
DeviceTypeLine Line(uint32_t baud, const char* format = "8N1", bool rtsCts = false)
{
    DeviceTypeLine l;
    l.baudRate = baud;
    l.dataBits = uint8_t(format[0] - '0');
    l.parity = format[1] == 'O' ? 1 : format[1] == 'E' ? 2 : 0;
    l.stopBits = uint8_t(format[2] - '0');
    l.handshake = rtsCts ? 1 : 0;
    return l;
}

using B = DeviceBase;

// HL7 gateway endpoint the user normally replaces with the gateway's own.
constexpr const char* kDefaultHl7GatewayEndpoint = "192.168.0.100:7000";

constexpr int kPort = Serial::kPortPage;
constexpr int kAnalog = DEVICE::kAnalogChannelPage;

// A row names only the fields it sets; the others keep their defaults.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
std::vector<DEVICE_CATEGORY> BuildTable()
{
    // What the text protocols that trim their fields trim: space, CR, LF,
    // VT, TAB and NUL. (A local: drivers register, and so build the table,
    // while the program's statics are still being made.)
    const std::string kTrimmedBlanks(kFieldBlanks);
    std::vector<DEVICE_CATEGORY> c;
    c.push_back(
        {"Analog to digital converter",
         {
             {.vendor = "OXUH",
              .model = "OXUADC",
              .driverClass = "OXUADC",
              .base = B::Serial,
              .line = Line(57600),
              .channels = {.count = 8,
                           .rate = 500,
                           .minRate = 10,
                           .maxRate = 500,
                           .format = FMT_WORD,
                           .rawMin = 0,
                           .rawMax = 1024,
                           .voltMin = -5,
                           .voltMax = 5}},
             {.vendor = "OXUH",
              .model = "OXUADCM",
              .driverClass = "OXUADCM",
              .base = B::Serial,
              .line = Line(57600),
              .channels = {.count = 4,
                           .rate = 500,
                           .minRate = 500,
                           .maxRate = 500,
                           .format = FMT_WORD,
                           .rawMin = 0,
                           .rawMax = 1024,
                           .voltMin = -5,
                           .voltMax = 5}},
             {.vendor = "OXUH", .model = "OXUBTN", .driverClass = "OXUBTN", .base = B::Serial, .line = Line(57600)},
             {.vendor = "DataQ",
              .model = "DI-149",
              .driverClass = "DI149",
              .base = B::Serial,
              .line = Line(115200),
              .channels = {.count = 8,
                           .rate = 500,
                           .minRate = 10,
                           .maxRate = 1000,
                           .format = FMT_SHORT,
                           .rawMin = -2047,
                           .rawMax = 2048,
                           .voltMin = -10,
                           .voltMax = 10}},
             {.vendor = "DataQ",
              .model = "DI-155",
              .driverClass = "DI155",
              .base = B::Serial,
              .line = Line(115200),
              .channels = {.count = 4,
                           .rate = 500,
                           .minRate = 10,
                           .maxRate = 10000,
                           .format = FMT_SHORT,
                           .rawMin = -8191,
                           .rawMax = 8192,
                           .voltMin = -5,
                           .voltMax = 5}},
             {.vendor = "DataQ",
              .model = "DI-1100",
              .driverClass = "DI1100",
              .base = B::Serial,
              .line = Line(115200),
              .channels = {.count = 4,
                           .rate = 500,
                           .minRate = 10,
                           .maxRate = 10000,
                           .format = FMT_SHORT,
                           .rawMin = -2047,
                           .rawMax = 2048,
                           .voltMin = -10,
                           .voltMax = 10},
              .pages = {kPort, kAnalog, kDataQHelpSettingPage}},
             {.vendor = "DataQ",
              .model = "DI-1120",
              .driverClass = "DI1120",
              .base = B::Serial,
              .line = Line(115200),
              .channels = {.count = 4,
                           .rate = 500,
                           .minRate = 10,
                           .maxRate = 10000,
                           .format = FMT_SHORT,
                           .rawMin = -8191,
                           .rawMax = 8192,
                           .voltMin = -5,
                           .voltMax = 5},
              .pages = {kPort, kAnalog, kDataQHelpSettingPage}},
             // Values are volts times the units per volt: a float keeps
             // their sign and precision.
             {.vendor = "NI",
              .model = "USB-6008",
              .driverClass = "NI",
              .base = B::Device,
              .channels = {.count = 8,
                           .rate = 100,
                           .minRate = 0,
                           .maxRate = 1000,
                           .format = FMT_FLOAT,
                           .rawMin = 0,
                           .rawMax = 4096,
                           .voltMin = -10,
                           .voltMax = 10}},
             {.model = "LineIn",
              .driverClass = "LineIn",
              .base = B::Device,
              .channels = {.count = 2,
                           .rate = 44100,
                           .minRate = 10,
                           .maxRate = 44100,
                           .format = FMT_SHORT,
                           .rawMin = -32768,
                           .rawMax = 32767,
                           .voltMin = -5,
                           .voltMax = 5},
              .pages = {kCaptureSettingPage, kAnalog}},
         },
         {}});
    c.push_back(
        {"Patient monitor",
         {
             {.vendor = "Philips",
              .model = "Intellivue",
              .driverClass = "Intellivue",
              .base = B::Serial,
              .line = Line(115200),
              .pages = {kPort, kIntellivueWaveSettingPage}},
             {.vendor = "Philips",
              .model = "VueLink",
              .driverClass = "VueLink",
              .base = B::Serial,
              .line = Line(115200),
              .pages = {kPort, kIntellivueWaveSettingPage}},
             {.vendor = "GE", .model = "Solar8000", .driverClass = "Solar8000", .base = B::Serial, .line = Line(9600)},
             {.vendor = "GE",
              .model = "Bx50",
              .driverClass = "S5",
              .base = B::Serial,
              .line = Line(19200, "8E1", true),
              .pages = {kPort, kS5WaveSettingPage}},
             {.vendor = "GE", .model = "Dashx000", .driverClass = "Dash", .base = B::Serial, .line = Line(9600)},
             {.vendor = "GE", .model = "Dash2500", .driverClass = "MPS", .base = B::Serial, .line = Line(9600)},
             {.vendor = "Draeger",
              .model = "Infinity",
              .driverClass = "Infinity",
              .base = B::Serial,
              .line = Line(19200)},
             {.vendor = "Nihon Kohden",
              .model = "BSM",
              .driverClass = "NIHONKOHDEN",
              .base = B::SerialFramed,
              .line = Line(9600),
              .endByte = 0x0A},
             {.vendor = "Nihon Kohden",
              .model = "HL7GW",
              .driverClass = "NIHONKOHDEN_HL7GW",
              .base = B::SerialFramed,
              .line = Line(9600),
              .port = kDefaultHl7GatewayEndpoint,
              .endByte = 0x1C,
              .noDataTimeoutSec = 1000,
              .pages = {kPort, kBedNameSettingPage},
              .settings = {{"bedname", "BED-001"}}},
             {.vendor = "MEKICS",
              .model = "MEKICS",
              .driverClass = "MEKICS",
              .base = B::Serial,
              .line = Line(9600),
              .port = "6002"},
         },
         {}});
    c.push_back({"Multifunction monitor",
                 {
                     {.vendor = "Masimo",
                      .model = "Radical7",
                      .driverClass = "Radical7",
                      .base = B::SerialFramed,
                      .line = Line(9600),
                      .textFrames = true,
                      .textBlanks = kTrimmedBlanks},
                     {.vendor = "Masimo",
                      .model = "Root",
                      .driverClass = "Masimo",
                      .base = B::SerialFramed,
                      .line = Line(19200),
                      .textFrames = true,
                      .textBlanks = kTrimmedBlanks},
                     {.vendor = "Sentec",
                      .model = "SDM",
                      .driverClass = "Sentec",
                      .base = B::SerialFramed,
                      .line = Line(115200),
                      .startByte = 0x0A,
                      .endByte = 0x0D,
                      .textFrames = true,
                      .textBlanks = kTrimmedBlanks},
                 },
                 {}});
    c.push_back(
        {"Anesthesia machine",
         {
             {.vendor = "Draeger",
              .model = "Primus",
              .driverClass = "Drager",
              .base = B::Serial,
              .line = Line(9600, "8E1")},
             {.vendor = "Draeger",
              .model = "MedibusX",
              .driverClass = "MedibusX",
              .base = B::Serial,
              .line = Line(19200, "8E1")},
             {.vendor = "GE",
              .model = "Datex-Ohmeda",
              .driverClass = "Datex",
              .base = B::SerialFramed,
              .line = Line(19200, "7O1"),
              .endByte = 0x0D},
             {.vendor = "Maquet",
              .model = "Servo-i",
              .driverClass = "Servo",
              .base = B::Serial,
              .line = {.baudRate = 9600, .dataBits = 8, .parity = 2, .stopBits = 1, .xonChar = 0x11, .xoffChar = 0x13},
              .noDataTimeoutSec = 20},
             {.vendor = "Maquet",
              .model = "Flow-i",
              .driverClass = "Flowi",
              .base = B::Serial,
              .line = Line(38400, "8E1"),
              .noDataTimeoutSec = 20},
         },
         {}});
    c.push_back(
        {"Drug infusor",
         {
             {.vendor = "Fresenius Kabi",
              .model = "Link+",
              .driverClass = "Link4",
              .base = B::Serial,
              .line = Line(115200)},
             {.vendor = "Fresenius Kabi",
              .model = "Orchestra",
              .driverClass = "Primea",
              .base = B::Serial,
              .line = Line(19200),
              .noDataTimeoutSec = 5},
             {.vendor = "Fresenius Kabi",
              .model = "PCBM",
              .driverClass = "PCBM",
              .base = B::Serial,
              .line = Line(19200, "7E1")},
             {.vendor = "Fresenius Kabi",
              .model = "Agilia",
              .driverClass = "Agilia",
              .base = B::Serial,
              .line = Line(115200)},
             {.vendor = "BBraun", .model = "SpaceCom", .driverClass = "BBraun", .base = B::Serial, .line = Line(9600)},
             {.vendor = "Bionet", .model = "Pion", .driverClass = "Pion", .base = B::Serial, .line = Line(115200)},
         },
         {}});
    c.push_back(
        {"Brain monitor",
         {
             {.vendor = "Covidien", .model = "BIS", .driverClass = "BIS", .base = B::Serial, .line = Line(57600)},
             {.vendor = "Covidien", .model = "A2000", .driverClass = "A2000", .base = B::Serial, .line = Line(57600)},
             {.vendor = "MDMS",
              .model = "ANIMonitor",
              .driverClass = "ANIMonitor",
              .base = B::SerialFramed,
              .line = Line(9600),
              .skipByte = 0x0A,
              .endByte = 0x0D,
              .textFrames = true,
              .textBlanks = kTrimmedBlanks},
             {.vendor = "MDMS",
              .model = "ANIMonitor2",
              .driverClass = "ANIMonitor2",
              .base = B::SerialFramed,
              .line = Line(115200),
              .skipByte = 0x0A,
              .endByte = 0x0D,
              .textFrames = true,
              .textBlanks = kTrimmedBlanks},
             {.vendor = "Covidien",
              .model = "Invos",
              .driverClass = "Invos",
              .base = B::SerialFramed,
              .line = Line(9600),
              .endByte = 0x0D,
              .textFrames = true,
              .textBlanks = kTrimmedBlanks},
             {.vendor = "OBELAB",
              .model = "NirsitON",
              .driverClass = "NirsitON",
              .base = B::Serial,
              .line = Line(9600),
              .port = "5525",
              .readOnly = true},
             {.vendor = "Inbody",
              .model = "PLEM100",
              .driverClass = "Inbody",
              .base = B::SerialFramed,
              .line = Line(230400),
              .startByte = 0x02,
              .endByte = 0x03},
             {.vendor = "BrainU", .model = "CAI", .driverClass = "CAIS", .base = B::Serial, .line = Line(19200)},
         },
         {}});
    c.push_back({"Neuromuscular monitor",
                 {
                     {.vendor = "BlinkDC",
                      .model = "TwitchView",
                      .driverClass = "TwitchView",
                      .base = B::SerialFramed,
                      .line = Line(19200),
                      .startByte = 0x21,
                      .endByte = 0x23,
                      .textFrames = true,
                      .noDataTimeoutSec = 360},
                     {.vendor = "IDMed",
                      .model = "TOFScan",
                      .driverClass = "TOFScan",
                      .base = B::SerialFramed,
                      .line = Line(19200),
                      .endByte = 0x0D,
                      .textFrames = true,
                      .noDataTimeoutSec = 360},
                 },
                 {}});
    c.push_back({"Fluid infusor",
                 {
                     {.vendor = "Belmont",
                      .model = "FMS",
                      .driverClass = "FMS",
                      .base = B::SerialFramed,
                      .line = Line(19200),
                      .skipByte = 0x0A,
                      .endByte = 0x0D},
                 },
                 {}});
    c.push_back({"Cardiac monitor",
                 {
                     {.vendor = "Edwards Lifesciences",
                      .model = "Hemosphere",
                      .driverClass = "Hemosphere",
                      .base = B::SerialFramed,
                      .line = Line(9600),
                      .startByte = 0x02,
                      .endByte = 0x03},
                     {.vendor = "Edwards Lifesciences",
                      .model = "Vigilance",
                      .driverClass = "Vigilance",
                      .base = B::SerialFramed,
                      .line = Line(9600),
                      .startByte = 0x02,
                      .endByte = 0x03},
                     {.vendor = "Edwards Lifesciences",
                      .model = "EV1000",
                      .driverClass = "EV1000",
                      .base = B::SerialFramed,
                      .line = Line(9600),
                      .startByte = 0x02,
                      .endByte = 0x03},
                     {.vendor = "Edwards Lifesciences",
                      .model = "ClearSight",
                      .driverClass = "ClearSight",
                      .base = B::SerialFramed,
                      .line = Line(9600),
                      .startByte = 0x02,
                      .endByte = 0x03},
                     {.vendor = "Edwards Lifesciences",
                      .model = "Vigileo",
                      .driverClass = "Vigileo",
                      .base = B::SerialFramed,
                      .line = Line(9600),
                      .startByte = 0x02,
                      .endByte = 0x03},
                     {.vendor = "Deltex",
                      .model = "CardioQ",
                      .driverClass = "CardioQ",
                      .base = B::SerialFramed,
                      .line = Line(57600),
                      .skipByte = 0x0D,
                      .endByte = 0x0A,
                      .textFrames = true},
                     // A message is taken at its ETX, as soon as it is complete; an
                     // STX starts the next one and throws away a message cut before
                     // its end.
                     {.vendor = "LiDCO",
                      .model = "LiDCO",
                      .driverClass = "LiDCO",
                      .base = B::SerialFramed,
                      .line = Line(57600),
                      .startByte = 0x02,
                      .endByte = 0x03,
                      .noDataTimeoutSec = 30},
                 },
                 {}});
    c.push_back(
        {"Research",
         {
             {.model = "X001", .driverClass = "QIX", .base = B::Serial, .line = Line(921600)},
             {.model = "X002", .driverClass = "QIXRadical7", .base = B::Serial, .line = Line(57600)},
             {.model = "X003", .driverClass = "QIXTCP", .base = B::Serial, .line = Line(921600), .port = "4202"},
         },
         {}});
    c.push_back(
        {"ETC",
         {
             {.model = "Demo", .driverClass = "Demo", .base = B::Device, .pages = {kDemoSettingPage}},
             {.model = "Test", .driverClass = "Test", .base = B::SerialFramed, .line = Line(9600), .endByte = 0x0A},
             {.vendor = "Laxtha", .model = "LXD", .driverClass = "Laxtha", .base = B::Serial, .line = Line(256000)},
             {.vendor = "OXUH", .model = "SKNA", .driverClass = "SKNA", .base = B::Serial, .line = Line(230400)},
             {.vendor = "ZAPRI",
              .model = "OXUPATCH",
              .driverClass = "OXUPATCH",
              .base = B::Serial,
              .line = Line(115200)},
             {.vendor = "ZAPRI", .model = "OXUEEG", .driverClass = "OXUEEG", .base = B::Serial, .line = Line(115200)},
         },
         {}});
    return c;
}
#pragma GCC diagnostic pop

std::mutex driversMutex;
std::map<std::string, DriverConstructor>& Drivers()
{
    static std::map<std::string, DriverConstructor> drivers;
    return drivers;
}

DEVICE* MakeDevice(const DeviceType& type)
{
    DriverConstructor construct = FindDriver(type.Label());
    if (!construct) {
        AddLog("device type " + type.Label() + " cannot be created: its driver (" + type.driverClass +
               ") is not built into this program\n");
        return nullptr;
    }
    DEVICE* device = construct();
    if (!device)
        return nullptr;
    if (!ApplyDeviceTypeDefaults(device, type)) {
        AddLog("device type " + type.Label() + ": driver class does not fit the type\n");
        delete device;
        return nullptr;
    }
    return device;
}

}  // namespace

std::string DeviceType::Label() const
{
    return vendor.empty() ? model : vendor + " : " + model;
}

const std::vector<DEVICE_CATEGORY>& DeviceCategories()
{
    static const std::vector<DEVICE_CATEGORY> categories = [] {
        auto c = BuildTable();
        int position = 0;
        for (auto& category : c) {
            for (auto& type : category.types) {
                type.position = ++position;
                if (type.pages.empty())
                    type.pages = BaseSettingPages(type.base != DeviceBase::Device, type.channels.count);
                category.factories.push_back([row = type] { return MakeDevice(row); });
            }
        }
        return c;
    }();
    return categories;
}

const DeviceType* FindDeviceTypeRow(const std::string& label)
{
    for (auto& category : DeviceCategories())
        for (auto& type : category.types)
            if (type.Label() == label)
                return &type;
    return nullptr;
}

bool RegisterDriver(const std::string& label, DriverConstructor construct)
{
    if (!FindDeviceTypeRow(label)) {
        AddLog("driver for unknown device type " + label + " ignored\n");
        return false;
    }
    std::lock_guard lock(driversMutex);
    Drivers()[label] = std::move(construct);
    return true;
}

DriverConstructor FindDriver(const std::string& label)
{
    std::lock_guard lock(driversMutex);
    auto it = Drivers().find(label);
    return it == Drivers().end() ? DriverConstructor() : it->second;
}

bool HasDriver(const std::string& label)
{
    return bool(FindDriver(label));
}

void UnregisterDriver(const std::string& label)
{
    std::lock_guard lock(driversMutex);
    Drivers().erase(label);
}

std::vector<int> BaseSettingPages(bool serial, uint32_t channelCount)
{
    std::vector<int> pages;
    if (serial)
        pages.push_back(Serial::kPortPage);
    if (channelCount != 0)
        pages.push_back(DEVICE::kAnalogChannelPage);
    return pages;
}

void TakeDeviceTypeDefaults(DEVICE* device, const std::string& label)
{
    const DeviceType* row = FindDeviceTypeRow(label);
    if (!row)
        AddLog("driver for unknown device type " + label + " has no defaults\n");
    else if (!ApplyDeviceTypeDefaults(device, *row))
        AddLog("device type " + label + ": driver class does not fit the type\n");
}

bool ApplyDeviceTypeDefaults(DEVICE* device, const DeviceType& type)
{
    if (!device)
        return false;
    auto* serial = dynamic_cast<Serial*>(device);
    auto* framed = dynamic_cast<SerialFramed*>(device);
    if ((type.base == DeviceBase::Serial && !serial) || (type.base == DeviceBase::SerialFramed && !framed))
        return false;
    device->model = type.model;
    device->vendor = type.vendor;
    device->noDataTimeout = type.noDataTimeoutSec;
    if (type.readOnly)
        device->readonly = 1;
    if (!type.port.empty())
        device->port = type.port;
    if (type.channels.count) {
        const auto& ch = type.channels;
        device->channelCount = ch.count;
        device->rate = ch.rate;
        device->minRate = ch.minRate;
        device->maxRate = ch.maxRate;
        device->channelFormat = ch.format;
        device->rawMin = ch.rawMin;
        device->rawMax = ch.rawMax;
        device->voltMin = ch.voltMin;
        device->voltMax = ch.voltMax;
    }
    if (serial && type.base != DeviceBase::Device) {
        serial->baudRate = type.line.baudRate;
        serial->dataBits = type.line.dataBits;
        serial->parity = type.line.parity;
        serial->stopBits = type.line.stopBits;
        serial->handshake = type.line.handshake;
        serial->xonChar = type.line.xonChar;
        serial->xoffChar = type.line.xoffChar;
    }
    if (framed && type.base == DeviceBase::SerialFramed) {
        framed->startByte = type.startByte;
        framed->skipByte = type.skipByte;
        framed->endByte = type.endByte;
        framed->textFrames = type.textFrames;
        framed->textBlanks = type.textBlanks;
        framed->frame.clear();
    }
    if (!type.settings.empty()) {
        DeviceSettings s = device->SaveSettings();
        for (const auto& [key, value] : type.settings)
            s[key] = value;
        device->LoadSettings(s);
    }
    return true;
}
