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
#include "core/Log.h"
#include "ui/CMRWnd.h"
#include "ui/CommandEvent.h"
#include "ui/KeyPresses.h"
#include "ui/ScreenFit.h"

#include <xcb/xcb.h>

#include <cstdlib>
#include <deque>
#include <vector>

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

// A window the modal one blocks: every other window for an
// application-modal one, its parents for a window-modal one; never a
// window that belongs to the modal one, and never the pop-up that shows
// (a completion list, a combo box's list, a menu), nor any pop-up when
// none shows: Qt judges pop-ups so and hands the one that shows every key,
// and the one a dialog opens is the dialog's even when its transient
// parent is not the dialog (a file dialog's completion list has none but
// Qt's client leader).
bool Blocked(const QWindow& target, const QWindow& modal)
{
    const QWidget* popup = QApplication::activePopupWidget();
    if (popup ? popup->windowHandle() == &target : target.type() == Qt::Popup)
        return false;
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

// The modal dialog on top when it blocks the window of `target`: Qt drops
// the key presses that reach a blocked window (after it asked the focus
// widget there whether it overrides a shortcut) and would run the commands
// posted to it in the dialog's own event loop.
QWidget* ModalBlocking(QWidget& target)
{
    QWidget* modal = QApplication::activeModalWidget();
    if (!modal || !modal->isVisible())
        return nullptr;
    const QWindow* window = target.window()->windowHandle();
    const QWindow* top = modal->windowHandle();
    if (!window || !top || window == top)
        return nullptr;
    return Blocked(*window, *top) ? modal : nullptr;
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

xcb_connection_t* XConnection()
{
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 ? x11->connection() : nullptr;
}

// Keys for a window that a modal dialog blocks reach the dialog. Qt hands
// an X key event to the window it last saw take the keyboard (whatever
// window the event names) and drops it, unseen by any filter, when that
// window is blocked when the key is handled: a key typed after the dialog
// showed but before the server's focus change reached the program, or one
// read while the window still had the keyboard and handled once the dialog
// had opened (Y typed right after Ctrl+S). Such keys are sent again to the
// dialog, in their order, after the keyboard was given to it, so that Qt
// takes them for the dialog. The blocked window that gets the focus hands
// it on to the modal one at once, stamped with the server's current time
// (Qt asks for it with the time of the program's last event, which loses
// to the focus given since).
// A key sent again comes back behind every key the server had queued for
// the program meanwhile: while one is on its way, every later key is sent
// again behind it (to the window it came for), so that none overtakes it.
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
            // One of ours coming back, or one the server or another program sent.
            const bool back = (event->response_type & 0x80) != 0 && TakeResent(*key);
            if (!back)
                newestMs_ = key->time;
            // Where Qt will hand it: the window with its keyboard, else the
            // window the event names.
            const xcb_window_t target = qtFocus_ != XCB_NONE ? qtFocus_ : key->event;
            // Keys read before a dialog opened, for the windows it blocks,
            // go into it before any key after them.
            if (QWindow* top = QGuiApplication::modalWindow(); !back && top && top->isVisible() && top->isExposed())
                CarryWaiting(*top);
            QWindow* modal = ModalOver(target);
            // A key already sent to the dialog is not sent to it again (the
            // focus change before it was refused: Qt has the last word).
            if (modal && modal->isExposed() && (!back || key->event != static_cast<xcb_window_t>(modal->winId()))) {
                Resend(*modal, {*key});
                return true;
            }
            if (!back && !resent_.empty()) {
                SendAgain(key->event, {*key}, nullptr);
                return true;
            }
            if (QWindow* blocking = ModalOver(key->event)) {
                Retarget(*key, *blocking);
                if (!back)
                    GiveKeyboardLater(blocking);
            }
            if (IsOurs(target)) {
                if (waiting_.size() >= kMaxWaiting)
                    waiting_.pop_front();
                waiting_.push_back(Waiting{*key, target});
            }
        } else if (kind == XCB_FOCUS_IN) {
            const auto* focus = reinterpret_cast<const xcb_focus_in_event_t*>(event);
            if (focus->detail != XCB_NOTIFY_DETAIL_POINTER) {
                // Qt takes the keyboard for the window unless a modal one
                // blocks it (it then asks for the modal one instead).
                if (QWindow* modal = ModalOver(focus->event)) {
                    GiveKeyboardLater(modal);
                } else if (IsOurs(focus->event)) {
                    qtFocus_ = focus->event;
                }
            }
        } else if (kind == XCB_FOCUS_OUT) {
            const auto* focus = reinterpret_cast<const xcb_focus_out_event_t*>(event);
            if (focus->detail != XCB_NOTIFY_DETAIL_POINTER && IsOurs(focus->event))
                qtFocus_ = XCB_NONE;
        }
        return false;
    }

    // Qt handed the key event of this type, key code and time to a window:
    // it and the ones read before it are no longer waiting.
    void Delivered(bool press, quint32 code, quint64 time)
    {
        for (auto it = waiting_.begin(); it != waiting_.end(); ++it) {
            const uint8_t kind = it->key.response_type & 0x7f;
            if ((kind == XCB_KEY_PRESS) == press && it->key.detail == code &&
                it->key.time == static_cast<xcb_timestamp_t>(time)) {
                waiting_.erase(waiting_.begin(), it + 1);
                return;
            }
        }
    }

    // A modal dialog has opened: the keys read before it for the windows it
    // now blocks, which Qt drops as it handles them, are sent to it.
    void ModalShown(QWindow& modal) { CarryWaiting(modal); }

