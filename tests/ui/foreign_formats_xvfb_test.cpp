// The real program under a virtual X server, driven by xdotool, with the
// foreign formats: a WinDaq file named on the command line opens and, edited,
// is saved back as WinDaq (Ctrl+S, Yes to overwriting it); opened again,
// edited and saved instead through the save dialog under a name ending in
// ".xml" it becomes an HL7 aECG document; an AcqKnowledge file opens from the
// Open dialog. (A second question in one run was at times not answered under
// load, hence one question a run.)
#include "support/support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "core/Display.h"
#include "core/Rec.h"
#include "core/Track.h"
#include "formats/Acq.h"
#include "formats/Formats.h"
#include "formats/LittleEndian.h"
#include "formats/WinDaq.h"
#include "formats/import_collector.h"
#include "ui_support.h"

namespace {

using medra::test::HaveTool;
using medra::test::ReadFile;

// Shell functions of the script (besides those of kWindowScript).
const std::string kPrelude = medra::test::kWindowScript + medra::test::kSettleScript + R"SH(
    # ask WID KEY: the key that asks a question; the new box (one that was
    # there before, such as a tooltip, does not count)
    new_box() { b=$(boxnow) && [ "$b" != "$old" ]; }
    ask() {
        old=$(boxnow)
        for try in 1 2 3; do
            key "$1" "$2"
            w_until 8 new_box && { echo "$b"; return 0; }
        done
        return 1
    }
    # shown_not WID: no window titled like the program is WID
    shown_not() { ! xdotool search --onlyvisible --name '^Medra$' 2>/dev/null | grep -qx "$1"; }
    # answer BOX KEY: the key at the box until it has gone (a loaded X
    # server may take seconds to close it: the key is sent again only
    # after a long look, so that it never reaches the window after the box);
    # when it stays, says so with the windows shown then
    answer() {
        for try in 1 2 3 4 5; do
            key "$1" "$2" 2>/dev/null
            w_until 12 shown_not "$1" && return 0
        done
        xdotool search --onlyvisible --name . getwindowname %@ >&2
        ran_out "answer $2 at box $1"
    }
    # edit WID TITLE X1 X2: keypad 0 fits the file; a drag in the time axis
    # from X1 to X2 selects; Delete erases
    edit() {
        focus "$1"
        xdotool key --window "$1" KP_0
        settle "$1" || return 1
        xdotool mousemove --window "$1" "$3" 145 mousedown 1
        xdotool mousemove --window "$1" $(( ($3 + $4) / 2 )) 145
        xdotool mousemove --window "$1" "$4" 145 mouseup 1
        xdotool key --window "$1" Delete
        # The pointer leaves the window: no tooltip stays up.
        xdotool mousemove 1270 790
        win "^$2\*$" > /dev/null
    }
)SH";

// 20 s of two wave tracks (100 and 250 Hz) as a WinDaq file.
void WriteWinDaq(const std::string& path)
{
    DISPLAY bed;
    const double start = 1700000000.0;
    auto add = [&](const std::string& name, float rate, double amplitude) {
        auto* t = new TRACK(&bed, nullptr, REC_WAV, name, "mV", -2, 2, 0xFFFFFFFF, 0);
        t->srate = rate;
        bed.AddTrack(t);
        std::vector<float> v;
        for (int k = 0; k < int(rate * 20); ++k)
            v.push_back(float(amplitude * std::sin(k * 6.28 / rate)));
        bed.AddRec(nullptr, t, new WAV(start, v, rate), false);
        return t;
    };
    TRACK* art = add("ART", 100, 1.5);
    TRACK* ecg = add("ECG", 250, 1.0);
    std::string error;
    ASSERT_TRUE(ExportWdqTo(&bed, path, {art, ecg}, error)) << error;
}

// An AcqKnowledge file of one 16-bit channel "RESP": 2000 samples at 1 kHz.
void WriteAcq(const std::string& path)
{
    const auto put = &LePut;
    std::string b(88, '\0');
    put(b, 2, 38, 4);         // revision
    put(b, 6, 88, 4);         // the channel header follows the graph header
    put(b, 10, 1, 2);         // one channel
    LePutDouble(b, 16, 1.0);  // ms per sample
    std::string h(112, '\0');
    put(h, 0, 112, 4);
    std::memcpy(&h[6], "RESP", 4);
    std::memcpy(&h[68], "V", 1);
    put(h, 88, 2000, 4);
    LePutDouble(h, 92, 0.001);  // amplitude scale (the offset stays 0)
    b += h;
    std::string foreign(4, '\0');
    put(foreign, 0, 4, 2);
    b += foreign;
    std::string type(4, '\0');
    put(type, 0, 2, 2);
    b += type;
    for (int k = 0; k < 2000; ++k) {
        std::string s(2, '\0');
        put(s, 0, uint16_t(int16_t(1000 * std::sin(k * 0.01))), 2);
        b += s;
    }
    medra::test::WriteFile(path, b);
}

}  // namespace

