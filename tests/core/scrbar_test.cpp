#include <gtest/gtest.h>

#include "core/ScrBar.h"

namespace {

SCRBAR Vertical(double page, double total, int length)
{
    SCRBAR bar;
    bar.vertical = 1;
    bar.rect = RECT{0, 0, 14, length};
    bar.SetTotal(total);
    bar.SetPage(page);
    return bar;
}

}  // namespace

TEST(ScrBar, SettersKeepPositionInRange)
{
    SCRBAR bar;
    EXPECT_EQ(bar.SetPos(10), 0);  // not scrollable: nothing
    EXPECT_EQ(bar.position, 0);
    bar.SetTotal(1000);
    bar.SetPage(100);
    EXPECT_EQ(bar.SetPos(-5), 0);
    EXPECT_EQ(bar.SetPos(2000), 900);
    bar.SetPage(950);
    EXPECT_EQ(bar.position, 50) << "pulled down to total - page";
    bar.SetTotal(500);
    EXPECT_EQ(bar.position, 0) << "page >= total: maximum 0";
    bar.SetPage(-3);
    EXPECT_EQ(bar.page, 0);
}

TEST(ScrBar, ThumbGeometry)
{
    // total 1000, page 100, bar 200: thumb 20; position 450 gives offset 180 * 450 / 900 = 90
    SCRBAR bar = Vertical(100, 1000, 200);
    bar.SetPos(450);
    EXPECT_EQ(bar.GetThumbRect(), (RECT{0, 90, 14, 110}));
    EXPECT_TRUE(bar.HitThumb(5, 95));
    EXPECT_FALSE(bar.HitThumb(5, 110));

    // proportional thumb, horizontal: 16 high around the centre
    SCRBAR h;
    h.rect = RECT{10, 0, 410, 30};
    h.SetTotal(100);
    h.SetPage(50);
    h.SetPos(50);
    EXPECT_EQ(h.GetThumbRect(), (RECT{210, 7, 410, 23}));

    // A bar shorter than 20 pixels still has a 20-pixel thumb ending at its far end.
    SCRBAR shortBar = Vertical(10, 100, 12);
    shortBar.SetPos(0);
    EXPECT_EQ(shortBar.GetThumbRect(), (RECT{0, -8, 14, 12}));

    // page >= total or all zero: no thumb, no hit
    for (SCRBAR none : {Vertical(0, 0, 100), Vertical(100, 100, 100), Vertical(200, 100, 100)}) {
        EXPECT_EQ(none.GetThumbRect(), RECT{});
        EXPECT_FALSE(none.HitThumb(0, 0));
    }
}
