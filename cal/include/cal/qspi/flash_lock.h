// The one lock that serialises every flash operation of both chips. It tolerates nested locking
// by its owner. Until the file system's global lock takes its place, it is a recursive kernel
// mutex created on first use.
#pragma once

namespace cal::qspi {

// 0 on success.
int flashLock();
int flashUnlock();

// From the crash path on, with interrupts off and one core left running, the lock is granted at
// once and the driver polls instead of sleeping: no task can run to release the lock or the tick.
void enterCrashMode();
bool inCrashMode();

class FlashLockGuard {
public:
    FlashLockGuard()
        : m_held(flashLock() == 0)
    {}
    ~FlashLockGuard()
    {
        if (m_held)
            flashUnlock();
    }
    FlashLockGuard(const FlashLockGuard&) = delete;
    FlashLockGuard& operator=(const FlashLockGuard&) = delete;
    bool held() const { return m_held; }
    // Gives the lock up early (a task about to block for ever must hold none).
    void release()
    {
        if (m_held)
            flashUnlock();
        m_held = false;
    }

private:
    bool m_held;
};

}  // namespace cal::qspi
