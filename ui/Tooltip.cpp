/*
 * Shows a short hint near a given point and takes it away again. A show request measures the text,
 * works out a position that suits the screen, records who asked, then resizes and moves the
 * window. Resizing rebuilds an off-screen surface, and painting draws background, border and text
 * there before copying them to the window. Measuring and drawing cut the text by the same limits,
 * so the box matches what is drawn. A hide request that names an owner counts only while that
 * owner is the recorded one.
 */
#include "ui/Tooltip.h"

#include <QApplication>
#include <QCursor>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QScreen>
#include <algorithm>

#include "core/StrUtil.h"
#include "ui/Fonts.h"

namespace {

constexpr uint32_t kBackground = 0xF6F6F6;
constexpr uint32_t kBorder = 0x000000;
constexpr uint32_t kTextColour = 0x1E1E1E;
constexpr int kInsetX = 7;
constexpr int kInsetY = 5;
constexpr int kLineGap = 2;
constexpr int kFontCellHeight = 16;
// More lines than a screen holds are not laid out.
constexpr long kMaxTooltipLines = 128;

// A QPointer turns null when the window is deleted, so later calls see no window instead of a
// dangling address.
QPointer<CWndTooltip>& Instance()
{
    static QPointer<CWndTooltip> window;
    return window;
}

// Runs as a Qt post routine while the application object is being destroyed, because a widget must
// not outlive it. Deleting null does nothing.
void DestroyTooltip()
{
    delete Instance().data();
}

}  // namespace

QFont TooltipFont()
{
    return GetUiFont(kFontCellHeight);
}

QSize MeasureTooltipText(const std::string& text, const QFont& font)
{
    const std::string whole = Trim(std::string(TextThatFits(text, kMaxFittingWidthPx, kMaxTooltipLines)));
    int width = 0, height = 0;
    size_t start = 0;
    while (start < whole.size()) {
        size_t end = whole.find('\n', start);
        if (end == std::string::npos)
            end = whole.size();
        const QSize line = GetFontTextSize(font, Trim(whole.substr(start, end - start)));
        width = std::max(width, line.width());
        height += line.height() + kLineGap;
        start = end + 1;
    }
    return {width, height};
}

QPoint PlaceTooltip(QPoint at, QSize measured, QSize screen, int cursorY)
{
    int x = at.x(), y = at.y();
    // With x 1000, width 100 and screen width 1024, x becomes 1024 - 100 - 14 = 910, so the window
    // with its insets ends exactly at 1024.
    if (x + measured.width() > screen.width())
        x = screen.width() - measured.width() - 2 * kInsetX;
    if (y + measured.height() > screen.height())
        y = cursorY - measured.height() - 2 * kInsetY;
    return {x, y};
}

CWndTooltip::CWndTooltip()
    : QWidget(nullptr,
              Qt::ToolTip | Qt::FramelessWindowHint | Qt::WindowDoesNotAcceptFocus | Qt::WindowTransparentForInput)
{
    // A name of its own: without one the window takes the program's, and
    // tools that look for the program's message boxes by name took it for one.
    setWindowTitle(QStringLiteral("Medra tooltip"));
    setAttribute(Qt::WA_ShowWithoutActivating);
    // Qt does not clear the window before painting, so paintEvent must cover every pixel itself.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAttribute(Qt::WA_NoSystemBackground);
    setGeometry(0, 0, 300, 40);
}

CWndTooltip::~CWndTooltip() = default;

void CWndTooltip::SetText(const std::string& text)
{
    const QSize measured = MeasureTooltipText(text, TooltipFont());
    resize(measured.width() + 2 * kInsetX, measured.height() + 2 * kInsetY);
    // What a screen can show: the window draws no more than it measured.
    text_ = std::string(TextThatFits(text, kMaxFittingWidthPx, kMaxTooltipLines));
    // A new text of the same size causes no resize event, so the repaint is asked for explicitly.
    update();
}

void CWndTooltip::resizeEvent(QResizeEvent*)
{
    if (width() >= 1 && height() >= 1)
        surface_.Create(width(), height());
}

void CWndTooltip::paintEvent(QPaintEvent*)
{
    if (surface_.IsEmpty())
        return;
    const QFont previous = surface_.SelectFont(TooltipFont());
    surface_.Fill(kBackground);
    surface_.DrawRect(0, 0, width() - 1, height() - 1, kBorder);
    surface_.DrawText(text_, kTextColour, RECT{kInsetX, kInsetY, width() - kInsetX, height() - kInsetY},
                      DT_LEFT | DT_TOP | DT_NOCLIP);
    surface_.SelectFont(previous);
    QPainter painter(this);
    surface_.Blit(painter, 0, 0);
}

// Where the window system still hands the tooltip a press or a move, pass it
// on to the window underneath, as if the tooltip were not there.
void CWndTooltip::ForwardMouse(QMouseEvent* event)
{
    const QPoint global = event->globalPosition().toPoint();
    // The window moves away first, otherwise widgetAt could find the tooltip itself. It stays
    // hidden until the next ShowTooltip.
    move(kTooltipHiddenPos);
    QWidget* under = QApplication::widgetAt(global);
    if (!under || under == this)
        return;
    QMouseEvent forwarded(event->type(), under->mapFromGlobal(QPointF(global)), QPointF(global), event->button(),
                          event->buttons(), event->modifiers());
    QApplication::sendEvent(under, &forwarded);
}

void CWndTooltip::mousePressEvent(QMouseEvent* event)
{
    ForwardMouse(event);
}

void CWndTooltip::mouseMoveEvent(QMouseEvent* event)
{
    ForwardMouse(event);
}

CWndTooltip* GetTooltipWindow()
{
    return Instance().data();
}

void ShowTooltip(const void* owner, const std::string& text, int x, int y)
{
    if (!Instance()) {
        Instance() = new CWndTooltip;
        qAddPostRoutine(DestroyTooltip);
        Instance()->show();
    }
    CWndTooltip* window = Instance().data();
    QSize screen(1024, 768);
    if (const QScreen* s = QGuiApplication::primaryScreen())
        screen = s->availableGeometry().size();
    const QSize measured = MeasureTooltipText(text, TooltipFont());
    const QPoint at = PlaceTooltip(QPoint(x, y), measured, screen, QCursor::pos().y());
    window->SetOwner(owner);
    window->SetText(text);
    window->move(at);
    if (!window->isVisible())
        window->show();
}

void HideTooltip(const void* owner)
{
    CWndTooltip* window = Instance().data();
    if (!window)
        return;
    if (owner) {
        // A late hide from one button must not remove the hint another has shown since.
        if (owner != window->Owner())
            return;
    } else if (!window->isVisible()) {
        return;
    }
    window->move(kTooltipHiddenPos);
}
