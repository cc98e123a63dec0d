#include "app/ThreadTop.h"

#include "core/Log.h"

#include <exception>
#include <string>

void RunCaught(const char* threadName, const std::function<void()>& body)
{
    try {
        body();
    } catch (const std::exception& e) {
        try {
            AddLog(std::string(threadName) + ": stopped by an unexpected error: " + e.what() + "\n");
        } catch (...) {
        }
    } catch (...) {
        try {
            AddLog(std::string(threadName) + ": stopped by an unexpected error\n");
        } catch (...) {
        }
    }
}
