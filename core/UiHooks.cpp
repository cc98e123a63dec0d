#include "core/UiHooks.h"

#include <atomic>
#include <vector>

namespace {
std::shared_ptr<UiHooks>& Slot()
{
    static std::shared_ptr<UiHooks> hooks = std::make_shared<UiHooks>();
    return hooks;
}
}  // namespace

UiHooks& GetUiHooks()
{
    return *std::atomic_load(&Slot());
}

void SetUiHooks(std::shared_ptr<UiHooks> hooks)
{
    if (!hooks)
        hooks = std::make_shared<UiHooks>();
    // The previous hooks stay alive for the program's life: a worker may be
    // inside one of their calls right now.
    static std::vector<std::shared_ptr<UiHooks>> retired;
    retired.push_back(std::atomic_exchange(&Slot(), std::move(hooks)));
}
