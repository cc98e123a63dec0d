// ANIMonitor: the analgesia nociception index monitor of MDMS. It writes one
// text line per update ("...|...|SQI|ANI_I|ANI_M|ENERGY"); the driver listens.
// ANIMonitor2 is the same monitor on a 115200 baud line.
#pragma once
#include <string>

#include "devices/SerialFramed.h"

class ANIMonitor : public SerialFramed {
public:
    ANIMonitor();
    void InitTracks() override;
    // One line without its CR and LF.
    void OnFrame(const std::string& line) override;
};

class ANIMonitor2 : public ANIMonitor {
public:
    ANIMonitor2();
};
