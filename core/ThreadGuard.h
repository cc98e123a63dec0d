// The top of every thread the program starts (and of each pass of a
// long-running one): what nothing below caught is logged in one line naming
// the work, and the thread goes on (or ends) by its own rule; nothing reaches
// std::terminate, and the beds record on. Every layer above platform uses it.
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

// Runs body; false, with the escaped exception's text in *why, when
// something escaped it. Logs nothing: for a caller that decides how often
// a repeated failure is logged.
template <class Body>
bool RunCaught(Body&& body, std::string* why) noexcept
{
    try {
        body();
        return true;
    } catch (...) {
        try {
            if (why)
                *why = CurrentExceptionText();
        } catch (...) {
        }
        return false;
    }
}

// Runs body; false (after one log line "<what> failed unexpectedly: ...")
// when something escaped it.
template <class Body>
bool RunGuarded(const std::string& what, Body&& body) noexcept
{
    std::string why;
    if (RunCaught(body, &why))
        return true;
    try {
        AddLog(what + " failed unexpectedly: " + why);
    } catch (...) {
    }
    return false;
}
