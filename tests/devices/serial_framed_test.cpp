#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "devices/Registry.h"
#include "serial_test_driver.h"
#include "support/DeviceBed.h"
#include "support/DevicePeer.h"
#include "support/FakeClock.h"
#include "support/LogCapture.h"

using namespace medra::test;

namespace {

std::vector<std::string> Cut(int16_t start, int16_t skip, int16_t end, const std::vector<std::string>& pieces)
{
    CollectingFramed f;
    f.startByte = start;
    f.skipByte = skip;
    f.endByte = end;
    for (auto& p : pieces)
        f.CutFrames(reinterpret_cast<const uint8_t*>(p.data()), p.size());
    return f.Frames();
}

using Frames = std::vector<std::string>;

}  // namespace

TEST(SerialFramed, FrameCutter)
{
    struct Case {
        const char* what;
        int16_t start, skip, end;
        std::vector<std::string> pieces;  // processing periods
        Frames frames;
    } cases[] = {
        {"line feed ends frames", -1, -1, 10, {"AB\nC\n"}, {"AB", "C"}},
        {"start byte restarts", 2, -1, 3, {"\x02x\x02y\x03"}, {"y"}},
        {"skip byte dropped", -1, 13, 10, {"line\r\n"}, {"line"}},
        {"no end byte, no frame",
         2,
         -1,
         -1,
         {"\x02"
          "abc\n\x03"},
         {}},
        // Where the protocol has a start byte, bytes without one before
        // them are the tail of a frame whose start was lost.
        {"bytes before the first start", 2, -1, 3, {"pre\x03\x02ok\x03"}, {"ok"}},
        {"bytes between an end and the next start",
         2,
         -1,
         3,
         {"\x02"
          "a\x03junk\x03\x02"
          "b\x03"},
         {"a", "b"}},
        {"a frame's tail without its start, over two periods",
         2,
         -1,
         3,
         {"\x02"
          "a\x03ta",
          "il\x03"},
         {"a"}},
        {"split over periods",
         2,
         -1,
         3,
         {"\x02"
          "ab",
          "cd", "e\x03"},
         {"abcde"}},
        {"empty frames", -1, -1, 10, {"\n\n"}, {"", ""}},
        {"skip equal to end ends nothing", -1, 10, 10, {"a\nb\n"}, {}},
        {"marker by its low byte", 0x102, -1, 0x103, {"\x02z\x03"}, {"z"}},
        {"high bytes and NUL kept",
         -1,
         -1,
         0xFF,
         {std::string("\x00\x80\xFE\xFF", 4)},
         {std::string("\x00\x80\xFE", 3)}},
    };
    for (auto& c : cases)
        EXPECT_EQ(Cut(c.start, c.skip, c.end, c.pieces), c.frames) << c.what;
}

// What the cutter drops is counted: a frame whose start was lost (bytes
// between frames that no end byte follows are not), a text protocol's line
// holding a byte that is no printable ASCII, TAB, CR or LF.
TEST(SerialFramed, DroppedFramesAreCounted)
{
    struct Case {
        int16_t start, end;
        bool text;
        std::string blanks;  // what the protocol trims beyond space, TAB, CR and LF
        std::string bytes;
        Frames frames;
        const char* logged;
    } cases[] = {
        {2, 3, false, "", "tail\x03\r\n\x02ok\x03\r\n", {"ok"}, "Framed: 1 frames whose start was lost dropped"},
        {-1,
         10,
         true,
         "",
         std::string("ok\tline\r\nbad\x01\n\x80x\nnul") + '\0' + "\ndel\x7f\nfine\n",
         {"ok\tline\r", "fine"},
         "Framed: 1 lines holding a byte that is no text dropped"},
        // A line padded with the protocol's blanks is text; other control
        // bytes are not.
        {-1,
         10,
         true,
         std::string("\v\0", 2),
         std::string("pad\v") + '\0' + "ded\nbad\x01\n",
         {std::string("pad\v") + '\0' + "ded"},
         "Framed: 1 lines holding a byte that is no text dropped"},
    };
    for (const auto& c : cases) {
        LogCapture log;
        CollectingFramed f;
        f.model = "Framed";
        f.startByte = c.start;
        f.endByte = c.end;
        f.textFrames = c.text;
        f.textBlanks = c.blanks;
        f.CutFrames(reinterpret_cast<const uint8_t*>(c.bytes.data()), c.bytes.size());
        EXPECT_EQ(f.Frames(), c.frames) << c.logged;
        EXPECT_EQ(log.Count(c.logged), 1u);
    }
}

