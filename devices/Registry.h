// The device-type registry: every kind of device the recorder can talk to,
// in eleven categories in a fixed order, each type with its defaults (line
// settings, default port, frame bytes, analog channels, no-data time-out).
//
// A type's row is the only place its facts live: vendor, model, line
// settings, frame bytes, channels, time-out, setting pages and the defaults
// of the settings its driver adds. A type becomes
// usable when its driver plugs in the constructor of its class, in the
// driver's source file:
//     MEDRA_REGISTER_DRIVER("Philips : Intellivue", Intellivue);
// and its constructor takes the row's facts with
//     TakeDeviceTypeDefaults(this, "Philips : Intellivue");
// so a driver constructed directly (tests) is the same as one the type's
// factory makes. A type without a driver has a factory too, which logs that
// the driver is missing and returns none.
#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

class DEVICE;

// Creates one new device of a type with all of the type's defaults; the
// caller owns it. Returns none when the type's driver is not built.
using DeviceFactory = std::function<DEVICE*()>;
// Constructs the bare driver object (the registry applies the defaults).
using DriverConstructor = std::function<DEVICE*()>;

// The class a type's driver derives from, which decides what of its row applies.
enum class DeviceBase : uint8_t { Device, Serial, SerialFramed };

// The setting pages a driver adds to its base class's (DEVICE and Serial
// name theirs), by number: the dialog's page ids.
inline constexpr int kCaptureSettingPage = 213;    // the line input's capture device
inline constexpr int kDemoSettingPage = 284;       // the demonstration's options
inline constexpr int kS5WaveSettingPage = 296;     // the S/5 wave choices
inline constexpr int kDataQHelpSettingPage = 297;  // how to put a DataQ board in its mode
inline constexpr int kIntellivueWaveSettingPage = 299;
inline constexpr int kBedNameSettingPage = 302;  // the HL7 gateway's bed name

struct DeviceTypeLine {
    uint32_t baudRate = 9600;
    uint8_t dataBits = 8;
    uint8_t parity = 0;  // 0 none, 1 odd, 2 even
    uint8_t stopBits = 1;
    uint8_t handshake = 0;
    uint8_t xonChar = 0;
    uint8_t xoffChar = 0;
};

struct DeviceTypeChannels {
    uint32_t count = 0;
    float rate = 500;
    float minRate = 10;
    float maxRate = 1000;
    uint8_t format = 1;
    int32_t rawMin = 0;
    int32_t rawMax = 0;
    double voltMin = 0;
    double voltMax = 5;
};

// One row of the registry.
struct DeviceType {
    int position = 0;  // 1-based, counted through all categories
    std::string vendor;
    std::string model;
    std::string driverClass;  // the class its driver is built as
    DeviceBase base = DeviceBase::Serial;
    DeviceTypeLine line;
    std::string port;  // default port; empty when none
    int16_t startByte = -1, skipByte = -1, endByte = -1;
    // The protocol's frames are lines of printable ASCII text (TAB, CR and LF
    // allowed): a frame holding any other byte was damaged on the line.
    bool textFrames = false;
    // The blanks the protocol trims around its fields, which its lines may be
    // padded with: text too. Empty when it trims none (its fields are read
    // where they stand).
    std::string textBlanks;
    DeviceTypeChannels channels;  // count 0: no analog channels
    double noDataTimeoutSec = 10;
    bool readOnly = false;
    // The setting pages, in the order shown. Left empty in the table, the
    // base class's: the port for serial types, then the analog channels for
    // types that have them.
    std::vector<int> pages;
    // The defaults of settings the type's driver keeps beyond its base
    // class's (a stand-in for a missing driver keeps them too), given to a
    // new device through its LoadSettings.
    std::map<std::string, std::string> settings;

    // "vendor : model", or the model alone when the vendor is empty.
    std::string Label() const;
};

struct DEVICE_CATEGORY {
    std::string name;
    std::vector<DeviceType> types;         // in registry order
    std::vector<DeviceFactory> factories;  // one per type, same order
};

// The eleven categories, 60 types; built at first use, constant afterwards.
const std::vector<DEVICE_CATEGORY>& DeviceCategories();
// The row of a label, or none.
const DeviceType* FindDeviceTypeRow(const std::string& label);

// Plugs a driver class into the type with this label (later calls replace
// earlier ones). False, with a log line, when no type has that label.
bool RegisterDriver(const std::string& label, DriverConstructor construct);
bool HasDriver(const std::string& label);
// The bare constructor plugged in for a label; empty when none is.
DriverConstructor FindDriver(const std::string& label);
// Removes a driver again (tests).
void UnregisterDriver(const std::string& label);

// Gives a freshly constructed device the defaults of its type's row. False
// when the device's class does not fit the row (a Serial row needs a Serial).
bool ApplyDeviceTypeDefaults(DEVICE* device, const DeviceType& type);

// What a driver's constructor calls with its type's label: gives the device
// the row's defaults. Logs and leaves the device as it is when no row has the
// label or the class does not fit it.
void TakeDeviceTypeDefaults(DEVICE* device, const std::string& label);
// The setting pages of a device of no type: the port for a byte-stream
// device, the analog channels when it has channels.
std::vector<int> BaseSettingPages(bool serial, uint32_t channelCount);

// Registers a driver class at program start from the driver's own file.
#define MEDRA_REGISTER_DRIVER(label, Class)                                                                            \
    static const bool medraDriverRegistered_##Class [[maybe_unused]] =                                                 \
        RegisterDriver(label, []() -> DEVICE* { return new Class(); })
