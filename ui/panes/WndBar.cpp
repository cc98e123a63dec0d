#include "ui/panes/WndBar.h"

#include <QAbstractScrollArea>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "app/MRApp.h"
#include "ui/CMRWnd.h"
#include "ui/CommandEvent.h"
#include "ui/DialogExchange.h"
#include "ui/Fonts.h"
#include "ui/ScrBarWnd.h"

namespace {

constexpr int kFirstPaneId = 10;
constexpr int kListItemHeight = 60;
constexpr int kPaneBarWidth = 10;
constexpr int kPaneBarRoom = 12;  // the content's right edge keeps clear of the bar
constexpr const char* kPaneIdProperty = "medraPaneId";
int nextPaneId = kFirstPaneId;

// Copies the rectangle r of one surface onto the same place of another of
// the same size (the list is drawn off to one side and clipped this way).
void CopyRectBetween(const Canvas& from, Canvas& to, const RECT& r)
{
    const int left = std::max(0, r.left), right = std::min({r.right, from.Width(), to.Width()});
    const int top = std::max(0, r.top), bottom = std::min({r.bottom, from.Height(), to.Height()});
    if (right <= left)
        return;
    for (int y = top; y < bottom; ++y)
        std::memcpy(to.Row(y) + left, from.Row(y) + left, sizeof(uint32_t) * static_cast<size_t>(right - left));
}

}  // namespace

ButtonPtr MakeAddButton(uint64_t command, int bitmap, const std::string& text)
{
    auto add = std::make_shared<BTN>(command, static_cast<uint16_t>(bitmap), GetUiFont(14), text, 0xFFFFFF);
    add->align = kAlignCentre | kAlignMiddle;
    add->normalColour = 0x3C3C3C;
    add->hoverColour = 0x505050;
    add->rect = RECT{0, 0, 100, 47};
    add->Compose();
    return add;
}

ButtonPtr MakeItemButton(uint64_t command, int bitmap, uint32_t hoverColour, const void* item, bool visible)
{
    auto b = std::make_shared<BTN>(command, static_cast<uint16_t>(bitmap));
    b->normalColour = 0x505050;
    b->hoverColour = hoverColour;
    b->item = item;
    b->visible = visible;
    b->Compose();
    return b;
}

void StylePaneEditor(QAbstractScrollArea& editor, const QFont& font)
{
    editor.setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    editor.setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    editor.setFrameShape(QFrame::NoFrame);
    editor.setFont(font);
    editor.setContextMenuPolicy(Qt::CustomContextMenu);
    QPalette palette = editor.palette();
    palette.setColor(QPalette::Base, QColor(50, 50, 50));
    palette.setColor(QPalette::Text, QColor(255, 255, 255));
    palette.setColor(QPalette::Inactive, QPalette::Highlight, palette.color(QPalette::Active, QPalette::Highlight));
    palette.setColor(QPalette::Inactive, QPalette::HighlightedText,
                     palette.color(QPalette::Active, QPalette::HighlightedText));
    editor.setPalette(palette);
    QAbstractScrollArea* at = &editor;
    QObject::connect(at, &QWidget::customContextMenuRequested, at,
                     [at](const QPoint& p) { ShowEditContextMenu(at, at->mapToGlobal(p)); });
}

// ---------------------------------------------------------------- CWndBar

CWndBar::CWndBar(QWidget* parent) : QWidget(parent)
{
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAttribute(Qt::WA_NoSystemBackground);
    setMouseTracking(true);
    hide();
}

CWndBar::~CWndBar() = default;

void CWndBar::DrawContent(Canvas&) {}

void CWndBar::RecalcLayout()
{
    FrameLayout();
}

void CWndBar::FrameLayout()
{
    int top = 0, bottom = 0;
    bool any = false;
    for (const ButtonPtr& b : topButtons) {
        if (!b->visible)
            continue;
        top = any ? std::min(top, b->rect.top) : b->rect.top;
        bottom = any ? std::max(bottom, b->rect.bottom) : b->rect.bottom;
        any = true;
    }
    content = RECT{0, 0, width(), height()};
    if (bottom - top != 0)
        content.top = bottom - top + 3;
}

CMRWnd* CWndBar::MainWindow() const
{
    return qobject_cast<CMRWnd*>(parentWidget());
}

