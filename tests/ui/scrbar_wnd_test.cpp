/*
 * Drives a vertical scroll bar widget with synthetic mouse and wheel events and checks the
 * position it ends up with, then draws the bar alone on a canvas and checks single pixels. The
 * input tests share a fixture with a 200 pixel track, a total of 1000 and a page of 100. That
 * gives a 20 pixel thumb, 180 pixels of travel and positions 0 to 900, so one pixel of drag is
 * worth 5 units.
 */
#include <QApplication>
#include <QMouseEvent>
#include <QWheelEvent>
#include <gtest/gtest.h>

#include "ui/ScrBarWnd.h"

namespace {

// sendEvent delivers before it returns, so the position can be checked at once. The first button
// is the one that changed, the second set is what is still held: a release passes an empty set, a
// move passes no changed button.
void Mouse(QWidget& w, QEvent::Type type, QPoint p, Qt::MouseButton button, Qt::MouseButtons buttons)
{
    QMouseEvent e(type, QPointF(p), w.mapToGlobal(QPointF(p)), button, buttons, Qt::NoModifier);
    QApplication::sendEvent(&w, &e);
}

// Qt counts 120 per wheel notch; a positive delta scrolls towards the start.
void Wheel(QWidget& w, int delta)
{
    QWheelEvent e(QPointF(5, 5), w.mapToGlobal(QPointF(5, 5)), QPoint(), QPoint(0, delta), Qt::NoButton, Qt::NoModifier,
                  Qt::NoScrollPhase, false);
    QApplication::sendEvent(&w, &e);
}

struct Fixture {
    // Must stay declared before wnd, whose initialiser takes its address.
    QWidget pane;
    SCRBARWND* wnd = new SCRBARWND(&pane);
    Fixture()
    {
        pane.resize(100, 300);
        wnd->Create(&pane, RECT{80, 0, 94, 200});
        wnd->bar.vertical = 1;
        wnd->bar.SetTotal(1000);
        wnd->bar.SetPage(100);
        wnd->show();
    }
};

}  // namespace

TEST(ScrBarWnd, WheelMovesFourPagesPerNotchWithinRange)
{
    Fixture f;
    // The bar's rectangle is in the widget's own coordinates, so the pane offset of 80 is gone.
    EXPECT_EQ(f.wnd->bar.rect, (RECT{0, 0, 14, 200}));
    f.wnd->bar.SetPos(600);
    // One notch is 4 * 100 = 400 units, so 600 becomes 200. The next notch would reach -200 and
    // stops at 0; three notches back would reach 1200 and stop at 900.
    EXPECT_TRUE(f.wnd->OnMouseWheel(0, 120));
    EXPECT_EQ(f.wnd->bar.position, 200);
    Wheel(*f.wnd, 120);
    EXPECT_EQ(f.wnd->bar.position, 0);
    Wheel(*f.wnd, -360);
    EXPECT_EQ(f.wnd->bar.position, 900);
    EXPECT_FALSE(f.wnd->OnMouseWheel(0, 0));
}

TEST(ScrBarWnd, ClicksJumpAndDragsFollowThePointer)
{
    Fixture f;
    // thumb 20: clicks in the first 20 pixels go to the start, in the last 20 to the end
    Mouse(*f.wnd, QEvent::MouseButtonPress, {7, 195}, Qt::LeftButton, Qt::LeftButton);
    Mouse(*f.wnd, QEvent::MouseButtonRelease, {7, 195}, Qt::LeftButton, Qt::NoButton);
    EXPECT_EQ(f.wnd->bar.position, 900);
    Mouse(*f.wnd, QEvent::MouseButtonPress, {7, 15}, Qt::LeftButton, Qt::LeftButton);
    Mouse(*f.wnd, QEvent::MouseButtonRelease, {7, 15}, Qt::LeftButton, Qt::NoButton);
    EXPECT_EQ(f.wnd->bar.position, 0);
    // in between the thumb centres on the point: (100 - 10) * 900 / 180 = 450
    Mouse(*f.wnd, QEvent::MouseButtonPress, {7, 100}, Qt::LeftButton, Qt::LeftButton);
    Mouse(*f.wnd, QEvent::MouseButtonRelease, {7, 100}, Qt::LeftButton, Qt::NoButton);
    EXPECT_EQ(f.wnd->bar.position, 450);

    // drag the thumb (90..110) down by 18 pixels: 900 * 18 / 180 = 90
    Mouse(*f.wnd, QEvent::MouseButtonPress, {7, 100}, Qt::LeftButton, Qt::LeftButton);
    EXPECT_EQ(f.wnd->bar.dragging, 1);
    Mouse(*f.wnd, QEvent::MouseMove, {7, 118}, Qt::NoButton, Qt::LeftButton);
    EXPECT_EQ(f.wnd->bar.position, 540);
    // far past the end and back: nothing builds up
    Mouse(*f.wnd, QEvent::MouseMove, {7, 1000}, Qt::NoButton, Qt::LeftButton);
    EXPECT_EQ(f.wnd->bar.position, 900);
    // Moving back 18 pixels takes off 90 at once. Measured from the press at 100 the pointer would
    // still be far beyond the end, so each move must count from the previous one.
    Mouse(*f.wnd, QEvent::MouseMove, {7, 982}, Qt::NoButton, Qt::LeftButton);
    EXPECT_EQ(f.wnd->bar.position, 810);
    Mouse(*f.wnd, QEvent::MouseButtonRelease, {7, 982}, Qt::LeftButton, Qt::NoButton);
    EXPECT_EQ(f.wnd->bar.dragging, 0);
}

TEST(ScrBarWnd, DrawsTrackAndThumbOnlyWhenScrollable)
{
    Canvas c;
    ASSERT_TRUE(c.Create(14, 200));
    SCRBAR bar;
    bar.vertical = 1;
    bar.rect = RECT{0, 0, 14, 200};
    bar.Draw(c, false);
    // The fresh canvas is opaque black, and it must stay so while no total is set.
    EXPECT_EQ(c.GetPixel(7, 100), 0xFF000000u) << "nothing to scroll: nothing drawn";
    bar.SetTotal(1000);
    bar.SetPage(100);
    bar.Draw(c, false);
    // track: x 6..7 (2 pixels), the kit's fill (150 * 255 >> 8 = 149)
    EXPECT_EQ(c.GetPixel(6, 150), 0xFF959595u);
    EXPECT_EQ(c.GetPixel(8, 150), 0xFF000000u);
    // The thumb is wider than the track and covers column 0. Its shade follows the same formula:
    // 104 * 255 >> 8 = 103, which is 0x67.
    EXPECT_EQ(c.GetPixel(0, 5), 0xFF676767u) << "thumb (104) over the top";
    bar.Draw(c, true);
    EXPECT_EQ(c.GetPixel(0, 5), 0xFF7B7B7Bu) << "hover (124)";
}
