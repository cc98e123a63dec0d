// The pages that go through a device's settings: the wave choices of the
// IntelliVue and S/5 monitors ("wavs", "waveonly") and the HL7 gateway's bed
// name ("bedname"), which every device of these types keeps, whether its
// driver is built or stands in.
#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>
#include <algorithm>
#include <cstdlib>
#include <string>

#include "core/StrUtil.h"
#include "devices/Device.h"
#include "ui/dialogs/DlgDevice.h"

namespace {

// The pieces of a "wavs" setting as numbers: each piece's leading decimal
// integer (0 when it has none).
std::vector<long long> WaveNumbers(const std::string& text)
{
    std::vector<long long> numbers;
    if (text.empty())
        return numbers;
    for (const std::string& piece : SplitString(text, ','))
        numbers.push_back(std::strtoll(piece.c_str(), nullptr, 10));
    return numbers;
}

std::string SettingOf(const DeviceSettings& s, const char* key)
{
    const auto it = s.find(key);
    return it == s.end() ? std::string() : it->second;
}

// A group box with its check boxes in two columns.
QGroupBox* WaveGroup(const char* title, const std::vector<QCheckBox*>& boxes)
{
    auto* group = new QGroupBox(title);
    auto* grid = new QGridLayout(group);
    for (size_t i = 0; i < boxes.size(); ++i)
        grid->addWidget(boxes[i], static_cast<int>(i / 3), static_cast<int>(i % 3));
    return group;
}

QLabel* WrappedLabel(const char* text)
{
    auto* label = new QLabel(text);
    label->setWordWrap(true);
    return label;
}

}  // namespace

// --- IntelliVue ------------------------------------------------------------

const std::vector<CDlgDeviceIntellivue::Wave>& CDlgDeviceIntellivue::Waves()
{
    static const std::vector<Wave> waves = {
        {"ECG I", 0x0101},   {"ECG II", 0x0102},  {"ECG III", 0x013D}, {"ECG V", 0x0143},    {"ECG aVR", 0x013E},
        {"ECG aVL", 0x013F}, {"ECG aVF", 0x0140}, {"ECG MCL", 0x014B}, {"ECG MCL1", 0x014C}, {"ECG V1", 0x0103},
        {"ECG V2", 0x0104},  {"ECG V3", 0x0105},  {"ECG V4", 0x0106},  {"ECG V5", 0x0107},   {"ECG V6", 0x0108},
        {"PLETH", 0x4BB4},   {"ABP", 0x4A14},     {"ART", 0x4A10},     {"CVP", 0x4A44},      {"FAP", 0xF0BC},
        {"PAP", 0x4A1C},     {"ICP", 0x5808},     {"EEG", 0x592C},     {"CO2", 0x50AC},      {"RESP", 0x5000},
        {"AWF", 0x50D4},     {"AWP", 0x50F0},
    };
    return waves;
}

CDlgDeviceIntellivue::CDlgDeviceIntellivue(QWidget* parent) : CDlgDevice(kPageId, parent)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(WrappedLabel("Please do not modify the options below without particular reason. Usual waveforms "
                                   "such as ART and CVP will be added automatically even if you do not select them."));
    for (const Wave& w : Waves()) {
        boxes.push_back(new QCheckBox(w.text));
        boxes.back()->setObjectName(w.text);
        connect(boxes.back(), &QCheckBox::clicked, this, [this] { OnChange(); });
    }
    // ECG at 500 Hz, PLETH to EEG at 125 Hz, CO2 to AWP at 62.5 Hz.
    layout->addWidget(WaveGroup("500 Hz", std::vector<QCheckBox*>(boxes.begin(), boxes.begin() + 15)));
    layout->addWidget(WaveGroup("125 Hz", std::vector<QCheckBox*>(boxes.begin() + 15, boxes.begin() + 23)));
    layout->addWidget(WaveGroup("62.5 Hz", std::vector<QCheckBox*>(boxes.begin() + 23, boxes.end())));
    layout->addWidget(WrappedLabel("Up to 3 ECG or 8 non-ECG waveforms can be achieved in the best condition. Beyond "
                                   "that, communication will be unstable."));
}

void CDlgDeviceIntellivue::LoadFromDevice(DEVICE* device)
{
    if (!device)
        return;
    const std::vector<long long> chosen = WaveNumbers(SettingOf(device->SaveSettings(), "wavs"));
    for (size_t i = 0; i < boxes.size(); ++i)
        boxes[i]->setChecked(std::find(chosen.begin(), chosen.end(), TextId(Waves()[i].code)) != chosen.end());
}

bool CDlgDeviceIntellivue::SaveToDevice(DEVICE* device)
{
    std::string wavs;
    for (size_t i = 0; i < boxes.size(); ++i)
        if (boxes[i]->isChecked())
            wavs += (wavs.empty() ? "" : ",") + std::to_string(TextId(Waves()[i].code));
    DeviceSettings s = device->SaveSettings();
    s["wavs"] = wavs;
    device->LoadSettings(s);
    return true;
}

