// The programming of a bitstream into the programmable logic through the PCAP of the
// device-configuration block: the logic is cleared, the stream sent by DMA straight from where
// the library left it, and DONE awaited. A logic that cannot be configured restarts the card at
// once: the library never sees a refusal.
#pragma once

namespace pboot {

// Programs the bitstream of `words` 32-bit words at `address` into the logic. Returns true or
// restarts the card.
bool loadBitstream(unsigned long* address, unsigned long words);

}  // namespace pboot
