#include "ui/dialogs/DlgDevice.h"

#include "drivers/acquisition/LineIn.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>
#include <algorithm>
#include <charconv>
#include <cmath>

#include "app/ChannelKinds.h"
#include "core/Prompts.h"
#include "core/StrUtil.h"
#include "core/Track.h"
#include "devices/Device.h"
#include "devices/PortRule.h"
#include "devices/Serial.h"

namespace {

QString Utf8(const std::string& s)
{
    return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

std::string Text(const QString& s)
{
    return s.toUtf8().toStdString();
}

// The port of a list entry: its text up to the first blank.
std::string EntryPort(const std::string& entry)
{
    return entry.substr(0, entry.find(' '));
}

constexpr float kAdcRateTable[] = {44100, 22050, 16000, 10000, 8000, 5000, 4000, 2500, 2000, 1000, 500, 200, 100};

}  // namespace

bool ReadWholeNumber(const std::string& text, double& value)
{
    const std::string t = Trim(text);
    if (t.empty())
        return false;
    const char* first = t.data();
    if (*first == '+')
        ++first;
    double v = 0;
    const auto [end, ec] = std::from_chars(first, t.data() + t.size(), v, std::chars_format::general);
    if (ec != std::errc() || end != t.data() + t.size() || !std::isfinite(v))
        return false;
    value = v;
    return true;
}

// --- CDlgDevice ------------------------------------------------------------

CDlgDevice::CDlgDevice(int pageId, QWidget* parent) : QWidget(parent), pageId_(pageId)
{
    hide();
}

void CDlgDevice::LoadFromDevice(DEVICE*) {}

bool CDlgDevice::SaveToDevice(DEVICE*)
{
    return true;
}

bool CDlgDevice::Validate()
{
    return true;
}

void CDlgDevice::OnChange()
{
    if (onChange)
        onChange();
}

// --- port page -------------------------------------------------------------

CDlgDeviceSerial::CDlgDeviceSerial(QWidget* parent, const std::vector<std::string>& entries,
                                   const std::string& currentPort)
    : CDlgDevice(kPageId, parent)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* row = new QHBoxLayout;
    row->addWidget(new QLabel("Port"));
    port = new QComboBox;
    port->setObjectName("port");
    port->setEditable(true);
    port->setInsertPolicy(QComboBox::NoInsert);
    port->setMinimumWidth(220);
    row->addWidget(port, 1);
    layout->addLayout(row);
    problem = new QLabel;
    problem->setObjectName("portProblem");
    problem->setStyleSheet("color: #C0392B");
    problem->setWordWrap(true);
    problem->hide();
    layout->addWidget(problem);
    yCable = new QCheckBox("Monitor existing communication using serial Y cable");
    yCable->setObjectName("ycable");
    layout->addWidget(yCable);

    for (const std::string& entry : entries)
        port->addItem(Utf8(entry));
    port->setCurrentIndex(-1);
    if (!currentPort.empty())
        SelectPort(currentPort);
    connect(port, &QComboBox::currentIndexChanged, this, [this] { OnChange(); });
    connect(port, &QComboBox::editTextChanged, this, [this] { OnChange(); });
}

bool CDlgDeviceSerial::SelectPort(const std::string& portName)
{
    for (int i = 0; i < port->count(); ++i)
        if (EntryPort(Text(port->itemText(i))) == portName) {
            port->setCurrentIndex(i);
            return true;
        }
    return false;
}

void CDlgDeviceSerial::LoadFromDevice(DEVICE* device)
{
    if (!device)
        return;
    const std::string current = device->GetPort();
    if (!SelectPort(current)) {
        port->setCurrentIndex(-1);
        port->setEditText(Utf8(current));
    }
    yCable->setChecked(device->readonly != 0);
}

bool CDlgDeviceSerial::Validate()
{
    const std::string p = PortFromText(Text(port->currentText()));
    // The transport's own rule: a port it could never open is not taken.
    const std::string why = p.empty() ? std::string() : PortProblem(p);
    problem->setText(why.empty() ? QString() : Utf8("The port " + p + " cannot be used: " + why + "."));
    problem->setVisible(!why.empty());
    return !p.empty() && why.empty();
}

std::string CDlgDeviceSerial::PortFromText(const std::string& text)
{
    std::string p = Trim(text);
    // A listed local port is "port description": the port is the first word.
    if (IsComPort(p))
        p = EntryPort(p);
    return p;
}