private:
    struct Waiting {
        xcb_key_press_event_t key;
        xcb_window_t target;
    };
    // Keys waiting at most (far more than any burst).
    static constexpr size_t kMaxWaiting = 4096;
    // Keys typed longer before the newest one are not carried into a dialog.
    static constexpr uint32_t kTypeaheadMs = 2000;

    static bool IsOurs(xcb_window_t id)
    {
        for (QWindow* w : QGuiApplication::topLevelWindows())
            if (w->handle() && static_cast<xcb_window_t>(w->winId()) == id)
                return true;
        return false;
    }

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

    static void Retarget(xcb_key_press_event_t& key, const QWindow& modal)
    {
        key.event = static_cast<xcb_window_t>(modal.winId());
        key.child = XCB_NONE;
    }

    // The keys read for the windows the modal one blocks (Qt drops them as
    // it handles them) are sent to it; the ones typed too long before the
    // newest key are not.
    void CarryWaiting(QWindow& modal)
    {
        std::vector<xcb_key_press_event_t> keys;
        bool carried = false;
        for (const Waiting& w : waiting_) {
            if (ModalOver(w.target) != &modal)
                continue;
            carried = true;
            if (static_cast<uint32_t>(newestMs_ - w.key.time) <= kTypeaheadMs)
                keys.push_back(w.key);
        }
        if (!carried)
            return;
        waiting_.clear();
        if (!keys.empty())
            Resend(modal, keys);
    }

    // Gives the modal window the keyboard (Qt then hands it the keys) and
    // sends it the keys, in order after the focus change.
    void Resend(const QWindow& modal, const std::vector<xcb_key_press_event_t>& keys)
    {
        xcb_connection_t* c = XConnection();
        if (!c)
            return;
        const auto id = static_cast<xcb_window_t>(modal.winId());
        handedToModal_ += static_cast<int>(keys.size());
        // A window not viewable yet refuses the focus; the error is ours to drop.
        std::free(xcb_request_check(c, xcb_set_input_focus_checked(c, XCB_INPUT_FOCUS_PARENT, id, XCB_CURRENT_TIME)));
        SendAgain(id, keys, &modal);
    }

    // Sends the keys to the window `id` through the server, named as the
    // modal window's when there is one. A key the server refused (the
    // window is gone) is not waited for.
    void SendAgain(xcb_window_t id, const std::vector<xcb_key_press_event_t>& keys, const QWindow* modal)
    {
        xcb_connection_t* c = XConnection();
        if (!c)
            return;
        std::vector<std::pair<xcb_void_cookie_t, xcb_key_press_event_t>> sent;
        for (xcb_key_press_event_t key : keys) {
            if (modal)
                Retarget(key, *modal);
            key.response_type &= 0x7f;
            if (resent_.size() >= kMaxWaiting)
                resent_.pop_front();
            resent_.push_back(key);
            sent.emplace_back(
                xcb_send_event_checked(c, 0, id, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&key)), key);
        }
        xcb_flush(c);
        for (const auto& [cookie, key] : sent)
            if (xcb_generic_error_t* error = xcb_request_check(c, cookie)) {
                std::free(error);
                TakeResent(key);
            }
    }

    // Whether the sent key event is one this filter sent.
    bool TakeResent(const xcb_key_press_event_t& key)
    {
        for (auto it = resent_.begin(); it != resent_.end(); ++it)
            if (it->response_type == (key.response_type & 0x7f) && it->detail == key.detail && it->time == key.time &&
                it->state == key.state) {
                resent_.erase(it);
                return true;
            }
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

public:
    // Keys sent again to a modal window, press and release each.
    int handedToModal_ = 0;

private:
    bool pending_ = false;
    // The window Qt hands keys to, as the server's focus events told it.
    xcb_window_t qtFocus_ = XCB_NONE;
    xcb_timestamp_t newestMs_ = 0;
    std::deque<Waiting> waiting_;
    std::deque<xcb_key_press_event_t> resent_;
};

