// What the recording core needs to know of the application object without
// depending on it. The application fills these in at start-up; until then
// (and in the core's own tests) they hold harmless defaults.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class DISPLAY;
class FilterBase;
class TRACK_INFO;

struct AppState {
    // True while the program holds the recorder lock; beds start their
    // threads and open their devices only then.
    bool recorderMode = false;
    // UTC minus local time, in seconds; copied into every new bed.
    double utcOffset = 0;
    // Program version written into recording-file headers:
    // byte 0 major, byte 1 minor, byte 2 patch.
    uint32_t programVersion = 0x00000100;
    // Names of every bed in the application's bed list (read under the
    // application's shared bed-list lock); used to name an unnamed bed.
    std::function<std::vector<std::string>()> bedNames;
    // The bed of the selected tab.
    std::function<DISPLAY*()> currentBed;
    // The analog channel table: the row whose name matches, or nullptr.
    std::function<const TRACK_INFO*(const std::string& name)> findChannelKind;
    // Instantiates the filter whose module name is given, or nullptr when the
    // filter list does not know it.
    std::function<FilterBase*(DISPLAY* bed, const std::string& modname)> createFilter;
    // Runs a bed's admission-report thread body (returns when the bed stops).
    std::function<void(DISPLAY* bed)> admissionThread;
};

// The one instance. Set it up before the first bed is created; the fields
// are read, never written, by the core afterwards.
AppState& GetAppState();
