// Sentec: the SenTec digital monitor ("SDM"). It sends TAB-separated lines
// ending in CR LF: a header line beginning with "D" names the columns, data
// lines beginning with a digit carry SpO2, PR, PCO2, PO2 and PI in those
// columns. The driver only listens.
#pragma once
#include <array>
#include <cstdint>
#include <string>

#include "devices/SerialFramed.h"

class Sentec : public SerialFramed {
public:
    // The map's entries, in the order a data column is matched against them.
    enum Column : int { kSpO2 = 0, kPR, kPCO2, kPO2, kPI, kColumnCount };
    static constexpr size_t kMinColumns = 6;

    Sentec();
    void InitTracks() override;
    // One line. A data line first after an open may be the tail of one
    // begun before the port opened, which has lost its first columns: it is
    // read when it has as many columns as the data line before it or the
    // one after it (see TakeByForm); a header is read whenever it comes.
    void OnFrame(const std::string& line) override;

    // Column index (from 0) of each value, -1 for none; changed by header lines only.
    std::array<int32_t, kColumnCount> columns{1, 3, 2, -1, -1};
    // How many columns the last header line named (0 before any): a data
    // line with fewer lost a TAB, and its values would be read from their
    // neighbours' columns.
    size_t headerColumns = 0;

private:
    // A line that OnFrame found to be a header or a data line, as it came.
    void ReadLine(const std::string& line, double time);
};
