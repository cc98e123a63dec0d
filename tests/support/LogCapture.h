// Collects the log lines written from now on (AddLog), for tests that check
// what a device said.
#pragma once
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "core/Log.h"

namespace medra::test {

class LogCapture {
public:
    LogCapture() { TakeLogLines(); }

    // True when a line containing the text was logged (waits up to timeoutMs).
    bool Contains(const std::string& text, int timeoutMs = 0)
    {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            for (auto& l : TakeLogLines())
                lines_.push_back(std::move(l));
            for (auto& l : lines_)
                if (l.find(text) != std::string::npos)
                    return true;
            if (std::chrono::steady_clock::now() >= deadline)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    size_t Count(const std::string& text)
    {
        Contains(text);
        size_t n = 0;
        for (auto& l : lines_)
            n += l.find(text) != std::string::npos;
        return n;
    }
    const std::vector<std::string>& Lines()
    {
        Contains("\x01");
        return lines_;
    }

private:
    std::vector<std::string> lines_;
};

}  // namespace medra::test
