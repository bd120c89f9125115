// Counts every allocation made through operator new in the program that links AllocCount.cpp (the
// micro-benchmarks), so a benchmark can show that a hot path allocates nothing.
#pragma once

#include <cstdint>

// Allocations through any form of operator new since the program started, on every thread.
uint64_t AllocationCount();
