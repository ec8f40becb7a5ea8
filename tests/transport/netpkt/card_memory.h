// Where a test's heap lies relative to the card's memory. On the card and under QEMU the heap is
// card memory, so a cache-flag pool's maintenance runs as in the product (the L2 by address when
// the reset code found the L2 on). The host's heap is outside the simulated card's memory, which
// the L2 by-address operations need, so there the L2 is reported off and only the L1 side runs.
#pragma once

void prepareCardMemoryForCacheMaintenance();
