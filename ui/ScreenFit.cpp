#include "ui/ScreenFit.h"

#include <QDialog>
#include <QGuiApplication>
#include <QLayout>
#include <QScreen>
#include <QScrollBar>
#include <QStyle>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// Room the dialog's margins take beside the area, and its button row below it.
constexpr int kBesideAreaPx = 8;
constexpr int kBelowAreaPx = 80;

}  // namespace

QRect AvailableArea(const QWidget& window)
{
    QScreen* screen = window.screen() ? window.screen() : QGuiApplication::primaryScreen();
    return screen ? screen->availableGeometry() : QRect(0, 0, 800, 600);
}

void FitIntoScreen(QWidget& window)
{
    if (!window.isWindow() || window.isMaximized() || window.isFullScreen())
        return;
    const QRect area = AvailableArea(window);
    if (area.isEmpty())
        return;
    // The frame a window manager adds is counted where there is one.
    const QRect frame = window.frameGeometry();
    const QSize extra = frame.size() - window.size();
    QSize size = window.size().boundedTo(area.size() - extra);
    size = size.expandedTo(window.minimumSize().boundedTo(size));
    if (size != window.size())
        window.resize(size);
    const QSize outer = size + extra;
    QPoint at = frame.topLeft();
    at.setX(std::clamp(at.x(), area.left(), std::max(area.left(), area.right() + 1 - outer.width())));
    at.setY(std::clamp(at.y(), area.top(), std::max(area.top(), area.bottom() + 1 - outer.height())));
    if (at != frame.topLeft())
        window.move(at);
}

void SizeToContent(QWidget& window)
{
    if (!window.isWindow() || window.isMaximized() || window.isFullScreen())
        return;
    if (window.layout())
        window.layout()->activate();
    const QRect area = AvailableArea(window);
    const QSize extra = window.isVisible() ? window.frameGeometry().size() - window.size() : QSize();
    QSize want = window.sizeHint().expandedTo(window.minimumSizeHint()).expandedTo(window.minimumSize());
    if (!want.isValid())
        return;
    // Qt's own adjustSize stops at two thirds of the screen; a dialog takes
    // the whole available area before it scrolls.
    want = want.boundedTo(area.size() - extra).boundedTo(window.maximumSize());
    if (want != window.size())
        window.resize(want);
    // A dialog that grew where it stands is moved back inside the area.
    if (window.isVisible())
        FitIntoScreen(window);
}

FittingScrollArea::FittingScrollArea(QWidget* content, QWidget* parent) : QScrollArea(parent)
{
    setFrameShape(QFrame::NoFrame);
    // The keyboard goes to the fields, never to the area around them.
    setFocusPolicy(Qt::NoFocus);
    setWidgetResizable(true);
    setWidget(content);
}

QSize FittingScrollArea::sizeHint() const
{
    QSize want = widget() ? widget()->sizeHint() : QSize();
    const QRect area = AvailableArea(*window());
    const QSize room(std::max(100, area.width() - kBesideAreaPx), std::max(100, area.height() - kBelowAreaPx));
    // A direction that scrolls takes the other's scroll bar as well.
    const int bar = style()->pixelMetric(QStyle::PM_ScrollBarExtent);
    if (want.height() > room.height())
        want.rwidth() += bar;
    if (want.width() > room.width())
        want.rheight() += bar;
    return want.boundedTo(room);
}

QSize FittingScrollArea::minimumSizeHint() const
{
    return QSize(100, 100);
}

void FittingScrollArea::Refit()
{
    if (QWidget* content = widget(); content && content->layout())
        content->layout()->activate();
    updateGeometry();
    if (QWidget* w = window(); w && w != this)
        SizeToContent(*w);
}

FittingScrollArea* ScrolledDialogLayout(QDialog& dialog, QWidget* content, QBoxLayout* buttons)
{
    auto* area = new FittingScrollArea(content, &dialog);
    auto* layout = new QVBoxLayout(&dialog);
    layout->setContentsMargins(0, 0, 0, buttons ? layout->contentsMargins().bottom() : 0);
    layout->addWidget(area, 1);
    if (buttons) {
        const QMargins m = dialog.style()->pixelMetric(QStyle::PM_LayoutLeftMargin) > 0
                               ? QMargins(dialog.style()->pixelMetric(QStyle::PM_LayoutLeftMargin), 0,
                                          dialog.style()->pixelMetric(QStyle::PM_LayoutRightMargin), 0)
                               : QMargins();
        buttons->setContentsMargins(m);
        layout->addLayout(buttons);
    }
    return area;
}
