// The host core's own state beside the clock: the IRQ mask, the core number and the jump that
// ends a run as a hand-off. The processor seam and the kernel's port are built on it; tests use
// `setCoreId` to pretend they run on another core.
#pragma once

#include <cstdint>
#include <optional>

namespace hostcpu {

using IrqState = std::uint32_t;
inline constexpr IrqState kIrqMasked = 1;
inline constexpr IrqState kIrqOpen = 0;

// Masks the IRQ and returns the previous state. Opening the mask takes a pending interrupt.
IrqState disableIrq();
void restoreIrq(IrqState state);
void enableIrq();
bool irqEnabled();

unsigned coreId();
void setCoreId(unsigned core);

// The simulator reads where the loaded image was entered after a hand-off.
void recordJump(std::uint32_t entry);
std::optional<std::uint32_t> lastJumpTarget();

// The host core runs no image code: a jump to an image ends the run as a hand-off, unless the
// installed check says that the image at `entry` returns at once (the simulator knows one such
// image). Without a check every jump ends the run.
using ImageReturnsCheck = bool (*)(std::uint32_t entry);
void setImageReturnsCheck(ImageReturnsCheck check);
bool imageReturnsAtOnce(std::uint32_t entry);

}  // namespace hostcpu
