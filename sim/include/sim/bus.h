// The models' side of the register seam: one bus that owns every register-level model of the card
// and routes an access to the model whose range holds the address. The simulator sends every
// register access here; the QEMU image sends the ranges that QEMU does not model. An access that
// no model claims stops the run and names the address.
#pragma once

#include <cstdint>

namespace sim {

std::uint32_t busRead(std::uint32_t address);
void busWrite(std::uint32_t address, std::uint32_t value);
bool busClaims(std::uint32_t address);

}  // namespace sim
