// The frame shared by the main window's side panes and its log pane.
//
// CWndBar is a child window with a row of owner-drawn buttons at the top, a
// back buffer into which the whole pane is painted before one copy to the
// screen, and a content rectangle below the buttons. CWndBarList adds a
// vertically scrolling list of owner-drawn items with hover highlighting, a
// selection, per-item buttons, wheel and key scrolling and a scroll bar.
#pragma once
#include <QPoint>
#include <QTimer>
#include <QWidget>
#include <algorithm>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "core/Rect.h"
#include "ui/Button.h"
#include "ui/Canvas.h"

class DISPLAY;
class QAbstractScrollArea;
class SCRBARWND;
class CMRWnd;

inline constexpr uint64_t ID_PANE_CLOSE = 1853;
inline constexpr uint32_t kPaneBackground = 0x1E1E1E;  // (30, 30, 30)
inline constexpr uint32_t kPaneItemColour = 0x3C3C3C;  // (60, 60, 60)
inline constexpr uint32_t kPaneItemHover = 0x505050;   // (80, 80, 80)
inline constexpr int kPaneItemGap = 3;                 // below every item

class CWndBar : public QWidget {
    Q_OBJECT
public:
    explicit CWndBar(QWidget* parent = nullptr);
    ~CWndBar() override;

    // Paints the pane body after the top buttons (nothing here).
    virtual void DrawContent(Canvas& canvas);
    // Recomputes the content rectangle and everything placed in it.
    virtual void RecalcLayout();
    // One command of the pane's buttons; false when the pane does not know it.
    virtual bool OnCommand(uint64_t commandId);

    // The main window the pane belongs to, or null.
    CMRWnd* MainWindow() const;
    // The whole frame as it was last drawn (tests look at it).
    const Canvas& BackBuffer() const { return backBuffer; }
    // Draws the frame into the back buffer (what a paint copies out).
    void Render();

    Canvas backBuffer;
    BTNSET topButtons;
    RECT content;
    SCRBARWND* scrollBar = nullptr;  // created by the list panes only

protected:
    // The frame's own layout: the content starts 3 pixels below the visible
    // top buttons (at the client top when none shows).
    void FrameLayout();
    virtual void OnMouseMove(QPoint point);
    virtual void OnLButtonDown(QPoint point);
    virtual void OnWheel(int delta);

    bool event(QEvent* e) override;
    void paintEvent(QPaintEvent*) override;
    void resizeEvent(QResizeEvent*) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void wheelEvent(QWheelEvent* e) override;
    void leaveEvent(QEvent* e) override;
};

class CWndBarList : public CWndBar {
    Q_OBJECT
public:
    explicit CWndBarList(QWidget* parent = nullptr);
    ~CWndBarList() override;

    // Paints one item inside its rectangle (window coordinates). Empty here.
    virtual void DrawItem(Canvas& canvas, const RECT& rect, void* item);
    // After every left click in the content area, with the hovered item or null.
    virtual void OnItemActivate(void* item);
    // The height of item `index`; with -1, the height every item has (0: they vary).
    virtual int ItemHeight(int index) const;

    void DrawContent(Canvas& canvas) override;
    void RecalcLayout() override;

    // The list never owns its items: the panes list objects that belong to
    // the bed and empty the list before those go.
    void AddItem(void* item);
    void Clear();
    RECT ItemRect(int index) const;
    int HitItem(POINT listPoint) const;
    int IndexOf(const void* item) const;
    void SelectIndex(size_t index);
    void EnsureVisible(const void* item);
    std::vector<void*> Items() const;
    int ItemCount() const;
    // The scroll position of the list, whole pixels.
    int ScrollPos() const;
    // One key of the list (Page Up/Down, Home, End, Up, Down); false for others.
    bool OnKey(int qtKey);

    // The step of the pane's follow timer: the pane shows the current bed
    // anew when it changed or no longer fits what is shown (without a bed,
    // nothing of the last one is kept: its objects may be gone).
    void Tick();

