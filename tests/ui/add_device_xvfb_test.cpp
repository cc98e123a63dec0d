// The real program under a virtual X server with one bed and no device:
// the device pane's Add Device button opens the dialog, typing "Demo" picks
// the demonstration device in its tree and Return confirms. The bed then
// has the device in its configuration file, records into a file that
// grows, and the pane shows the device's box.
#include "support/support.h"

#include <gtest/gtest.h>

#include <QImage>
#include <cstdlib>
#include <filesystem>

#include "ui_support.h"

namespace {

using medra::test::CountPixels;
using medra::test::HaveTool;
using medra::test::PixelsNear;
using medra::test::WindowRect;

}  // namespace

TEST(AddDeviceUnderX, DemoOnAnEmptyBedStartsRecording)
{
    MEDRA_NEED_TOOLS(HaveTool("Xvfb") && HaveTool("import") && HaveTool("xdotool"),
                     "Xvfb, ImageMagick import or xdotool missing (tools/install-deps.sh)");
    ASSERT_TRUE(std::filesystem::exists(medra::test::kMedraProgram));
    medra::test::TempDir dir;
    medra::test::UseHomeIn(dir.path().string());
    const std::string recordings = dir.file("recordings");
    std::filesystem::create_directories(recordings);
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    ASSERT_TRUE(xdg && *xdg);
    const std::string confDir = std::string(xdg) + "/MedraRecorder";
    std::filesystem::create_directories(confDir);
    medra::test::WriteFile(confDir + "/mr.conf",
                           "CUT_FILE=0\nRECORD_WHEN_START=1\nSAVEDIR=" + recordings + "\n\n[BED/Empty]\n");
    medra::test::WriteFile(confDir + "/profile.ini", "[Global]\nMONITOR_VIEW=0\n");

    // The pane's Add Device button: 250-pixel pane 10 in from the window's
    // right edge, below the caption and the tool bar; the button is the
    // pane's first 100 x 47 pixels.
    const std::string script = medra::test::kSettleScript + R"sh(
        out="$1"; prog="$2"; rec="$3"; conf="$4"
        # Polls the command until it prints a window id (30 s at most).
        find_window() {
            for i in $(seq 1 150); do
                found=$("$@" 2>/dev/null | head -1)
                [ -n "$found" ] && { echo "$found"; return; }
                sleep 0.2
            done
        }
        QT_QPA_PLATFORM=xcb "$prog" 2>"$out/stderr.txt" &
        pid=$!
        wid=$(find_window xdotool search --onlyvisible --pid "$pid")
        [ -n "$wid" ] || { kill "$pid"; exit 3; }
        settle "$wid" || { kill "$pid"; exit 5; }
        import -window root "$out/empty.png"
        eval "$(xdotool getwindowgeometry --shell "$wid")"
        xdotool mousemove --window "$wid" $((WIDTH - 260 + 50)) $((30 + 67 + 23)) click 1
        dlg=$(find_window xdotool search --onlyvisible --name "^Add Device$")
        [ -n "$dlg" ] || { import -window root "$out/nodialog.png"; kill "$pid"; exit 4; }
        settle "$dlg" || { kill "$pid"; exit 6; }
        xdotool windowactivate --sync "$dlg" 2>/dev/null || xdotool windowfocus --sync "$dlg"
        xdotool type --window "$dlg" --delay 50 "Demo"
        settle "$dlg" || { kill "$pid"; exit 7; }
        import -window root "$out/dialog.png"
        xdotool key --window "$dlg" Return
        # A key can be lost on a busy server: while the dialog stays open
        # and no device was added, choose the device and press Return again
        # every 10 s. Keys sent to a dialog that is closing go on to the main
        # window, where Return makes an event, so each key is sent only while
        # the dialog is still shown and the configuration does not name the
        # device yet (it does as soon as the dialog took it).
        added() { grep -q '^\[DEV/Demo\]' "$conf/mr.conf" 2>/dev/null; }
        waiting() { xdotool search --onlyvisible --name "^Add Device$" >/dev/null 2>&1 && ! added; }
        for i in $(seq 1 40); do
            waiting || break
            sleep 1
            if [ $((i % 10)) = 0 ] && waiting; then
                xdotool windowactivate --sync "$dlg" 2>/dev/null || xdotool windowfocus --sync "$dlg"
                waiting && xdotool type --window "$dlg" --delay 80 "Demo"
                sleep 2
                waiting && xdotool key --window "$dlg" Return
            fi
        done
        # The device connects and its first second is drawn.
        recorded "$wid" 1 || { kill "$pid"; exit 8; }
        # A Demo device makes its first event marker 10 s after it starts,
        # and a marker shows the events pane: on a slow machine that can come
        # before a picture, so Ctrl+D brings the devices pane back first.
        devices_pane() {
            settle "$wid" || return 1
            grep -q "^pane${s_tab}1\$" "$s_layout" && return 0
            xdotool key --window "$wid" ctrl+d; mods_up
            shows "^pane\t1\$" && settle "$wid"
        }
        devices_pane || { kill "$pid"; exit 9; }
        import -window root "$out/added_1.png"
        ls -l "$rec" > "$out/files1.txt"
        size() { find "$rec" -name '*.medra' -exec stat -c %s {} + | head -1; }
        first=$(size)
        echo "$first" > "$out/size1.txt"
        # The recording is flushed every 10 s: wait for the file to grow.
        for i in $(seq 1 40); do
            now=$(size)
            [ -n "$first" ] && [ -n "$now" ] && [ "$now" -gt "$first" ] && break
            sleep 1
        done
        echo "$now" > "$out/size2.txt"
        # A second picture, for a busy machine that had not drawn the box yet.
        devices_pane || { kill "$pid"; exit 9; }
        import -window root "$out/added_2.png"
        kill "$pid"
        wait "$pid"
        exit 0)sh";
    const auto run = medra::test::RunProcess({"timeout", "180", medra::test::kWithXvfb, "/bin/sh", "-c", script, "sh",
                                              dir.path().string(), medra::test::kMedraProgram, recordings, confDir});
    ASSERT_EQ(run.exitCode, 0) << run.err << medra::test::ReadFile(dir.file("stderr.txt"));

    QImage dialog(QString::fromStdString(dir.file("dialog.png")));
    ASSERT_FALSE(dialog.isNull());
    // The first picture that shows the device's box with its ON badge, else the last.
    auto showsDevice = [](const QImage& shot) {
        const QRect w = WindowRect(shot);
        if (w.width() <= 500)
            return false;
        const QPoint pane = medra::test::DevicePaneOrigin(w);
        const QRect box(pane + QPoint(8, 50), pane + QPoint(160, 100));
        return PixelsNear(shot, box, qRgb(60, 60, 60)) > box.width() * box.height() / 3 &&
               CountPixels(shot, QRect(pane + QPoint(12, 54), pane + QPoint(40, 74)), medra::test::IsBadgeGreenPixel) >
                   20;
    };
    QImage added(QString::fromStdString(dir.file("added_1.png")));
    ASSERT_FALSE(added.isNull());
    if (!showsDevice(added))
        added = QImage(QString::fromStdString(dir.file("added_2.png")));
    ASSERT_FALSE(added.isNull());
    const std::string shots = std::string(MEDRA_BINARY_DIR) + "/ui-shots/";
    std::filesystem::create_directories(shots);
    dialog.save(QString::fromStdString(shots + "xvfb_add_device_dialog.png"));
    added.save(QString::fromStdString(shots + "xvfb_add_device_added.png"));

    // The configuration names the new device under the bed.
    const std::string conf = medra::test::ReadFile(confDir + "/mr.conf");
    const size_t bed = conf.find("[BED/Empty]");
    const size_t dev = conf.find("[DEV/Demo]");
    ASSERT_NE(bed, std::string::npos) << conf;
    ASSERT_NE(dev, std::string::npos) << conf;
    EXPECT_LT(bed, dev) << conf;
    EXPECT_NE(conf.find("type=Demo", dev), std::string::npos) << conf;

    // One recording file, growing.
    const std::string size1 = medra::test::ReadFile(dir.file("size1.txt"));
    const std::string size2 = medra::test::ReadFile(dir.file("size2.txt"));
    ASSERT_FALSE(size1.empty()) << "no recording file: " << medra::test::ReadFile(dir.file("files1.txt"));
    EXPECT_GT(std::stoll(size2), std::stoll(size1)) << size1 << " / " << size2;

    // The pane shows the device's box with its ON badge.
    const QRect w = WindowRect(added);
    ASSERT_GT(w.width(), 500) << "the window is on the screen";
    const QPoint pane = medra::test::DevicePaneOrigin(w);
    const QRect box(pane + QPoint(8, 50), pane + QPoint(160, 100));
    EXPECT_GT(PixelsNear(added, box, qRgb(60, 60, 60)), box.width() * box.height() / 3) << "the device's box";
    EXPECT_GT(CountPixels(added, QRect(pane + QPoint(12, 54), pane + QPoint(40, 74)), medra::test::IsBadgeGreenPixel),
              20)
        << "the ON badge";
}
