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
    // One line without its CR and LF. A line first after an open may be the
    // tail of one begun before the port opened, which has lost its first
    // fields: it is read when its time stands in field 1, or where the line
    // before it or the line after it has it (see TakeByForm).
    void OnFrame(const std::string& line) override;

private:
    void ReadLine(const std::string& line, double time);
};

class ANIMonitor2 : public ANIMonitor {
public:
    ANIMonitor2();
};