    // The bed whose objects the pane shows (null: none).
    DISPLAY* shownBed = nullptr;
    BTNSET itemButtons;  // rectangles in list coordinates, item as data
    void* hoverItem = nullptr;
    void* selectedItem = nullptr;
    const void* clickedItem = nullptr;  // the item whose own button was clicked last
    bool pointerCaptured = false;

protected:
    // Makes the pane follow the current bed: Tick every periodMs, and with
    // repaint a repaint after every step (for what changes by the clock).
    void FollowCurrentBed(int periodMs, bool repaint);
    // Whether the pane no longer fits the current bed: by default when it
    // is not the bed shown.
    virtual bool OutOfDate(DISPLAY& current) const;
    // Shows shownBed anew (null: empties the pane).
    virtual void ShowBed();

    // The skeleton of a pane that lists objects of the bed it shows: empties
    // the list, adds each object of shownBed (`objects`, taken only with a
    // bed) with the buttons `addButtons` gives it, lays out and repaints.
    template <class T, class Objects, class AddButtons>
    void RefillWith(Objects objects, AddButtons addButtons)
    {
        Clear();
        if (shownBed)
            for (T* object : objects(*shownBed)) {
                AddItem(object);
                addButtons(object);
            }
        RecalcLayout();
        update();
    }
    // Puts every item button on its item's row, 4 pixels down, at the left
    // edge `left` gives for it (from its width); after the list's layout.
    template <class Left>
    void PlaceItemButtons(Left left)
    {
        for (const ButtonPtr& b : itemButtons) {
            const int index = IndexOf(b->item);
            if (index < 0)
                continue;
            const RECT r = ItemRect(index);
            const int w = b->GetWidth(), h = b->GetHeight();
            const int x = left(*b, w);
            b->rect = RECT{x, r.top + 4, x + w, r.top + 4 + h};
        }
    }
    // The object behind an item while the pane still shows the current bed
    // and that bed still holds it (`objects` gives the bed's objects now);
    // else null: an item outlives neither its bed's tab nor the object.
    template <class Objects>
    auto LiveItem(const void* item, Objects objects) const -> typename decltype(objects(*shownBed))::value_type
    {
        if (!item || !ShowsCurrentBed())
            return nullptr;
        const auto current = objects(*shownBed);
        const auto it = std::find(current.begin(), current.end(), item);
        return it == current.end() ? nullptr : *it;
    }
    // True while shownBed is the application's current bed (and one is).
    bool ShowsCurrentBed() const;

    void OnMouseMove(QPoint point) override;
    void OnLButtonDown(QPoint point) override;
    void OnWheel(int delta) override;
    void keyPressEvent(QKeyEvent* e) override;

private:
    void SetScrollPos(double position);
    void* ItemAt(int index) const;

    mutable std::mutex itemsMutex_;
    std::vector<void*> items_;
    QTimer followTimer_;
    bool repaintEachTick_ = false;
};

// A pane's add button in its top row: image and white text, 100 x 47, on
// (60, 60, 60), (80, 80, 80) under the pointer.
ButtonPtr MakeAddButton(uint64_t command, int bitmap, const std::string& text);

// An item's own button (image only, on (80, 80, 80)) that carries the item.
ButtonPtr MakeItemButton(uint64_t command, int bitmap, uint32_t hoverColour, const void* item, bool visible = true);

// The look of a pane's text editor: white on (50, 50, 50), no frame, the
// vertical scroll bar always there, the selection as visible without the
// focus, and the edit menu on a right click.
void StylePaneEditor(QAbstractScrollArea& editor, const QFont& font);

// Gives the pane its name and its child identifier (10 for the first pane
// made, then one more for each) and places it, hidden, in the parent.
bool CreatePaneWindow(CWndBar& pane, const std::string& name, QWidget* parent);
