// The one tooltip window of the process. Owner-drawn buttons have no system
// tooltips; they show their hint here, next to the button under the pointer.
// The window is created on first use and from then on only moved: on screen
// when shown, far above the screen when hidden. It never takes input: presses
// and moves over it reach the window underneath.
#pragma once
#include <QPoint>
#include <QSize>
#include <QWidget>
#include <string>

#include "ui/Canvas.h"

inline constexpr QPoint kTooltipHiddenPos{0, -20000};

class CWndTooltip : public QWidget {
    Q_OBJECT
public:
    CWndTooltip();
    ~CWndTooltip() override;

    // Sizes the window to the text (widest line + 14 by total line height + 10).
    void SetText(const std::string& text);
    const std::string& Text() const { return text_; }
    const void* Owner() const { return owner_; }
    void SetOwner(const void* owner) { owner_ = owner; }
    bool IsOnScreen() const { return pos() != kTooltipHiddenPos; }

protected:
    void paintEvent(QPaintEvent*) override;
    void resizeEvent(QResizeEvent*) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;

private:
    void ForwardMouse(QMouseEvent* event);

    Canvas surface_;
    std::string text_;
    const void* owner_ = nullptr;
};

// The text's extent as the tooltip lays it out: blanks trimmed from the whole
// text and from each line; width of the widest line, height the sum of the
// line heights + 2 each.
QSize MeasureTooltipText(const std::string& text, const QFont& font);
// Where a tooltip of the measured size goes when asked for `at`: moved left
// onto the right screen edge, or flipped above the pointer at the bottom edge.
QPoint PlaceTooltip(QPoint at, QSize measured, QSize screen, int cursorY);

// The tooltip font (cell height 16).
QFont TooltipFont();

void ShowTooltip(const void* owner, const std::string& text, int x, int y);
// Hides the tooltip if that owner showed it; with no owner whatever is shown.
void HideTooltip(const void* owner = nullptr);
// The window, or null before the first ShowTooltip.
CWndTooltip* GetTooltipWindow();