bool CWndBar::OnCommand(uint64_t commandId)
{
    if (commandId != ID_PANE_CLOSE)
        return false;
    if (CMRWnd* w = MainWindow())
        w->ClosePane(this);
    return true;
}

void CWndBar::Render()
{
    if (backBuffer.IsEmpty())
        return;
    backBuffer.Fill(kPaneBackground);
    topButtons.Draw(backBuffer);
    DrawContent(backBuffer);
}

bool CWndBar::event(QEvent* e)
{
    if (e->type() == CommandEvent::EventType()) {
        OnCommand(static_cast<CommandEvent*>(e)->CommandId());
        return true;
    }
    return QWidget::event(e);
}

void CWndBar::paintEvent(QPaintEvent*)
{
    Render();
    if (backBuffer.IsEmpty())
        return;
    QPainter p(this);
    backBuffer.Blit(p, 0, 0);
}

void CWndBar::resizeEvent(QResizeEvent*)
{
    if (width() > 0 && height() > 0)
        backBuffer.Create(width(), height());
    RecalcLayout();
    update();
}

void CWndBar::OnMouseMove(QPoint point)
{
    if (topButtons.OnMouse(this, point))
        update();
}

void CWndBar::OnLButtonDown(QPoint point)
{
    if (topButtons.OnClick(this, point))
        update();
    RecalcLayout();
    update();
}

void CWndBar::OnWheel(int) {}

void CWndBar::mouseMoveEvent(QMouseEvent* e)
{
    OnMouseMove(e->position().toPoint());
}

void CWndBar::mousePressEvent(QMouseEvent* e)
{
    if (e->button() != Qt::LeftButton)
        return;
    // Keys go on to the view: only a text field that was clicked keeps them
    // (the list's own arrow keys still move its selection).
    if (CMRWnd* w = MainWindow())
        w->TakeKeysBack();
    OnLButtonDown(e->position().toPoint());
}

void CWndBar::wheelEvent(QWheelEvent* e)
{
    OnWheel(e->angleDelta().y());
    e->accept();
}

void CWndBar::leaveEvent(QEvent*)
{
    // The pointer left through any edge: nothing stays hovered.
    OnMouseMove(QPoint(-1, -1));
}

// ---------------------------------------------------------------- CWndBarList

CWndBarList::CWndBarList(QWidget* parent) : CWndBar(parent)
{
    setFocusPolicy(Qt::ClickFocus);
    scrollBar = new SCRBARWND(this);
    scrollBar->bar.vertical = 1;
    scrollBar->Create(this, RECT{});
    RecalcLayout();
}

CWndBarList::~CWndBarList()
{
    followTimer_.stop();
    Clear();
}

bool CWndBarList::ShowsCurrentBed() const
{
    const DISPLAY* bed = App().CurrentBed();
    return bed && bed == shownBed;
}

void CWndBarList::FollowCurrentBed(int periodMs, bool repaint)
{
    repaintEachTick_ = repaint;
    connect(&followTimer_, &QTimer::timeout, this, &CWndBarList::Tick);
    followTimer_.start(periodMs);
}

bool CWndBarList::OutOfDate(DISPLAY& current) const
{
    return &current != shownBed;
}

void CWndBarList::ShowBed()
{
    Clear();
    update();
}

void CWndBarList::Tick()
{
    DISPLAY* bed = App().CurrentBed();
    if (bed ? OutOfDate(*bed) : shownBed || ItemCount() != 0) {
        shownBed = bed;
        ShowBed();
    }
    if (repaintEachTick_)
        update();
}

void CWndBarList::DrawItem(Canvas&, const RECT&, void*) {}

void CWndBarList::OnItemActivate(void*) {}

int CWndBarList::ItemHeight(int) const
{
    return kListItemHeight;
}

void CWndBarList::AddItem(void* item)
{
    {
        std::lock_guard lock(itemsMutex_);
        items_.push_back(item);
    }
    RecalcLayout();
    update();
}

void CWndBarList::Clear()
{
    hoverItem = nullptr;
    selectedItem = nullptr;
    {
        std::lock_guard lock(itemsMutex_);
        items_.clear();
    }
    itemButtons.Clear();
    RecalcLayout();
    update();
}

std::vector<void*> CWndBarList::Items() const
{
    std::lock_guard lock(itemsMutex_);
    return items_;
}

int CWndBarList::ItemCount() const
{
    std::lock_guard lock(itemsMutex_);
    return static_cast<int>(items_.size());
}

