#include <QFontDatabase>
#include <QFontInfo>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <tuple>

#include "core/Prompts.h"
#include "support/support.h"
#include "ui/Canvas.h"
#include "ui/Fonts.h"
#include "ui_support.h"

namespace {

constexpr uint32_t kBlack = 0xFF000000u;

// Pixels that are not opaque black.
std::vector<std::pair<int, int>> Marked(const Canvas& c)
{
    std::vector<std::pair<int, int>> out;
    for (int y = 0; y < c.Height(); ++y)
        for (int x = 0; x < c.Width(); ++x)
            if (c.GetPixel(x, y) != kBlack)
                out.emplace_back(x, y);
    return out;
}

uint32_t Le32(const std::string& b, size_t at)
{
    return uint8_t(b[at]) | uint8_t(b[at + 1]) << 8 | uint8_t(b[at + 2]) << 16 | uint32_t(uint8_t(b[at + 3])) << 24;
}

}  // namespace

TEST(Canvas, CreateRefusesEmptySizesAndEmptySurfaceIgnoresDrawing)
{
    Canvas c;
    EXPECT_FALSE(c.Create(0, 10));
    EXPECT_FALSE(c.Create(10, 0));
    EXPECT_TRUE(c.IsEmpty());
    EXPECT_EQ(c.Height(), 0);
    c.BlendPixel(0, 0, 0xFFFFFF, 255);
    c.FillRect(0, 0, 5, 5, 0xFFFFFF, 255);
    c.BlendLine(0, 0, 5, 5, 0xFFFFFF, 255);
    c.DrawLine(0, 0, 5, 5, 0xFFFFFF);
    c.TextOut(0, 0, 0xFFFFFF, "x");
    EXPECT_EQ(c.KeyColour(), 0u);
    Canvas target;
    ASSERT_TRUE(target.Create(4, 4));
    c.BlitTransparent(target, 0, 0);
    EXPECT_TRUE(Marked(target).empty());
}

TEST(Canvas, SurfaceWithoutMemoryIsRefusedWithMessage)
{
    auto prompts = std::make_shared<ScriptedPrompts>();
    auto previous = SetPrompts(prompts);
    Canvas c;
    ASSERT_TRUE(c.Create(10, 10));
    EXPECT_FALSE(c.Create(40000, 10));
    EXPECT_TRUE(c.IsEmpty());
    ASSERT_EQ(prompts->messages.size(), 1u);
    EXPECT_EQ(prompts->messages[0].text, "비트맵을 만들수가 없습니다.");
    EXPECT_EQ(prompts->messages[0].caption, "");
    c.BlendPixel(0, 0, 0xFFFFFF, 255);  // still harmless
    SetPrompts(previous);
}

TEST(Canvas, BlendDividesBy256)
{
    Canvas c;
    ASSERT_TRUE(c.Create(4, 1));
    c.BlendPixel(0, 0, 0xFFFFFF, 255);
    EXPECT_EQ(c.GetPixel(0, 0), 0xFFFEFEFEu);
    // alpha 0 darkens the old pixel the same way
    c.BlendPixel(0, 0, 0x000000, 0);
    EXPECT_EQ(c.GetPixel(0, 0), 0xFFFDFDFDu);
    // (0x80 * 100 + 0 * 155) >> 8 = 50 per channel, channels kept apart
    c.BlendPixel(1, 0, 0x800000, 100);
    EXPECT_EQ(c.GetPixel(1, 0), 0xFF320000u);
    c.BlendPixel(2, 0, 0x0000FF, 128);
    EXPECT_EQ(c.GetPixel(2, 0), 0xFF00007Fu);
}

TEST(Canvas, BlendPixelOutsideChangesNothing)
{
    Canvas c;
    ASSERT_TRUE(c.Create(3, 3));
    for (auto [x, y] : {std::pair{-1, 0}, {0, -1}, {3, 0}, {0, 3}, {-100, -100}, {1000, 1}})
        c.BlendPixel(x, y, 0xFFFFFF, 255);
    EXPECT_TRUE(Marked(c).empty());
}

