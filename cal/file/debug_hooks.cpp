/*
 * Keeps a map from open stream to path with one kernel mutex around it, and writes a log line for
 * changes under a flash path. createDebugHooksMutex must run first: until then g_hookMutex is null
 * and a HookLock reports itself inactive. The open hook takes the lock, tests the path, then logs
 * and updates the map; the map functions take no lock themselves.
 */
#include "debug_hooks.h"

#include <cstring>
#include <unordered_map>

#include <cc/syslog/callback_logger.h>

#include "cal/cal_file.h"
#include "cal/kernel_services.h"

namespace cal::file {
namespace {

constexpr const char* kHookMutexName = "FileSystemDebugHooksMutex";
constexpr const char* kFlash = "/flash";
constexpr std::size_t kFlashLength = 6;

void* g_hookMutex = nullptr;

std::unordered_map<FCB*, std::string>& streams()
{
    static std::unordered_map<FCB*, std::string> map;
    return map;
}

}  // namespace

bool isFlashPath(const char* path)
{
    if (path == nullptr)
        return false;
    const std::size_t length = std::strlen(path);
    // Adding on the left avoids unsigned underflow for paths shorter than six characters.
    // "/mnt/flash0/a" matches at index 4.
    for (std::size_t i = 0; i + kFlashLength <= length; ++i) {
        if (path[i] == '/' && std::memcmp(path + i, kFlash, kFlashLength) == 0)
            return true;
    }
    return false;
}

HookLock::HookLock()
    : m_mutex(g_hookMutex)
    , m_held(false)
{
    if (m_mutex != nullptr)
        m_held = mutexLockRaw(m_mutex) == kCalOk;
}

HookLock::~HookLock()
{
    // A lock that failed was never taken, so it must not be released here.
    if (m_held)
        mutexUnlockRaw(m_mutex);
}

bool hooksEnabled()
{
    return g_hookMutex != nullptr;
}

void logHookLine(const std::string& line)
{
    cc::syslog::CallbackLogger::instance()->logAt(cc::syslog::Level::level1) << line;
}

void rememberStream(FCB* stream, const char* path)
{
    // An existing entry for this stream keeps its old path, so forgetStream has to come before the
    // stream pointer is reused.
    streams().try_emplace(stream, path);
}

void forgetStream(FCB* stream)
{
    streams().erase(stream);
}

const std::string* streamPath(FCB* stream)
{
    auto it = streams().find(stream);
    // The pointer stays valid until this entry is erased; inserting other streams does not move
    // it.
    return it == streams().end() ? nullptr : &it->second;
}

int createDebugHooksMutex()
{
    if (g_hookMutex != nullptr)
        return 0;
    return mutexCreate(&g_hookMutex, kHookMutexName) == kCalOk ? 0 : -1;
}

void resetDebugHooks()
{
    streams().clear();
    if (g_hookMutex != nullptr)
        mutexDelete(g_hookMutex);
    g_hookMutex = nullptr;
}

}  // namespace cal::file

extern "C" void fileOpenDebugHook(const char* path, const char* mode, FCB* stream)
{
    using namespace cal::file;
    HookLock lock;
    if (!lock.active() || stream == nullptr || !isFlashPath(path))
        return;
    // Mode "r+" is logged and "rb" is not, but both streams are remembered.
    if (mode != nullptr && std::strpbrk(mode, "wa+") != nullptr)
        logHookLine(std::string("fileOpenDebugHook: ") + path + " mode: " + mode);
    rememberStream(stream, path);
}
