// Built on its own (not in a unity batch): it includes the X protocol's
// headers to ask the server which keys are down and for its raw key events.
#include "ui/KeyPresses.h"

#include <QAbstractItemView>
#include <QAbstractNativeEventFilter>
#include <QApplication>
#include <QComboBox>
#include <QCompleter>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QObject>
#include <QPointer>
#include <QWidget>
#include <QWindow>

#include <array>
#include <cstdlib>
#include <deque>
#include <optional>

#include <xcb/xcb.h>

namespace {

// An auto-repeated key's release and press carry the same server time (the
// server may cross a millisecond between the two); nobody releases and
// presses a key again that fast.
constexpr uint64_t kRepeatPairMs = 1;
// Keys of a platform without key codes: numbered by the key itself.
constexpr uint32_t kByQtKey = 0x80000000u;
constexpr uint32_t kKeypadBit = 0x40000000u;

// The XInput 2 raw key events (the event types and the first 32 bytes of
// the event as xcb hands it over; the valuators that follow are not read).
constexpr uint16_t kXiRawKeyPress = 13;
constexpr uint16_t kXiRawKeyRelease = 14;
struct XiRawKeyEvent {
    uint8_t responseType;
    uint8_t extension;
    uint16_t sequence;
    uint32_t length;
    uint16_t evtype;
    uint16_t deviceid;
    uint32_t time;
    uint32_t detail;
    uint16_t sourceid;
    uint16_t valuatorsLength;
    uint32_t flags;
    uint32_t pad;
};
static_assert(sizeof(XiRawKeyEvent) == 32);

// Asks the server of Qt's own connection for the raw key events of the
// whole display; the XInput opcode, or 0 when it has none (end of file:
// the X11 headers' macros clash with Qt's names).
int SelectRawKeyEvents(void* xlibDisplay);

uint32_t KeyNumber(const QKeyEvent& e)
{
    if (e.nativeScanCode() != 0)
        return e.nativeScanCode();
    const uint32_t keypad = (e.modifiers() & Qt::KeypadModifier) ? kKeypadBit : 0;
    return kByQtKey | keypad | (static_cast<uint32_t>(e.key()) & 0x3fffffffu);
}

// One key event seen where it reached a window, and what it was found to be.
struct Seen {
    const QKeyEvent* event = nullptr;
    QEvent::Type type = QEvent::None;
    int key = 0;
    quint32 scanCode = 0;
    quint64 timestamp = 0;
    bool fresh = false;
};

bool Matches(const Seen& s, const QKeyEvent& e)
{
    return s.event == &e && s.type == e.type() && s.key == e.key() && s.scanCode == e.nativeScanCode() &&
           s.timestamp == e.timestamp();
}

// A key event of the X server, judged when the program read it (in order
// with the raw events), waiting for Qt to hand it to a window. Qt reads
// every event the server has queued before it hands the first of them on,
// so a burst of keys (a bar-code scanner, a loaded machine) waits here
// whole: judged when it is delivered, a key would meet the raw state of the
// keys after it (a key pressed again later in the burst would count as held).
struct XKey {
    bool press = false;
    uint32_t code = 0;
    uint32_t time = 0;
    bool fresh = false;
};
// Key events waiting at most: far more than a burst holds; only the oldest
// are dropped beyond it.
constexpr size_t kMaxWaitingXKeys = 4096;
// The server's presses whose judgement is kept for a copy the program sends
// itself (keys carried into a modal dialog, ui/WindowFocus.h).
constexpr size_t kJudgedPresses = 256;

// The property of a window that counts the key presses its widgets took
// (KeyPressesTaken).
constexpr const char* kPressesTakenProperty = "medraKeyPressesTaken";

xcb_connection_t* XConnection()
{
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    // The off-screen platform answers without a connection.
    return x11 ? x11->connection() : nullptr;
}

// Which keys the X server has down now (all up where there is no X).
std::function<bool(uint32_t)> KeysDownNow()
{
    std::array<uint8_t, 32> bits{};
    if (xcb_connection_t* c = XConnection()) {
        if (xcb_query_keymap_reply_t* reply = xcb_query_keymap_reply(c, xcb_query_keymap(c), nullptr)) {
            for (size_t i = 0; i < bits.size(); ++i)
                bits[i] = reply->keys[i];
            std::free(reply);
        }
    }
    return [bits](uint32_t key) { return key < 256 && (bits[key / 8] >> (key % 8)) & 1; };
}

bool ServerHasKeyDown(uint32_t key)
{
    return KeysDownNow()(key);
}

// Pop-ups opened from pop-ups followed at most (a menu's submenus).
constexpr int kMaxPopupChain = 16;

// The widget a pop-up was opened from: its parent (a combo box's list, a
// menu), or for a completer's list, which has none, the field it completes
// (the field keeps the keyboard while its list shows, and the keys that
// reach the list go on to it); null for none.
QWidget* PopupOpener(QWidget& popup)
{
    if (QWidget* parent = popup.parentWidget())
        return parent;
    QWidget* focus = QApplication::focusWidget();
    const QCompleter* completer = nullptr;
    if (const auto* field = qobject_cast<const QLineEdit*>(focus))
        completer = field->completer();
    else if (const auto* combo = qobject_cast<const QComboBox*>(focus))
        completer = combo->completer();
    return completer && completer->popup() == &popup ? focus : nullptr;
}

}  // namespace

