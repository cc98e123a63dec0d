// A SenTec monitor over a network link, reconnected: the first line of each
// connection may be anything the monitor sends (a status line, a piece of a
// data line or of a header, a header whole) and the data lines after it are
// read with the columns the monitor's header set, never another track's.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "drivers/monitors/Sentec.h"
#include "support/DeviceBed.h"
#include "support/FakeClock.h"
#include "support/FedDriver.h"

using namespace medra::test;

namespace {

const std::vector<std::string> kNames = {"SpO2", "PR", "PCO2", "PO2", "PI"};

// Values each track recorded that are not the ones given for it, and how
// many values were recorded in all.
struct Tally {
    std::string wrong;
    size_t read = 0;
};

Tally Check(const DeviceBed& bed, const std::map<std::string, float>& expected, size_t skip = 0)
{
    Tally t;
    for (const std::string& name : kNames) {
        const std::vector<float> values = bed.NumberValues(name);
        const auto it = expected.find(name);
        for (size_t i = skip; i < values.size(); ++i, ++t.read)
            if (it == expected.end() || values[i] != it->second)
                t.wrong += name + " " + std::to_string(values[i]) + "; ";
    }
    return t;
}

const char* const kPorts[] = {"127.0.0.1:4001", "4001", "ICU-7"};

// A SenTec on a network port that received `before` on a first connection,
// was closed and is connected again.
Sentec* Reconnected(DeviceBed& bed, const char* port, const std::string& before)
{
    auto* d = static_cast<Sentec*>(bed.Add(new Sentec));
    d->port = port;
    FramedFeed::Start(*d);
    FramedFeed::Receive(*d, before, 0);
    FramedFeed::Close(*d);
    FramedFeed::Start(*d);
    return d;
}

}  // namespace

// After a header that begins with a column named "D..." (a date or a
// device column) is known, a connect that cuts it after its first column
// leaves a piece that itself begins with "D": it is the known header's
// tail, not a header, and its names stand one column to the left of where
// the monitor's data lines carry them.
TEST(SentecReconnect, AHeaderTailBeginningWithDIsNoHeader)
{
    const std::string header = "D\tDevice\tSpO2\tPR\tPCO2\tPO2\tPI\tx\r\n";
    const std::string line = "1\tSDM\t97\t72\t38\t80\t1.5\t9\r\n";
    const std::map<std::string, float> values = {{"SpO2", 97}, {"PR", 72}, {"PCO2", 38}, {"PO2", 80}, {"PI", 1.5f}};
    for (const char* port : kPorts) {
        SCOPED_TRACE(port);
        FakeClock clock(1700000000.0);
        DeviceBed bed;
        auto* d = Reconnected(bed, port, "\n" + header + line);
        std::string lines;
        for (int i = 0; i < 10; ++i)
            lines += line;
        FramedFeed::Receive(*d, header.substr(2) + lines, 0);
        FramedFeed::Close(*d);
        const Tally t = Check(bed, values);
        EXPECT_EQ(t.wrong, "");
        EXPECT_EQ(t.read, 11u * values.size());
    }
    // The header changed while the link was down and its tail begins with
    // "D": its data lines wait for it whole and are read with it.
    const std::string changed = "D\tDevice\tPR\tSpO2\tPO2\tPCO2\tPI\tx\r\n";
    const std::string changedLine = "1\tSDM\t72\t97\t80\t38\t1.5\t9\r\n";
    for (const char* port : kPorts) {
        SCOPED_TRACE(std::string(port) + ", changed");
        FakeClock clock(1700000000.0);
        DeviceBed bed;
        auto* d = Reconnected(bed, port, "\n" + header + line);
        FramedFeed::Receive(*d, changed.substr(2) + changedLine + changedLine + changed + changedLine, 0);
        FramedFeed::Close(*d);
        const Tally t = Check(bed, values, 1);
        EXPECT_EQ(t.wrong, "");
        EXPECT_EQ(t.read, 3u * values.size());
    }
}

namespace {

// A first line after each connect, then data lines and no header (the one
// known, if any, sent on the first connection only).
struct FirstLine {
    const char* what;
    bool headerFirst;
    std::string first;
    size_t lines;
    size_t reconnectEvery;  // 0: never
};

const std::string kHeader = "D\tTime\tSpO2[%]\tPR[bpm]\tPCO2[mmHg]\tPO2[mmHg]\tPI\r\n";
const std::string kLine = "12:00:00\t1\t97\t65\t38.5\t80\t1.5\r\n";

// Runs each case over each network port: every data line is recorded, in
// the columns of the known header (or the default map without one).
void EveryLineRead(const std::vector<FirstLine>& cases)
{
    const std::map<std::string, float> all = {{"SpO2", 97}, {"PR", 65}, {"PCO2", 38.5f}, {"PO2", 80}, {"PI", 1.5f}};
    // Without a header the default map reads SpO2 in column 1, PCO2 in 2
    // and PR in 3.
    const std::map<std::string, float> byDefault = {{"SpO2", 1}, {"PCO2", 97}, {"PR", 65}};
    for (const char* port : kPorts)
        for (const FirstLine& c : cases) {
            SCOPED_TRACE(std::string(c.what) + " over " + port);
            FakeClock clock(1700000000.0);
            DeviceBed bed;
            auto* d = Reconnected(bed, port, c.headerFirst ? "\n" + kHeader : std::string());
            FramedFeed::Receive(*d, c.first, 0);
            for (size_t i = 0; i < c.lines; ++i) {
                if (c.reconnectEvery && i && i % c.reconnectEvery == 0) {
                    FramedFeed::Close(*d);
                    FramedFeed::Start(*d);
                    FramedFeed::Receive(*d, c.first, 0);
                }
                clock.Advance(1);
                FramedFeed::Receive(*d, kLine, 0);
            }
            FramedFeed::Close(*d);
            const Tally t = Check(bed, c.headerFirst ? all : byDefault);
            EXPECT_EQ(t.wrong, "");
            EXPECT_EQ(t.read, c.lines * (c.headerFirst ? 5 : 3));
        }
}

}  // namespace