TEST(ForeignFormatsUnderX, WinDaqOpensAndSavesAecgExportsAndAcqOpensFromTheDialog)
{
    MEDRA_NEED_TOOLS(HaveTool("Xvfb") && HaveTool("xdotool"), "Xvfb or xdotool missing (tools/install-deps.sh)");
    ASSERT_TRUE(std::filesystem::exists(medra::test::kMedraProgram));
    medra::test::TempDir dir;
    medra::test::UseHomeIn(dir.path().string());
    const std::string wdq = dir.file("WDQSAMPLE.wdq"), acq = dir.file("ACQDATA.acq"), xml = dir.file("ECG.xml");
    WriteWinDaq(wdq);
    WriteAcq(acq);
    const std::string before = ReadFile(wdq);

    const auto run =
        medra::test::RunProcess({"timeout", "300", medra::test::kWithXvfb, "/bin/sh", "-c", kPrelude + R"SH(
        out="$1"; prog="$2"; wdq="$3"; acq="$4"; xml="$5"
        QT_QPA_PLATFORM=xcb "$prog" "$wdq" &
        pid=$!
        wid=$(win '^WDQSAMPLE$') || { kill "$pid"; exit 3; }
        log opened-wdq
        settle "$wid" || { kill "$pid"; exit 4; }
        edit "$wid" WDQSAMPLE 400 480 && log modified
        # Ctrl+S on the edited file: "Overwrite the previous file?" Yes
        # writes it again through the WinDaq writer.
        b=$(ask "$wid" ctrl+s) && log asked-overwrite
        [ -n "$b" ] && answer "$b" y
        win '^WDQSAMPLE$' > /dev/null && log saved-wdq
        kill "$pid"
        wait "$pid"
        # A second start on the saved file (one question a run).
        QT_QPA_PLATFORM=xcb "$prog" "$wdq" &
        pid=$!
        wid=$(win '^WDQSAMPLE$') || { kill "$pid"; exit 3; }
        settle "$wid" || { kill "$pid"; exit 5; }
        edit "$wid" WDQSAMPLE 600 680 && log modified-again
        # No to overwriting: the save dialog, and a name ending in .xml.
        b=$(ask "$wid" ctrl+s) && log asked-again
        [ -n "$b" ] && answer "$b" n
        d=$(win '^Save') && log save-dialog
        [ -n "$d" ] && pathto "$d" ECG.xml
        waitfile "$xml" && log xml-written || xdotool search --onlyvisible --name . getwindowname %@ >&2
        # The erased stretch is a gap of both leads: the export says so.
        box && b=$(boxnow) && log gaps-said
        [ -n "$b" ] && answer "$b" Return
        # The Open dialog, and the AcqKnowledge file typed in.
        settle "$wid" || { kill "$pid"; exit 6; }
        key "$wid" ctrl+o
        d=$(win '^Open$') && log open-dialog
        [ -n "$d" ] && pathto "$d" ACQDATA.acq
        win '^ACQDATA' > /dev/null && log opened-acq
        kill "$pid"
        wait "$pid"
        exit 0)SH",
                                 "sh", dir.path().string(), medra::test::kMedraProgram, wdq, acq, xml});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(ReadFile(dir.file("steps")),
              "opened-wdq\nmodified\nasked-overwrite\nsaved-wdq\nmodified-again\n"
              "asked-again\nsave-dialog\nxml-written\ngaps-said\nopen-dialog\nopened-acq\n")
        << run.err;

    // The saved WinDaq file is another one, still of two channels.
    const std::string after = ReadFile(wdq);
    EXPECT_NE(after, before);
    medra::test::Collector back;
    std::string error;
    ASSERT_TRUE(ImportWdqTo(back, wdq, error)) << error;
    ASSERT_EQ(back.tracks.size(), 2u);
    EXPECT_EQ(back.tracks[0].spec.name, "ART");
    EXPECT_EQ(back.tracks[1].spec.name, "ECG");
    EXPECT_GT(back.tracks[1].Samples().size(), 4000u);

    // The aECG document holds both tracks and is well formed.
    const std::string doc = ReadFile(xml);
    EXPECT_NE(doc.find("<code code=\"ART\""), std::string::npos);
    EXPECT_NE(doc.find("<code code=\"ECG\""), std::string::npos);
    if (medra::test::UseTool("xmllint")) {
        const auto lint = medra::test::RunProcess({"xmllint", "--noout", xml});
        EXPECT_EQ(lint.exitCode, 0) << lint.err;
    }
}
