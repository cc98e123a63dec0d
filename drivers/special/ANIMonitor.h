// ANIMonitor: the analgesia nociception index monitor of MDMS. It writes one
// text line per update ("...|...|SQI|ANI_I|ANI_M|ENERGY"); the driver listens.
// ANIMonitor2 is the same monitor on a 115200 baud line.
#pragma once
#include <string>
#include <vector>

#include "devices/SerialFramed.h"

class ANIMonitor : public SerialFramed {
public:
    ANIMonitor();
    void InitTracks() override;
    // One line without its CR and LF. A line first after an open may be the
    // tail of one begun before the port opened, which has lost its first
    // fields: it is read when its time stands in field 1, or where the line
    // before it or the line after it has it (see TakeByForm), or, when no
    // line follows it, when its time stands in field 0, field 1 holds a
    // word, and no line of another form was read.
    void OnFrame(const std::string& line) override;

protected:
    void ReadByForm(const std::string& line, double time) override;

private:
    // Where a line's time stands: "0", "1", or "-" for neither.
    static std::string FormOf(const std::vector<std::string>& fields);
    // The form of the last line read (empty before any).
    std::string readForm_;
};

class ANIMonitor2 : public ANIMonitor {
public:
    ANIMonitor2();
};
