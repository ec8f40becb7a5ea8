// The SD card driver's host table and slot check. The driver's lock is the file system's global
// lock, which also guards the volume lists a card would join.
#include "fs/sd_driver.h"

#include <cerrno>
#include <cstring>

#include "cal/error_numbers.h"
#include "fs/fs_core.h"

namespace {

struct HostRecord {
    bool used;
    char name[kSdHostNameMax + 1];
    SdHostParams params;
    bool cardSeen;
};

HostRecord g_hosts[kSdHostSlots];

HostRecord* find(const char* name)
{
    for (HostRecord& host : g_hosts) {
        if (host.used && std::strcmp(host.name, name) == 0)
            return &host;
    }
    return nullptr;
}

void checkSlots()
{
    FsLockGuard hold(FsGlobalLockObj());
    for (HostRecord& host : g_hosts) {
        if (!host.used)
            continue;
        const bool present =
            host.params.cardPresent != nullptr && host.params.cardPresent(host.params.context) != 0;
        if (present && !host.cardSeen)
            FsPrintf("%s: card present, not used: the loader boots from flash only\n", host.name);
        host.cardSeen = present;
    }
}

}  // namespace

int SdAddHost(const SdHostParams& params)
{
    if (params.name == nullptr || params.name[0] == '\0' ||
        std::strlen(params.name) > kSdHostNameMax)
        return FsSetErrno(cal::err::kInvalid);
    FsLockGuard hold(FsGlobalLockObj());
    if (find(params.name) != nullptr)
        return FsSetErrno(cal::err::kExists);
    for (HostRecord& host : g_hosts) {
        if (host.used)
            continue;
        host = HostRecord{};
        host.used = true;
        std::strcpy(host.name, params.name);
        host.params = params;
        host.params.name = host.name;
        return 0;
    }
    return FsSetErrno(cal::err::kNoSpace);
}

const SdHostParams* SdFindHost(const char* name)
{
    FsLockGuard hold(FsGlobalLockObj());
    HostRecord* host = find(name);
    return host == nullptr ? nullptr : &host->params;
}

bool SdCardSeen(const char* name)
{
    FsLockGuard hold(FsGlobalLockObj());
    HostRecord* host = find(name);
    return host != nullptr && host->cardSeen;
}

int SdDriverModule(int request, ...)
{
    if (request == kFsModInit) {
        for (HostRecord& host : g_hosts)
            host = HostRecord{};
    } else if (request == kFsModStart) {
        checkSlots();
    }
    return 0;
}
