// The Cortex-A9 interrupt controller (distributor and CPU interface of the private region).
// Handlers run in IRQ mode inside the kernel's interrupt bracket; `dispatch` is the IRQ vector's
// C++ part: acknowledge, call the installed handler, end of interrupt (unless the source asked
// to send that itself).
#pragma once

#include <cstdint>

namespace bsp::gic {

using InterruptId = std::uint32_t;
using Handler = void (*)(void* context);

inline constexpr InterruptId kGlobalTimerIrq = 27;
inline constexpr InterruptId kPrivateTimerIrq = 29;
inline constexpr InterruptId kPrivateWatchdogIrq = 30;
inline constexpr InterruptId kInterruptCount = 96;

void init();  // distributor and CPU interface on, everything disabled, priority mask open
// Installs a handler with a priority (0 most urgent, in steps of 8 on this controller).
void install(InterruptId id, Handler handler, void* context, std::uint8_t priority);
void uninstall(InterruptId id);
void enable(InterruptId id);
void disable(InterruptId id);
// When set, `dispatch` leaves the end of interrupt of `id` to the handler (see `endOfInterrupt`).
void setHandlerSendsEoi(InterruptId id, bool handlerSends);
void endOfInterrupt(InterruptId id);

void dispatch();

}  // namespace bsp::gic
