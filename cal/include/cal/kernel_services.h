// The platform's kernel services: mutexes, counting semaphores, threads, sleeping and waking, and
// the time base, as plain functions with integer result codes over the real-time kernel. Every
// primitive acts on core 0 only and refuses (code 3) anywhere else; none of them throws, and a
// failed create leaves the handle slot null.
#pragma once

#include <cstdint>

// Result codes of every primitive below.
using CalResultCode = int;
inline constexpr CalResultCode kCalOk = 0;
inline constexpr CalResultCode kCalInvalid = 1;  // null handle, null slot, null entry, bad count
inline constexpr CalResultCode kCalNoMemory = 2;
inline constexpr CalResultCode kCalError = 3;    // kernel failure, or not on core 0
inline constexpr CalResultCode kCalTimeout = 4;  // timeout, would block, thread still running

// Platform thread priorities 0 (most urgent) to this value; each is a kernel priority p + 2.
inline constexpr std::uint8_t kCalLowestThreadPriority = 11;

// Timeouts are kernel ticks (1000 Hz).
inline constexpr std::int32_t kCalSleepUntilWoken = -1;

extern "C" {

using CalThreadEntry = void (*)(void*);

CalResultCode mutexCreate(void** handle, const char* name);
CalResultCode mutexDelete(void* handle);
CalResultCode mutexLockRaw(void* handle);
CalResultCode mutexTryLock(void* handle);
CalResultCode mutexUnlockRaw(void* handle);
const char* mutexName(void* handle);

CalResultCode semaphoreCreate(void** handle, int initialCount, const char* name);
CalResultCode semaphoreDelete(void* handle);
CalResultCode semaphoreWait(void* handle, std::uint32_t timeout);  // 0: without limit
CalResultCode semaphoreTryWait(void* handle);
CalResultCode semaphoreSignal(void* handle);
const char* semaphoreName(void* handle);

CalResultCode threadCreateExt(void** handle, CalThreadEntry entry, void* argument, const char* name,
                              std::uint8_t priority, std::uint32_t stackBytes);
CalResultCode threadCreate(void** handle, CalThreadEntry entry, void* argument, const char* name,
                           std::uint8_t priority, std::uint32_t stackBytes);
CalResultCode threadDelete(void* handle, bool force);
void* threadSelf();
CalResultCode threadSleep(std::int32_t timeout);     // -1: until woken, 0: return at once
CalResultCode threadWaitWake(std::int32_t timeout);  // -1 or 0: without limit
CalResultCode threadWake(void* handle);

std::uint64_t getTickCount64();
std::uint64_t getTickFrequency();

}  // extern "C"
