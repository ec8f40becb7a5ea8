// The runtime library's lock hooks. The heap lock is a recursive kernel mutex, so the runtime may
// re-enter it; both locks act only while the kernel runs. An unexpected kernel error on the heap
// lock ends in abort, since the heap can no longer be trusted.
#pragma once

struct _reent;

extern "C" {
void __malloc_lock(struct _reent* reent);
void __malloc_unlock(struct _reent* reent);
void __env_lock(struct _reent* reent);
void __env_unlock(struct _reent* reent);
}

namespace cal {

// Holds the heap lock for a scope.
class HeapLock {
public:
    HeapLock() { __malloc_lock(nullptr); }
    ~HeapLock() { __malloc_unlock(nullptr); }
    HeapLock(const HeapLock&) = delete;
    HeapLock& operator=(const HeapLock&) = delete;
};

}  // namespace cal