bool CDlgDeviceSerial::SaveToDevice(DEVICE* device)
{
    const std::string p = PortFromText(Text(port->currentText()));
    if (!p.empty())
        device->port = p;
    device->readonly = yCable->isChecked() ? 1 : 0;
    return true;
}

// --- analog channels -------------------------------------------------------

const std::vector<CDlgDeviceADC::Preset>& CDlgDeviceADC::Presets()
{
    static const std::vector<Preset> presets = {
        {"GE Tram Rac 4A (OXUADC)", {"", "", "", "ECG_II", "ECG_V5", "", "PLETH"}, {0, 0, 0, 1, 1, 0, 40}},
        {"GE Tram Rac 4A (OXUADCM)", {"", "", "ECG_II", "PLETH"}, {0, 0, 1, 40}},
        {"GE Tram Rac 4A (OXUADCW)", {"", "", "ECG_II", "PLETH"}, {0, 0, 1, 40}},
        {"LINE IN (MONO)", {"CH1"}, {1}},
        {"LINE IN (STEREO)", {"CH1", "CH2"}, {1, 1}},
    };
    return presets;
}

std::vector<float> CDlgDeviceADC::RateList(const DEVICE* device)
{
    if (!device)
        return std::vector<float>(std::begin(kAdcRateTable), std::end(kAdcRateTable));
    std::vector<float> list{device->maxRate};
    for (float r : kAdcRateTable)
        if (r > device->minRate && r < device->maxRate)
            list.push_back(r);
    list.push_back(device->minRate);
    list.push_back(device->rate);
    std::sort(list.begin(), list.end(), std::greater<float>());
    list.erase(std::unique(list.begin(), list.end()), list.end());
    return list;
}

CDlgDeviceADC::CDlgDeviceADC(QWidget* parent, DEVICE* edited) : CDlgDevice(kPageId, parent)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* rateRow = new QHBoxLayout;
    rateRow->addWidget(new QLabel("Sampling Frequency"));
    rateBox = new QComboBox;
    rateBox->setObjectName("rate");
    rateBox->setEditable(true);
    rateBox->setInsertPolicy(QComboBox::NoInsert);
    rateRow->addWidget(rateBox, 1);
    rateRow->addWidget(new QLabel("Hz"));
    layout->addLayout(rateRow);
    layout->addWidget(new QLabel("Voltage to Physical Unit"));
    auto* presetRow = new QHBoxLayout;
    presetRow->addWidget(new QLabel("Preset"));
    preset = new QComboBox;
    preset->setObjectName("preset");
    presetRow->addWidget(preset, 1);
    layout->addLayout(presetRow);
    auto* note = new QLabel("If you are using the Solar8000 monitor and the OXUADC series, waveforms such as ART and "
                            "CVP will be added automatically even if you do not select them.");
    note->setWordWrap(true);
    layout->addWidget(note);

    auto* grid = new QGridLayout;
    const std::vector<TRACK_INFO>& kinds = ChannelKinds();
    for (int i = 0; i < kRows; ++i) {
        channel[i] = new QComboBox;
        channel[i]->setObjectName(QString("channel%1").arg(i + 1));
        channel[i]->addItem(QString());
        for (const TRACK_INFO& kind : kinds)
            channel[i]->addItem(Utf8(kind.name));
        rowLabel[i] = new QLabel(QString("= CH%1 x").arg(i + 1));
        unitsPerVolt[i] = new QLineEdit;
        unitsPerVolt[i]->setObjectName(QString("gain%1").arg(i + 1));
        unitLabel[i] = new QLabel("/V");
        grid->addWidget(channel[i], i, 0);
        grid->addWidget(rowLabel[i], i, 1);
        grid->addWidget(unitsPerVolt[i], i, 2);
        grid->addWidget(unitLabel[i], i, 3);
    }
    layout->addLayout(grid);
    problem = new QLabel;
    problem->setObjectName("problem");
    problem->setStyleSheet("color: #C0392B");
    problem->setWordWrap(true);
    layout->addWidget(problem);

    for (size_t i = 0; i < Presets().size(); ++i)
        preset->addItem(Utf8(Presets()[i].name), static_cast<int>(i));
    preset->setCurrentIndex(-1);

    if (edited && edited->channelCount > 0)
        for (uint32_t i = 0; i < kRows && i < edited->channelCount && i < edited->channelTracks.size(); ++i)
            if (const TRACK* t = edited->channelTracks[i]; t && !t->name.empty()) {
                const int index = channel[i]->findText(Utf8(t->name), Qt::MatchExactly);
                if (index >= 0)
                    channel[i]->setCurrentIndex(index);
            }
    FillRates(nullptr);
    OnChannelChange();

    for (int i = 0; i < kRows; ++i) {
        connect(channel[i], &QComboBox::currentIndexChanged, this, [this] { OnChannelChange(); });
        connect(unitsPerVolt[i], &QLineEdit::textChanged, this, [this] { OnChange(); });
    }
    connect(preset, &QComboBox::currentIndexChanged, this, [this] { OnPreset(); });
    connect(rateBox, &QComboBox::editTextChanged, this, [this] { OnChange(); });
}

