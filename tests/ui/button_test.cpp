#include <QCoreApplication>
#include <QWidget>
#include <gtest/gtest.h>

#include "ui/Button.h"
#include "ui/CommandEvent.h"
#include "ui/Fonts.h"
#include "ui/Tooltip.h"
#include "ui_support.h"

namespace {

// An image-only button with a w x h picture: magenta key, a white centre.
ButtonPtr ImageButton(uint64_t commandId, uint16_t bitmapId, int w, int h)
{
    auto b = std::make_shared<BTN>(commandId, 0);
    QImage picture(w, h, QImage::Format_ARGB32);
    picture.fill(0xFFFF00FF);
    picture.setPixel(w / 2, h / 2, 0xFFFFFFFF);
    b->bitmapId = bitmapId;
    b->image.LoadImage(picture);
    b->hasImage = true;
    b->keyColour = b->image.KeyColour();
    b->contentWidth = w;
    b->contentHeight = h;
    b->Compose();
    return b;
}

class CommandSink : public QWidget {
public:
    std::vector<uint64_t> commands;
    bool event(QEvent* e) override
    {
        if (e->type() == CommandEvent::EventType()) {
            commands.push_back(static_cast<CommandEvent*>(e)->CommandId());
            return true;
        }
        return QWidget::event(e);
    }
};

}  // namespace

TEST(Button, LayoutFromEitherEdgeHidesRepeatedImage)
{
    BTNSET set;
    auto a = ImageButton(1, 50, 10, 8);
    auto b = ImageButton(2, 50, 10, 8);  // same image: the opposite action
    auto c = ImageButton(3, 51, 12, 6);
    set.Add(a);
    set.Add(b);
    set.Add(c);
    set.LayoutLeft(100, 5);
    EXPECT_EQ(a->rect, (RECT{100, 5, 110, 13}));
    EXPECT_TRUE(b->groupHidden);
    EXPECT_EQ(c->rect, (RECT{115, 5, 127, 11}));

    // Hiding the first shows the second at its place on the next layout.
    a->visible = false;
    set.LayoutLeft(100, 5);
    EXPECT_FALSE(b->groupHidden);
    EXPECT_EQ(b->rect, (RECT{100, 5, 110, 13}));
    EXPECT_EQ(c->rect, (RECT{115, 5, 127, 11}));

    BTNSET right;
    auto d = ImageButton(4, 52, 10, 8);
    auto e = ImageButton(5, 53, 20, 8);
    right.Add(d);
    right.Add(e);
    right.LayoutRight(200, 0);
    EXPECT_EQ(d->rect, (RECT{190, 0, 200, 8}));
    EXPECT_EQ(e->rect, (RECT{165, 0, 185, 8}));
}

TEST(Button, FindMatchesOnlyGivenKeys)
{
    BTNSET set;
    int itemA = 0, itemB = 0;
    auto a = ImageButton(7, 60, 4, 4);
    auto b = ImageButton(7, 61, 4, 4);
    a->item = &itemA;
    b->item = &itemB;
    set.Add(a);
    set.Add(b);
    EXPECT_EQ(set.Find(0, 0, nullptr), a);
    EXPECT_EQ(set.Find(7), a);
    EXPECT_EQ(set.Find(7, 61), b);
    EXPECT_EQ(set.Find(0, 0, &itemB), b);
    EXPECT_EQ(set.Find(7, 60, &itemB), nullptr);
    set.Show(0, false);
    EXPECT_FALSE(a->visible);
    set.Clear();
    EXPECT_EQ(set.Find(0), nullptr);
}

TEST(Button, ClickPostsCommandOfFirstQualifyingButton)
{
    CommandSink owner;
    BTNSET set;
    auto inert = ImageButton(0, 70, 10, 10);
    auto disabled = ImageButton(11, 71, 10, 10);
    auto live = ImageButton(12, 72, 10, 10);
    set.Add(inert);
    set.Add(disabled);
    set.Add(live);
    for (auto& b : set)
        b->rect = RECT{0, 0, 10, 10};
    disabled->enabled = false;
    EXPECT_FALSE(inert->OnMouse(&owner, QPoint(5, 5)));  // command 0 never hovers
    EXPECT_TRUE(set.OnClick(&owner, QPoint(5, 5)));
    EXPECT_FALSE(set.OnClick(&owner, QPoint(10, 5)));  // right edge is outside
    QCoreApplication::sendPostedEvents(&owner);
    EXPECT_EQ(owner.commands, std::vector<uint64_t>{12});
}

