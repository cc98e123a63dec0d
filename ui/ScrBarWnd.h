// A small child window that owns one SCRBAR, paints it on its own Canvas and
// handles the wheel, clicks and drags. Every side pane embeds one as its
// vertical list scroll bar; the pane reads bar.position when it paints.
#pragma once
#include <QPoint>
#include <QWidget>

#include "core/ScrBar.h"
#include "ui/Canvas.h"

inline constexpr uint32_t kScrollTrackColour = 0x969696;       // (150, 150, 150)
inline constexpr uint32_t kScrollThumbColour = 0x686868;       // (104, 104, 104)
inline constexpr uint32_t kScrollThumbHoverColour = 0x7C7C7C;  // (124, 124, 124)
inline constexpr uint32_t kScrollThumbDragColour = 0xAEAEAE;   // (174, 174, 174)

class SCRBARWND : public QWidget {
    Q_OBJECT
public:
    explicit SCRBARWND(QWidget* parent = nullptr);
    // Places the (hidden) window in its parent.
    bool Create(QWidget* parent, const RECT& rect);
    // One wheel step; delta in eighths of a degree (120 a notch). Also called
    // by the list panes for wheel turns over the list.
    bool OnMouseWheel(unsigned flags, int delta);

    uint32_t background = 0xFF1E1E1E;
    SCRBAR bar;

protected:
    void paintEvent(QPaintEvent*) override;
    void resizeEvent(QResizeEvent*) override;
    void wheelEvent(QWheelEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    int Along(QPoint p) const { return bar.vertical ? p.y() : p.x(); }
    void RepaintWithParent();
    void OnSize(int width, int height);

    Canvas canvas_;
    QPoint dragAnchor_;
};