// An endless frame is dropped at the bound; the cutter finds the next one.
TEST(SerialFramed, OverlongFrameIsDropped)
{
    LogCapture log;
    CollectingFramed f;
    f.model = "Chatty";
    f.endByte = 10;
    f.maxFrameBytes = 1000;
    std::string garbage(2500, 'g');
    f.CutFrames(reinterpret_cast<const uint8_t*>(garbage.data()), garbage.size());
    std::string next = "tail\nok\n";
    f.CutFrames(reinterpret_cast<const uint8_t*>(next.data()), next.size());
    EXPECT_EQ(f.Frames(), (Frames{"ok"}));
    EXPECT_EQ(log.Count("Chatty: frame longer than 1000 bytes dropped"), 1u);
    EXPECT_LE(f.frame.size(), 1000u);
}

// Every framed type of the registry cuts a frame written with its own
// marker bytes, with its skip byte inside dropped.
TEST(SerialFramed, FrameBytesOfTheRegistry)
{
    int framedTypes = 0;
    for (auto& category : DeviceCategories())
        for (auto& type : category.types) {
            // A protocol of words ends them at any blank: its driver cuts
            // them itself and has no end byte.
            if (type.base != DeviceBase::SerialFramed || type.endByte < 0)
                continue;
            ++framedTypes;
            CollectingFramed f;
            ASSERT_TRUE(ApplyDeviceTypeDefaults(&f, type));
            std::string wire;
            if (type.startByte >= 0)
                wire += char(type.startByte);
            wire += "pay";
            if (type.skipByte >= 0)
                wire += char(type.skipByte);
            wire += "load";
            wire += char(type.endByte);
            f.CutFrames(reinterpret_cast<const uint8_t*>(wire.data()), wire.size());
            EXPECT_EQ(f.Frames(), (Frames{"payload"})) << type.Label();
        }
    EXPECT_GE(framedTypes, 19);  // the product's framed types, and any added since
}

// Over a pty with the processing thread: frames of a Sentec-like line
// (start LF, end CR) arrive at the device's pace, split across periods.
TEST(SerialFramed, FramesOverPseudoTerminal)
{
    PeerScript script;
    script.WaitLine("go").SendAtBaud("junk\nSpO2 98\r\nPR 61\r", 9600).SendChunked("\nPCO2 40\r", 2, 0.06);
    DevicePeer peer(PeerMode::Pty, script);
    DeviceBed bed;
    auto* f = new CollectingFramed;
    f->startByte = 0x0A;
    f->endByte = 0x0D;
    f->port = peer.Endpoint();
    bed.Add(f);
    f->frame = "left over from before";
    ASSERT_TRUE(bed.Connect(f));  // opening empties the frame buffer
    peer.SendLine("go");          // bytes sent before the open would be purged
    EXPECT_TRUE(DeviceBed::WaitUntil([&] { return f->Frames().size() >= 3; }));
    EXPECT_EQ(f->Frames(), (Frames{"SpO2 98", "PR 61", "PCO2 40"}));
}