TEST(Canvas, FillRectExcludesRightAndBottomEdges)
{
    Canvas c;
    ASSERT_TRUE(c.Create(20, 30));
    c.FillRect(10, 10, 10, 20, 0xFFFFFF, 255);
    EXPECT_TRUE(Marked(c).empty());
    c.FillRect(12, 8, 10, 6, 0xFFFFFF, 255);
    EXPECT_EQ(Marked(c), (std::vector<std::pair<int, int>>{{10, 6}, {11, 6}, {10, 7}, {11, 7}}));
    // clipped at the surface, never outside it
    c.FillRect(-5, -5, 100, 100, 0x0000FF, 255);
    EXPECT_EQ(c.GetPixel(19, 29), 0xFF0000FEu);
}

TEST(Canvas, BlendLineIncludesBothEnds)
{
    struct Case {
        int x1, y1, x2, y2;
        std::vector<std::pair<int, int>> pixels;
    };
    const Case cases[] = {
        {2, 2, 2, 2, {{2, 2}}},
        {0, 0, 3, 1, {{0, 0}, {1, 0}, {2, 1}, {3, 1}}},
        {3, 1, 0, 0, {{1, 0}, {0, 0}, {3, 1}, {2, 1}}},
        {1, 0, 1, 3, {{1, 0}, {1, 1}, {1, 2}, {1, 3}}},
    };
    for (const Case& k : cases) {
        Canvas c;
        ASSERT_TRUE(c.Create(6, 6));
        c.BlendLine(k.x1, k.y1, k.x2, k.y2, 0xFFFFFF, 255);
        auto expected = k.pixels;
        std::sort(expected.begin(), expected.end(),
                  [](auto a, auto b) { return std::tie(a.second, a.first) < std::tie(b.second, b.first); });
        EXPECT_EQ(Marked(c), expected) << k.x1 << "," << k.y1 << " to " << k.x2 << "," << k.y2;
    }
}

TEST(Canvas, DrawLineLeavesOutEndPointAndRectHasFourSides)
{
    Canvas c;
    ASSERT_TRUE(c.Create(10, 10));
    c.DrawLine(1, 1, 5, 1, 0x00FF00);
    EXPECT_EQ(Marked(c), (std::vector<std::pair<int, int>>{{1, 1}, {2, 1}, {3, 1}, {4, 1}}));
    EXPECT_EQ(c.GetPixel(1, 1), 0xFF00FF00u);
    c.DrawLine(7, 7, 7, 7, 0x00FF00);  // a point to itself draws nothing
    EXPECT_EQ(Marked(c).size(), 4u);

    Canvas r;
    ASSERT_TRUE(r.Create(10, 10));
    r.DrawRect(6, 5, 2, 1, 0xFFFFFF);  // corners in any order
    // The sides stop short of their end points, so the corner (6, 5) stays dark.
    EXPECT_EQ(r.GetPixel(2, 1), 0xFFFFFFFFu);
    EXPECT_EQ(r.GetPixel(2, 4), 0xFFFFFFFFu);
    EXPECT_EQ(r.GetPixel(6, 4), 0xFFFFFFFFu);
    EXPECT_EQ(r.GetPixel(5, 5), 0xFFFFFFFFu);
    EXPECT_EQ(r.GetPixel(6, 5), kBlack);
    EXPECT_EQ(r.GetPixel(4, 3), kBlack);
    EXPECT_EQ(Marked(r).size(), 4u * 4u - 1u);  // the top-left corner is shared
}

// Upright and level lines are drawn as runs: the same pixels as the
// step-by-step walk, end point left out, cut at every edge of the surface.
TEST(Canvas, UprightAndLevelLinesMatchTheWalkAndAreCutAtTheEdges)
{
    // The walk's pixels of a line from (x1, y1) to (x2, y2) with x1 == x2 or
    // y1 == y2: every pixel from the start towards the end, the end left out.
    const auto walk = [](int x1, int y1, int x2, int y2) {
        std::vector<std::pair<int, int>> out;
        const int dx = (x2 > x1) - (x2 < x1), dy = (y2 > y1) - (y2 < y1);
        for (int x = x1, y = y1; x != x2 || y != y2; x += dx, y += dy)
            if (x >= 0 && y >= 0 && x < 7 && y < 5)
                out.emplace_back(x, y);
        std::sort(out.begin(), out.end(),
                  [](auto a, auto b) { return std::tie(a.second, a.first) < std::tie(b.second, b.first); });
        return out;
    };
    const std::array<int, 4> cases[] = {{3, 1, 3, 4},  {3, 4, 3, 1},   {3, -9, 3, 9},  {3, 9, 3, -9}, {0, 0, 0, 5},
                                        {6, 4, 6, -1}, {-1, 0, -1, 4}, {7, 0, 7, 4},   {1, 2, 5, 2},  {5, 2, 1, 2},
                                        {-9, 0, 9, 0}, {9, 4, -9, 4},  {0, -1, 6, -1}, {0, 5, 6, 5},  {2, 2, 2, 2}};
    for (const auto& [x1, y1, x2, y2] : cases) {
        Canvas c;
        ASSERT_TRUE(c.Create(7, 5));
        c.DrawLine(x1, y1, x2, y2, 0xFFFFFF);
        EXPECT_EQ(Marked(c), walk(x1, y1, x2, y2)) << x1 << "," << y1 << " to " << x2 << "," << y2;
    }
}

