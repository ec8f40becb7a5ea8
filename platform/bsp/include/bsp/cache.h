// Data and instruction cache maintenance over L1 and the PL310 L2. Clean before a device reads
// memory the CPU wrote (L1 then L2); invalidate before the CPU reads what a device wrote (L2 then
// L1). The L2 routines do nothing when the reset code found the L2 controller off.
#pragma once

#include <cstddef>
#include <cstdint>

namespace bsp::cache {

void dcacheFlushRange(std::uintptr_t start, std::size_t length);  // clean + invalidate
void dcacheCleanRange(std::uintptr_t start, std::size_t length);
void dcacheInvalidateRange(std::uintptr_t start, std::size_t length);
void dcacheFlushAll();
void icacheInvalidateAll();
void l2InvalidateAll();

// The L2-enabled flag kept next to the reset code.
bool l2Enabled();

}  // namespace bsp::cache
