// The application's random generator (mt19937), shared by every thread.
#pragma once
#include <cstdint>

// The next 32-bit draw, taken under the generator's mutex.
uint32_t GetRandom();
