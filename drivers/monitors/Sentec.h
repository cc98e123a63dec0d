// Sentec: the SenTec digital monitor ("SDM"). It sends TAB-separated lines
// ending in CR LF: a header line beginning with "D" names the columns, data
// lines beginning with a digit carry SpO2, PR, PCO2, PO2 and PI in those
// columns. The driver only listens.
#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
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
    // read whenever it comes.
    // Data lines are read with the kept column map unless the connection
    // shows the monitor's header changed: a piece first after an open that
    // is a header's tail naming, in the places it covers, columns the known
    // header does not name there, or data lines first after an open whose
    // count of columns differs from the known one. Only then are data lines
    // held (kept, bounded in count and time) until a header comes whole,
    // and read with it; when none comes in time, the user is told and the
    // held lines and those after them are read only in the columns the
    // piece showed unchanged. A status line, a line of no number, a data
    // line's tail or a header's tail naming what the known header names
    // there holds nothing. A piece of one column may be a whole status line
    // or the end of a header's last name: when it ends otherwise than the
    // known last name, lines are held as for a change, and read with the
    // kept map when no header comes in time.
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
    // What a piece first after an open shows of the monitor's header.
    struct TailEvidence {
        bool headerPiece = false;   // a header's tail (or a status line, as a piece of one column)
        bool changed = false;       // it shows the header may have changed
        bool fragmentOnly = false;  // one column: it may be a whole status line
        // The tracks whose kept column the piece shows unchanged.
        std::array<bool, kColumnCount> unchanged{};
        std::string why;  // what it shows, for the user
    };
    TailEvidence WeighTail(const std::vector<std::string>& cols) const;
    // Data lines wait for a whole header from now on, for the reason given.
    void AwaitHeader(const std::string& why, const std::array<bool, kColumnCount>& unchanged, bool fragmentOnly);
    // The hold ends: a header came whole (the held lines are read with it),
    // or none came within the bound or before the close (they are read in
    // the columns known unchanged).
    void EndHold(bool headerCame);
    // Reads a data line with the map, only in the columns known unchanged
    // while a changed header is not known whole.
    void ReadData(const std::string& line, double time);
    // Holds a data line while a header is awaited (up to the bounds), else
    // reads it.
    void TakeData(const std::string& line, double time);
    // Logs a text and shows it on the bed's status line.
    void Tell(const std::string& text);
    // The tracks read while the map is known only in part, as a list.
    std::string UnchangedTracks() const;

    void StartFramingAtOpen() override;
    void OnClosing() override;

    // The names of the last header read whole, trimmed (none before any).
    std::vector<std::string> header_;
    // The columns of the last data line read (0 before any).
    size_t dataColumns_ = 0;
    // The columns of the data lines read with the last header (or the
    // default map) known whole: 0 before any.
    size_t mapColumns_ = 0;
    // A data line came since the open (its count is compared once).
    bool dataSinceOpen_ = false;
    // The first data line after the open, of another count of columns than
    // the known one, until the next shows whether the count changed.
    std::optional<std::pair<std::string, double>> firstData_;

    // The connection showed the header may have changed: data lines are
    // held until a header comes whole, at most kHoldLines lines and
    // kHoldSec seconds (steady clock) from the first sign.
    bool awaiting_ = false;
    bool fragmentOnly_ = false;
    std::vector<std::pair<std::string, double>> held_;
    double holdSince_ = 0;
    // After a hold that no header ended: only these tracks are read until
    // one comes whole.
    bool inPart_ = false;
    std::array<bool, kColumnCount> unchanged_{};
    // Data lines not recorded in full since the map became known in part,
    // said on the status line at most once a minute.
    uint64_t notReadSince_ = 0;
    double notReadToldAt_ = 0;

    static constexpr size_t kHoldLines = 8;
    static constexpr double kHoldSec = 15.0;
    static constexpr int kMessageMs = 10000;
    static constexpr double kRemindSec = 60.0;
    DropLog inPartLog_{*this, "data lines read without the columns a changed header may have moved"};
    DropLog notReadLog_{*this, "data lines not recorded until the monitor's changed header comes whole"};
};
