// The dialogs the main window's commands open, one call each. Every call is
// a replaceable function: every dialog is installed by default and tests
// answer them.
#pragma once
#include <cstdint>
#include <functional>
#include <string>

class DISPLAY;
class DEVICE;
class TRACK;
class QWidget;

// The fields of the Edit Track dialog, as texts where the dialog shows texts.
struct EditTrackFields {
    TRACK* track = nullptr;
    DEVICE* device = nullptr;
    std::string name, unit;
    std::string mindisp, maxdisp, gain, offset;  // shortest exact text: "150", "1e-07"
    uint32_t colour = 0;                         // 0x00RRGGBB
    std::string standardName;                    // standard track name, may be empty
    int32_t height = 0;
};

struct MainDialogs {
    // CDlgInput: title, prompt and text; true with OK (text edited).
    std::function<bool(QWidget* parent, const std::string& title, const std::string& prompt, std::string& text)> input;
    // CDlgInputNumber: caption, prompt, unit label and number.
    std::function<bool(QWidget* parent, const std::string& caption, const std::string& prompt, const std::string& unit,
                       double& value)>
        inputNumber;
    // CDlgTimeShift: the new start time of the bed (seconds since 1970).
    std::function<bool(QWidget* parent, const DISPLAY& bed, double& newStart)> timeShift;
    // CDlgEditDev: the device's name (checked against the current bed's other devices).
    std::function<bool(QWidget* parent, const DEVICE& device, std::string& name)> editDevice;
    // CDlgEditTrk.
    std::function<bool(QWidget* parent, EditTrackFields& fields)> editTrack;
    // CDlgID: the patient id.
    std::function<bool(QWidget* parent, std::string& patientId)> patientId;
    // CDlgSetting.
    std::function<void(QWidget* parent)> settings;
    // CDlgFDAInfo, the product's identification label.
    std::function<void(QWidget* parent)> deviceInfo;
    // CDlgMCConf, the bridge set-up (opened from the settings dialog).
    std::function<void(QWidget* parent)> mcConf;
};

// The installed calls.
MainDialogs& GetMainDialogs();
// Puts the default dialogs back (tests).
void ResetMainDialogs();

// What OK of the Edit Track dialog does to the track: name, unit, display
// range, colour, standard name and height; a new gain or offset of a waveform
// track with records rescales its stored values (to the nearest raw number).
// The fields the dialog opens with for a track.
EditTrackFields EditTrackFieldsOf(TRACK& track);
// A gain or offset that would make every value of the track one is refused
// (the track is left as it was).
void ApplyTrackEdit(TRACK& track, const EditTrackFields& fields);
// True when the gain or offset is no usable number, or rescaling the track's
// samples to them would leave one value where there were several.
bool GainFlattensTrack(const TRACK& track, double gain, double offset);