QWidget* KeyWindow(QWidget& target)
{
    QWidget* window = target.window();
    for (int hops = 0; window->windowType() == Qt::Popup && hops < kMaxPopupChain; ++hops) {
        QWidget* opener = PopupOpener(*window);
        if (!opener)
            break;
        window = opener->window();
    }
    return window;
}

namespace {

class KeyPressWatcher : public QObject, public QAbstractNativeEventFilter {
public:
    explicit KeyPressWatcher(QObject* parent) : QObject(parent)
    {
        connect(qGuiApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
            if (state == Qt::ApplicationActive)
                tracker_.Reconcile(KeysDownNow());
        });
        if (auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>())
            if (x11->display())
                xiOpcode_ = SelectRawKeyEvents(x11->display());
    }

    // The newest first: a key pressed twice within a millisecond comes
    // twice with the same fields, and may reuse the same event object.
    const Seen* Find(const QKeyEvent& e) const
    {
        for (size_t i = 0; i < seen_.size(); ++i) {
            const Seen& s = seen_[(next_ + seen_.size() - i) % seen_.size()];
            if (Matches(s, e))
                return &s;
        }
        return nullptr;
    }

    void Remember(const QKeyEvent& e, bool fresh)
    {
        next_ = (next_ + 1) % seen_.size();
        seen_[next_] = Seen{&e, e.type(), e.key(), e.nativeScanCode(), e.timestamp(), fresh};
    }

    // The X server's key events and raw key events, in the order the
    // program reads them, before Qt makes key events of them.
    bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override
    {
        if (type != "xcb_generic_event_t" || !message)
            return false;
        const auto* event = static_cast<const xcb_generic_event_t*>(message);
        const uint8_t kind = event->response_type & 0x7f;
        if (kind == XCB_KEY_PRESS || kind == XCB_KEY_RELEASE) {
            const auto* key = reinterpret_cast<const xcb_key_press_event_t*>(event);
            XKey seen{kind == XCB_KEY_PRESS, key->detail, key->time, false};
            if (seen.press) {
                // The top bit: another program sent the event (XSendEvent),
                // or this one sent a copy of a press the server had sent it:
                // the copy is that press, a repeat if it was one.
                const bool sent = (event->response_type & 0x80) != 0;
                if (const XKey* original = sent ? Judged(key->detail, key->time) : nullptr) {
                    seen.fresh = original->fresh;
                } else {
                    seen.fresh = tracker_.Press(key->detail, key->time, false, sent, ServerHasKeyDown);
                    if (!sent) {
                        if (judged_.size() >= kJudgedPresses)
                            judged_.pop_front();
                        judged_.push_back(seen);
                    }
                }
            } else {
                tracker_.Release(key->detail, key->time);
            }
            if (xkeys_.size() >= kMaxWaitingXKeys)
                xkeys_.pop_front();
            xkeys_.push_back(seen);
            return false;
        }
        if (kind == XCB_GE_GENERIC && xiOpcode_ != 0) {
            const auto* raw = static_cast<const XiRawKeyEvent*>(message);
            if (raw->extension != xiOpcode_ || (raw->evtype != kXiRawKeyPress && raw->evtype != kXiRawKeyRelease))
                return false;
            if (raw->evtype == kXiRawKeyPress)
                tracker_.RawPress(raw->detail, raw->time);
            else
                tracker_.RawRelease(raw->detail, raw->time);
            return true;  // selected here; nothing else of the program reads them
        }
        return false;
    }

