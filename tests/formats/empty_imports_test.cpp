// Every reader of the importer table, given a file of its format from which
// no sample, value or event can be read, refuses it with a reason the user
// sees: no file opens as nothing.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <map>
#include <memory>

#include "core/Display.h"
#include "core/FileFormats.h"
#include "core/Rec.h"
#include "core/Track.h"
#include "core/UiHooks.h"
#include "formats/Formats.h"
#include "formats/LittleEndian.h"
#include "formats/WinDaq.h"
#include "support/support.h"

namespace empty_imports {

using medra::test::ReadFile;
using medra::test::TempDir;
using medra::test::WriteFile;

std::string Padded(const std::string& text, size_t width)
{
    std::string s = text;
    s.resize(width, ' ');
    return s;
}

// An EDF+ (or BDF+) file of one data record whose only signal is the
// annotation signal, holding the record's time and no annotation.
std::string AnnotationsOnly(bool bdf)
{
    std::string h = bdf ? std::string("\xff"
                                      "BIOSEMI")
                        : Padded("0", 8);
    h += Padded("X X X X", 80) + Padded("Startdate 02-MAR-2024 X X X", 80) + "02.03.2413.14.15";
    h += Padded("512", 8) + Padded(bdf ? "BDF+C" : "EDF+C", 44) + Padded("1", 8) + Padded("1", 8) + Padded("1", 4);
    h += Padded(bdf ? "BDF Annotations" : "EDF Annotations", 16) + Padded("", 80) + Padded("", 8);
    h += Padded("-1", 8) + Padded("1", 8) + Padded(bdf ? "-8388608" : "-32768", 8);
    h += Padded(bdf ? "8388607" : "32767", 8) + Padded("", 80) + Padded("8", 8) + Padded("", 32);
    std::string record(bdf ? 24 : 16, '\0');
    std::memcpy(record.data(), "+0\x14\x14", 4);
    return h + record;
}

// A WinDaq file as the export writes it, cut after its header: no scan.
std::string WinDaqHeaderOnly(const std::string& path)
{
    DISPLAY bed;
    auto* t = new TRACK(&bed, nullptr, REC_WAV, "ECG", "mV", -1, 1, 0xFFFFFFFF, 0);
    t->srate = 100;
    bed.AddTrack(t);
    bed.AddRec(nullptr, t, new WAV(1700000000.0, std::vector<float>(200, 0.5f), 100), false);
    std::string error;
    EXPECT_TRUE(ExportWdqTo(&bed, path, {t}, error)) << error;
    return ReadFile(path).substr(0, kWdqHeaderBlockBytes);
}

// An AcqKnowledge file (revision 38) of one 16-bit channel without samples.
std::string AcqWithoutSamples()
{
    std::string b(88, '\0');
    LePut(b, 2, 38, 4);
    LePut(b, 6, 88, 4);
    LePut(b, 10, 1, 2);
    LePutDouble(b, 16, 1.0);
    std::string h(112, '\0');
    LePut(h, 0, 112, 4);
    std::memcpy(&h[6], "RESP", 4);
    std::memcpy(&h[68], "V", 1);
    LePutDouble(h, 92, 0.001);
    std::string foreign(4, '\0');
    LePut(foreign, 0, 4, 2);
    std::string type(4, '\0');
    LePut(type, 0, 2, 2);
    return b + h + foreign + type;
}

// An MFER file that describes one channel at 250 Hz but holds no wave data.
std::string MferWithoutWaves()
{
    auto item = [](uint8_t tag, const std::string& v) { return std::string(1, char(tag)) + char(v.size()) + v; };
    return item(5, "\1") + item(4, std::string("\x07\xD0", 2)) + item(11, std::string("\0\0\xFA", 3));
}

class MessageCatcher : public UiHooks {
public:
    void MessageBox(DISPLAY*, const std::string& text) override { messages.push_back(text); }
    std::vector<std::string> messages;
};

}  // namespace empty_imports

