#pragma once
// The top of a thread of the application: what escapes its body is logged in
// one line with the thread's name and the thread ends there, never in
// std::terminate; the beds record on.
#include <functional>

void RunCaught(const char* threadName, const std::function<void()>& body);
