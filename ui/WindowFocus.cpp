#include "ui/WindowFocus.h"

#include <QAbstractNativeEventFilter>
#include <QApplication>
#include <QDialog>
#include <QEvent>
#include <QKeyEvent>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include "app/qt/GlobalKeypad.h"
#include "ui/CMRWnd.h"
#include "ui/KeyPresses.h"
#include "ui/ScreenFit.h"

#include <xcb/xcb.h>

#include <cstdlib>

namespace {

// Marks the platform window of a dialog whose hiding is watched.
constexpr const char* kHandsBackProperty = "medraHandsBackKeyboard";

bool IsKeyEvent(QEvent::Type type)
{
    return type == QEvent::KeyPress || type == QEvent::KeyRelease || type == QEvent::ShortcutOverride;
}

// Whether `dialog` is a dialog of the main window `window`, directly or
// through other dialogs.
bool IsDialogOf(QWidget* dialog, QWidget* window)
{
    for (QWidget* w = dialog; w; w = w->parentWidget() ? w->parentWidget()->window() : nullptr)
        if (w->parentWidget() && w->parentWidget()->window() == window)
            return true;
    return false;
}

// A dialog of the main window that shows while a key reaches that window
// (the X focus moved under the dialog: a window manager, a click on its
// frame, a program that set it): the modal dialog on top when there is one,
// else the first dialog of the window that shows; null when there is none.
QWidget* DialogOver(QWidget* target)
{
    QWidget* window = target->window();
    if (!qobject_cast<CMRWnd*>(window))
        return nullptr;
    if (QWidget* modal = QApplication::activeModalWidget(); modal && modal != window && IsDialogOf(modal, window))
        return modal;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (qobject_cast<QDialog*>(w) && w->isVisible() && !w->isMinimized() && w->parentWidget() &&
            w->parentWidget()->window() == window)
            return w;
    return nullptr;
}

// A dialog of the program that has closed while keys still come to it:
// the X server sent them there before the keyboard moved back, and Qt
// hands them to the window it last gave the keyboard to. They belong to
// the window the dialog was opened from (the next note's Enter and text).
QWidget* OpenerOfClosed(QWidget* target)
{
    QWidget* window = target->window();
    if (window->isVisible() || !qobject_cast<QDialog*>(window) || !window->parentWidget())
        return nullptr;
    QWidget* opener = window->parentWidget()->window();
    return opener->isVisible() ? opener : nullptr;
}

// The key goes to the window's field instead, and the window takes the
// keyboard back: a key typed for a dialog never acts on the window under
// it, and one typed for the window never goes into a dialog that closed.
// The copy is the same press (a held key's repeats stay repeats).
bool HandOver(QWidget& to, const QKeyEvent& key)
{
    if (!to.isActiveWindow())
        to.activateWindow();
    QWidget* field = to.focusWidget() ? to.focusWidget() : &to;
    QKeyEvent copy(key.type(), key.key(), key.modifiers(), key.nativeScanCode(), key.nativeVirtualKey(),
                   key.nativeModifiers(), key.text(), key.isAutoRepeat(), key.count());
    copy.setTimestamp(key.timestamp());
    SamePress(key, copy);
    QCoreApplication::sendEvent(field, &copy);
    return true;
}

// Keys the X server sends to a window that a modal dialog blocks (the focus
// was given to it from outside: a click, a program, a window manager) would
// be dropped; they go to the modal window on top instead, as if it had the
// keyboard. The blocked window that gets the focus hands it on to the modal
// one at once, stamped with the server's current time (Qt asks for it with
// the time of the program's last event, which loses to the focus given
// since).
class ModalKeyRedirect : public QAbstractNativeEventFilter {
public:
    bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override
    {
        if (type != "xcb_generic_event_t" || !message)
            return false;
        auto* event = static_cast<xcb_generic_event_t*>(message);
        const uint8_t kind = event->response_type & 0x7f;
        if (kind == XCB_KEY_PRESS || kind == XCB_KEY_RELEASE) {
            auto* key = reinterpret_cast<xcb_key_press_event_t*>(event);
            if (QWindow* modal = ModalOver(key->event)) {
                key->event = static_cast<xcb_window_t>(modal->winId());
                key->child = XCB_NONE;
                GiveKeyboardLater(modal);
            }
        } else if (kind == XCB_FOCUS_IN) {
            const auto* focus = reinterpret_cast<const xcb_focus_in_event_t*>(event);
            if (focus->detail != XCB_NOTIFY_DETAIL_POINTER)
                if (QWindow* modal = ModalOver(focus->event))
                    GiveKeyboardLater(modal);
        }
        return false;
    }

private:
    // The modal window on top when it blocks the program's window `id`.
    static QWindow* ModalOver(xcb_window_t id)
    {
        QWindow* modal = QGuiApplication::modalWindow();
        if (!modal || !modal->handle() || !modal->isVisible() || static_cast<xcb_window_t>(modal->winId()) == id)
            return nullptr;
        for (QWindow* w : QGuiApplication::topLevelWindows())
            if (w->handle() && static_cast<xcb_window_t>(w->winId()) == id)
                return Blocked(*w, *modal) ? modal : nullptr;
        return nullptr;
    }

