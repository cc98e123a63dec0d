// The real program under a virtual X server opens a WFDB record and an MFER
// file: one named on the command line, the other through the Open button's
// file dialog (its file type picked from the list, its name typed), and
// the other way round. Each time the window is titled with the file's stem
// and its waveforms show in the track area.
#include "support/support.h"

#include <gtest/gtest.h>

#include <QImage>
#include <cmath>
#include <filesystem>

#include "ui/Canvas.h"
#include "ui_support.h"

namespace {

using medra::test::HaveTool;
using medra::test::WindowRect;

const std::string kMakeWfdb = std::string(MEDRA_TEST_DIR) + "/peers/make_wfdb.py";

// Light pixels (the white wave lines) in the rectangle.
int LightPixels(const QImage& shot, const QRect& r)
{
    return medra::test::CountPixels(shot, r, [](QRgb p) { return qRed(p) > 220 && qGreen(p) > 220 && qBlue(p) > 220; });
}

// One channel of 2000 samples at 250 Hz, lead II in millivolts, in one
// wave-data item.
std::string MferFile()
{
    auto item = [](uint8_t tag, const std::string& v) {
        std::string b(1, char(tag));
        if (v.size() < 128) {
            b += char(v.size());
        } else {
            b += char(0x82);
            b += char(v.size() >> 8);
            b += char(v.size() & 0xFF);
        }
        return b + v;
    };
    std::string samples;
    for (int k = 0; k < 2000; ++k) {
        const int v = int(1000 * std::sin(k * 0.05));
        samples += char(v & 0xFF);
        samples += char((v >> 8) & 0xFF);
    }
    const std::string attrs = item(9, std::string("\0\2", 2)) + item(12, std::string("\0\xFD\1", 3));
    return item(5, "\1") + item(4, std::string("\x07\xD0", 2)) + item(11, std::string("\0\0\xFA", 3)) +
           std::string("\x3F\0", 2) + char(attrs.size()) + attrs + item(30, samples);
}

// The tool bar's first button (the monitor view's) and the gap after it.
constexpr int kMonitorViewBitmap = 202;
constexpr int kToolButtonGap = 5;

}  // namespace

TEST(FormatsUnderX, WfdbAndMferOpenFromCommandLineAndOpenDialog)
{
    MEDRA_NEED_TOOLS(HaveTool("Xvfb") && HaveTool("import") && HaveTool("xdotool"),
                     "Xvfb, ImageMagick import or xdotool missing (tools/install-deps.sh)");
    ASSERT_TRUE(std::filesystem::exists(medra::test::kMedraProgram));
    medra::test::TempDir dir;
    medra::test::UseHomeIn(dir.path().string());
    const std::string data = dir.file("data");
    std::filesystem::create_directories(data);
    medra::test::WriteFile(data + "/spec.json", R"({"name": "rec", "freq": 250, "frames": 5000,
        "time": "10:00:00", "date": "05/03/2024", "signals": [
        {"file": "rec.dat", "fmt": 212, "gain": 200, "units": "mV", "desc": "MLII"}]})");
    const auto made = medra::test::RunProcess({MEDRA_PYTHON, kMakeWfdb, data + "/spec.json", data});
    ASSERT_EQ(made.exitCode, 0) << made.err;
    medra::test::WriteFile(data + "/ecg.mwf", MferFile());

    // open FIRST (stem) on the command line, then SECOND through the Open
    // button (the toolbar's second button, right of the monitor view's) with
    // its type chosen by the letters TYPE in the dialog's file-type list.
    Canvas monitorButton;
    ASSERT_TRUE(monitorButton.LoadBitmapResource(kMonitorViewBitmap));
    const int openX = 46 + monitorButton.Width() + kToolButtonGap;
    const std::string script = medra::test::kSettleScript + R"SH(
        out="$1"; prog="$2"; data="$3"; openx="$4"
        win() {
            for i in $(seq 1 150); do
                w=$(xdotool search --onlyvisible --name "$1" 2>/dev/null | head -1)
                [ -n "$w" ] && { echo "$w"; return 0; }
                sleep 0.2
            done
            return 1
        }
        run() {
            first=$1; firststem=$2; second=$3; secondstem=$4; letters=$5
            QT_QPA_PLATFORM=xcb "$prog" "$data/$first" &
            pid=$!
            wid=$(win "^$firststem\$") || { kill "$pid"; exit 3; }
            settle "$wid" || { kill "$pid"; exit 6; }
            import -window root "$out/cmd-$firststem.png"
            xdotool mousemove --window "$wid" "$openx" 60 click 1
            dlg=$(win '^Open$') || { kill "$pid"; exit 4; }
            settle "$dlg" || { kill "$pid"; exit 7; }
            # The dialog (624 x 412) opens in the file's folder: its type
            # list, the type's first letters and Return; then the file name.
            xdotool mousemove --window "$dlg" 310 387 click 1
            settle "$dlg" || { kill "$pid"; exit 8; }
            xdotool type --delay 50 "$letters"
            xdotool key Return
            settle "$dlg" || { kill "$pid"; exit 9; }
            import -window root "$out/type-$secondstem.png"
            xdotool mousemove --window "$dlg" 310 357 click 1
            xdotool type --delay 20 "$second"
            xdotool key Return
            win "^$secondstem\$" > /dev/null || { kill "$pid"; exit 5; }
            settle "$wid" || { kill "$pid"; exit 10; }
            import -window root "$out/dialog-$secondstem.png"
            kill "$pid"
            wait "$pid"
        }
        run rec.hea rec ecg.mwf ecg MF
        run ecg.mwf ecg rec.hea rec Ph
        exit 0)SH";
    const auto run =
        medra::test::RunProcess({"timeout", "240", medra::test::kWithXvfb, "/bin/sh", "-c", script, "sh",
                                 dir.path().string(), medra::test::kMedraProgram, data, std::to_string(openX)});
    ASSERT_EQ(run.exitCode, 0) << run.err;

    const std::string shots = std::string(MEDRA_BINARY_DIR) + "/ui-shots/";
    std::filesystem::create_directories(shots);
    for (const char* name : {"type-ecg", "type-rec"}) {
        QImage shot(QString::fromStdString(dir.file(std::string(name) + ".png")));
        shot.save(QString::fromStdString(shots + "formats_" + name + ".png"));
    }
    for (const char* name : {"cmd-rec", "dialog-ecg", "cmd-ecg", "dialog-rec"}) {
        SCOPED_TRACE(name);
        QImage shot(QString::fromStdString(dir.file(std::string(name) + ".png")));
        ASSERT_FALSE(shot.isNull());
        shot.save(QString::fromStdString(shots + "formats_" + name + ".png"));
        const QRect w = WindowRect(shot);
        ASSERT_GT(w.width(), 500) << "the window is on the screen";
        // The first track's data area: right of the name column, below the
        // tab strip, time axis and event ruler.
        const QRect track(QPoint(w.left() + 215, w.top() + 190), QPoint(w.right() - 30, w.top() + 230));
        EXPECT_GT(LightPixels(shot, track), 300) << "the file's waveform shows";
    }
}
