/*
 * Draws a scroll bar and turns wheel, click and drag input into calls of bar.SetPos. The window
 * keeps bar.rect and its canvas in step with its own size through OnSize, and paintEvent draws the
 * bar on that canvas before copying it to the screen. A press on the thumb starts a drag that
 * later moves continue from dragAnchor_; a press elsewhere jumps.
 */
#include "ui/ScrBarWnd.h"

#include <QCursor>
#include <QMouseEvent>
#include <QPainter>
#include <QWheelEvent>

void SCRBAR::Draw(Canvas& canvas, bool hover) const
{
    // Everything fits on one page, so neither track nor thumb is drawn.
    if (page >= total)
        return;
    if (vertical) {
        const int c = (rect.left + rect.right) / 2;
        canvas.FillRect(c - 1, rect.top, c + 1, rect.bottom, kScrollTrackColour, 255);
    } else {
        const int c = (rect.top + rect.bottom) / 2;
        canvas.FillRect(rect.left, c - 1, rect.right, c + 1, kScrollTrackColour, 255);
    }
    const RECT thumb = GetThumbRect();
    // Dragging outranks hover, so the thumb keeps its drag colour when the pointer slips off it.
    const uint32_t colour = dragging ? kScrollThumbDragColour : hover ? kScrollThumbHoverColour : kScrollThumbColour;
    canvas.FillRect(thumb.left, thumb.top, thumb.right, thumb.bottom, colour, 255);
}

SCRBARWND::SCRBARWND(QWidget* parent) : QWidget(parent)
{
    // Qt no longer clears the background with this set, so paintEvent has to fill the whole window
    // itself.
    setAttribute(Qt::WA_OpaquePaintEvent);
    // Moves without a button must arrive too, as they repaint the thumb's hover colour.
    setMouseTracking(true);
    hide();
}

bool SCRBARWND::Create(QWidget* parent, const RECT& rect)
{
    setParent(parent);
    setGeometry(rect.left, rect.top, rect.Width(), rect.Height());
    // A hidden window hears of its size only when shown; the bar needs it now.
    OnSize(rect.Width(), rect.Height());
    dragAnchor_ = QPoint();
    // An explicitly hidden child stays hidden when its parent is shown, so the owner must show the
    // bar.
    hide();
    return true;
}

void SCRBARWND::RepaintWithParent()
{
    update();
    if (parentWidget())
        parentWidget()->update();
}

bool SCRBARWND::OnMouseWheel(unsigned, int delta)
{
    if (delta == 0)
        return false;
    // A standard notch of 120 moves four pages.
    bar.SetPos(bar.position + (-delta / 30.0) * bar.page);
    RepaintWithParent();
    return true;
}

void SCRBARWND::paintEvent(QPaintEvent*)
{
    if (canvas_.IsEmpty())
        return;
    const QPoint pointer = mapFromGlobal(QCursor::pos());
    canvas_.Fill(background);
    bar.Draw(canvas_, bar.HitThumb(pointer.x(), pointer.y()));
    QPainter painter(this);
    canvas_.Blit(painter, 0, 0);
}

void SCRBARWND::resizeEvent(QResizeEvent*)
{
    OnSize(width(), height());
}

void SCRBARWND::OnSize(int width, int height)
{
    // An empty size keeps the old canvas, while bar.rect below still follows it.
    if (width > 0 && height > 0 && (width != canvas_.Width() || height != canvas_.Height()))
        canvas_.Create(width, height);
    bar.rect = RECT{0, 0, width, height};
    RepaintWithParent();
}

void SCRBARWND::wheelEvent(QWheelEvent* event)
{
    if (OnMouseWheel(0, event->angleDelta().y()))
        event->accept();
}

void SCRBARWND::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return;
    const QPoint p = event->position().toPoint();
    if (bar.HitThumb(p.x(), p.y())) {
        dragAnchor_ = p;
        bar.dragging = 1;  // Qt keeps the mouse with us while the button is down
        update();
        return;
    }
    // A jump: centre the thumb on the point.
    if (!bar.IsScrollable())
        return;
    const int length = bar.Length();
    const int thumb = bar.ThumbLength();
    const int c = Along(p);
    // These two cases also protect the division: past them, length is more than twice thumb. With
    // length 200, thumb 50, total 1000 and page 250, a click at 100 gives 75 * 750 / 150 = 375,
    // the middle.
    if (c <= thumb)
        bar.SetPos(0);
    else if (c >= length - thumb)
        bar.SetPos(bar.total);
    else
        bar.SetPos((c - thumb / 2) * (bar.total - bar.page) / (length - thumb));
    RepaintWithParent();
}

void SCRBARWND::mouseMoveEvent(QMouseEvent* event)
{
    // Ends a drag whose release never arrived.
    if (!(event->buttons() & Qt::LeftButton)) {
        bar.dragging = 0;
        update();
        return;
    }
    if (!bar.dragging)
        return;
    const QPoint p = event->position().toPoint();
    const int d = Along(p) - Along(dragAnchor_);
    dragAnchor_ = p;
    // Each step adds the movement since the previous one, so dragging past
    // either end builds nothing up.
    const int free = bar.Length() - bar.ThumbLength();
    // With 150 free pixels and total - page at 750, a move of 3 pixels scrolls by 15. A thumb that
    // fills the bar leaves nothing to divide by.
    if (free > 0)
        bar.SetPos(bar.position + (bar.total - bar.page) * d / free);
    update();
}

void SCRBARWND::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return;
    if (bar.dragging) {
        dragAnchor_ = QPoint();
        bar.dragging = 0;
    }
    RepaintWithParent();
}
