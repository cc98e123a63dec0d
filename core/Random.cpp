/*
 * Gives out draws from one generator, seeded from std::random_device when the program starts.
 */
#include "core/Random.h"

#include <mutex>
#include <random>

namespace {
std::mutex randomMutex;
std::mt19937 randomGenerator{std::random_device{}()};
}  // namespace

uint32_t GetRandom()
{
    std::lock_guard lock(randomMutex);
    return static_cast<uint32_t>(randomGenerator());
}
