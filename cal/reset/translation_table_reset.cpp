// Step of the reset code: the translation table from the linker's placement of the table and
// of the uncached window. Runs before the MMU and the static constructors.
#include <cstdint>

#include "reset/translation_table.h"

extern "C" {
extern std::uint32_t __mmu_tbl_start[];
extern std::uint8_t __uncached_data_start[];
extern std::uint8_t __unchached_data_end[];

void resetBuildTranslationTable()
{
    cal::reset::buildTranslationTable(
        __mmu_tbl_start,
        static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(__uncached_data_start)),
        static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(__unchached_data_end)));
}
}
