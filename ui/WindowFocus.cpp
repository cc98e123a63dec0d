#include "ui/WindowFocus.h"

#include <QApplication>
#include <QDialog>
#include <QEvent>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include "ui/CMRWnd.h"

namespace {

class WindowFocusWatcher : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Show && watched->isWidgetType()) {
            auto* w = static_cast<QWidget*>(watched);
            if (w->isWindow() && (qobject_cast<QDialog*>(w) || qobject_cast<CMRWnd*>(w))) {
                // After the show has run its course: the platform window exists then.
                QPointer<QWidget> shown(w);
                QTimer::singleShot(0, w, [shown] {
                    if (shown)
                        FocusShownWindow(shown);
                });
            }
        }
        // A dialog that closes hands the keyboard back to the window under it
        // when nothing else took it (a window manager would do this too).
        if (event->type() == QEvent::Hide && watched->isWidgetType()) {
            auto* w = static_cast<QWidget*>(watched);
            if (w->isWindow() && qobject_cast<QDialog*>(w) && w->parentWidget()) {
                QPointer<QWidget> under(w->parentWidget()->window());
                QTimer::singleShot(0, under, [under] {
                    if (under && !QApplication::activeWindow())
                        FocusShownWindow(under);
                });
            }
        }
        return QObject::eventFilter(watched, event);
    }
};

}  // namespace

void InstallWindowFocus()
{
    static WindowFocusWatcher* watcher = nullptr;
    if (watcher || !qApp)
        return;
    watcher = new WindowFocusWatcher(qApp);
    qApp->installEventFilter(watcher);
}

void FocusShownWindow(QWidget* window)
{
    if (!window || !window->isVisible() || window->isMinimized())
        return;
    // A modal dialog above this window keeps the keyboard.
    if (QWidget* modal = QApplication::activeModalWidget(); modal && modal != window && !window->isAncestorOf(modal))
        return;
    if (!window->isActiveWindow())
        window->activateWindow();
    QWidget* focus = window->focusWidget();
    if (focus && focus != window)
        return;
    if (qobject_cast<QDialog*>(window)) {
        // The first field in the tab order.
        for (QWidget* w = window->nextInFocusChain(); w && w != window; w = w->nextInFocusChain()) {
            if (w->isVisible() && w->isEnabled() && (w->focusPolicy() & Qt::TabFocus) && window->isAncestorOf(w)) {
                w->setFocus(Qt::ActiveWindowFocusReason);
                return;
            }
        }
    }
    window->setFocus(Qt::ActiveWindowFocusReason);
}