    // See DropRepeatElsewhere.
    bool DropsRepeatElsewhere(QWidget& target, QKeyEvent& key)
    {
        QWidget* window = KeyWindow(target);
        const bool fresh = key.type() == QEvent::KeyPress ? IsNewPress(key) : OverrideIsNew(key);
        const uint32_t number = KeyNumber(key);
        if (fresh) {
            if (key.type() == QEvent::KeyPress)
                pressedIn_[number] = window;
        } else if (const auto it = pressedIn_.find(number); it != pressedIn_.end() && it->second != window) {
            // Asked before the press whether a shortcut takes it: no
            // shortcut acts on it either (accepted: the press comes, and
            // is dropped).
            key.accept();
            return true;
        }
        // A key code without a key (one another program mapped only while it
        // sent it) is no key the window takes.
        const bool named = key.key() != 0 && key.key() != Qt::Key_unknown;
        if (key.type() == QEvent::KeyPress && named && !Matches(lastTaken_, key)) {
            lastTaken_ = Seen{&key, key.type(), key.key(), key.nativeScanCode(), key.timestamp(), fresh};
            window->setProperty(kPressesTakenProperty, window->property(kPressesTakenProperty).toInt() + 1);
        }
        return false;
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        const QEvent::Type type = event->type();
        if (type == QEvent::Show && watched->isWidgetType() && static_cast<QWidget*>(watched)->isWindow())
            watched->setProperty(kPressesTakenProperty, 0);
        if ((type == QEvent::KeyPress || type == QEvent::KeyRelease) && watched->isWindowType()) {
            const auto& key = *static_cast<QKeyEvent*>(event);
            const bool press = type == QEvent::KeyPress;
            if (const std::optional<XKey> x = TakeXKey(press, key)) {
                Remember(key, x->fresh);
            } else if (press) {
                // Not read from the X server here. Another program's keys
                // come without a time.
                const bool sent = key.timestamp() == 0;
                const bool flagged = key.isAutoRepeat() && !sent;
                Remember(key, tracker_.Press(KeyNumber(key), key.timestamp(), flagged, sent));
            } else {
                tracker_.Release(KeyNumber(key), key.timestamp());
                Remember(key, false);
            }
        }
        return QObject::eventFilter(watched, event);
    }

private:
    // The server's press of this key at that time, judged when it came.
    const XKey* Judged(uint32_t code, uint32_t time) const
    {
        if (time == 0)
            return nullptr;
        for (auto it = judged_.rbegin(); it != judged_.rend(); ++it)
            if (it->code == code && it->time == time)
                return &*it;
        return nullptr;
    }

    // Whether the key press a shortcut is asked about (before the press
    // comes) starts a new physical press: as the server's press it comes of.
    bool OverrideIsNew(const QKeyEvent& key) const
    {
        if (key.nativeScanCode() != 0)
            for (auto it = xkeys_.rbegin(); it != xkeys_.rend(); ++it)
                if (it->press && it->code == key.nativeScanCode() && it->time == static_cast<uint32_t>(key.timestamp()))
                    return it->fresh;
        return !key.isAutoRepeat();
    }

    // The X event Qt made this key event of, when it was read here. Qt hands
    // key events on in the order it read them: the ones read before it that
    // no window got (a window a modal dialog blocks) never come.
    std::optional<XKey> TakeXKey(bool press, const QKeyEvent& key)
    {
        if (key.nativeScanCode() == 0)
            return std::nullopt;
        for (auto it = xkeys_.begin(); it != xkeys_.end(); ++it) {
            if (it->press == press && it->code == key.nativeScanCode() &&
                it->time == static_cast<uint32_t>(key.timestamp())) {
                const XKey x = *it;
                xkeys_.erase(xkeys_.begin(), it + 1);
                return x;
            }
        }
        return std::nullopt;
    }

    KeyPressTracker tracker_;
    std::array<Seen, 8> seen_{};
    size_t next_ = 0;
    std::deque<XKey> xkeys_;
    std::deque<XKey> judged_;
    // The window each key's last new press went to.
    std::unordered_map<uint32_t, QPointer<QWidget>> pressedIn_;
    Seen lastTaken_;
    int xiOpcode_ = 0;
};

// Null again once the application that owned it has gone.
QPointer<KeyPressWatcher> keyWatcher;

}  // namespace

void KeyPressTracker::RawPress(uint32_t key, uint64_t timeMs)
{
    State& s = keys_[key];
    s.rawKnown = true;
    s.rawDown = true;
    s.rawPressMs = timeMs;
}

