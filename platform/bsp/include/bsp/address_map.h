// Physical addresses of the blocks the board-support drivers and the register backends reach.
// Register offsets inside a block stay with the block's driver; this header only says where each
// block sits, so that the QEMU backend's address table and the drivers agree on one map.
#pragma once

#include <cstdint>

#include "bsp/reg.h"

namespace bsp::map {

inline constexpr PhysAddr kDdrBase = 0x00000000;
inline constexpr PhysAddr kDdrEnd = 0x40000000;     // exclusive; the card fits 1 GiB at most
inline constexpr PhysAddr kLogicBase = 0x40000000;  // programmable-logic ports, 2 GiB
inline constexpr PhysAddr kLogicEnd = 0xC0000000;
inline constexpr PhysAddr kUart0Base = 0xE0000000;
inline constexpr PhysAddr kUart0End = 0xE0001000;
inline constexpr PhysAddr kSlcrBase = 0xF8000000;
inline constexpr PhysAddr kSlcrEnd = 0xF8001000;

// Cortex-A9 private region: snoop control unit, GIC CPU interface, timers, distributor, PL310.
inline constexpr PhysAddr kPrivateBase = 0xF8F00000;
inline constexpr PhysAddr kScuBase = kPrivateBase + 0x0000;
inline constexpr PhysAddr kGicCpuBase = kPrivateBase + 0x0100;
inline constexpr PhysAddr kGlobalTimerBase = kPrivateBase + 0x0200;
inline constexpr PhysAddr kPrivateTimerBase = kPrivateBase + 0x0600;
inline constexpr PhysAddr kPrivateWatchdogBase = kPrivateBase + 0x0620;
inline constexpr PhysAddr kGicDistBase = kPrivateBase + 0x1000;
inline constexpr PhysAddr kGicDistEnd = kPrivateBase + 0x2000;
inline constexpr PhysAddr kL2Base = kPrivateBase + 0x2000;
inline constexpr PhysAddr kL2End = kPrivateBase + 0x3000;

// On-chip memory, mapped high after reset; the top 64 KiB hold the boot ROM's core-1 vector.
inline constexpr PhysAddr kOcmHighBase = 0xFFFC0000;

}  // namespace bsp::map
