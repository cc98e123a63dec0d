/*
 * Checks the bitmaps, strings, menus, accelerators, icons, cursors and sounds that the UI looks up
 * by numeric id. Most tests load a resource by id and compare it with literal values written here,
 * and several also ask for an id that has no entry and expect an empty or null result. Bitmap
 * pixels are compared without their top byte, so that only the colour counts against the magenta
 * key. The last test compares two tool bar pictures with each other at many offsets instead of
 * against fixed values.
 */
#include <QKeyEvent>
#include <QMenu>
#include <algorithm>
#include <cstdlib>
#include <gtest/gtest.h>

#include "ui/Button.h"
#include "ui/Canvas.h"
#include "ui/Resources.h"

namespace {

// The top byte must stay zero, because pixels are masked with 0xFFFFFF before they are compared
// with this value.
constexpr uint32_t kKey = 0xFF00FF;

// Every bitmap the main window, the panes and the settings dialog load, with
// the size the layout expects where one is given.
struct BitmapCase {
    int id;
    int width;   // 0: any
    int height;  // 0: any
};
// A zero skips that size check: {202, 0, 0} must only load, carry the key colour and show
// something, while {225, 25, 14} must also measure exactly 25 by 14.
const BitmapCase kBitmaps[] = {
    {202, 0, 0},   {123, 0, 0},   {194, 0, 0},   {170, 0, 0},   {241, 0, 0},   {175, 0, 0},   {177, 0, 0},
    {350, 0, 0},   {181, 0, 0},   {101, 0, 0},   {357, 0, 0},   {358, 0, 0},   {178, 0, 0},   {237, 0, 0},
    {169, 0, 0},   {172, 0, 0},   {189, 0, 0},   {247, 0, 0},   {234, 0, 0},   {157, 0, 0},   {319, 0, 0},
    {161, 0, 0},   {168, 0, 0},   {320, 0, 0},   {354, 0, 0},   {353, 0, 0},   {305, 0, 0},   {303, 0, 0},
    {200, 0, 0},   {205, 0, 0},   {206, 0, 0},   {268, 0, 0},   {227, 0, 0},   {230, 0, 0},   {228, 0, 0},
    {229, 0, 0},   {107, 0, 0},   {108, 0, 0},   {106, 0, 0},   {111, 0, 0},   {110, 0, 0},   {104, 0, 0},
    {317, 0, 0},   {102, 0, 0},   {322, 0, 0},   {216, 0, 0},   {217, 0, 0},   {218, 0, 0},   {219, 0, 0},
    {220, 0, 0},   {221, 0, 0},   {222, 0, 0},   {223, 0, 0},   {224, 0, 0},   {113, 0, 0},   {114, 0, 0},
    {225, 25, 14}, {244, 25, 14}, {245, 25, 14}, {246, 25, 14}, {285, 32, 14}, {226, 32, 14}, {269, 0, 0},
    {287, 0, 0},   {296, 0, 0},   {297, 0, 0},   {337, 0, 0},   {212, 0, 0},   {213, 0, 0},   {331, 36, 36},
    {330, 36, 36}, {333, 36, 36}, {332, 36, 36}, {356, 0, 0},   {314, 0, 0},   {315, 0, 0},   {344, 0, 0},
    {116, 0, 0},   {117, 0, 0},   {275, 0, 0},   {346, 0, 0},   {1014, 0, 0},  {1015, 0, 0},
};

// Returns the command id bound to the key, or 0 when no accelerator matches the key together with
// its modifiers.
unsigned Translate(Qt::Key key, Qt::KeyboardModifiers mods)
{
    QKeyEvent e(QEvent::KeyPress, key, mods);
    return TranslateAccelerator(e);
}

}  // namespace

