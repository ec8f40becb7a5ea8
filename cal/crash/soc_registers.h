// Register facts the crash path and the watchdog share: the system level control block's lock,
// the watchdog's clock and reset-output pin, and the GPIO bank that drives the external reset.
#pragma once

#include <cstdint>

#include "bsp/reg.h"

namespace cal::cpudriver::soc {

inline constexpr bsp::PhysAddr kSlcrLock = 0xF8000004;
inline constexpr bsp::PhysAddr kSlcrUnlock = 0xF8000008;
inline constexpr std::uint32_t kSlcrLockKey = 0x767B;
inline constexpr std::uint32_t kSlcrUnlockKey = 0xDF0D;
inline constexpr bsp::PhysAddr kWdtClockSelect = 0xF8000304;
inline constexpr std::uint32_t kWdtClockCpu1x = 0;

// MIO 15 carries the board's external reset: the watchdog's reset output, or a GPIO driven high.
inline constexpr std::uint32_t kResetPin = 15;
inline constexpr bsp::PhysAddr kMioPin15 = 0xF800073C;
inline constexpr std::uint32_t kMioPin15WatchdogReset = 0x660;  // 3.3 V, watchdog reset output
inline constexpr std::uint32_t kMioPin15Gpio = 0x600;           // 3.3 V, GPIO, driver enabled

inline constexpr bsp::PhysAddr kGpioData0 = 0xE000A040;
inline constexpr bsp::PhysAddr kGpioDirm0 = 0xE000A204;
inline constexpr bsp::PhysAddr kGpioOen0 = 0xE000A208;

// Opens the SLCR for the lifetime of the object.
class SlcrUnlocked {
public:
    SlcrUnlocked() { bsp::writeReg(kSlcrUnlock, kSlcrUnlockKey); }
    ~SlcrUnlocked() { bsp::writeReg(kSlcrLock, kSlcrLockKey); }
    SlcrUnlocked(const SlcrUnlocked&) = delete;
    SlcrUnlocked& operator=(const SlcrUnlocked&) = delete;
};

}  // namespace cal::cpudriver::soc