void KeyPressTracker::RawRelease(uint32_t key, uint64_t)
{
    State& s = keys_[key];
    s.rawKnown = true;
    s.rawDown = false;
}

bool KeyPressTracker::Press(uint32_t key, uint64_t timeMs, bool repeatFlag, bool sent,
                            const std::function<bool(uint32_t)>& serverDown)
{
    if (sent)
        return true;
    State& s = keys_[key];
    bool repeat = false;
    if (s.rawKnown && s.rawDown) {
        // The server's own report: the key went down at this press's time,
        // or earlier and is held.
        repeat = s.rawPressMs != timeMs;
    } else {
        const bool pairedWithRelease =
            s.released && timeMs != 0 && s.releasedMs != 0 &&
            (timeMs >= s.releasedMs ? timeMs - s.releasedMs : s.releasedMs - timeMs) <= kRepeatPairMs;
        repeat = repeatFlag || pairedWithRelease;
        // No release seen since the last press: a repeat only while the
        // server has the key down (its release may have gone elsewhere).
        if (!repeat && s.down)
            repeat = !serverDown || serverDown(key);
    }
    s.down = true;
    s.released = false;
    return !repeat;
}

void KeyPressTracker::Release(uint32_t key, uint64_t timeMs)
{
    State& s = keys_[key];
    s.down = false;
    s.released = true;
    s.releasedMs = timeMs;
}

bool KeyPressTracker::IsDown(uint32_t key) const
{
    const auto it = keys_.find(key);
    return it != keys_.end() && it->second.down;
}

void KeyPressTracker::Reconcile(const std::function<bool(uint32_t)>& stillDown)
{
    for (auto& [key, s] : keys_)
        if (s.down && !stillDown(key)) {
            s.down = false;
            s.released = false;
        }
}

void InstallKeyPresses()
{
    if (keyWatcher || !qApp)
        return;
    keyWatcher = new KeyPressWatcher(qApp);
    qApp->installEventFilter(keyWatcher);
    qApp->installNativeEventFilter(keyWatcher);
}

bool IsNewPress(const QKeyEvent& e)
{
    if (e.type() != QEvent::KeyPress)
        return false;
    if (keyWatcher)
        if (const Seen* s = keyWatcher->Find(e))
            return s->fresh;
    return !e.isAutoRepeat();
}

bool IsActionKey(const QKeyEvent& e)
{
    const int k = e.key();
    const bool keypad = e.modifiers() & Qt::KeypadModifier;
    return k == Qt::Key_Return || k == Qt::Key_Enter || k == Qt::Key_Backspace || k == Qt::Key_Delete ||
           (keypad && ((k >= Qt::Key_0 && k <= Qt::Key_9) || k == Qt::Key_Plus));
}

bool DropRepeatElsewhere(QWidget& target, QKeyEvent& key)
{
    if (!keyWatcher || (key.type() != QEvent::KeyPress && key.type() != QEvent::ShortcutOverride))
        return false;
    return keyWatcher->DropsRepeatElsewhere(target, key);
}

int KeyPressesTaken(const QWidget& window)
{
    return window.property(kPressesTakenProperty).toInt();
}

void SamePress(const QKeyEvent& original, const QKeyEvent& copy)
{
    if (!keyWatcher)
        return;
    if (const Seen* s = keyWatcher->Find(original))
        keyWatcher->Remember(copy, s->fresh);
}

// The X11 headers last: their macros (KeyPress, None, Bool) would rename
// Qt's names above.
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>

namespace {

static_assert(XI_RawKeyPress == kXiRawKeyPress && XI_RawKeyRelease == kXiRawKeyRelease);

int SelectRawKeyEvents(void* xlibDisplay)
{
    auto* display = static_cast<Display*>(xlibDisplay);
    int opcode = 0, event = 0, error = 0;
    if (!XQueryExtension(display, "XInputExtension", &opcode, &event, &error))
        return 0;
    unsigned char mask[XIMaskLen(XI_LASTEVENT)] = {};
    XISetMask(mask, XI_RawKeyPress);
    XISetMask(mask, XI_RawKeyRelease);
    // For the master devices: Qt's own selection on the root window is for
    // all devices, and each device number keeps a mask of its own.
    XIEventMask eventMask{XIAllMasterDevices, int(sizeof mask), mask};
    if (XISelectEvents(display, DefaultRootWindow(display), &eventMask, 1) != Success)
        return 0;
    XFlush(display);
    return opcode;
}

}  // namespace
