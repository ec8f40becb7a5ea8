// Where the program's regions lie, as its linker placed them. On the card these are the board
// linker script's symbols; on the host the program's own section bounds where the GNU linker
// defines them, and the card's fixed layout for the rest.
#pragma once

#include <cstdint>

namespace cal::kernel {

struct MemoryMap {
    std::uintptr_t ddrBase;
    std::uintptr_t textBase;
    std::uintptr_t textEnd;
    std::uintptr_t initBase;
    std::uintptr_t initEnd;
    std::uintptr_t finiBase;
    std::uintptr_t finiEnd;
    std::uintptr_t rodataStart;
    std::uintptr_t dataStart;
    std::uintptr_t fixupStart;
    std::uintptr_t sdataStart;
    std::uintptr_t sbssStart;
    std::uintptr_t tdataStart;
    std::uintptr_t tbssStart;
    std::uintptr_t bssStart;
    std::uintptr_t bssEnd;
    std::uintptr_t stackEnd;
    std::uintptr_t irqStackEnd;
    std::uintptr_t supervisorStackEnd;
    std::uintptr_t abortStackEnd;
    std::uintptr_t fiqStackEnd;
    std::uintptr_t undefStackEnd;
    std::uintptr_t heapStart;
    std::uintptr_t heapEnd;
    std::uintptr_t uncachedStart;
    std::uintptr_t uncachedEnd;
    std::uintptr_t end;
    std::uintptr_t ddrEnd;
    // The sections placed in on-chip memory; a section the image lacks has start = end.
    std::uintptr_t fastTextStart;
    std::uintptr_t fastTextEnd;
    std::uintptr_t fastRodataStart;
    std::uintptr_t fastRodataEnd;
    std::uintptr_t fastBssStart;
    std::uintptr_t fastBssEnd;
    std::uintptr_t fastNoInitStart;
    std::uintptr_t fastNoInitEnd;
};

const MemoryMap& memoryMap();

}  // namespace cal::kernel