// The open is a seen start of a text line: the first line after it is taken
// without a start byte before it (the line feed of a CR LF line that ends the
// line before), each time the port opens. A start byte lost later is damage
// still, and a framing of other frames takes no frame without its start.
TEST(SerialFramed, TheOpenIsTheStartOfATextLine)
{
    for (const bool text : {true, false}) {
        SCOPED_TRACE(text ? "text lines" : "other frames");
        PeerScript script;
        script.WaitLine("go")
            .Send("first\r\nsecond\r\nthird\rlost\r\nfourth\r")
            .WaitLine("again")
            .Send("fifth\r\nsixth\r");
        DevicePeer peer(PeerMode::Pty, script);
        DeviceBed bed;
        auto* f = new CollectingFramed;
        f->startByte = 0x0A;
        f->endByte = 0x0D;
        f->textFrames = text;
        f->port = peer.Endpoint();
        bed.Add(f);
        const Frames first = text ? Frames{"first", "second", "third", "fourth"} : Frames{"second", "third", "fourth"};
        ASSERT_TRUE(bed.Connect(f));
        peer.SendLine("go");
        EXPECT_TRUE(DeviceBed::WaitUntil([&] { return f->Frames().size() >= first.size(); }));
        bed.Disconnect(f);
        ASSERT_TRUE(bed.Connect(f));
        peer.SendLine("again");
        Frames all = first;
        if (text)
            all.push_back("fifth");
        all.push_back("sixth");
        EXPECT_TRUE(DeviceBed::WaitUntil([&] { return f->Frames().size() >= all.size(); }));
        bed.Disconnect(f);
        EXPECT_EQ(f->Frames(), all);
        peer.Finish();
    }
}

// A framer that takes a first frame after an open only when it begins with
// 'W', and keeps what it was asked.
class JudgingFramed : public CollectingFramed {
public:
    bool FirstFrameWhole(const std::string& f) const override
    {
        std::lock_guard lock(mutex_);
        asked_.push_back(f);
        return f.rfind('W', 0) == 0;
    }
    std::vector<std::string> Asked() const
    {
        std::lock_guard lock(mutex_);
        return asked_;
    }
    // An open, then bytes that came at once after it (the device was
    // sending as the port opened), parsed as the processing thread does.
    void OpenWhileBytesFlow(const std::string& bytes)
    {
        StartFramingAtOpen();
        AppendReceivedAfterQuiet(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), 0);
        ParseReceived();
    }

private:
    mutable std::mutex mutex_;
    mutable std::vector<std::string> asked_;
};

// The first frame after each open, its bytes on their way as the port
// opened (they came at once after it). Where a text line begins at the line
// feed that ends the line before, the open counts as that start, and the
// frame is asked whether it is whole (the tail of a line begun before the
// port opened is not); so is the first line of a protocol without a start
// byte, and only the first after each open (an empty one is not asked: the
// next line after it is whole). A frame that begins with a start byte of its
// own is whole: without one after an open it is no frame, and bytes between
// frames before the first start are no frame cut short. What is refused is
// counted as begun before the port opened, not as damage; a start byte lost
// later is damage still.
TEST(SerialFramed, TheFirstFrameAfterAnOpen)
{
    const char* begun = "frames begun before the port opened";
    const char* lost = "frames whose start was lost";
    struct Case {
        const char* what;
        int16_t start, skip, end;
        bool text;
        std::vector<std::string> opens;  // what the device sends after each open
        std::vector<Frames> frames;      // what each open delivers
        Frames asked;
        bool lostLater;  // a start byte lost after the first frame
    } cases[] = {
        {"lines ended by CR, LF skipped",
         -1,
         10,
         13,
         true,
         {"tail\r\nnext\r\n", "Whole\r\nnext\r\n", "\r\ntail\r\n"},
         {{"next"}, {"Whole", "next"}, {"", "tail"}},
         {"tail", "Whole"},
         false},
        {"lines begun by the line feed that ends the line before",
         10,
         -1,
         13,
         true,
         {"tail\r\nnext\rlost\r\nWhole\r", "Whole\r\nnext\r", "\ntail\r"},
         {{"next", "Whole"}, {"Whole", "next"}, {"tail"}},
         {"tail", "Whole"},
         true},
        {"frames of other bytes begun by a line feed",
         10,
         -1,
         13,
         false,
         {"tail\r\nnext\r", "Whole\r\nnext\r"},
         {{"next"}, {"next"}},
         {},
         false},
        {"frames begun by a start byte of their own",
         '!',
         -1,
         '#',
         true,
         {"tail#\r\n!next#\r\n", "\r\n!Whole#"},
         {{"next"}, {"Whole"}},
         {},
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        LogCapture log;
        JudgingFramed framed;
        JudgingFramed* f = &framed;
        f->model = "Framed";
        f->startByte = c.start;
        f->skipByte = c.skip;
        f->endByte = c.end;
        f->textFrames = c.text;
        Frames all;
        for (size_t i = 0; i < c.opens.size(); ++i) {
            f->OpenWhileBytesFlow(c.opens[i]);
            all.insert(all.end(), c.frames[i].begin(), c.frames[i].end());
        }
        f->DropLogs().Flush();
        EXPECT_EQ(f->Frames(), all);
        EXPECT_EQ(f->Asked(), c.asked);
        EXPECT_TRUE(log.Contains(begun));
        EXPECT_EQ(log.Contains(lost), c.lostLater);
        EXPECT_FALSE(log.Contains("cut short"));
    }
}

// Reads lines by their columns (commas; a line beginning with 'H' is whole
// by its form, one beginning with 'T' is whole alone) and keeps each line
// read with the second it came.
class ColumnsFramed : public SerialFramed {
public:
    void OnFrame(const std::string& line) override
    {
        const size_t columns = size_t(std::count(line.begin(), line.end(), ',')) + 1;
        TakeByForm(line, std::to_string(columns), line.rfind('H', 0) == 0, line.rfind('T', 0) == 0);
    }
    void ReadByForm(const std::string& line, double time) override
    {
        read.push_back(line + "@" + std::to_string(int(time)));
    }
    // Bytes as the reader appends them, after the line was quiet so long
    // before them (negative: not known), parsed at once.
    void Receive(const std::string& bytes, double quietSec)
    {
        AppendReceivedAfterQuiet(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), quietSec);
        ParseReceived();
    }
    using SerialFramed::OnClosing;
    using SerialFramed::StartFramingAtOpen;
    Frames read;
};