void CDlgDeviceADC::FillRates(const DEVICE* device)
{
    if (device) {
        rateMax = device->maxRate;
        rateMin = device->minRate;
        rate = device->rate;
    } else {
        rate = 1000;
    }
    const QSignalBlocker block(rateBox);
    rateBox->clear();
    for (float r : RateList(device))
        rateBox->addItem(Utf8(DoubleToString(r)));
    rateBox->setCurrentIndex(rateBox->findText(Utf8(DoubleToString(rate))));
    rateBox->setEditText(Utf8(DoubleToString(rate)));
}

void CDlgDeviceADC::ShowRows(int count)
{
    shownRows_ = std::clamp(count, 0, kRows);
    for (int i = 0; i < kRows; ++i)
        channel[i]->setVisible(i < shownRows_);
    OnChannelChange();
}

void CDlgDeviceADC::LoadFromDevice(DEVICE* device)
{
    if (!device)
        return;
    FillRates(device);
    const uint32_t count = std::min<uint32_t>(device->channelCount, kRows);
    const double span = device->voltMax - device->voltMin;
    for (uint32_t i = 0; i < count; ++i) {
        const TRACK* t = i < device->channelTracks.size() ? device->channelTracks[i] : nullptr;
        const QSignalBlocker block(channel[i]);
        if (t && !t->name.empty()) {
            // The combo's own search: the first entry beginning with the name, any case.
            channel[i]->setCurrentIndex(channel[i]->findText(Utf8(t->name), Qt::MatchStartsWith));
            const double units = span != 0 ? double(device->rawMax - device->rawMin) * t->gain / span : 0;
            unitsPerVolt[i]->setText(Utf8(DoubleToString(units)));
        } else {
            channel[i]->setCurrentIndex(-1);
        }
    }
    ShowRows(static_cast<int>(count));
}

void CDlgDeviceADC::OnChannelChange()
{
    for (int i = 0; i < kRows; ++i) {
        const TRACK_INFO* kind = FindChannelKind(Text(channel[i]->currentText()));
        const bool shown = kind && i < shownRows_;
        if (kind)
            unitLabel[i]->setText(Utf8(kind->unit + "/V"));
        rowLabel[i]->setVisible(shown);
        unitsPerVolt[i]->setVisible(shown);
        unitLabel[i]->setVisible(shown);
    }
    OnChange();
}

void CDlgDeviceADC::OnPreset()
{
    const int index = preset->currentIndex();
    if (index < 0)
        return;
    const Preset& p = Presets()[static_cast<size_t>(preset->itemData(index).toInt())];
    for (size_t i = 0; i < kRows; ++i) {
        const QSignalBlocker block(channel[i]);
        if (i < p.channels.size() && !p.channels[i].empty()) {
            unitsPerVolt[i]->setText(Utf8(DoubleToString(p.unitsPerVolt[i])));
            channel[i]->setCurrentIndex(channel[i]->findText(Utf8(p.channels[i]), Qt::MatchStartsWith));
        } else {
            unitsPerVolt[i]->clear();
            channel[i]->setCurrentIndex(-1);
        }
    }
    OnChannelChange();
}

bool CDlgDeviceADC::Validate()
{
    double value = 0;
    std::string why;
    bool anyChannel = false;
    if (!ReadWholeNumber(Text(rateBox->currentText()), value)) {
        why = "The sampling frequency must be a number.";
    } else {
        rate = static_cast<float>(value);
        for (int i = 0; i < shownRows_ && why.empty(); ++i) {
            if (channel[i]->currentIndex() > 0)
                anyChannel = true;
            if (!unitsPerVolt[i]->isVisibleTo(this))
                continue;
            const std::string text = Text(unitsPerVolt[i]->text());
            if (Trim(text).empty()) {
                problem->clear();
                return false;
            }
            if (!ReadWholeNumber(text, value))
                why = "The units per volt of CH" + std::to_string(i + 1) + " must be a number.";
        }
    }
    problem->setText(Utf8(why));
    return why.empty() && anyChannel;
}

