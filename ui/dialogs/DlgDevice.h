// The setting pages of the Add Device dialog: small child widgets that load
// their values from a device, say whether their input is complete and store
// their values into a new device. A device type's registry row names its pages
// (DEVICE::GetSettingPages); the dialog stacks the named pages under the name.
#pragma once
#include <QWidget>
#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "devices/Registry.h"

class DEVICE;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;

class CDlgDevice : public QWidget {
public:
    CDlgDevice(int pageId, QWidget* parent);

    int PageId() const { return pageId_; }

    // Shows the device's values (a probe of a type, or the device edited).
    virtual void LoadFromDevice(DEVICE* device);
    // Writes the page's values into the new device; false keeps the dialog
    // open (the page has said why).
    virtual bool SaveToDevice(DEVICE* device);
    // True when the page's input is complete.
    virtual bool Validate();

    // Set by the dialog: re-checks its OK button.
    std::function<void()> onChange;

protected:
    // Every input control's change comes here.
    void OnChange();

private:
    int pageId_;
};

// The port of a byte-stream device (page 211): the serial ports of the
// machine and the bridges heard on the network, or a typed port.
class CDlgDeviceSerial : public CDlgDevice {
public:
    static constexpr int kPageId = 211;
    // entries: "port description" lines (ports first, then bridge names);
    // currentPort: the port of the device edited (empty when adding).
    CDlgDeviceSerial(QWidget* parent, const std::vector<std::string>& entries, const std::string& currentPort);

    void LoadFromDevice(DEVICE* device) override;
    bool SaveToDevice(DEVICE* device) override;
    bool Validate() override;

    // The port that OK would store for a combo text ("" keeps the old port).
    static std::string PortFromText(const std::string& text);

    QComboBox* port = nullptr;
    QCheckBox* yCable = nullptr;
    QLabel* problem = nullptr;  // why the typed port cannot be opened (hidden when it can)

private:
    // Selects the entry whose port is the given one; false when none is.
    bool SelectPort(const std::string& portName);
};

// The analog channels (page 212): sampling rate and, per channel, the track
// fed and the physical units per volt at the input.
class CDlgDeviceADC : public CDlgDevice {
public:
    static constexpr int kPageId = 212;
    static constexpr int kRows = 8;

    struct Preset {
        std::string name;
        std::vector<std::string> channels;  // empty: channel unassigned
        std::vector<double> unitsPerVolt;
    };

    // edited: the device the dialog edits (its channel names are
    // preselected), or none.
    CDlgDeviceADC(QWidget* parent, DEVICE* edited);

    void LoadFromDevice(DEVICE* device) override;
    bool SaveToDevice(DEVICE* device) override;
    bool Validate() override;

    // The rate list for a device, or the whole rate table without one.
    static std::vector<float> RateList(const DEVICE* device);
    static const std::vector<Preset>& Presets();

    void FillRates(const DEVICE* device);
    void OnChannelChange();
    void OnPreset();

    QComboBox* rateBox = nullptr;
    QComboBox* preset = nullptr;
    std::array<QComboBox*, kRows> channel{};
    std::array<QLabel*, kRows> rowLabel{};
    std::array<QLineEdit*, kRows> unitsPerVolt{};
    std::array<QLabel*, kRows> unitLabel{};
    QLabel* problem = nullptr;  // why the page's input is refused

    float rate = 1000;
    float rateMax = 1000;
    float rateMin = 100;

private:
    // Shows only the rows of the first `count` channels.
    void ShowRows(int count);
    int shownRows_ = kRows;
};

// The demonstration device's options (page 284).
class CDlgDeviceDemo : public CDlgDevice {
public:
    static constexpr int kPageId = kDemoSettingPage;
    explicit CDlgDeviceDemo(QWidget* parent);

    void LoadFromDevice(DEVICE* device) override;
    bool SaveToDevice(DEVICE* device) override;

    QCheckBox* skip = nullptr;
    QCheckBox* event = nullptr;
};

// The help text of the DataQ boards (page 297): no input.
class CDlgDeviceDI : public CDlgDevice {
public:
    static constexpr int kPageId = kDataQHelpSettingPage;
    explicit CDlgDeviceDI(QWidget* parent);
};

// The wave choice of the IntelliVue and VueLink monitors (page 299). The
// page reads and writes the device's "wavs" setting: the chosen waves' label
// ids (partition 2 in the high 16 bits, the wave code below) in decimal,
// joined by ",".
class CDlgDeviceIntellivue : public CDlgDevice {
public:
    static constexpr int kPageId = kIntellivueWaveSettingPage;
    struct Wave {
        const char* text;
        uint16_t code;
    };
    static const std::vector<Wave>& Waves();  // in store order
    static uint32_t TextId(uint16_t code) { return (2u << 16) | code; }

    explicit CDlgDeviceIntellivue(QWidget* parent);
    void LoadFromDevice(DEVICE* device) override;
    bool SaveToDevice(DEVICE* device) override;

    std::vector<QCheckBox*> boxes;  // Waves() order
};

// The wave choice of the GE S/5 monitors (page 296): the device's
// "waveonly" flag and its wave list of at most 8 codes ("wavs", decimal
// codes joined by ","; missing or empty means the monitor's usual 1, 4, 8,
// 9, 13).
class CDlgDeviceS5 : public CDlgDevice {
public:
    static constexpr int kPageId = kS5WaveSettingPage;
    static constexpr size_t kMaxWaves = 8;
    struct Wave {
        const char* text;
        uint8_t code;
    };
    static const std::vector<Wave>& Waves();  // in store order

    explicit CDlgDeviceS5(QWidget* parent);
    void LoadFromDevice(DEVICE* device) override;
    bool SaveToDevice(DEVICE* device) override;

    QCheckBox* waveOnly = nullptr;
    std::vector<QCheckBox*> boxes;  // Waves() order
};

// The bed name of the HL7 gateway (page 302): the gateway's name for the
// bed whose data are wanted, the device's "bedname" setting.
class CDlgDeviceBedname : public CDlgDevice {
public:
    static constexpr int kPageId = kBedNameSettingPage;
    explicit CDlgDeviceBedname(QWidget* parent);
    void LoadFromDevice(DEVICE* device) override;
    bool SaveToDevice(DEVICE* device) override;

    QLineEdit* bedName = nullptr;
};

// The capture device of the line input (page 213): ALSA's capture devices
// of this machine; the device keeps its own when none is chosen.
class CDlgDeviceLineIn : public CDlgDevice {
public:
    static constexpr int kPageId = kCaptureSettingPage;
    // captureDevices: the names to offer (ALSA's hints when empty).
    CDlgDeviceLineIn(QWidget* parent, std::vector<std::string> captureDevices = {});
    void LoadFromDevice(DEVICE* device) override;
    bool SaveToDevice(DEVICE* device) override;

    QComboBox* device = nullptr;
};

// A number written in full ("12.5", " 40 "); false for anything else
// (empty text, "12x", "nan", "inf").
bool ReadWholeNumber(const std::string& text, double& value);