void* CWndBarList::ItemAt(int index) const
{
    std::lock_guard lock(itemsMutex_);
    return index >= 0 && static_cast<size_t>(index) < items_.size() ? items_[static_cast<size_t>(index)] : nullptr;
}

RECT CWndBarList::ItemRect(int index) const
{
    RECT r{content.left, content.top, content.right, content.top};
    if (const int h = ItemHeight(-1); h != 0) {
        r.top = content.top + h * index;
        r.bottom = r.top + h;
        return r;
    }
    for (int k = 0; k < index; ++k)
        r.top += ItemHeight(k);
    r.bottom = r.top + ItemHeight(index);
    return r;
}

int CWndBarList::HitItem(POINT p) const
{
    const int count = ItemCount();
    if (count == 0)
        return -1;
    if (const int h = ItemHeight(-1); h != 0) {
        if (p.x < content.left || p.x > content.right || p.y < content.top || p.y >= content.top + h * count)
            return -1;
        return (p.y - content.top) / h;
    }
    for (int i = 0; i < count; ++i)
        if (ItemRect(i).Contains(p.x, p.y))
            return i;
    return -1;
}

int CWndBarList::IndexOf(const void* item) const
{
    std::lock_guard lock(itemsMutex_);
    const auto it = std::find(items_.begin(), items_.end(), item);
    return it == items_.end() ? -1 : static_cast<int>(it - items_.begin());
}

void CWndBarList::SelectIndex(size_t index)
{
    std::lock_guard lock(itemsMutex_);
    if (items_.empty()) {
        selectedItem = nullptr;
        return;
    }
    selectedItem = items_[std::min(index, items_.size() - 1)];
}

int CWndBarList::ScrollPos() const
{
    return static_cast<int>(scrollBar->bar.position);
}

void CWndBarList::SetScrollPos(double position)
{
    scrollBar->bar.SetPos(position);
    scrollBar->update();
    update();
}

void CWndBarList::EnsureVisible(const void* item)
{
    const SCRBAR& bar = scrollBar->bar;
    const int index = IndexOf(item);
    if (!bar.IsScrollable() || index < 0)
        return;
    const RECT r = ItemRect(index);
    const int visible = content.bottom - content.top;
    const int topOffset = r.top - content.top, bottomOffset = r.bottom - content.top;
    if (topOffset < bar.position)
        scrollBar->bar.SetPos(topOffset);
    else if (bottomOffset > bar.position + visible)
        scrollBar->bar.SetPos(bottomOffset - visible);
    scrollBar->update();
}

void CWndBarList::RecalcLayout()
{
    FrameLayout();
    const int count = ItemCount();
    const int contentHeight = count == 0 ? 0 : ItemRect(count - 1).bottom - content.top;
    SCRBAR& bar = scrollBar->bar;
    bar.SetTotal(contentHeight);
    scrollBar->update();
    const int visible = content.bottom - content.top;
    if (contentHeight > visible) {
        bar.SetPage(visible);
        scrollBar->setGeometry(width() - kPaneBarWidth, content.top, kPaneBarWidth,
                               std::max(0, height() - content.top));
        scrollBar->show();
        scrollBar->update();
        if (content.right > kPaneBarRoom)
            content.right = width() - kPaneBarRoom;
    } else {
        scrollBar->hide();
    }
}

void CWndBarList::DrawContent(Canvas& canvas)
{
    if (content.IsEmpty())
        return;
    // The list is drawn on a surface of its own in window coordinates and
    // only its content rectangle is copied back: items scrolled above the
    // content top never reach the button row.
    Canvas list;
    if (!list.Create(canvas.Width(), canvas.Height()))
        return;
    list.Fill(kPaneBackground);
    const int pos = ScrollPos();
    const QFont previous = list.SelectFont(GetUiFont(16));
    const std::vector<void*> items = Items();
    for (size_t i = 0; i < items.size(); ++i) {
        RECT r = ItemRect(static_cast<int>(i));
        r.top -= pos;
        r.bottom -= pos + kPaneItemGap;
        if (r.bottom < content.top || r.top > content.bottom)
            continue;
        list.FillRect(r.left, r.top, r.right, r.bottom, items[i] == hoverItem ? kPaneItemHover : kPaneItemColour, 255);
        DrawItem(list, r, items[i]);
    }
    list.SelectFont(previous);
    for (const ButtonPtr& b : itemButtons) {
        const RECT at = b->rect;
        b->rect.top -= pos;
        b->rect.bottom -= pos;
        b->Draw(list);
        b->rect = at;
    }
    CopyRectBetween(list, canvas, content);
}

