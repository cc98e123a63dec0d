// Built on its own (not in a unity batch): it includes the X protocol's
// headers to ask the server which keys are down.
#include "ui/KeyPresses.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QObject>
#include <QPointer>
#include <QWindow>

#include <array>
#include <cstdlib>

#include <xcb/xcb.h>

namespace {

// An auto-repeated key's release and press carry the same server time (the
// server may cross a millisecond between the two); nobody releases and
// presses a key again that fast.
constexpr uint64_t kRepeatPairMs = 1;
// Keys of a platform without key codes: numbered by the key itself.
constexpr uint32_t kByQtKey = 0x80000000u;
constexpr uint32_t kKeypadBit = 0x40000000u;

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

class KeyPressWatcher : public QObject {
public:
    explicit KeyPressWatcher(QObject* parent) : QObject(parent)
    {
        connect(qGuiApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
            if (state == Qt::ApplicationActive)
                tracker_.Reconcile(KeysDownNow());
        });
    }

    const Seen* Find(const QKeyEvent& e) const
    {
        for (const Seen& s : seen_)
            if (Matches(s, e))
                return &s;
        return nullptr;
    }

    void Remember(const QKeyEvent& e, bool fresh)
    {
        next_ = (next_ + 1) % seen_.size();
        seen_[next_] = Seen{&e, e.type(), e.key(), e.nativeScanCode(), e.timestamp(), fresh};
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        const QEvent::Type type = event->type();
        if ((type == QEvent::KeyPress || type == QEvent::KeyRelease) && watched->isWindowType()) {
            const auto& key = *static_cast<QKeyEvent*>(event);
            const uint32_t n = KeyNumber(key);
            if (type == QEvent::KeyPress) {
                // Another program's keys come without a time, and two of its
                // presses in a row are two presses whatever the flag says.
                const bool flagged = key.isAutoRepeat() && key.timestamp() != 0;
                Remember(key, tracker_.Press(n, key.timestamp(), flagged));
            } else {
                tracker_.Release(n, key.timestamp());
                Remember(key, false);
            }
        }
        return QObject::eventFilter(watched, event);
    }

private:
    // Which keys the X server has down now (all up where there is no X).
    static std::function<bool(uint32_t)> KeysDownNow()
    {
        std::array<uint8_t, 32> bits{};
        if (auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>()) {
            // The off-screen platform answers without a connection.
            xcb_connection_t* c = x11->connection();
            if (xcb_query_keymap_reply_t* reply =
                    c ? xcb_query_keymap_reply(c, xcb_query_keymap(c), nullptr) : nullptr) {
                for (size_t i = 0; i < bits.size(); ++i)
                    bits[i] = reply->keys[i];
                std::free(reply);
            }
        }
        return [bits](uint32_t key) { return key < 256 && (bits[key / 8] >> (key % 8)) & 1; };
    }

    KeyPressTracker tracker_;
    std::array<Seen, 8> seen_{};
    size_t next_ = 0;
};

// Null again once the application that owned it has gone.
QPointer<KeyPressWatcher> keyWatcher;

}  // namespace

bool KeyPressTracker::Press(uint32_t key, uint64_t timeMs, bool repeatFlag)
{
    State& s = keys_[key];
    const bool pairedWithRelease =
        s.released && timeMs != 0 && s.releasedMs != 0 &&
        (timeMs >= s.releasedMs ? timeMs - s.releasedMs : s.releasedMs - timeMs) <= kRepeatPairMs;
    const bool repeat = repeatFlag || s.down || pairedWithRelease;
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

void SamePress(const QKeyEvent& original, const QKeyEvent& copy)
{
    if (!keyWatcher)
        return;
    if (const Seen* s = keyWatcher->Find(original))
        keyWatcher->Remember(copy, s->fresh);
}
