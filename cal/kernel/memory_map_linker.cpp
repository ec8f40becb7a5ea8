// The card's memory map from the board linker script. The symbols are weak so that an image
// whose script lacks one (the on-chip sections, for instance) reports that region as empty.
#include "memory_map.h"

#define PBOOT_LINKER_SYMBOL(name) extern "C" char name[] __attribute__((weak))

PBOOT_LINKER_SYMBOL(__ps7_ddr_base_addr);
PBOOT_LINKER_SYMBOL(__text_mem_base);
PBOOT_LINKER_SYMBOL(__text_mem_end);
PBOOT_LINKER_SYMBOL(__init_mem_base);
PBOOT_LINKER_SYMBOL(__init_mem_end);
PBOOT_LINKER_SYMBOL(__fini_mem_base);
PBOOT_LINKER_SYMBOL(__fini_mem_end);
PBOOT_LINKER_SYMBOL(__rodata_start);
PBOOT_LINKER_SYMBOL(__data_start);
PBOOT_LINKER_SYMBOL(__fixup_start);
PBOOT_LINKER_SYMBOL(__sdata_start);
PBOOT_LINKER_SYMBOL(__sbss_start);
PBOOT_LINKER_SYMBOL(__tdata_start);
PBOOT_LINKER_SYMBOL(__tbss_start);
PBOOT_LINKER_SYMBOL(__bss_start);
PBOOT_LINKER_SYMBOL(__bss_end);
PBOOT_LINKER_SYMBOL(_stack_end);
PBOOT_LINKER_SYMBOL(_irq_stack_end);
PBOOT_LINKER_SYMBOL(_supervisor_stack_end);
PBOOT_LINKER_SYMBOL(_abort_stack_end);
PBOOT_LINKER_SYMBOL(_fiq_stack_end);
PBOOT_LINKER_SYMBOL(_undef_stack_end);
PBOOT_LINKER_SYMBOL(_heap_start);
PBOOT_LINKER_SYMBOL(_heap_end);
PBOOT_LINKER_SYMBOL(__uncached_data_start);
PBOOT_LINKER_SYMBOL(__unchached_data_end);
PBOOT_LINKER_SYMBOL(_end);
PBOOT_LINKER_SYMBOL(ps7_ddr_end_addr);
PBOOT_LINKER_SYMBOL(__fast_text_start);
PBOOT_LINKER_SYMBOL(__fast_text_end);
PBOOT_LINKER_SYMBOL(__fast_rodata_start);
PBOOT_LINKER_SYMBOL(__fast_rodata_end);
PBOOT_LINKER_SYMBOL(__fast_bss_start);
PBOOT_LINKER_SYMBOL(__fast_bss_end);
PBOOT_LINKER_SYMBOL(__fast_no_init_start);
PBOOT_LINKER_SYMBOL(__fast_no_init_end);

namespace cal::kernel {
namespace {

std::uintptr_t at(const char* symbol)
{
    return reinterpret_cast<std::uintptr_t>(symbol);
}

}  // namespace

const MemoryMap& memoryMap()
{
    static const MemoryMap map{at(__ps7_ddr_base_addr),
                               at(__text_mem_base),
                               at(__text_mem_end),
                               at(__init_mem_base),
                               at(__init_mem_end),
                               at(__fini_mem_base),
                               at(__fini_mem_end),
                               at(__rodata_start),
                               at(__data_start),
                               at(__fixup_start),
                               at(__sdata_start),
                               at(__sbss_start),
                               at(__tdata_start),
                               at(__tbss_start),
                               at(__bss_start),
                               at(__bss_end),
                               at(_stack_end),
                               at(_irq_stack_end),
                               at(_supervisor_stack_end),
                               at(_abort_stack_end),
                               at(_fiq_stack_end),
                               at(_undef_stack_end),
                               at(_heap_start),
                               at(_heap_end),
                               at(__uncached_data_start),
                               at(__unchached_data_end),
                               at(_end),
                               at(ps7_ddr_end_addr),
                               at(__fast_text_start),
                               at(__fast_text_end),
                               at(__fast_rodata_start),
                               at(__fast_rodata_end),
                               at(__fast_bss_start),
                               at(__fast_bss_end),
                               at(__fast_no_init_start),
                               at(__fast_no_init_end)};
    return map;
}

}  // namespace cal::kernel