TEST(Resources, BitmapsHaveKeyColourInTopLeftPixel)
{
    for (const BitmapCase& k : kBitmaps) {
        Canvas c;
        c.LoadBitmapResource(k.id);
        // A fatal check, since size and pixels mean nothing on an empty canvas. It ends the whole
        // test at the first bitmap that fails to load.
        ASSERT_FALSE(c.IsEmpty()) << "bitmap " << k.id;
        EXPECT_EQ(c.KeyColour(), kKey) << "bitmap " << k.id;
        if (k.width) {
            EXPECT_EQ(c.Width(), k.width) << "bitmap " << k.id;
        }
        if (k.height) {
            EXPECT_EQ(c.Height(), k.height) << "bitmap " << k.id;
        }
        int drawn = 0;
        // Each comparison adds 0 or 1, so the sum is the number of pixels that are not key colour;
        // at least five are needed.
        for (int y = 0; y < c.Height(); ++y)
            for (int x = 0; x < c.Width(); ++x)
                drawn += (c.GetPixel(x, y) & 0xFFFFFF) != kKey;
        EXPECT_GT(drawn, 4) << "bitmap " << k.id << " shows something";
    }
}

TEST(Resources, ButtonsTakeImageSizeAndKeyFromResources)
{
    BTN play(1082, 157, 319);
    EXPECT_TRUE(play.hasImage);
    EXPECT_EQ(play.keyColour, kKey);
    EXPECT_EQ(play.contentWidth, play.image.Width());
    EXPECT_FALSE(play.activeImage.IsEmpty());
    // Pixel (0, 0) of the picture is key colour, so the composed face must hold the opaque grey
    // background there and not magenta.
    EXPECT_EQ(play.face.GetPixel(0, 0), 0xFF323232u) << "key pixels show the background";
    // Bitmap 331 is listed above as 36 by 36, and the button must take over exactly that size.
    BTN edit(1862, 331);
    EXPECT_EQ(edit.GetWidth(), 36);
    EXPECT_EQ(edit.GetHeight(), 36);
}

TEST(Resources, StringTableMenusAndAccelerators)
{
    EXPECT_EQ(LoadResourceString(884), "Monitor View (Ctrl+M)");
    EXPECT_EQ(LoadResourceString(1840), "Fit to Window (NUMPAD 0 Key)");
    EXPECT_EQ(LoadResourceString(1858), "Add New Filter");
    EXPECT_EQ(LoadResourceString(939), "") << "the patient-id button has no tooltip";
    EXPECT_EQ(LoadResourceString(1900), "");

    const auto& scale = GetMenuResource(kMenuScale);
    // Fatal, because index 16 is read below.
    ASSERT_EQ(scale.size(), 17u);
    EXPECT_STREQ(scale[0].text, "Fit to window\t0");
    EXPECT_EQ(scale[1].command, 0u);
    EXPECT_EQ(scale[16].command, 865u);
    EXPECT_STREQ(GetMenuResource(kMenuTray).at(0).text, "E&xit");
    EXPECT_EQ(GetMenuResource(kMenuTrack).size(), 7u);
    EXPECT_TRUE(GetMenuResource(12345).empty());
    // Built without a parent, so the unique_ptr is the sole owner and must delete the menu.
    std::unique_ptr<QMenu> menu(BuildMenu(kMenuTrack, nullptr));
    // Separators are actions too, so the seven resource entries give seven actions, and the
    // indices of both lists agree.
    ASSERT_EQ(menu->actions().size(), 7);
    // The command id travels in the action's data, which is how a chosen action is traced back to
    // its command.
    EXPECT_EQ(menu->actions()[0]->data().toUInt(), 1828u);
    EXPECT_TRUE(menu->actions()[2]->isSeparator());

    EXPECT_EQ(Translate(Qt::Key_S, Qt::ControlModifier), 1824u);
    EXPECT_EQ(Translate(Qt::Key_F4, Qt::NoModifier), 880u);
    EXPECT_EQ(Translate(Qt::Key_F4, Qt::ControlModifier), 880u);
    EXPECT_EQ(Translate(Qt::Key_Plus, Qt::KeypadModifier), 1826u);
    EXPECT_EQ(Translate(Qt::Key_Plus, Qt::NoModifier), 0u) << "only the keypad key zooms";
    // An arrow key may arrive with the keypad modifier set, and that must not stop it matching;
    // Shift, in contrast, must.
    EXPECT_EQ(Translate(Qt::Key_Left, Qt::KeypadModifier), 892u);
    EXPECT_EQ(Translate(Qt::Key_Left, Qt::ShiftModifier), 0u);
    EXPECT_EQ(Translate(Qt::Key_Return, Qt::NoModifier), 1778u);
    EXPECT_EQ(Translate(Qt::Key_S, Qt::NoModifier), 0u);
}