TEST(ImportTable, AFileWithoutAnySampleIsRefusedWithItsReason)
{
    using namespace empty_imports;
    RegisterBuiltinFormats();
    TempDir dir;
    // Per extension of the table: writes the file (and what it names) into
    // the folder and gives its path.
    const std::map<std::string, std::function<std::string()>> makers = {
        {"csv",
         [&] {
             WriteFile(dir.file("e.csv"), "Time,ECG,HR\n0,,\n1,,\n");
             return dir.file("e.csv");
         }},
        {"tsv",
         [&] {
             WriteFile(dir.file("e.tsv"), "Time\tECG\n0\t\n1\t\n");
             return dir.file("e.tsv");
         }},
        {"edf",
         [&] {
             WriteFile(dir.file("e.edf"), AnnotationsOnly(false));
             return dir.file("e.edf");
         }},
        {"bdf",
         [&] {
             WriteFile(dir.file("e.bdf"), AnnotationsOnly(true));
             return dir.file("e.bdf");
         }},
        {"hea",
         [&] {
             WriteFile(dir.file("e.hea"), "e 1 100\ne.dat 16 200 12 0 0 0 0 ECG\n");
             WriteFile(dir.file("e.dat"), "");
             return dir.file("e.hea");
         }},
        {"mwf",
         [&] {
             WriteFile(dir.file("e.mwf"), MferWithoutWaves());
             return dir.file("e.mwf");
         }},
        {"wdq",
         [&] {
             const std::string cut = WinDaqHeaderOnly(dir.file("full.wdq"));
             WriteFile(dir.file("e.wdq"), cut);
             return dir.file("e.wdq");
         }},
        {"acq",
         [&] {
             WriteFile(dir.file("e.acq"), AcqWithoutSamples());
             return dir.file("e.acq");
         }},
    };
    auto catcher = std::make_shared<MessageCatcher>();
    SetUiHooks(catcher);
    for (const std::string& extension : ImporterExtensions()) {
        SCOPED_TRACE(extension);
        auto maker = makers.find(extension);
        ASSERT_NE(maker, makers.end()) << "no file without samples for the reader of \"" << extension << "\"";
        const std::string path = maker->second();
        catcher->messages.clear();
        DISPLAY bed;
        std::string error;
        EXPECT_FALSE(ImportFile(&bed, path, error));
        // The reason reaches the user: the loading thread shows `error`; a
        // reader that refused the file itself has shown its own.
        const std::string reason = error.empty() && !catcher->messages.empty() ? catcher->messages.back() : error;
        EXPECT_TRUE(reason.starts_with("Cannot open " + path + ": ")) << "\"" << reason << "\"";
        EXPECT_EQ(bed.HeldRecords(), 0u);
    }
    SetUiHooks(nullptr);
}

// The rule holds at the table whatever the reader: one that reports success
// without a record is refused with the table's reason; a file with one event
// and nothing else is no empty file.
TEST(ImportTable, SuccessWithoutARecordIsNoSuccess)
{
    TempDir dir;
    static bool addEvent = false;
    RegisterImporter("nothing", [](DISPLAY* bed, const std::string&) {
        if (addEvent)
            bed->AddRec(nullptr, bed->GetEventTrack(), new STR(1700000000.0, "mark"), false);
        return true;
    });
    const std::string path = dir.file("a.nothing");
    WriteFile(path, "x");
    DISPLAY bed;
    std::string error;
    EXPECT_FALSE(ImportFile(&bed, path, error));
    EXPECT_EQ(error, "Cannot open " + path + ": no sample, value or event could be read from it");
    addEvent = true;
    DISPLAY other;
    error.clear();
    EXPECT_TRUE(ImportFile(&other, path, error)) << error;
    // A load the user stopped is not refused for what it did not read.
    addEvent = false;
    DISPLAY stopped;
    stopped.CancelFileWork();
    EXPECT_TRUE(ImportFile(&stopped, path, error));
    RegisterImporter("nothing", nullptr);
}