// Rows lie an odd number of 64-byte lines apart (rows under one another must
// not share a few cache sets); the image handed out reads the same pixels.
TEST(Canvas, RowsArePaddedAndTheImageReadsTheSamePixels)
{
    for (int width : {1, 16, 17, 1280, 1281}) {
        Canvas c;
        ASSERT_TRUE(c.Create(width, 3));
        const auto bytes = reinterpret_cast<const char*>(c.Row(1)) - reinterpret_cast<const char*>(c.Row(0));
        EXPECT_EQ(bytes % 64, 0) << width;
        EXPECT_EQ(bytes / 64 % 2, 1) << width;
        EXPECT_GE(bytes, width * 4) << width;
        c.FillRect(0, 1, width, 2, 0x123456, 255);
        c.BlendPixel(width - 1, 2, 0xFFFFFF, 100);
        const QImage image = c.ToImage();
        EXPECT_EQ(image.format(), QImage::Format_ARGB32);
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < width; ++x)
                ASSERT_EQ(image.pixel(x, y), c.GetPixel(x, y)) << width << ": " << x << "," << y;
    }
}

// A blended fill gives each channel (colour x alpha + old x (255 - alpha)) / 256.
TEST(Canvas, BlendedFillKeepsEachChannelApart)
{
    Canvas c;
    ASSERT_TRUE(c.Create(3, 1));
    const uint32_t olds[] = {0xFF000000u, 0xFFFFFFFFu, 0xFF80FF01u};
    for (uint32_t colour : {0x000000u, 0xFFFFFFu, 0x01FF80u, 0xFF0000u}) {
        for (int alpha : {0, 1, 70, 128, 254, 255}) {
            for (int x = 0; x < 3; ++x)
                c.Row(0)[x] = olds[x];
            c.FillRect(0, 0, 3, 1, colour, alpha);
            for (int x = 0; x < 3; ++x) {
                uint32_t expected = 0xFF000000u;
                for (int shift = 0; shift <= 16; shift += 8)
                    expected |=
                        ((((colour >> shift) & 0xFF) * alpha + ((olds[x] >> shift) & 0xFF) * (255 - alpha)) >> 8)
                        << shift;
                EXPECT_EQ(c.GetPixel(x, 0), expected) << std::hex << colour << " " << alpha << " " << olds[x];
            }
        }
    }
}

TEST(Canvas, BlitTransparentSkipsKeyColour)
{
    Canvas img;
    ASSERT_TRUE(img.Create(3, 2));
    img.Fill(0xFF00FF);  // key: the top-left pixel
    img.FillRect(1, 0, 3, 1, 0x123456, 255);
    img.Row(1)[2] = 0x00FF00FF;  // key colour with another alpha byte still counts as key
    EXPECT_EQ(img.KeyColour(), 0xFF00FFu);

    Canvas dst;
    ASSERT_TRUE(dst.Create(5, 5));
    img.BlitTransparent(dst, 2, 3);
    const uint32_t blended = img.GetPixel(1, 0);
    EXPECT_EQ(dst.GetPixel(3, 3), blended);
    EXPECT_EQ(dst.GetPixel(4, 3), blended);
    EXPECT_EQ(dst.GetPixel(2, 3), kBlack);
    EXPECT_EQ(dst.GetPixel(4, 4), kBlack);
    // clipped at the target's edges
    img.BlitTransparent(dst, 4, 4, 0x000000);
    EXPECT_EQ(dst.GetPixel(4, 4), 0xFFFF00FFu);
}