bool CDlgDeviceADC::SaveToDevice(DEVICE* device)
{
    if (!Validate()) {
        ShowMessageBox(problem->text().isEmpty() ? "Please choose the channels and their units per volt."
                                                 : Text(problem->text()),
                       "", MB_OK);
        return false;
    }
    const double value = StrToDouble(Text(rateBox->currentText()));
    if (value > device->maxRate) {
        const int m = static_cast<int>(device->maxRate);
        ShowMessageBox("sampling rate should be <= " + std::to_string(m) + " and is set to " + std::to_string(m), "",
                       MB_OK);
        rate = device->maxRate;
        rateBox->setEditText(Utf8(DoubleToString(rate)));
        return false;
    }
    if (value < device->minRate) {
        const int m = static_cast<int>(device->minRate);
        ShowMessageBox("sampling rate should be >= " + std::to_string(m) + " and is set to " + std::to_string(m), "",
                       MB_OK);
        rate = device->minRate;
        rateBox->setEditText(Utf8(DoubleToString(rate)));
        return false;
    }
    device->rate = static_cast<float>(value);
    for (uint32_t i = 0; i < device->channelCount && i < kRows; ++i) {
        double units = 0;
        ReadWholeNumber(Text(unitsPerVolt[i]->text()), units);
        device->SetChannel(i, Text(channel[i]->currentText()), units);
    }
    return true;
}

// --- demonstration options -------------------------------------------------

CDlgDeviceDemo::CDlgDeviceDemo(QWidget* parent) : CDlgDevice(kPageId, parent)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    skip = new QCheckBox("stop generation for 5 mins every 30 mins");
    skip->setObjectName("skip");
    event = new QCheckBox("Generate event every 10 mins");
    event->setObjectName("event");
    layout->addWidget(skip);
    layout->addWidget(event);
}

void CDlgDeviceDemo::LoadFromDevice(DEVICE* device)
{
    if (!device)
        return;
    const DeviceSettings s = device->SaveSettings();
    const auto on = [&s](const char* key) {
        const auto it = s.find(key);
        return it != s.end() && it->second == "1";
    };
    skip->setChecked(on("skip"));
    event->setChecked(on("event"));
}

bool CDlgDeviceDemo::SaveToDevice(DEVICE* device)
{
    DeviceSettings s = device->SaveSettings();
    s["skip"] = skip->isChecked() ? "1" : "0";
    s["event"] = event->isChecked() ? "1" : "0";
    device->LoadSettings(s);
    return true;
}

// --- Line-in capture device -------------------------------------------------

CDlgDeviceLineIn::CDlgDeviceLineIn(QWidget* parent, std::vector<std::string> captureDevices)
    : CDlgDevice(kPageId, parent)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new QLabel("Line In Device"));
    device = new QComboBox;
    device->setObjectName("captureDevice");
    if (captureDevices.empty())
        captureDevices = ListCaptureDevices();
    for (const std::string& name : captureDevices)
        device->addItem(QString::fromStdString(name));
    layout->addWidget(device);
    connect(device, &QComboBox::currentIndexChanged, this, [this] { OnChange(); });
}

void CDlgDeviceLineIn::LoadFromDevice(DEVICE* d)
{
    if (!d)
        return;
    const QString current = QString::fromStdString(d->GetPort());
    if (device->findText(current) < 0 && !current.isEmpty())
        device->addItem(current);
    device->setCurrentText(current);
}

bool CDlgDeviceLineIn::SaveToDevice(DEVICE* d)
{
    auto* line = dynamic_cast<LineIn*>(d);
    if (line && !device->currentText().isEmpty())
        line->captureName_ = device->currentText().toStdString();
    return true;
}

// --- DataQ help ------------------------------------------------------------

CDlgDeviceDI::CDlgDeviceDI(QWidget* parent) : CDlgDevice(kPageId, parent)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    for (const char* text :
         {"If the COM port is not visible, use the following method to change the mode of the device. This needs to "
          "be done once.",
          "1. Disconnect and reconnect the device.",
          "2. Press the button on the side of the device immediately several times until the Active LED turns RED.",
          "3. The LED begins flashing yellow indicating your device is operating in right mode. (Green indicating "
          "wrong)"}) {
        auto* label = new QLabel(text);
        label->setWordWrap(true);
        layout->addWidget(label);
    }
}