ModalKeyRedirect& Redirect()
{
    static ModalKeyRedirect redirect;
    return redirect;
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

// Waiting for a modal dialog to be on the screen (a window manager maps
// it): up to 5 s.
constexpr int kExposeTries = 250;
constexpr int kExposeTryMs = 20;

// The keys read for the windows a modal dialog blocks before it opened go
// to it once it is on the screen (it can take the keyboard only then).
void CarryKeysInto(QPointer<QWidget> modal, int tries)
{
    if (!modal || !modal->isVisible() || !modal->windowHandle())
        return;
    if (!modal->windowHandle()->isExposed() && tries > 0) {
        QTimer::singleShot(kExposeTryMs, modal, [modal, tries] { CarryKeysInto(modal, tries - 1); });
        return;
    }
    Redirect().ModalShown(*modal->windowHandle());
}

class WindowFocusWatcher : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if ((event->type() == QEvent::KeyPress || event->type() == QEvent::KeyRelease) && watched->isWindowType()) {
            const auto* key = static_cast<QKeyEvent*>(event);
            Redirect().Delivered(key->type() == QEvent::KeyPress, key->nativeScanCode(), key->timestamp());
        }
        if (IsKeyEvent(event->type()) && watched->isWidgetType()) {
            auto* target = static_cast<QWidget*>(watched);
            if (QWidget* dialog = DialogOver(target))
                return HandOver(*dialog, *static_cast<QKeyEvent*>(event));
            if (QWidget* opener = OpenerOfClosed(target))
                return HandOver(*opener, *static_cast<QKeyEvent*>(event));
            // The widget that gets the key: a held key's repeats stay with
            // the window its press went to.
            if (DropRepeatElsewhere(*target, *static_cast<QKeyEvent*>(event)))
                return true;
        }
        // A command for a window under a modal dialog (a key or click of
        // before the dialog opened, a second Ctrl+S while the first one's
        // question is up) would run inside the dialog's event loop and stack
        // a second dialog on the first: it is refused, audibly.
        if (event->type() == CommandEvent::EventType() && watched->isWidgetType())
            if (ModalBlocking(*static_cast<QWidget*>(watched))) {
                AddLog("command " + std::to_string(static_cast<CommandEvent*>(event)->CommandId()) +
                       " refused: a dialog is open\n");
                QApplication::beep();
                return true;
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
                    if (QApplication::activeModalWidget() == shown)
                        CarryKeysInto(shown, kExposeTries);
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

int KeysHandedToModal()
{
    return Redirect().handedToModal_;
}

void InstallWindowFocus()
{
    static WindowFocusWatcher* watcher = nullptr;
    if (watcher || !qApp)
        return;
    watcher = new WindowFocusWatcher(qApp);
    qApp->installEventFilter(watcher);
    qApp->installNativeEventFilter(&Redirect());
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