void CWndBarList::OnMouseMove(QPoint point)
{
    if (content.Contains(point.x(), point.y())) {
        const QPoint listPoint(point.x(), point.y() + ScrollPos());
        itemButtons.OnMouse(this, listPoint);
        const int hit = HitItem(POINT{listPoint.x(), listPoint.y()});
        update();
        pointerCaptured = true;
        void* hitItem = ItemAt(hit);
        if (hitItem != hoverItem) {
            hoverItem = hitItem;
            RecalcLayout();
            update();
        }
    } else if (pointerCaptured) {
        pointerCaptured = false;
        itemButtons.OnMouse(this, QPoint(-1, -1));
        if (hoverItem) {
            hoverItem = nullptr;
            RecalcLayout();
            update();
        }
    }
    CWndBar::OnMouseMove(point);
}

void CWndBarList::OnLButtonDown(QPoint point)
{
    // The item of a clicked item button is taken now: its command is
    // handled later, when the pointer may be over another item.
    clickedItem = nullptr;
    if (content.Contains(point.x(), point.y())) {
        const int x = point.x(), y = point.y() + ScrollPos();
        for (const ButtonPtr& b : itemButtons)
            if (b->visible && b->enabled && b->rect.Contains(x, y))
                clickedItem = b->item;
    }
    if (topButtons.OnClick(this, point)) {
        // a top button took the click
    } else if (content.Contains(point.x(), point.y())) {
        const QPoint listPoint(point.x(), point.y() + ScrollPos());
        // An item's own button (delete, edit) leaves the selection alone.
        if (!itemButtons.OnClick(this, listPoint)) {
            const int hit = HitItem(POINT{listPoint.x(), listPoint.y()});
            hoverItem = ItemAt(hit);
            selectedItem = hoverItem;
        }
        OnItemActivate(hoverItem);
    } else {
        hoverItem = nullptr;
        selectedItem = nullptr;
    }
    RecalcLayout();
    update();
}

void CWndBarList::OnWheel(int delta)
{
    if (scrollBar->isVisible()) {
        scrollBar->OnMouseWheel(0, delta);
        update();
    }
}

bool CWndBarList::OnKey(int qtKey)
{
    const SCRBAR& bar = scrollBar->bar;
    const int visible = content.bottom - content.top;
    const int count = ItemCount();
    switch (qtKey) {
    case Qt::Key_PageUp:
        if (bar.IsScrollable() && count > 0)
            SetScrollPos(bar.position - visible);
        return true;
    case Qt::Key_PageDown:
        if (bar.IsScrollable() && count > 0)
            SetScrollPos(bar.position + visible);
        return true;
    case Qt::Key_End:
        if (count > 0) {
            SelectIndex(static_cast<size_t>(count - 1));
            SetScrollPos(bar.total);
        }
        return true;
    case Qt::Key_Home:
        if (count > 0)
            SelectIndex(0);
        SetScrollPos(0);
        return true;
    case Qt::Key_Up:
    case Qt::Key_Down:
        if (const int k = IndexOf(selectedItem); selectedItem && k >= 0) {
            // Up on the first item wraps round to the last; Down stays on the last.
            SelectIndex(qtKey == Qt::Key_Up ? static_cast<size_t>(k == 0 ? count - 1 : k - 1)
                                            : static_cast<size_t>(k + 1));
            EnsureVisible(selectedItem);
            update();
        }
        return true;
    default: return false;
    }
}

void CWndBarList::keyPressEvent(QKeyEvent* e)
{
    if (!OnKey(e->key()))
        CWndBar::keyPressEvent(e);
}

// ---------------------------------------------------------------- creation

bool CreatePaneWindow(CWndBar& pane, const std::string& name, QWidget* parent)
{
    pane.setParent(parent);
    pane.setWindowTitle(QString::fromStdString(name));
    pane.setObjectName(QString::fromStdString(name));
    pane.setProperty(kPaneIdProperty, nextPaneId++);
    pane.setGeometry(0, 0, 0, 0);
    pane.hide();
    return true;
}