TEST(Canvas, SaveBmpWrites32BitBottomUpFile)
{
    Canvas c;
    ASSERT_TRUE(c.Create(100, 50));
    c.Row(0)[0] = 0xFF112233;   // top-left
    c.Row(49)[0] = 0xFF445566;  // bottom-left
    medra::test::TempDir dir;
    const std::string path = dir.file("shot.bmp");
    ASSERT_TRUE(c.SaveBmp(path));
    const std::string b = medra::test::ReadFile(path);
    ASSERT_EQ(b.size(), 20054u);
    EXPECT_EQ(b.substr(0, 2), "BM");
    EXPECT_EQ(Le32(b, 2), 20054u);
    EXPECT_EQ(Le32(b, 10), 54u);
    EXPECT_EQ(Le32(b, 14), 40u);
    EXPECT_EQ(Le32(b, 18), 100u);
    EXPECT_EQ(Le32(b, 22), 50u);
    EXPECT_EQ(uint8_t(b[28]), 32);
    EXPECT_EQ(Le32(b, 30), 0u);
    EXPECT_EQ(Le32(b, 34), 20000u);
    EXPECT_EQ(Le32(b, 54), 0xFF445566u);  // first row in the file is the bottom one
    EXPECT_EQ(Le32(b, 54 + 49 * 400), 0xFF112233u);
    // An independent reader sees the same picture.
    QImage read(QString::fromStdString(path));
    ASSERT_FALSE(read.isNull());
    EXPECT_EQ(read.pixel(0, 0) & 0xFFFFFF, 0x112233u);
    // A file that cannot be created is skipped, still true.
    EXPECT_TRUE(c.SaveBmp(dir.file("missing/dir/x.bmp")));
}

TEST(Canvas, TextUsesTheKitFontAndColour)
{
    ASSERT_TRUE(medra::test::HasFontFamily("Liberation Sans")) << "fonts-liberation is not installed";
    const QFont font = GetUiFont(14);
    EXPECT_EQ(QFontInfo(font).family(), "Liberation Sans");
    Canvas c;
    ASSERT_TRUE(c.Create(80, 20));
    c.SelectFont(font);
    const QSize size = c.GetTextSize("Hello");
    EXPECT_GT(size.width(), 20);
    EXPECT_GE(size.height(), 14);
    c.TextOut(2, 2, 0xFF0000, "Hello");
    int red = 0;
    for (auto [x, y] : Marked(c)) {
        EXPECT_LT(x, 2 + size.width() + 1);
        EXPECT_LT(y, 2 + size.height() + 1);
        const uint32_t p = c.GetPixel(x, y);
        EXPECT_EQ(p >> 24, 0xFFu);
        EXPECT_EQ(p & 0xFFFF, 0u) << "text pixels are shades of red";
        red += (p >> 16 & 0xFF) > 0x80;
    }
    EXPECT_GT(red, 10);
    medra::test::SaveCanvasPng(c, "canvas_text");
}

// A text goes to the text engine only as far as the room can show it:
// whole characters, and no more lines than fit.
TEST(Canvas, TextIsCutToWhatFits)
{
    const std::string euro = "\xE2\x82\xAC";
    struct Case {
        std::string text;
        long width, lines;
        std::string shown;
    };
    const Case cases[] = {
        {"short", 100, 1, "short"},
        {std::string(1000, 'a'), 10, 1, std::string(44, 'a')},
        {std::string(1000, 'a'), 10, 2, std::string(84, 'a')},
        {std::string(42, 'a') + euro + "b", 10, 1, std::string(42, 'a')},  // the euro sign would be split
        {"one\ntwo\nthree\n", 100, 2, "one\ntwo\n"},
        {std::string(100, 'a'), 0, 0, std::string(8, 'a')},  // no room: a character or so
    };
    for (const Case& c : cases)
        EXPECT_EQ(TextThatFits(c.text, c.width, c.lines), c.shown) << c.text.substr(0, 20);
    // A megabytes-long text draws and measures like its visible start.
    Canvas canvas;
    ASSERT_TRUE(canvas.Create(200, 40));
    const std::string huge(5 << 20, 'W');
    canvas.TextOut(2, 2, 0xFFFFFF, huge);
    canvas.DrawText(huge, 0xFFFFFF, RECT{0, 20, 200, 40}, DT_SINGLELINE);
    EXPECT_GT(canvas.GetTextSize(huge).width(), 200);
}

TEST(Canvas, MissingBitmapResourceLeavesEmptySurface)
{
    Canvas c;
    ASSERT_TRUE(c.Create(5, 5));
    EXPECT_TRUE(c.LoadBitmapResource(65000));
    EXPECT_TRUE(c.IsEmpty());
}
