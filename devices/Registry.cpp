#include "devices/Registry.h"

#include <map>
#include <mutex>

#include "core/Log.h"
#include "core/Rec.h"
#include "devices/Device.h"
#include "devices/Serial.h"
#include "devices/SerialFramed.h"

namespace {

constexpr int16_t kNone = -1;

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

DeviceType Type(const char* vendor, const char* model, const char* cls, DeviceBase base, DeviceTypeLine line = {})
{
    DeviceType t;
    t.vendor = vendor;
    t.model = model;
    t.driverClass = cls;
    t.base = base;
    t.line = line;
    return t;
}

DeviceType Framed(const char* vendor, const char* model, const char* cls, DeviceTypeLine line, int16_t start,
                  int16_t skip, int16_t end)
{
    DeviceType t = Type(vendor, model, cls, DeviceBase::SerialFramed, line);
    t.startByte = start;
    t.skipByte = skip;
    t.endByte = end;
    return t;
}

DeviceType WithChannels(DeviceType t, uint32_t count, float rate, float minRate, float maxRate, uint8_t format,
                        int32_t rawMin, int32_t rawMax, double voltMin, double voltMax)
{
    t.channels = {count, rate, minRate, maxRate, format, rawMin, rawMax, voltMin, voltMax};
    return t;
}

DeviceType WithPort(DeviceType t, const char* port)
{
    t.port = port;
    return t;
}

DeviceType WithTimeout(DeviceType t, double seconds)
{
    t.noDataTimeoutSec = seconds;
    return t;
}

using B = DeviceBase;

// HL7 gateway endpoint the user normally replaces with the gateway's own.
constexpr const char* kDefaultHl7GatewayEndpoint = "192.168.0.100:7000";

std::vector<DEVICE_CATEGORY> BuildTable()
{
    std::vector<DEVICE_CATEGORY> c;
    c.push_back({"Analog to digital converter",
                 {
                     WithChannels(Type("OXUH", "OXUADC", "OXUADC", B::Serial, Line(57600)), 8, 500, 10, 500, FMT_WORD,
                                  0, 1024, -5, 5),
                     WithChannels(Type("OXUH", "OXUADCM", "OXUADCM", B::Serial, Line(57600)), 4, 500, 500, 500,
                                  FMT_WORD, 0, 1024, -5, 5),
                     Type("OXUH", "OXUBTN", "OXUBTN", B::Serial, Line(57600)),
                     WithChannels(Type("DataQ", "DI-149", "DI149", B::Serial, Line(115200)), 8, 500, 10, 1000,
                                  FMT_SHORT, -2047, 2048, -10, 10),
                     WithChannels(Type("DataQ", "DI-155", "DI155", B::Serial, Line(115200)), 4, 500, 10, 10000,
                                  FMT_SHORT, -8191, 8192, -5, 5),
                     WithChannels(Type("DataQ", "DI-1100", "DI1100", B::Serial, Line(115200)), 4, 500, 10, 10000,
                                  FMT_SHORT, -2047, 2048, -10, 10),
                     WithChannels(Type("DataQ", "DI-1120", "DI1120", B::Serial, Line(115200)), 4, 500, 10, 10000,
                                  FMT_SHORT, -8191, 8192, -5, 5),
                     WithChannels(Type("NI", "USB-6008", "NI", B::Device), 8, 100, 0, 1000, FMT_FLOAT, 0, 4096, -10, 10),
                     WithChannels(Type("", "LineIn", "LineIn", B::Device), 2, 44100, 10, 44100, FMT_SHORT, -32768,
                                  32767, -5, 5),
                 },
                 {}});
    c.push_back(
        {"Patient monitor",
         {
             Type("Philips", "Intellivue", "Intellivue", B::Serial, Line(115200)),
             Type("Philips", "VueLink", "VueLink", B::Serial, Line(115200)),
             Type("GE", "Solar8000", "Solar8000", B::Serial, Line(9600)),
             Type("GE", "Bx50", "S5", B::Serial, Line(19200, "8E1", true)),
             Type("GE", "Dashx000", "Dash", B::Serial, Line(9600)),
             Type("GE", "Dash2500", "MPS", B::Serial, Line(9600)),
             Type("Draeger", "Infinity", "Infinity", B::Serial, Line(19200)),
             Framed("Nihon Kohden", "BSM", "NIHONKOHDEN", Line(9600), kNone, kNone, 0x0A),
             WithTimeout(WithPort(Framed("Nihon Kohden", "HL7GW", "NIHONKOHDEN_HL7GW", Line(9600), kNone, kNone, 0x1C),
                                  kDefaultHl7GatewayEndpoint),
                         1000),
             WithPort(Type("MEKICS", "MEKICS", "MEKICS", B::Serial, Line(9600)), "6002"),
         },
         {}});
    c.push_back({"Multifunction monitor",
                 {
                     Type("Masimo", "Radical7", "Radical7", B::Serial, Line(9600)),
                     Type("Masimo", "Root", "Masimo", B::Serial, Line(19200)),
                     Framed("Sentec", "SDM", "Sentec", Line(115200), 0x0A, kNone, 0x0D),
                 },
                 {}});
    DeviceType servo = WithTimeout(Type("Maquet", "Servo-i", "Servo", B::Serial, Line(9600, "8E1")), 20);
    servo.line.xonChar = 0x11;
    servo.line.xoffChar = 0x13;
    c.push_back({"Anesthesia machine",
                 {
                     Type("Draeger", "Primus", "Drager", B::Serial, Line(9600, "8E1")),
                     Type("Draeger", "MedibusX", "MedibusX", B::Serial, Line(19200, "8E1")),
                     Framed("GE", "Datex-Ohmeda", "Datex", Line(19200, "7O1"), kNone, kNone, 0x0D),
                     servo,
                     WithTimeout(Type("Maquet", "Flow-i", "Flowi", B::Serial, Line(38400, "8E1")), 20),
                 },
                 {}});
    c.push_back({"Drug infusor",
                 {
                     Type("Fresenius Kabi", "Link+", "Link4", B::Serial, Line(115200)),
                     WithTimeout(Type("Fresenius Kabi", "Orchestra", "Primea", B::Serial, Line(19200)), 5),
                     Type("Fresenius Kabi", "PCBM", "PCBM", B::Serial, Line(19200, "7E1")),
                     Type("Fresenius Kabi", "Agilia", "Agilia", B::Serial, Line(115200)),
                     Type("BBraun", "SpaceCom", "BBraun", B::Serial, Line(9600)),
                     Type("Bionet", "Pion", "Pion", B::Serial, Line(115200)),
                 },
                 {}});
    DeviceType nirsit = WithPort(Type("OBELAB", "NirsitON", "NirsitON", B::Serial, Line(9600)), "5525");
    nirsit.readOnly = true;
    c.push_back({"Brain monitor",
                 {
                     Type("Covidien", "BIS", "BIS", B::Serial, Line(57600)),
                     Type("Covidien", "A2000", "A2000", B::Serial, Line(57600)),
                     Framed("MDMS", "ANIMonitor", "ANIMonitor", Line(9600), kNone, 0x0A, 0x0D),
                     Framed("MDMS", "ANIMonitor2", "ANIMonitor2", Line(115200), kNone, 0x0A, 0x0D),
                     Framed("Covidien", "Invos", "Invos", Line(9600), kNone, kNone, 0x0D),
                     nirsit,
                     Framed("Inbody", "PLEM100", "Inbody", Line(230400), 0x02, kNone, 0x03),
                     Type("BrainU", "CAI", "CAIS", B::Serial, Line(19200)),
                 },
                 {}});
    c.push_back({"Neuromuscular monitor",
                 {
                     WithTimeout(Framed("BlinkDC", "TwitchView", "TwitchView", Line(19200), 0x21, kNone, 0x23), 360),
                     WithTimeout(Framed("IDMed", "TOFScan", "TOFScan", Line(19200), kNone, kNone, 0x0D), 360),
                 },
                 {}});
    c.push_back({"Fluid infusor",
                 {
                     Framed("Belmont", "FMS", "FMS", Line(19200), kNone, 0x0A, 0x0D),
                 },
                 {}});
    c.push_back({"Cardiac monitor",
                 {
                     Framed("Edwards Lifesciences", "Hemosphere", "Hemosphere", Line(9600), 0x02, kNone, 0x03),
                     Framed("Edwards Lifesciences", "Vigilance", "Vigilance", Line(9600), 0x02, kNone, 0x03),
                     Framed("Edwards Lifesciences", "EV1000", "EV1000", Line(9600), 0x02, kNone, 0x03),
                     Framed("Edwards Lifesciences", "ClearSight", "ClearSight", Line(9600), 0x02, kNone, 0x03),
                     Framed("Edwards Lifesciences", "Vigileo", "Vigileo", Line(9600), 0x02, kNone, 0x03),
                     Framed("Deltex", "CardioQ", "CardioQ", Line(57600), kNone, 0x0D, 0x0A),
                     WithTimeout(Framed("LiDCO", "LiDCO", "LiDCO", Line(57600), 0x02, kNone, 0x03), 30),
                 },
                 {}});
    c.push_back({"Research",
                 {
                     Type("", "X001", "QIX", B::Serial, Line(921600)),
                     Type("", "X002", "QIXRadical7", B::Serial, Line(57600)),
                     WithPort(Type("", "X003", "QIXTCP", B::Serial, Line(921600)), "4202"),
                 },
                 {}});
    c.push_back({"ETC",
                 {
                     Type("", "Demo", "Demo", B::Device),
                     Framed("", "Test", "Test", Line(9600), kNone, kNone, 0x0A),
                     Type("Laxtha", "LXD", "Laxtha", B::Serial, Line(256000)),
                     Type("OXUH", "SKNA", "SKNA", B::Serial, Line(230400)),
                     Type("ZAPRI", "OXUPATCH", "OXUPATCH", B::Serial, Line(115200)),
                     Type("ZAPRI", "OXUEEG", "OXUEEG", B::Serial, Line(115200)),
                 },
                 {}});
    return c;
}

std::mutex driversMutex;
std::map<std::string, DriverConstructor>& Drivers()
{
    static std::map<std::string, DriverConstructor> drivers;
    return drivers;
}

DriverConstructor FindDriver(const std::string& label)
{
    std::lock_guard lock(driversMutex);
    auto it = Drivers().find(label);
    return it == Drivers().end() ? DriverConstructor() : it->second;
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

bool HasDriver(const std::string& label)
{
    return bool(FindDriver(label));
}

void UnregisterDriver(const std::string& label)
{
    std::lock_guard lock(driversMutex);
    Drivers().erase(label);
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
        framed->frame.clear();
    }
    return true;
}
