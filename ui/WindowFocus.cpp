#include "ui/WindowFocus.h"

#include <QApplication>
#include <QDialog>
#include <QEvent>
#include <QKeyEvent>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include "ui/CMRWnd.h"
#include "ui/ScreenFit.h"

namespace {

bool IsKeyEvent(QEvent::Type type)
{
    return type == QEvent::KeyPress || type == QEvent::KeyRelease || type == QEvent::ShortcutOverride;
}

// A dialog of the main window that shows while a key reaches that window
// (the X focus moved under the dialog: a window manager, a click on its
// frame, a program that set it): null when there is none.
QWidget* DialogOver(QWidget* target)
{
    QWidget* window = target->window();
    if (!qobject_cast<CMRWnd*>(window))
        return nullptr;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (qobject_cast<QDialog*>(w) && w->isVisible() && !w->isMinimized() && w->parentWidget() &&
            w->parentWidget()->window() == window)
            return w;
    return nullptr;
}

// The key goes to the dialog's field instead, and the dialog takes the
// keyboard back: a key typed for the dialog never acts on the window.
bool HandOver(QWidget& dialog, const QKeyEvent& key)
{
    if (!dialog.isActiveWindow())
        dialog.activateWindow();
    QWidget* field = dialog.focusWidget() ? dialog.focusWidget() : &dialog;
    QKeyEvent copy(key.type(), key.key(), key.modifiers(), key.nativeScanCode(), key.nativeVirtualKey(),
                   key.nativeModifiers(), key.text(), key.isAutoRepeat(), key.count());
    QCoreApplication::sendEvent(field, &copy);
    return true;
}

class WindowFocusWatcher : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (IsKeyEvent(event->type()) && watched->isWidgetType())
            if (QWidget* dialog = DialogOver(static_cast<QWidget*>(watched)))
                return HandOver(*dialog, *static_cast<QKeyEvent*>(event));
        if (event->type() == QEvent::Show && watched->isWidgetType()) {
            auto* w = static_cast<QWidget*>(watched);
            if (w->isWindow() && (qobject_cast<QDialog*>(w) || qobject_cast<CMRWnd*>(w))) {
                // After the show has run its course: the platform window exists then.
                QPointer<QWidget> shown(w);
                QTimer::singleShot(0, w, [shown] {
                    if (!shown)
                        return;
                    // A dialog inside the screen's area (the main window is
                    // placed at the start), then the keyboard.
                    if (qobject_cast<QDialog*>(shown.data()))
                        FitIntoScreen(*shown);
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
