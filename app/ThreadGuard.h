// The top of a worker thread (and of each pass of a long-running one): what
// nothing below caught is logged in one line naming the work, and the thread
// goes on (or ends) by its own rule; nothing reaches std::terminate, and the
// beds record on.
#pragma once
#include <exception>
#include <string>

#include "core/Log.h"

// The text of the exception being handled (inside a catch block only).
inline std::string CurrentExceptionText()
{
    try {
        throw;
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "an unknown failure";
    }
}

// Runs body; false (after one log line "<what> failed unexpectedly: ...")
// when something escaped it.
template <class Body>
bool RunGuarded(const std::string& what, Body&& body) noexcept
{
    try {
        body();
        return true;
    } catch (...) {
        try {
            AddLog(what + " failed unexpectedly: " + CurrentExceptionText());
        } catch (...) {
        }
        return false;
    }
}
