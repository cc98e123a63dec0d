// The program's message boxes while a test runs, kept as texts (the user
// interface hooks of the core): what a load or an export said to the user.
//
//   auto said = std::make_shared<SaidInBoxes>();
//   SetUiHooks(said);               // and SetUiHooks(nullptr) at the end
//   ... said->All() ...
#pragma once
#include <mutex>
#include <string>
#include <vector>

#include "core/UiHooks.h"

namespace medra::test {

struct SaidInBoxes : UiHooks {
    std::mutex mutex;
    std::vector<std::string> texts;
    void MessageBox(DISPLAY*, const std::string& text) override
    {
        std::lock_guard lock(mutex);
        texts.push_back(text);
    }
    // Every text, each followed by a line feed.
    std::string All()
    {
        std::lock_guard lock(mutex);
        std::string all;
        for (const auto& t : texts)
            all += t + "\n";
        return all;
    }
    void Clear()
    {
        std::lock_guard lock(mutex);
        texts.clear();
    }
};

}  // namespace medra::test
