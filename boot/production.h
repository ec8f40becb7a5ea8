// The production test boot: during manufacturing a marker file or the shorted netboot pads make
// the loader boot without the normal boot decision, from flash at once or from a boot server
// that announces itself with a beacon and delivers the image over TLS. It returns only when no
// trigger is present; otherwise it retries until it hands the processor to a loaded image, with
// the Ethernet link closed before every hand-off.
#pragma once

#include <cstdint>
#include <memory>

#include "cc/syslog/ilogger.h"
#include "fieldbus/tl/tcpip/facade/tcpip_stack.h"
#include "qorv/storage.h"

namespace pboot {

// The shorted netboot pads pull MIO 46 low: GPIO bank 1's input register (0xE000A064), bit 14.
inline constexpr std::uint32_t kNetbootPadsPin = 46;

// The markers' switch names (files in the library's switch directory).
inline constexpr const char* kFlashBootMarker = "flashboot";
inline constexpr const char* kNetBootMarker = "netboot";

// In the order they are looked at: the first present one decides.
enum class ProductionTrigger { None, FlashBootMarker, NetBootMarker, NetbootPads };

ProductionTrigger productionTrigger();
// The text the activation line names the trigger with; null for None.
const char* productionTriggerText(ProductionTrigger trigger);

// One pass of the network mode on a stack whose link is open: the networking thread, the beacon
// (waited for without end), the TLS boot, the flash when that fails. The stack is stopped again
// and the pass's thread, listener and sockets are gone when it returns. True when an image was
// loaded; `entry` is then its entry.
bool productionNetworkPass(fieldbus::tl::tcpip::facade::TcpIpStack& stack, qorv::storage& storage,
                           unsigned long*& entry);

// Runs with the watchdog stopped: a network boot waits for its beacon as long as it takes.
void handleProduction(std::shared_ptr<cc::syslog::ILogger> logger, qorv::storage& storage);

}  // namespace pboot
