// The file system's only road to the kernel: messages, the fatal stop, named semaphores and
// mutexes, the per-task id and current-directory blocks, the flash driver's global lock and a
// sleep. Every semaphore and delete operation belongs to core 0; anywhere else it is fatal.
#pragma once

#include <cstdint>

struct FsVolume;

// A semaphore or mutex handle: a record whose first word says which of the two it is.
using FsSemHandle = void*;
inline constexpr std::uint32_t kFsHandleMutex = 0x5854554D;      // 'MUTX'
inline constexpr std::uint32_t kFsHandleSemaphore = 0x414D4553;  // 'SEMA'
inline constexpr std::uint32_t kFsHandleNameLength = 32;

// Owner-recursive lock: the owning task may take it again; it is free once count is back at 0.
struct FsLock {
    void* owner;
    FsSemHandle handle;
    std::int32_t count;
};

// FsSemPend timeouts (otherwise milliseconds).
inline constexpr std::int32_t kFsWaitForever = -1;
inline constexpr std::int32_t kFsTryOnce = 0;

// Fatal-error codes passed to FsFatalError.
inline constexpr std::int32_t kFsFatalSemCreate = 1003;
inline constexpr std::int32_t kFsFatalMutexDelete = 2002;
inline constexpr std::int32_t kFsFatalSemDelete = 2003;
inline constexpr std::int32_t kFsFatalDeleteHandle = 2004;
inline constexpr std::int32_t kFsFatalMutexUnlock = 3001;
inline constexpr std::int32_t kFsFatalSemSignal = 3002;
inline constexpr std::int32_t kFsFatalPostHandle = 3003;
inline constexpr std::int32_t kFsFatalMutexLock = 5002;
inline constexpr std::int32_t kFsFatalSemWait = 5003;
inline constexpr std::int32_t kFsFatalPendHandle = 5004;
inline constexpr std::int32_t kFsFatalGlobalLock = 101;
inline constexpr std::int32_t kFsFatalGlobalUnlock = 102;
inline constexpr std::int32_t kFsFatalSleep = 200;

// Details of kFsFatalSemCreate.
inline constexpr std::int32_t kFsSemCreateNoMemory = 2;
inline constexpr std::int32_t kFsSemCreateWrongCore = 3;

// Sleep results.
inline constexpr int kFsSleptSeconds = 0;
inline constexpr int kFsNoYield = 1;
inline constexpr int kFsYielded = 2;

// Set by start-up once syslog runs; while 0, kit messages go to the console.
extern std::uint8_t FsKitMessagesToSyslog;

// Kit messages: through CalSyslogLine at level 5 once the switch is set, else to the console.
void FsPrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));
[[noreturn]] void FsFatalError(std::int32_t code, std::int32_t detail);

// Creates a semaphore with count 1 named `name` and initialises `lock` (no owner, count 0).
void FsSemCreate(FsLock* lock, const char* name);
void FsSemDelete(FsSemHandle* handle);
void FsSemPost(FsSemHandle handle);
// 0 when obtained; -1 when the wait timed out or a try found it taken.
int FsSemPend(FsSemHandle handle, std::int32_t timeout);

// The calling task's ids; 0xFFFF each when its block cannot be read.
inline constexpr std::uint16_t kFsNoId = 0xFFFF;
void FsGetId(std::uint16_t* userId, std::uint16_t* groupId);
// A null volume: the task has no current directory.
void FsSaveCWD(FsVolume* volume, std::uint32_t directoryEntry);
// The calling task's current directory; false (and a message) when its block cannot be read.
bool FsReadCWD(FsVolume** volume, std::uint32_t* directoryEntry);
// 1 when some task has this directory as its current directory, else 0.
int FsFindTaskById(FsVolume* volume, std::uint32_t directoryEntry);
// Clears the current directory of every task whose block points at `volume` (unmount).
void FsForgetCWD(FsVolume* volume);

// The flash driver's global lock: the very lock the QSPI driver serialises both chips with.
void FsGlobalLock();
void FsGlobalUnlock();

// Below 1000 ms: a yield to the next task of the same priority; else whole seconds.
int Sleep(std::uint32_t milliseconds);