// --- S/5 -------------------------------------------------------------------

const std::vector<CDlgDeviceS5::Wave>& CDlgDeviceS5::Waves()
{
    static const std::vector<Wave> waves = {
        {"ECG1", 1},   {"ECG2", 2},   {"IABP1", 4},  {"IABP2", 5},   {"IABP3", 6},   {"IABP4", 7},   {"IABP5", 16},
        {"IABP6", 17}, {"IABP7", 36}, {"IABP8", 37}, {"PLETH", 8},   {"CO2", 9},     {"O2", 10},     {"N2O", 11},
        {"AWP", 13},   {"EEG1", 18},  {"EEG2", 19},  {"EEGBIS", 35}, {"EEGENT", 32}, {"EEGENT", 33},
    };
    return waves;
}

CDlgDeviceS5::CDlgDeviceS5(QWidget* parent) : CDlgDevice(kPageId, parent)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(WrappedLabel("Please do not modify the options below without particular reason. Usual waveforms "
                                   "such as ART and CVP will be added automatically even if you do not select them.\n"
                                   "S5 protocol only allows 600 sample/sec and the rest will be ignored."));
    waveOnly = new QCheckBox("Do not request numeric data");
    waveOnly->setObjectName("waveonly");
    connect(waveOnly, &QCheckBox::clicked, this, [this] { OnChange(); });
    layout->addWidget(waveOnly);
    for (const Wave& w : Waves()) {
        boxes.push_back(new QCheckBox(w.text));
        boxes.back()->setObjectName(QString("%1_%2").arg(w.text).arg(w.code));
        connect(boxes.back(), &QCheckBox::clicked, this, [this] { OnChange(); });
    }
    const auto pick = [this](std::initializer_list<size_t> rows) {
        std::vector<QCheckBox*> picked;
        for (size_t r : rows)
            picked.push_back(boxes[r]);
        return picked;
    };
    layout->addWidget(WaveGroup("300 Hz", pick({0, 1, 17})));
    layout->addWidget(WaveGroup("100 Hz", pick({2, 3, 4, 5, 6, 7, 8, 9, 15, 16, 18, 10})));
    layout->addWidget(WaveGroup("25 Hz", pick({11, 12, 13, 14})));
    layout->addWidget(WaveGroup("400 Hz", pick({19})));
}

void CDlgDeviceS5::LoadFromDevice(DEVICE* device)
{
    if (!device)
        return;
    const DeviceSettings s = device->SaveSettings();
    waveOnly->setChecked(SettingOf(s, "waveonly") == "1");
    std::vector<long long> codes = WaveNumbers(SettingOf(s, "wavs"));
    if (codes.empty())
        codes = {1, 4, 8, 9, 13};  // what the monitor's driver takes for no list
    for (QCheckBox* box : boxes)
        box->setChecked(false);
    size_t read = 0;
    for (long long code : codes) {
        if (read++ == kMaxWaves || (code & 0xFF) == 0xFF)
            break;
        for (size_t i = 0; i < boxes.size(); ++i)
            if (Waves()[i].code == (code & 0xFF))
                boxes[i]->setChecked(true);
    }
}

bool CDlgDeviceS5::SaveToDevice(DEVICE* device)
{
    std::string wavs;
    size_t stored = 0;
    for (size_t i = 0; i < boxes.size() && stored < kMaxWaves; ++i)
        if (boxes[i]->isChecked()) {
            wavs += (wavs.empty() ? "" : ",") + std::to_string(Waves()[i].code);
            ++stored;
        }
    DeviceSettings s = device->SaveSettings();
    s["waveonly"] = waveOnly->isChecked() ? "1" : "0";
    s["wavs"] = wavs;
    device->LoadSettings(s);
    return true;
}

// --- HL7 gateway bed name --------------------------------------------------

CDlgDeviceBedname::CDlgDeviceBedname(QWidget* parent) : CDlgDevice(kPageId, parent)
{
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new QLabel("Bed name"));
    bedName = new QLineEdit;
    bedName->setObjectName("bedname");
    layout->addWidget(bedName, 1);
    connect(bedName, &QLineEdit::textChanged, this, [this] { OnChange(); });
}

void CDlgDeviceBedname::LoadFromDevice(DEVICE* device)
{
    if (device)
        bedName->setText(QString::fromStdString(SettingOf(device->SaveSettings(), "bedname")));
}

bool CDlgDeviceBedname::SaveToDevice(DEVICE* device)
{
    DeviceSettings s = device->SaveSettings();
    s["bedname"] = bedName->text().toUtf8().toStdString();
    device->LoadSettings(s);
    return true;
}
