/*
 * Checks how tooltip text is measured and placed, then drives the tooltip window through showing,
 * hiding and painting. Measuring and placing are plain calculations on values. The window is one
 * shared object that outlasts a test, so tests cannot assume it is absent at the start, and they
 * hide it before they finish. Each show records an owner, which decides whose hide request counts.
 */
#include <QFontInfo>
#include <QGuiApplication>
#include <QScreen>
#include <gtest/gtest.h>

#include "ui/Fonts.h"
#include "ui/Tooltip.h"
#include "ui_support.h"

TEST(Tooltip, MeasuresTrimmedLines)
{
    ASSERT_TRUE(medra::test::HasFontFamily("Liberation Sans"));
    const QFont font = TooltipFont();
    EXPECT_EQ(QFontInfo(font).family(), "Liberation Sans");
    const QSize wide = GetFontTextSize(font, "a much longer line");
    const int lineHeight = GetFontTextSize(font, "x").height();
    // The closing line feed adds no fourth line, and the trimmed middle line sets the width.
    const QSize m = MeasureTooltipText("  first\n   a much longer line   \nend\n", font);
    EXPECT_EQ(m.width(), wide.width());
    EXPECT_EQ(m.height(), 3 * (lineHeight + 2));
    // An empty line between two line feeds counts.
    EXPECT_EQ(MeasureTooltipText("a\n\nb", font).height(), 3 * (lineHeight + 2));
    EXPECT_EQ(MeasureTooltipText(" \n ", font), QSize(0, 0));
}

// A 100 by 20 text makes a 114 by 30 window. At x 750 it would reach 864, so it moves left to 686;
// at y 590 it would reach 620, so it goes above the pointer, to 540.
TEST(Tooltip, PlacementAtScreenEdges)
{
    const QSize screen(800, 600);
    const QSize text(100, 20);
    EXPECT_EQ(PlaceTooltip({10, 10}, text, screen, 0), QPoint(10, 10));
    // Right edge: the window (text + 14) ends on the screen edge.
    EXPECT_EQ(PlaceTooltip({750, 10}, text, screen, 0), QPoint(800 - 100 - 14, 10));
    // Bottom edge: above the pointer, its bottom edge at the pointer's height.
    EXPECT_EQ(PlaceTooltip({10, 590}, text, screen, 570), QPoint(10, 570 - 20 - 10));
}

TEST(Tooltip, OneWindowSizedToTextAndHiddenByItsOwnerOnly)
{
    // An earlier test in the same process may already have created the window.
    if (!GetTooltipWindow()) {
        HideTooltip();  // nothing to hide before the first show
        EXPECT_EQ(GetTooltipWindow(), nullptr);
    }
    // Only the addresses matter, as owner identities.
    int ownerA = 0, ownerB = 0;
    ShowTooltip(&ownerA, "Go Next (RIGHT Key)", 40, 50);
    CWndTooltip* window = GetTooltipWindow();
    ASSERT_NE(window, nullptr);
    const QSize m = MeasureTooltipText("Go Next (RIGHT Key)", TooltipFont());
    EXPECT_EQ(window->size(), QSize(m.width() + 14, m.height() + 10));
    EXPECT_EQ(window->pos(), QPoint(40, 50));

    HideTooltip(&ownerB);
    EXPECT_TRUE(window->IsOnScreen());
    ShowTooltip(&ownerB, "Close", 60, 70);
    EXPECT_EQ(GetTooltipWindow(), window) << "no second window";
    EXPECT_EQ(window->pos(), QPoint(60, 70));
    // Ownership passed to B with the second show, so A can no longer hide the window.
    HideTooltip(&ownerA);
    EXPECT_TRUE(window->IsOnScreen());
    HideTooltip(&ownerB);
    EXPECT_EQ(window->pos(), kTooltipHiddenPos);
    EXPECT_EQ(window->Owner(), &ownerB) << "the owner stays recorded";

    ShowTooltip(&ownerA, "x", 1, 1);
    // Without an owner the call hides the window whoever showed it.
    HideTooltip();
    EXPECT_FALSE(window->IsOnScreen());
}

TEST(Tooltip, PaintsBorderBackgroundAndText)
{
    ASSERT_TRUE(medra::test::HasFontFamily("Liberation Sans"));
    int owner = 0;
    ShowTooltip(&owner, "Delete Device", 5, 5);
    CWndTooltip* window = GetTooltipWindow();
    ASSERT_NE(window, nullptr);
    const QImage shot = window->grab().toImage();
    medra::test::SaveWidgetPng(*window, "tooltip");
    EXPECT_EQ(shot.pixel(0, 0) & 0xFFFFFF, 0x000000u);
    EXPECT_EQ(shot.pixel(3, 3) & 0xFFFFFF, 0xF6F6F6u);
    int dark = 0;
    // Skipping 7 and 5 pixels, half of the 14 and 10 added around the text, keeps the dark border
    // out of the count.
    for (int y = 5; y < shot.height() - 5; ++y)
        for (int x = 7; x < shot.width() - 7; ++x)
            dark += qGray(shot.pixel(x, y)) < 0x60;
    EXPECT_GT(dark, 20) << "text drawn";
    HideTooltip();
}
