#include <gtest/gtest.h>

#include "devices/Registry.h"
#include "serial_test_driver.h"
#include "support/DeviceBed.h"
#include "support/DevicePeer.h"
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
            if (type.base != DeviceBase::SerialFramed)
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
