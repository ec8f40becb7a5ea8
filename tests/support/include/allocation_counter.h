// A test program that links allocation_counter.cpp replaces the global operator new with one
// that counts its calls while `countingAllocations` is set, so that a test can show that a path
// takes nothing from the heap.
#pragma once

#include <atomic>

namespace testsupport {

extern std::atomic<bool> countingAllocations;
extern std::atomic<int> allocationCount;

}  // namespace testsupport
