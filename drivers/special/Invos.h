// Invos: the INVOS cerebral/somatic oximeter of Covidien. It prints one text
// line per update in one of three layouts ("LEFT 65 RIGHT 70", "L 55 R 60
// S1 = 70", or columns after a date and a time); the driver listens.
#pragma once
#include <string>

#include "devices/SerialFramed.h"

class Invos : public SerialFramed {
public:
    Invos();
    void InitTracks() override;
    // One line, everything before its carriage return (a line feed stays).
    void OnFrame(const std::string& line) override;
};
