// The debug hooks' shared state: the hook mutex, the map from stream to the path it was opened
// with, and the one-line log of every change under a "/flash" path.
#pragma once

#include <string>

#include "fs/fs_core.h"

namespace cal::file {

// A path containing "/flash" anywhere.
bool isFlashPath(const char* path);

// Holds the hook mutex for a hook's whole work; `active()` is false before start-up made the
// mutex, and then the hook does nothing. A failed lock does not stop the file operation.
class HookLock {
public:
    HookLock();
    ~HookLock();
    HookLock(const HookLock&) = delete;
    HookLock& operator=(const HookLock&) = delete;
    bool active() const { return m_mutex != nullptr; }

private:
    void* m_mutex;
    bool m_held;
};

bool hooksEnabled();
void logHookLine(const std::string& line);
// With the hook lock held.
void rememberStream(FCB* stream, const char* path);
void forgetStream(FCB* stream);
// The path a stream was opened with, or null.
const std::string* streamPath(FCB* stream);

}  // namespace cal::file
