#include "devices/SerialWorker.h"

#include <system_error>

#include "core/Log.h"
#include "core/ThreadGuard.h"

SerialWorker::~SerialWorker()
{
    // A device deleted while open: the worker still ends before the port
    // closes (in ~Serial).
    if (worker_.joinable() && worker_.get_id() != std::this_thread::get_id()) {
        RequestStop();
        worker_.join();
    }
}

void SerialWorker::Close()
{
    if (worker_.joinable() && worker_.get_id() == std::this_thread::get_id())
        throw std::system_error(std::make_error_code(std::errc::resource_deadlock_would_occur),
                                "a device's worker cannot close its own device");
    RequestStop();
    // Joining throws std::system_error (no_such_process) when the thread
    // cannot be joined.
    if (worker_.joinable())
        worker_.join();
    SerialFramed::Close();
}

bool SerialWorker::StartWorkerOrClose(std::function<void()> body)
{
    std::string why;
    if (worker_.joinable()) {
        why = "its worker thread still runs";
    } else {
        try {
            worker_ = GuardedThread(GetName() + ": the worker thread", std::move(body));
            return true;
        } catch (const std::system_error& e) {
            why = std::string("cannot start its worker thread: ") + e.what();
        }
    }
    AddLog(GetName() + ": open failed, " + why + "\n");
    Close();
    return false;
}
