// The thread-local-storage hooks the kernel calls at initialisation, task creation, deletion and
// switch. Everything here lives for the whole run; creation and deletion allocate nothing.
#include "cal/tls.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "reentrancy_pool.h"
#include "runtime.h"
#include "tls_port.h"

namespace cal::kernel {
namespace {

constexpr std::uint32_t kFileSystemBlocks = 1024;
constexpr std::uint32_t kErrorIdBytes = 4;
constexpr std::uint32_t kCwdBytes = 8;
// A free partition block holds the kernel's free-list link, so no block is smaller than a pointer.
constexpr std::uint32_t partitionBlock(std::uint32_t bytes)
{
    return std::max<std::uint32_t>(bytes, sizeof(void*));
}
constexpr std::uint32_t kErrorIdBlock = partitionBlock(kErrorIdBytes);
constexpr std::uint32_t kCwdBlock = partitionBlock(kCwdBytes);

struct TlsPort {
    bool initialised = false;
    ReentrancyPool pool;
    std::uint32_t reentrancyId = 0;
    std::uint32_t errorId = 0;
    std::uint32_t cwdId = 0;
    rtos::Mutex heapMutex;
    rtos::Mutex environmentMutex;
    rtos::MemoryPartition errorIds;
    rtos::MemoryPartition cwds;
    alignas(8) unsigned char errorIdArea[kFileSystemBlocks * kErrorIdBlock];
    alignas(8) unsigned char cwdArea[kFileSystemBlocks * kCwdBlock];
};

TlsPort& port()
{
    static TlsPort instance;
    return instance;
}

bool hasTls(const rtos::Tcb* tcb)
{
    return tcb != nullptr && (tcb->options & rtos::kOptNoTls) == 0;
}

void createPartition(rtos::MemoryPartition& part, const char* name, void* area,
                     std::uint32_t blockSize)
{
    const rtos::Err err = rtos::memCreate(part, name, area, kFileSystemBlocks, blockSize);
    if (err != rtos::Err::None) {
        std::printf("Error: xfs_tls_init_memory_blocks: '%s' (%d)\n", name, static_cast<int>(err));
        std::abort();
    }
}

// Takes a zeroed block from `part` into the task's slot `id`; an empty partition leaves the slot
// empty, and a block that cannot be stored goes back.
void attachBlock(rtos::Tcb* tcb, std::uint32_t id, rtos::MemoryPartition& part, std::uint32_t bytes)
{
    rtos::Err err = rtos::Err::None;
    void* block = rtos::memGet(part, err);
    if (err != rtos::Err::None || block == nullptr)
        return;
    std::memset(block, 0, bytes);
    OS_TLS_SetValue(tcb, id, block, &err);
    if (err != rtos::Err::None)
        rtos::memPut(part, block);
}

void detachBlock(rtos::Tcb* tcb, std::uint32_t id, rtos::MemoryPartition& part)
{
    if (tcb->tls[id] != nullptr)
        rtos::memPut(part, tcb->tls[id]);
    tcb->tls[id] = nullptr;
}

}  // namespace

rtos::Mutex& heapMutex()
{
    return port().heapMutex;
}

rtos::Mutex& environmentMutex()
{
    return port().environmentMutex;
}

}  // namespace cal::kernel

namespace cal::tls {

std::uint32_t reentrancyId()
{
    return kernel::port().reentrancyId;
}

std::uint32_t fileSystemErrorId()
{
    return kernel::port().errorId;
}

std::uint32_t fileSystemCwdId()
{
    return kernel::port().cwdId;
}

}  // namespace cal::tls

using cal::kernel::hasTls;
using cal::kernel::port;

extern "C" void OS_TLS_Init(rtos::Err* err)
{
    auto& p = port();
    *err = rtos::Err::None;
    if (p.initialised)
        return;
    if (!p.pool.init(cal::runtime::reentrancyBlockSize()))
        std::abort();
    p.reentrancyId = rtos::tlsAllocateId(*err);
    if (*err != rtos::Err::None)
        return;
    if ((*err = rtos::mutexCreate(p.heapMutex, "")) != rtos::Err::None ||
        (*err = rtos::mutexCreate(p.environmentMutex, "")) != rtos::Err::None)
        return;
    cal::kernel::createPartition(p.errorIds, "xfs_tls_id", p.errorIdArea,
                                 cal::kernel::kErrorIdBlock);
    cal::kernel::createPartition(p.cwds, "xfs_tls_cwd", p.cwdArea, cal::kernel::kCwdBlock);
    p.errorId = rtos::tlsAllocateId(*err);
    if (*err != rtos::Err::None)
        return;
    p.cwdId = rtos::tlsAllocateId(*err);
    if (*err != rtos::Err::None)
        return;
    p.initialised = true;
}

extern "C" void OS_TLS_TaskCreate(rtos::Tcb* tcb)
{
    if (!hasTls(tcb))
        return;
    auto& p = port();
    void* block = p.pool.take();
    if (block == nullptr || p.pool.blockSize() < cal::runtime::reentrancyBlockSize())
        std::abort();
    std::memset(block, 0, p.pool.blockSize());
    cal::runtime::reentrancyInit(block);
    tcb->tls[p.reentrancyId] = block;
    cal::kernel::attachBlock(tcb, p.errorId, p.errorIds, cal::kernel::kErrorIdBytes);
    cal::kernel::attachBlock(tcb, p.cwdId, p.cwds, cal::kernel::kCwdBytes);
}

extern "C" void OS_TLS_TaskDel(rtos::Tcb* tcb)
{
    if (!hasTls(tcb))
        return;
    auto& p = port();
    cal::kernel::detachBlock(tcb, p.errorId, p.errorIds);
    cal::kernel::detachBlock(tcb, p.cwdId, p.cwds);
    void* block = tcb->tls[p.reentrancyId];
    tcb->tls[p.reentrancyId] = nullptr;
    if (block != nullptr && !p.pool.give(block))
        std::abort();
}

extern "C" void OS_TLS_TaskSw()
{
    const rtos::KernelState& s = rtos::state();
    const rtos::Tcb* incoming = s.highestReady;
    if (!hasTls(incoming))
        return;
    const std::uint32_t id = port().reentrancyId;
    void* outgoing = hasTls(s.current) ? s.current->tls[id] : nullptr;
    cal::runtime::reentrancySwitch(outgoing, incoming->tls[id]);
}

extern "C" void OS_TLS_SetValue(rtos::Tcb* tcb, std::uint32_t id, void* value, rtos::Err* err)
{
    if (tcb == nullptr)
        tcb = rtos::taskSelf();
    if (id >= rtos::kTlsSlots) {
        *err = rtos::Err::TlsIdInvalid;
        return;
    }
    if (tcb == nullptr) {
        *err = rtos::Err::ObjPtrNull;
        return;
    }
    tcb->tls[id] = value;
    *err = rtos::Err::None;
}

extern "C" void* OS_TLS_GetValue(rtos::Tcb* tcb, std::uint32_t id, rtos::Err* err)
{
    if (tcb == nullptr)
        tcb = rtos::taskSelf();
    if (id >= rtos::kTlsSlots) {
        *err = rtos::Err::TlsIdInvalid;
        return nullptr;
    }
    if (tcb == nullptr) {
        *err = rtos::Err::ObjPtrNull;
        return nullptr;
    }
    *err = rtos::Err::None;
    return tcb->tls[id];
}
