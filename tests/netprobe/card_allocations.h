// Counts the heap allocations of the card's own software while a count is open, leaving out
// those of the machine under it (the simulator's models), so that a peer can see that sending
// and receiving take nothing from the heap.
#pragma once

namespace netprobe {

void startCountingAllocations();
// The allocations since the start; counting ends.
int stopCountingAllocations();

// Whether the allocation being made is the card software's own: each entry answers for its
// machine.
bool cardSoftwareAllocates();

}  // namespace netprobe
