// SerialWorker: a SerialFramed driver with one worker thread of its own (a
// keep-alive, a poller, a sender) beside the transport's threads. The worker
// writes to the port and must end on its own once the stop flag is set or
// the device leaves the open state (DEVICE::WaitStop gives both).
#pragma once
#include <functional>
#include <thread>

#include "devices/SerialFramed.h"
#include "platform/Thread.h"

class SerialWorker : public SerialFramed {
public:
    ~SerialWorker() override;
    // The shared close: the stop flag is set and the worker joined before the
    // port closes (SerialFramed::Close), so it never writes to a descriptor
    // that may already belong to someone else; the worker field is then
    // empty. Called from the worker itself it throws std::system_error
    // (resource_deadlock_would_occur) and closes nothing; a failing join
    // throws std::system_error (no_such_process).
    void Close() override;

protected:
    // Called by a driver's Open once its port is open: starts the worker and
    // returns true. When no thread can be started (or one still runs), the
    // log says why, the port is closed again and the open fails, so that the
    // watchdog tries again later instead of the program ending.
    bool StartWorkerOrClose(std::function<void()> body);

private:
    GuardedThread worker_;
};
