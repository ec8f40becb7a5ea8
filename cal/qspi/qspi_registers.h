// Register addresses and bits of the quad-SPI controller in I/O mode and of the SLCR registers
// that feed it.
#pragma once

#include <bsp/reg.h>

#include <cstdint>

namespace cal::qspi::reg {

inline constexpr bsp::PhysAddr kBase = 0xE000D000;
inline constexpr bsp::PhysAddr kConfig = kBase + 0x00;
inline constexpr bsp::PhysAddr kStatus = kBase + 0x04;
inline constexpr bsp::PhysAddr kEnable = kBase + 0x14;
inline constexpr bsp::PhysAddr kDelay = kBase + 0x18;
inline constexpr bsp::PhysAddr kTxData0 = kBase + 0x1C;
inline constexpr bsp::PhysAddr kRxData = kBase + 0x20;
inline constexpr bsp::PhysAddr kRxThreshold = kBase + 0x2C;
inline constexpr bsp::PhysAddr kLoopbackDelay = kBase + 0x38;
inline constexpr bsp::PhysAddr kTxData1 = kBase + 0x80;
inline constexpr bsp::PhysAddr kTxData2 = kBase + 0x84;
inline constexpr bsp::PhysAddr kTxData3 = kBase + 0x88;
inline constexpr bsp::PhysAddr kLinearConfig = kBase + 0xA0;

// Flash mode, little-endian, HOLD/WP driven, automatic start, manual CS deselected, 32-bit
// FIFO, SPI mode 0, master; bits 5:3 take the baud divisor code.
inline constexpr std::uint32_t kConfigBase = 0x800844C1;
inline constexpr std::uint32_t kConfigCsLevel = 1u << 10;  // 0: chip selected
inline constexpr std::uint32_t kConfigBaudShift = 3;

inline constexpr std::uint32_t kStatusRxNotEmpty = 1u << 4;
inline constexpr std::uint32_t kStatusTxBelowThreshold = 1u << 2;  // TX empty at threshold 1

inline constexpr std::uint32_t kEnableOn = 1;
inline constexpr std::uint32_t kEnableOff = 0;
inline constexpr std::uint32_t kRxThresholdOne = 1;
inline constexpr std::uint32_t kNoDelay = 0;
inline constexpr std::uint32_t kLoopbackUse = 0x20;

inline constexpr std::uint32_t kLinearTwoMemories = 0x40000000;
inline constexpr std::uint32_t kLinearUpperMemory = 1u << 28;

inline constexpr std::uint32_t kFifoWords = 63;

// SLCR.
inline constexpr bsp::PhysAddr kSlcrLock = 0xF8000004;
inline constexpr bsp::PhysAddr kSlcrUnlock = 0xF8000008;
inline constexpr bsp::PhysAddr kQspiClockControl = 0xF800014C;
inline constexpr std::uint32_t kSlcrLockKey = 0x767B;
inline constexpr std::uint32_t kSlcrUnlockKey = 0xDF0D;
inline constexpr std::uint32_t kClockEnable = 1;
inline constexpr std::uint32_t kClockDivisorShift = 8;

}  // namespace cal::qspi::reg