TEST(Resources, IconsCursorsAndSounds)
{
    // 268 and 269 are also in the bitmap table: the same number can name both an icon and a
    // bitmap.
    for (int id : {128, 279, 265, 266, 267, 268, 269})
        EXPECT_FALSE(LoadIconResource(id).isNull()) << "icon " << id;
    EXPECT_TRUE(LoadIconResource(1).isNull());
    for (int id : {kCursorVerticalResize, kCursorHorizontalResize}) {
        const QCursor cursor = LoadCursorResource(id);
        // A cursor built from a picture reports BitmapCursor, so falling back to a standard shape
        // would fail here.
        EXPECT_EQ(cursor.shape(), Qt::BitmapCursor) << "cursor " << id;
        EXPECT_EQ(cursor.hotSpot(), QPoint(16, 16));
    }
    for (int id : {kSoundEvent, kSoundDelete}) {
        const QByteArray wav = LoadSoundResource(id);
        // 44 bytes is the usual WAV header, so this asks for more than 2000 bytes of samples. It
        // also guarantees that the offsets read below exist.
        ASSERT_GT(wav.size(), 44 + 2000) << "sound " << id;
        EXPECT_EQ(wav.left(4), "RIFF");
        EXPECT_EQ(wav.mid(8, 4), "WAVE");
        // Offsets 20 and 34 hold the low bytes of the little-endian format tag and sample width,
        // provided the format chunk directly follows the RIFF header.
        EXPECT_EQ(uint8_t(wav[20]), 1) << "PCM";
        EXPECT_EQ(uint8_t(wav[34]), 16) << "16-bit samples";
    }
    EXPECT_TRUE(LoadSoundResource(1).isEmpty());
}

// The recent-files and time-shift buttons sit side by side in the tool bar:
// their pictures differ in most drawn pixels however they are laid over each
// other (a clock in both would not).
TEST(Resources, RecentFilesAndTimeShiftPicturesDiffer)
{
    Canvas a, b;
    a.LoadBitmapResource(241);
    b.LoadBitmapResource(101);
    ASSERT_FALSE(a.IsEmpty() || b.IsEmpty());
    // The loops below run over the first picture's size and wrap inside the second, so both must
    // be equally large.
    ASSERT_EQ(a.Width(), b.Width());
    ASSERT_EQ(a.Height(), b.Height());
    const auto drawn = [](uint32_t p) { return (p & 0xFFFFFF) != kKey; };
    // Adds up the differences of the three colour channels. Greys 0x32 and 0x64 differ by 3 * 50 =
    // 150 and count as far apart; 0x32 and 0x5A give exactly 120 and do not.
    const auto far = [](uint32_t p, uint32_t q) {
        int d = 0;
        for (int shift = 0; shift <= 16; shift += 8)
            d += std::abs(int((p >> shift) & 0xFF) - int((q >> shift) & 0xFF));
        return d > 120;
    };
    // Holds the smallest share of differing pixels over all 13 * 13 offsets, that is, the closest
    // match found. It starts at 1, the largest share possible.
    double best = 1;
    for (int dx = -6; dx <= 6; ++dx)
        for (int dy = -6; dy <= 6; ++dy) {
            int differ = 0, any = 0;
            for (int y = 0; y < a.Height(); ++y)
                for (int x = 0; x < a.Width(); ++x) {
                    // Adding the size before the remainder keeps the index from going negative:
                    // with width 20, x = 0 and dx = 6 the column is 14.
                    const int bx = (x - dx + b.Width()) % b.Width(), by = (y - dy + b.Height()) % b.Height();
                    const uint32_t p = a.GetPixel(x, y), q = b.GetPixel(bx, by);
                    // Background in both pictures is left out, or large empty areas would make the
                    // pictures look more alike than they are.
                    if (!drawn(p) && !drawn(q))
                        continue;
                    ++any;
                    differ += far(p, q);
                }
            if (any)
                best = std::min(best, double(differ) / any);
        }
    EXPECT_GT(best, 0.6);
}
