// The host program's memory map: its text, data and bss bounds come from the GNU linker's
// standard symbols; stacks, heap, uncached window and on-chip sections follow the card's fixed
// layout (a 20 MiB heap after the image), since the host has no such regions of its own.
#include "memory_map.h"

extern "C" {
extern char __executable_start[];
extern char etext[];
extern char __data_start[] __attribute__((weak));
extern char edata[];
extern char __bss_start[];
extern char end[];
}

namespace cal::kernel {
namespace {

constexpr std::uintptr_t kCardHeapBytes = 20u * 1024 * 1024;

std::uintptr_t at(const char* symbol)
{
    return reinterpret_cast<std::uintptr_t>(symbol);
}

}  // namespace

const MemoryMap& memoryMap()
{
    static const MemoryMap map = [] {
        MemoryMap m{};
        m.textBase = at(__executable_start);
        m.ddrBase = m.textBase;
        m.textEnd = at(etext);
        m.initBase = m.initEnd = m.finiBase = m.finiEnd = at(etext);
        m.rodataStart = at(etext);
        m.dataStart = m.fixupStart = m.sdataStart =
            __data_start != nullptr ? at(__data_start) : at(edata);
        m.sbssStart = m.tdataStart = m.tbssStart = m.bssStart = at(__bss_start);
        m.bssEnd = at(end);
        m.stackEnd = m.irqStackEnd = m.supervisorStackEnd = m.abortStackEnd = m.fiqStackEnd =
            m.undefStackEnd = at(end);
        m.heapStart = at(end);
        m.heapEnd = m.heapStart + kCardHeapBytes;
        m.uncachedStart = m.uncachedEnd = m.heapEnd;
        m.end = m.heapEnd;
        m.ddrEnd = m.heapEnd;
        return m;
    }();
    return map;
}

}  // namespace cal::kernel
