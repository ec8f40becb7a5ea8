// "profiling mem": region sizes and addresses from the memory map, and the use of the on-chip
// memory heaps.
#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <memory>
#include <span>
#include <string>

#include <cc/pmr/memory_resource_dynamic.h>
#include <cc/pmr/null_memory_resource.h>

#include "bsp/reg.h"
#include "cal/profiling_commands.h"
#include "memory_map.h"

namespace cal::kernel {
namespace {

constexpr const char* kUnknown = "profiling mem: unknown command";

// On-chip memory: the low heap spans 0x100..0x20100; the high heap starts where it ends and has
// no room in this memory layout.
constexpr bsp::PhysAddr kLowHeapBase = 0x100;
constexpr std::uint32_t kLowHeapBytes = 0x20000;
constexpr bsp::PhysAddr kHighHeapBase = kLowHeapBase + kLowHeapBytes;
constexpr std::uint32_t kHighHeapBytes = 0;

// The on-chip memory configuration register is protected by the system-level control unlock.
constexpr bsp::PhysAddr kSlcrBase = 0xF8000000;
constexpr bsp::PhysAddr kSlcrLock = kSlcrBase + 0x004;
constexpr bsp::PhysAddr kSlcrUnlock = kSlcrBase + 0x008;
constexpr bsp::PhysAddr kOcmConfig = kSlcrBase + 0x910;
constexpr std::uint32_t kSlcrLockKey = 0x767B;
constexpr std::uint32_t kSlcrUnlockKey = 0xDF0D;
constexpr std::uint32_t kOcmConfigValue = 16;

std::uintptr_t span(std::uintptr_t start, std::uintptr_t end)
{
    return end > start ? end - start : 0;
}

std::string hex(std::uintptr_t value)
{
    char text[2 * sizeof value + 3];
    std::snprintf(text, sizeof text, "0x%08llx", static_cast<unsigned long long>(value));
    return text;
}

// The per-mode stacks lie together; their region ends at the next region above them.
std::uintptr_t stacksBytes(const MemoryMap& m)
{
    const std::uintptr_t low = std::min({m.stackEnd, m.irqStackEnd, m.supervisorStackEnd,
                                         m.abortStackEnd, m.fiqStackEnd, m.undefStackEnd});
    std::uintptr_t top = m.end;
    for (std::uintptr_t boundary : {m.heapStart, m.uncachedStart})
        if (boundary > low && boundary < top)
            top = boundary;
    return span(low, top);
}

std::string sizes()
{
    const MemoryMap& m = memoryMap();
    struct Line {
        const char* label;
        std::uintptr_t bytes;
    };
    const Line lines[] = {
        {"\n\rFirmware intructions size          = ", span(m.textBase, m.textEnd)},
        {"\n\rRead only data size                = ", span(m.rodataStart, m.dataStart)},
        {"\n\rOther data                         = ", span(m.dataStart, m.bssStart)},
        {"\n\rZero initialized static data       = ", span(m.bssStart, m.bssEnd)},
        {"\n\rInitialization time stack(s) space = ", stacksBytes(m)},
        {"\n\rHeap size                          = ", span(m.heapStart, m.heapEnd)},
        {"\n\rTotal memory used                  = ", span(m.textBase, m.end)},
    };
    std::string text = "Prints the sizes of memory regions in bytes";
    for (const Line& line : lines)
        text += line.label + std::to_string(line.bytes);
    return text;
}

std::string verbose()
{
    const MemoryMap& m = memoryMap();
    struct Line {
        const char* label;
        std::uintptr_t MemoryMap::*field;
    };
    static constexpr Line lines[] = {
        {"__ps7_ddr_base_addr = ", &MemoryMap::ddrBase},
        {"\n\r__text_mem_base = ", &MemoryMap::textBase},
        {"\n\r__text_mem_end = ", &MemoryMap::textEnd},
        {"\n\r__init_mem_base = ", &MemoryMap::initBase},
        {"\n\r__init_mem_end = ", &MemoryMap::initEnd},
        {"\n\r__fini_mem_base = ", &MemoryMap::finiBase},
        {"\n\r__fini_mem_end = ", &MemoryMap::finiEnd},
        {"\n\r__rodata_start = ", &MemoryMap::rodataStart},
        {"\n\r__data_start = ", &MemoryMap::dataStart},
        {"\n\r__fixup_start = ", &MemoryMap::fixupStart},
        {"\n\r__sdata_start = ", &MemoryMap::sdataStart},
        {"\n\r__sbss_start = ", &MemoryMap::sbssStart},
        {"\n\r__tdata_start = ", &MemoryMap::tdataStart},
        {"\n\r__tbss_start = ", &MemoryMap::tbssStart},
        {"\n\r__bss_start = ", &MemoryMap::bssStart},
        {"\n\r__bss_end = ", &MemoryMap::bssEnd},
        {"\n\r_stack_end = ", &MemoryMap::stackEnd},
        {"\n\r_irq_stack_end = ", &MemoryMap::irqStackEnd},
        {"\n\r_supervisor_stack_end = ", &MemoryMap::supervisorStackEnd},
        {"\n\r_abort_stack_end = ", &MemoryMap::abortStackEnd},
        {"\n\r_fiq_stack_end = ", &MemoryMap::fiqStackEnd},
        {"\n\r_undef_stack_end = ", &MemoryMap::undefStackEnd},
        {"\n\r_heap_start = ", &MemoryMap::heapStart},
        {"\n\r_heap_end = ", &MemoryMap::heapEnd},
        {"\n\r__uncached_data_start = ", &MemoryMap::uncachedStart},
        {"\n\r__unchached_data_end = ", &MemoryMap::uncachedEnd},
        {"\n\r_end = ", &MemoryMap::end},
        {"\n\rps7_ddr_end_addr = ", &MemoryMap::ddrEnd},
    };
    std::string text;
    for (const Line& line : lines)
        text += line.label + hex(m.*line.field);
    return text;
}

// Built on the first "ocm" request and kept to program exit.
cc::pmr::memory_resource_dynamic& ocmHeap(bsp::PhysAddr base, std::uint32_t bytes)
{
    auto* area = static_cast<unsigned char*>(bsp::physToPtr(base));
    static std::unique_ptr<cc::pmr::memory_resource_dynamic> low;
    static std::unique_ptr<cc::pmr::memory_resource_dynamic> high;
    auto& slot = base == kLowHeapBase ? low : high;
    if (!slot)
        slot = std::make_unique<cc::pmr::memory_resource_dynamic>(
            std::span<unsigned char>(area, bytes), &cc::pmr::NullMemoryResource::instance());
    return *slot;
}

void configureHighOcmOnce()
{
    static bool configured = false;
    if (configured)
        return;
    bsp::writeReg(kSlcrUnlock, kSlcrUnlockKey);
    bsp::writeReg(kOcmConfig, kOcmConfigValue);
    bsp::writeReg(kSlcrLock, kSlcrLockKey);
    configured = true;
}

OcmStatistics heapRow(const char* name, const cc::pmr::memory_resource_dynamic& heap)
{
    const std::optional<std::uint32_t> current = heap.currentHighEnd();
    return OcmStatistics{name, heap.size(), std::to_string(heap.highWaterMark()),
                         current ? std::to_string(*current) : std::string()};
}

std::string ocm()
{
    const MemoryMap& m = memoryMap();
    const OcmStatistics lowRow = heapRow("Low heap", ocmHeap(kLowHeapBase, kLowHeapBytes));
    configureHighOcmOnce();
    const OcmStatistics highRow = heapRow("High heap", ocmHeap(kHighHeapBase, kHighHeapBytes));

    std::string text = "| Name | Size | HighWater | CurrentHigh |\r\n"
                       "|------|------|-----------|-------------|\r\n";
    for (const OcmStatistics& row : {lowRow, highRow})
        text += "| " + row.name + " | " + std::to_string(row.size) + " | " + row.highWater + " | " +
                row.currentHigh + " |\r\n";
    struct Section {
        const char* name;
        std::uintptr_t bytes;
    };
    const Section sections[] = {
        {".fast_text", span(m.fastTextStart, m.fastTextEnd)},
        {".fast_rodata", span(m.fastRodataStart, m.fastRodataEnd)},
        {".fast_bss", span(m.fastBssStart, m.fastBssEnd)},
        {".fast_no_init", span(m.fastNoInitStart, m.fastNoInitEnd)},
    };
    for (const Section& s : sections)
        text += std::string("| ") + s.name + " | " + std::to_string(s.bytes) + " | N/A | N/A |\r\n";
    return text;
}

}  // namespace

void MemStatCmd::execute(const cc::shell::CommandArguments& arguments, cc::shell::IShellView& view,
                         cc::shell::IShellMenu*)
{
    std::string answer;
    if (arguments.size() == 0)
        answer = sizes();
    else if (arguments.size() == 1 && arguments.at(0) == "verbose")
        answer = verbose();
    else if (arguments.size() == 1 && arguments.at(0) == "ocm")
        answer = ocm();
    else
        answer = kUnknown;
    view.printLine("%s", answer.c_str());
}

void MemStatCmd::argumentAssistance(const cc::shell::CommandArguments&,
                                    std::vector<std::string>& suggestions)
{
    suggestions.emplace_back("verbose");
    suggestions.emplace_back("ocm");
}

std::string MemStatCmd::shortDescription()
{
    return "list memory mapping";
}

std::string MemStatCmd::help()
{
    return "list memory mapping\n use \"profiling mem verbose\" to get address based overview of "
           "memory usages\n use \"profiling mem ocm\" to get statistics of the On-Chip Memory "
           "(OCM)\n";
}

}  // namespace cal::kernel
