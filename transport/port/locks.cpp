// The kit's counting semaphores and mutexes: kernel objects with two wait modes, forever and
// not at all. Kernel result codes become errno values; every failure answers -1.
#include "fieldbus/tl/tcpip/port/tcpip_port.h"
#include "port_log.h"

#include <cal/kernel_services.h>

#include <cerrno>

namespace {

using tcpip_port::logFailure;

// A failed wait: the kernel's code as errno; -1.
int waitFailed(CalResultCode code, const char* unknownMessage, const char* name)
{
    switch (code) {
    case kCalInvalid:
        errno = tcpip_port::err::kInvalid;
        break;
    case kCalNoMemory:
        errno = tcpip_port::err::kNoMemory;
        break;
    case kCalTimeout:
        errno = tcpip_port::err::kTryAgain;
        break;
    case kCalError:
        errno = tcpip_port::err::kIo;
        break;
    default:
        logFailure(unknownMessage, name);
        errno = tcpip_port::err::kIo;
        break;
    }
    return -1;
}

}  // namespace

extern "C" void* semCreate(int mode, int initialCount, const char* name)
{
    if (mode != 0) {
        logFailure("Unsupported mode in semCreate().", name);
        return nullptr;
    }
    void* sem = nullptr;
    if (semaphoreCreate(&sem, initialCount, name) != kCalOk) {
        logFailure("Semaphore creation failed in semCreate().", name);
        return nullptr;
    }
    return sem;
}

extern "C" void semDelete(void** slot)
{
    if (slot == nullptr) {
        logFailure("Null pointer in semDelete().", "");
        return;
    }
    if (semaphoreDelete(*slot) != kCalOk)
        logFailure("Semaphore delete failed in semDelete().", semaphoreName(*slot));
    *slot = nullptr;
}

extern "C" int semPost(void* sem)
{
    if (semaphoreSignal(sem) != kCalOk) {
        logFailure("Semaphore signal failed in semPost().", semaphoreName(sem));
        return -1;
    }
    return 0;
}

extern "C" int semPend(void* sem, int waitMode)
{
    CalResultCode code = kCalOk;
    if (waitMode == kTcpipWaitForever) {
        code = semaphoreWait(sem, 0);
    } else if (waitMode == kTcpipNoWait) {
        code = semaphoreTryWait(sem);
    } else {
        logFailure("Unsupported wait mode in semPend().", semaphoreName(sem));
        errno = tcpip_port::err::kInvalid;
        return -1;
    }
    if (code == kCalOk)
        return 0;
    return waitFailed(code, "Semaphore wait failed with unknown error in semPend().",
                      semaphoreName(sem));
}

extern "C" void* mutCreate(const char* name)
{
    void* mutex = nullptr;
    if (mutexCreate(&mutex, name) != kCalOk) {
        logFailure("Mutex creation failed in mutCreate().", name);
        return nullptr;
    }
    return mutex;
}

extern "C" void mutDelete(void** slot)
{
    if (slot == nullptr) {
        logFailure("Null pointer in mutDelete().", "");
        return;
    }
    if (mutexDelete(*slot) != kCalOk)
        logFailure("Mutex delete failed in mutDelete().", mutexName(*slot));
    *slot = nullptr;
}

extern "C" int mutPost(void* mutex)
{
    if (mutexUnlockRaw(mutex) != kCalOk) {
        logFailure("Mutex unlock failed in mutPost().", mutexName(mutex));
        return -1;
    }
    return 0;
}

extern "C" int mutPend(void* mutex, int waitMode)
{
    CalResultCode code = kCalOk;
    if (waitMode == kTcpipWaitForever) {
        code = mutexLockRaw(mutex);
    } else if (waitMode == kTcpipNoWait) {
        code = mutexTryLock(mutex);
    } else {
        logFailure("Unsupported wait mode in mutPend().", mutexName(mutex));
        errno = tcpip_port::err::kInvalid;
        return -1;
    }
    if (code == kCalOk)
        return 0;
    return waitFailed(code, "Mutex lock failed with unknown error in mutPend().", mutexName(mutex));
}