// The first line after an open, told by its form (here its count of
// columns) where its bytes may have been flowing as the port opened: a
// tail (fewer columns) is never read; a whole line is read at its own
// time, at once when it has the columns of the line before the open, else
// when the line after it shows them, or, when none follows, when it is
// whole alone. A first line that came after a local line was quiet since
// the open for longer than a byte takes is whole, read at once; none begun
// at a start byte inside another line is: it is read as a first line after
// an open. Over a network a first line is judged by its form whatever the
// quiet after the connect. "|" stands for an open, "." for a close, "~"
// before a piece for a quiet of a second before it, "-" for a quiet shorter
// than a byte at 9600 baud; each piece comes one second later.
TEST(SerialFramed, TheFirstLineAfterAnOpenByItsForm)
{
    struct Case {
        const char* what;
        int16_t start, skip;
        std::vector<std::string> pieces;
        Frames read;
        const char* dropped;              // the drop line logged, if any
        const char* port = "/dev/ttyS0";  // a local serial port, unless given
    } cases[] = {
        {"a tail before any line", -1, '\n', {"|", "c,d\r\n", "a,b,c,d\r\n"}, {"a,b,c,d@3"}, "1 frames begun before"},
        {"a whole line before any line, held", -1, '\n', {"|", "a,b,c\r\n", "d,e,f\r\n"}, {"a,b,c@2", "d,e,f@3"}, ""},
        {"the columns of the line before the open", -1, '\n', {"a,b\r\n", "|", "c,d\r\n"}, {"a,b@1", "c,d@3"}, ""},
        {"a tail after a reopen",
         -1,
         '\n',
         {"a,b,c\r\n", "|", "b,c\r\n", "d,e,f\r\n"},
         {"a,b,c@1", "d,e,f@4"},
         "1 frames begun before"},
        {"columns changed across a reopen",
         -1,
         '\n',
         {"a,b\r\n", "|", "c,d,e\r\n", "f,g,h\r\n"},
         {"a,b@1", "c,d,e@3", "f,g,h@4"},
         ""},
        {"whole by its form", -1, '\n', {"|", "H,x\r\n", "a,b,c\r\n"}, {"H,x@2", "a,b,c@3"}, ""},
        {"held, then a line whole by its form", -1, '\n', {"|", "a,b\r\n", "H,y\r\n"}, {"a,b@2", "H,y@3"}, ""},
        {"held at the next open",
         -1,
         '\n',
         {"|", "a,b\r\n", "|", "c,d,e\r\n", "f,g,h\r\n"},
         {"c,d,e@4", "f,g,h@5"},
         "1 first lines after an open that no line followed"},
        {"held at the close", -1, '\n', {"|", "a,b\r\n", "."}, {}, "1 first lines after an open that no line followed"},
        {"held at the close, whole alone", -1, '\n', {"|", "T,b\r\n", "."}, {"T,b@2"}, ""},
        {"held at the next open, whole alone",
         -1,
         '\n',
         {"a,b,c\r\n", "|", "T,b\r\n", "|", "c,d\r\n"},
         {"a,b,c@1", "T,b@3", "c,d@5"},
         ""},
        {"after a quiet open, read at once", -1, '\n', {"a,b,c\r\n", "|", "~c,d\r\n", "."}, {"a,b,c@1", "c,d@3"}, ""},
        // Over a network a quiet after the connect is the link's: the line
        // may be the tail of one the connect cut, however late it came.
        {"after a quiet connect over TCP, judged by its form",
         -1,
         '\n',
         {"a,b,c\r\n", "|", "~c,d\r\n", "."},
         {"a,b,c@1"},
         "1 first lines after an open that no line followed",
         "127.0.0.1:4001"},
        {"after a quiet connect to a listening port, a tail",
         -1,
         '\n',
         {"a,b,c\r\n", "|", "~c,d\r\n", "e,f,g\r\n"},
         {"a,b,c@1", "e,f,g@4"},
         "1 frames begun before",
         "4001"},
        {"after a quiet connect over the bridge, whole alone",
         -1,
         '\n',
         {"a,b,c\r\n", "|", "~T,b\r\n", "."},
         {"a,b,c@1", "T,b@3"},
         "",
         "ICU-7"},
        {"after a quiet connect over TCP, the columns of the line before",
         -1,
         '\n',
         {"a,b,c\r\n", "|", "~d,e,f\r\n"},
         {"a,b,c@1", "d,e,f@3"},
         "",
         "127.0.0.1:4001"},
        {"a quiet shorter than a byte: flowing",
         -1,
         '\n',
         {"a,b,c\r\n", "|", "-c,d\r\n", "."},
         {"a,b,c@1"},
         "1 first lines after an open that no line followed"},
        {"a quiet open, then a line that began inside another",
         '\n',
         -1,
         {"|", "~a,b,c\r", "\nd,e\nf,g\r", "\nh,i,j\r"},
         {"a,b,c@2", "h,i,j@4"},
         "1 frames begun before"},
        {"a line begun inside another with the columns of the line before",
         '\n',
         -1,
         {"|", "~a,b,c\r", "\nd,e\nf,g,h\r"},
         {"a,b,c@2", "f,g,h@3"},
         "1 frames cut short"},
        {"lines begun by the line feed that ends the line before",
         '\n',
         -1,
         {"|", "c,d\r", "\na,b,c,d\r"},
         {"a,b,c,d@3"},
         "1 frames begun before"},
        {"the line after a start byte is read at once",
         '\n',
         -1,
         {"|", "a,b,c\r", "\nd,e\r", "\nf,g\r"},
         {"d,e@3", "f,g@4"},
         "1 frames begun before"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        FakeClock clock(0);
        LogCapture log;
        ColumnsFramed f;
        f.port = c.port;
        f.startByte = c.start;
        f.skipByte = c.skip;
        f.endByte = '\r';
        f.textFrames = true;
        for (const std::string& piece : c.pieces) {
            clock.Advance(1);
            if (piece == "|")
                f.StartFramingAtOpen();
            else if (piece == ".")
                f.OnClosing();
            else if (piece[0] == '~' || piece[0] == '-')
                f.Receive(piece.substr(1), piece[0] == '~' ? 1.0 : 0.0005);
            else
                f.Receive(piece, -1);
        }
        EXPECT_EQ(f.read, c.read);
        f.DropLogs().Flush();
        EXPECT_EQ(log.Contains("dropped"), *c.dropped != 0);
        if (*c.dropped)
            EXPECT_TRUE(log.Contains(c.dropped)) << c.dropped;
    }
}
