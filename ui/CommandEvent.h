// A command posted to a window, as a menu item, an accelerator or an
// owner-drawn button sends it. The window handles it in its event().
#pragma once
#include <QEvent>
#include <cstdint>

class CommandEvent : public QEvent {
public:
    static QEvent::Type EventType()
    {
        static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
        return type;
    }
    explicit CommandEvent(uint64_t commandId) : QEvent(EventType()), commandId_(commandId) {}
    uint64_t CommandId() const { return commandId_; }

private:
    uint64_t commandId_;
};

class QObject;
// Posts the command to the window's queue (it arrives after the current event).
void PostCommand(QObject* window, uint64_t commandId);
