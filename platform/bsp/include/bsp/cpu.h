// The processor seam, apart from the context switch (which lives in the kernel's port): interrupt
// mask, core number, barriers, L1 cache maintenance, the jump to a loaded image and the crash
// entry. The ARMv7-A implementation is the real thing; the host one stands in for the simulator.
#pragma once

#include <cstddef>
#include <cstdint>

namespace bsp::cpu {

using IrqState = std::uint32_t;

// Masks IRQ and FIQ and returns the previous mask, for restoreIrq.
IrqState disableIrq();
void restoreIrq(IrqState state);
void enableIrq();
bool irqEnabled();

// Low four bits of the multiprocessor affinity register.
unsigned coreId();

void dataSyncBarrier();
void dataMemoryBarrier();
void instructionSyncBarrier();
void sendEvent();

// L1 data cache by address range (whole lines) and whole, and the instruction cache.
void l1DcacheCleanRange(std::uintptr_t start, std::size_t length);
void l1DcacheInvalidateRange(std::uintptr_t start, std::size_t length);
void l1DcacheCleanInvalidateRange(std::uintptr_t start, std::size_t length);
void l1DcacheCleanInvalidateAll();
void l1DcacheInvalidateAll();
void l1IcacheInvalidateAll();

// Interworking branch with link to a loaded image's entry, with IRQ and FIQ masked. It returns
// only if the image returns (the mask is left set: the caller restores its own). In the simulator
// the jump ends the run as a hand-off, unless the image is one that returns at once.
void jumpTo(std::uint32_t entry);

}  // namespace bsp::cpu
