// The SoC's GPIO block (MIO pins 0-53, EMIO pins 54-117), polled, one pin at a time.
// Pins are numbered as the SoC numbers them; a pin drives only when it is an output with its
// driver on (and, for MIO, its pad's tri-state bit clear in the SLCR).
#pragma once

#include <cstdint>

namespace bsp::gpio {

inline constexpr std::uint32_t kPinCount = 118;

// Puts every pin back to input with its driver off. Safe to call more than once.
void init();

void setDirection(std::uint32_t pin, bool output);
void setOutputEnable(std::uint32_t pin, bool enabled);
// Changes only the pin's bit of the output latch (masked write).
void writePin(std::uint32_t pin, bool high);
// The level on the pin, not the latch.
bool readPin(std::uint32_t pin);

}  // namespace bsp::gpio