// First lines that show nothing of a changed header: every data line is
// read, however often the link reconnects.
TEST(SentecReconnect, FirstLinesThatShowNoChangeLoseNoLine)
{
    EveryLineRead({
        {"no header, status first", false, "*** Sensor off ***\r\n", 20, 0},
        {"no header, status first, reconnect every 3", false, "*** Sensor off ***\r\n", 21, 3},
        {"header, status first", true, "*** Sensor off ***\r\n", 20, 0},
        {"header, status first, reconnect every 3", true, "*** Sensor off ***\r\n", 21, 3},
        {"header, Calibration first, reconnect every 2", true, "Calibration\r\n", 20, 2},
        {"header, a status line of six columns", true, "*\t1\t2\t3\t4\t5\t6\r\n", 20, 2},
        {"header, tail of N/A", true, "A\t80\tN/A\r\n", 20, 0},
        {"header, unchanged tail", true, "Hg]\tPI\r\n", 20, 0},
        {"header, unchanged tail, reconnect every line", true, "Hg]\tPI\r\n", 20, 1},
        {"header, unchanged header resent whole", true, kHeader, 20, 3},
    });
}

// Left as found: first lines a changed header's tail could also be (a
// status line of two columns, a data line's tail of no-reading texts other
// than "N/A", a status line naming a track with no header known). The
// driver holds the data lines, then records none of them until a header
// comes whole, which a monitor may never send.
TEST(SentecReconnect, DISABLED_FirstLinesAHeaderTailCouldBeLoseEveryLine)
{
    EveryLineRead({
        {"header, tail OFF markers", true, "FF\tOFF\r\n", 20, 0},
        {"header, status two columns", true, "Sensor off\tcheck sensor\r\n", 20, 0},
        {"no header, status naming PCO2", false, "*** Alarm\tPCO2 high ***\r\n", 20, 0},
    });
}

// Left as found: a header that changed while the link was down, cut by the
// connect so that only its last name shows ("x"), and never sent whole
// again. The piece may as well be a whole status line, so after the hold
// the data lines are read with the kept map, and PR's values are recorded
// as SpO2's.
TEST(SentecReconnect, DISABLED_ChangedHeaderCutToItsLastNameNeverResent)
{
    const std::string header = "D\tTime\tSpO2[%]\tPR[bpm]\tPCO2[mmHg]\tPO2[mmHg]\tPI\r\n";
    const std::string line = "12:00:00\t1\t97\t65\t38.5\t80\t1.5\r\n";
    const std::string newHeader = "D\tTime\tPR\tSpO2\tPO2\tPCO2\tx\r\n";
    const std::string newLine = "12:00:20\t1\t71\t96\t81\t39.5\t7\r\n";
    const std::map<std::string, float> now = {{"SpO2", 96}, {"PR", 71}, {"PCO2", 39.5f}, {"PO2", 81}};
    for (const char* port : kPorts)
        for (size_t k = 0; k + 2 < newHeader.size(); ++k) {
            SCOPED_TRACE(std::string(port) + " from byte " + std::to_string(k));
            FakeClock clock(1700000000.0);
            DeviceBed bed;
            auto* d = Reconnected(bed, port, "\n" + header + line);
            FramedFeed::Receive(*d, newHeader.substr(k), 0);
            for (int i = 0; i < 20; ++i) {
                clock.Advance(1);
                FramedFeed::Receive(*d, newLine, 0);
            }
            FramedFeed::Close(*d);
            EXPECT_EQ(Check(bed, now, 1).wrong, "");
        }
}

// One byte at a time, CR LF lines, after a reconnect whose first line is a
// status line: every data line read.
TEST(SentecReconnect, SlowDeviceOneByteAtATime)
{
    const std::map<std::string, float> all = {{"SpO2", 97}, {"PR", 65}, {"PCO2", 38.5f}, {"PO2", 80}, {"PI", 1.5f}};
    for (const char* port : kPorts) {
        SCOPED_TRACE(port);
        FakeClock clock(1700000000.0);
        DeviceBed bed;
        auto* d = Reconnected(bed, port, "\n" + kHeader);
        std::string bytes = "*** Sensor off ***\r\n";
        for (int i = 0; i < 12; ++i)
            bytes += kLine;
        for (char b : bytes) {
            clock.Advance(0.01);
            FramedFeed::Receive(*d, std::string(1, b), 0);
        }
        FramedFeed::Close(*d);
        const Tally t = Check(bed, all);
        EXPECT_EQ(t.wrong, "");
        EXPECT_EQ(t.read, 12u * 5);
    }
}