    // A window the modal one blocks: every other window for an
    // application-modal one, its parents for a window-modal one; never a
    // window that belongs to the modal one (its pop-ups).
    static bool Blocked(const QWindow& target, const QWindow& modal)
    {
        for (const QWindow* w = &target; w; w = w->transientParent())
            if (w == &modal)
                return false;
        if (modal.modality() == Qt::ApplicationModal)
            return true;
        for (const QWindow* w = modal.transientParent(); w; w = w->transientParent())
            if (w == &target)
                return true;
        return false;
    }

    // After the event in hand: one request however many keys came.
    void GiveKeyboardLater(QWindow* modal)
    {
        if (pending_)
            return;
        pending_ = true;
        QPointer<QWindow> to(modal);
        QMetaObject::invokeMethod(
            qApp,
            [this, to] {
                pending_ = false;
                if (to && to->isVisible())
                    GiveXKeyboardTo(static_cast<unsigned long>(to->winId()));
            },
            Qt::QueuedConnection);
    }

    bool pending_ = false;
};

xcb_connection_t* XConnection()
{
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 ? x11->connection() : nullptr;
}

}  // namespace

void MoveKeyboard(QWidget& from, QWidget& to)
{
    xcb_connection_t* c = XConnection();
    if (!c || !to.isVisible() || to.isMinimized() || !to.windowHandle() || !from.windowHandle())
        return;
    xcb_get_input_focus_reply_t* focus = xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr);
    if (!focus)
        return;
    const xcb_window_t now = focus->focus;
    std::free(focus);
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    const bool ours = now == XCB_NONE || now == XCB_INPUT_FOCUS_POINTER_ROOT || (screen && now == screen->root) ||
                      now == static_cast<xcb_window_t>(from.winId());
    if (!ours)
        return;
    const xcb_void_cookie_t set =
        xcb_set_input_focus_checked(c, XCB_INPUT_FOCUS_PARENT, static_cast<xcb_window_t>(to.winId()), XCB_CURRENT_TIME);
    // A window that is not viewable (a window manager has not mapped it
    // yet) refuses the focus; the error is ours to drop, not Qt's to log.
    std::free(xcb_request_check(c, set));
}

namespace {

// A dialog that closes while it has the keyboard gives it to the window it
// was opened from before it leaves the screen, not after: the X server
// would otherwise hand the keyboard meanwhile to the dialog's parent window
// (the root window, a window manager's frame), and a window manager that
// takes it from there parks it first on a window of its own; keys typed in
// that moment (the next note of a bar-code scanner's burst) reached no
// window of the program. Qt says a window goes out of sight before it
// unmaps it.
void HandBackBeforeUnmap(QWidget& dialog)
{
    QWindow* handle = dialog.windowHandle();
    if (!handle || handle->property(kHandsBackProperty).toBool())
        return;
    handle->setProperty(kHandsBackProperty, true);
    QPointer<QWidget> d(&dialog);
    QObject::connect(handle, &QWindow::visibleChanged, &dialog, [d](bool visible) {
        if (visible || !d || !d->parentWidget())
            return;
        if (QWidget* opener = d->parentWidget()->window(); opener->isVisible())
            MoveKeyboard(*d, *opener);
    });
}

class WindowFocusWatcher : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (IsKeyEvent(event->type()) && watched->isWidgetType()) {
            auto* target = static_cast<QWidget*>(watched);
            if (QWidget* dialog = DialogOver(target))
                return HandOver(*dialog, *static_cast<QKeyEvent*>(event));
            if (QWidget* opener = OpenerOfClosed(target))
                return HandOver(*opener, *static_cast<QKeyEvent*>(event));
        }
        if (event->type() == QEvent::Show && watched->isWidgetType()) {
            auto* w = static_cast<QWidget*>(watched);
            if (w->isWindow() && qobject_cast<QDialog*>(w))
                HandBackBeforeUnmap(*w);
            if (w->isWindow() && (qobject_cast<QDialog*>(w) || qobject_cast<CMRWnd*>(w))) {
                // A dialog that took the size of its content (nobody sized it)
                // may use the whole available area, not only two thirds of
                // the screen; it is still sized anew the next time it shows.
                if (qobject_cast<QDialog*>(w) && !w->testAttribute(Qt::WA_Resized)) {
                    SizeToContent(*w);
                    w->setAttribute(Qt::WA_Resized, false);
                }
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
        // when nothing else took it (a window manager would do this too): at
        // once, so that no key typed meanwhile goes to no window, and once
        // more when the close has run its course.
        if (event->type() == QEvent::Hide && watched->isWidgetType()) {
            auto* w = static_cast<QWidget*>(watched);
            if (w->isWindow() && qobject_cast<QDialog*>(w) && w->parentWidget()) {
                MoveKeyboard(*w, *w->parentWidget()->window());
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
    static ModalKeyRedirect redirect;
    qApp->installNativeEventFilter(&redirect);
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