// Drawn a row at a time, a button covers exactly its region: the face where
// InRegion holds, the active frame where a region pixel has a neighbour
// outside it, for square and rounded corners and cut by the surface.
TEST(Button, DrawCoversExactlyTheRegionAndItsFrame)
{
    for (int radius : {0, 3, 8}) {
        for (const RECT& rect : {RECT{2, 3, 14, 12}, RECT{-3, -2, 6, 5}, RECT{9, 8, 22, 19}}) {
            auto b = ImageButton(1, 80, 5, 5);
            b->cornerRadius = radius;
            b->rect = rect;
            b->active = true;
            Canvas dc;
            ASSERT_TRUE(dc.Create(16, 14));
            b->Draw(dc);
            for (int y = 0; y < dc.Height(); ++y) {
                for (int x = 0; x < dc.Width(); ++x) {
                    const bool in = b->InRegion(x, y);
                    const bool edge = in && (!b->InRegion(x - 1, y) || !b->InRegion(x + 1, y) ||
                                             !b->InRegion(x, y - 1) || !b->InRegion(x, y + 1));
                    const uint32_t p = dc.GetPixel(x, y);
                    if (!in)
                        EXPECT_EQ(p, 0xFF000000u) << radius << " " << x << "," << y;
                    else if (edge)
                        EXPECT_EQ(p, 0xFF646464u) << radius << " " << x << "," << y;
                    else
                        EXPECT_NE(p, 0xFF000000u) << radius << " " << x << "," << y;
                }
            }
        }
    }
}

TEST(Button, DrawFillsRoundedRegionAndComposesImage)
{
    Canvas dc;
    ASSERT_TRUE(dc.Create(20, 20));
    auto b = ImageButton(1, 80, 9, 9);
    b->rect = RECT{2, 2, 11, 11};
    b->Draw(dc);
    EXPECT_EQ(dc.GetPixel(2, 2), 0xFF000000u) << "rounded corner left out";
    EXPECT_EQ(dc.GetPixel(3, 2), 0xFF323232u);
    EXPECT_EQ(dc.GetPixel(11, 6), 0xFF323232u) << "the region reaches one pixel past rect";
    EXPECT_EQ(dc.GetPixel(2 + 4, 2 + 4), 0xFFFFFFFFu) << "image over the face";

    b->active = true;
    b->Draw(dc);
    EXPECT_EQ(dc.GetPixel(6, 2), 0xFF646464u) << "active frame";
    EXPECT_EQ(dc.GetPixel(5, 5), 0xFF323232u) << "no active image: the face, composed for no hover";

    b->visible = false;
    Canvas clean;
    ASSERT_TRUE(clean.Create(20, 20));
    b->Draw(clean);
    EXPECT_EQ(clean.GetPixel(6, 6), 0xFF000000u);
}

TEST(Button, HoverShowsAndHidesTooltipThroughTextSource)
{
    SetButtonTextSource([](uint64_t id) { return id == 21 ? std::string("Start Recording") : std::string(); });
    QWidget owner;
    owner.resize(200, 100);
    auto b = ImageButton(21, 90, 10, 10);
    b->rect = RECT{10, 10, 20, 20};
    EXPECT_TRUE(b->OnMouse(&owner, QPoint(12, 12)));
    ASSERT_NE(GetTooltipWindow(), nullptr);
    EXPECT_EQ(GetTooltipWindow()->Text(), "Start Recording");
    EXPECT_EQ(GetTooltipWindow()->Owner(), b.get());
    EXPECT_TRUE(GetTooltipWindow()->IsOnScreen());
    EXPECT_EQ(b->face.GetPixel(0, 0), 0xFF505050u) << "face follows hover";
    EXPECT_FALSE(b->OnMouse(&owner, QPoint(30, 12)));
    EXPECT_FALSE(GetTooltipWindow()->IsOnScreen());
    SetButtonTextSource(nullptr);
}

TEST(Button, CaptionButtonSizeAndPlacement)
{
    ASSERT_TRUE(medra::test::HasFontFamily("Liberation Sans"));
    const QFont font = GetUiFont(14);
    BTN b(1860, 0, font, "Add Device", 0xFFFFFF);
    const QSize text = GetFontTextSize(font, "Add Device");
    EXPECT_EQ(b.contentWidth, text.width());
    EXPECT_EQ(b.GetWidth(), text.width() + 8);
    EXPECT_EQ(b.GetHeight(), text.height() + 6);
    EXPECT_FALSE(b.hasImage);

    Canvas dc;
    ASSERT_TRUE(dc.Create(120, 60));
    b.rect = RECT{0, 0, 100, 47};
    b.align = kAlignCentre | kAlignMiddle;
    b.normalColour = 0x3C3C3C;
    b.Draw(dc);
    // Text pixels (brighter than the background) lie around the centre only.
    const int left = 3 + (100 - (text.width() + 8)) / 2;
    const int top = 2 + (47 - (text.height() + 6)) / 2;
    int bright = 0;
    for (int y = 0; y < 48; ++y)
        for (int x = 0; x < 101; ++x)
            if ((dc.GetPixel(x, y) & 0xFF) > 0x80) {
                ++bright;
                EXPECT_GE(x, left);
                EXPECT_LT(x, left + text.width() + 2);
                EXPECT_GE(y, top);
                EXPECT_LT(y, top + text.height() + 1);
            }
    EXPECT_GT(bright, 20);
    medra::test::SaveCanvasPng(dc, "button_caption");
}
