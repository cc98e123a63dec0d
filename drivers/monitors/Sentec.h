// Sentec: the SenTec digital monitor ("SDM"). It sends TAB-separated lines
// ending in CR LF: a header line beginning with "D" names the columns, data
// lines beginning with a digit carry SpO2, PR, PCO2, PO2 and PI in those
// columns. The driver only listens.
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "devices/DropLog.h"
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
    // one after it (see TakeByForm), or, when no line follows it, when it
    // is whole by itself: a time or a date in its first column, and no
    // data line read before with another count of columns. A header is
    // read whenever it comes. A line that may be a tail and holds names of
    // a header's columns is part of a header the monitor sent as the port
    // opened: its columns may have changed, and data lines are held back
    // (counted, and said in the log and on the status line, again each
    // minute while none comes) until a header comes whole.
    void OnFrame(const std::string& line) override;

    // Column index (from 0) of each value, -1 for none; changed by header
    // lines only. A header sets the entries it names, and clears those
    // whose column it names otherwise; the others keep their column.
    std::array<int32_t, kColumnCount> columns{1, 3, 2, -1, -1};
    // How many columns the last header line named (0 before any): a data
    // line with fewer lost a TAB, and its values would be read from their
    // neighbours' columns.
    size_t headerColumns = 0;

protected:
    // A line that OnFrame found to be a header or a data line, as it came.
    void ReadByForm(const std::string& line, double time) override;

private:
    // Whether a line holds names of a header's columns where data lines
    // hold numbers, or letters in a piece shorter than any line or in a
    // line of no number.
    bool HoldsHeaderNames(const std::vector<std::string>& cols) const;
    // Logs a text and shows it on the bed's status line.
    void Tell(const std::string& text);

    // The names of the last header read whole.
    std::vector<std::string> headerNames_;
    // The columns of the last data line read (0 before any).
    size_t dataColumns_ = 0;
    // A header came in part: the columns are not known until one comes whole.
    bool headerAwaited_ = false;
    // Data lines held back since the header came in part, said on the
    // status line when the header comes whole.
    uint64_t heldBackSinceHeader_ = 0;
    // When the user was last told of them (steady clock).
    double heldBackToldAt_ = 0;
    static constexpr int kHeldBackMessageMs = 10000;
    static constexpr double kHeldBackRemindSec = 60.0;
    DropLog heldBack_{*this, "data lines held back until the monitor's header comes whole"};
};
