// The device-configuration block at 0xF8007000: the processor's configuration access port
// (PCAP), through which a bitstream in memory is sent into the programmable logic by the block's
// own DMA. The driver reaches registers only; the order of a load (clear the logic, wait for
// PCFG_INIT, transfer, wait for DONE) is its caller's. The DMA reads memory, not the caches.
#pragma once

#include <cstdint>

#include "bsp/reg.h"

namespace bsp {

inline constexpr PhysAddr kDevcfgBase = 0xF8007000;

namespace devcfg {

inline constexpr PhysAddr kCtrl = 0x00;
inline constexpr PhysAddr kIntStatus = 0x0C;  // write one to clear
inline constexpr PhysAddr kIntMask = 0x10;
inline constexpr PhysAddr kStatus = 0x14;
inline constexpr PhysAddr kDmaSource = 0x18;
inline constexpr PhysAddr kDmaDestination = 0x1C;
inline constexpr PhysAddr kDmaSourceLength = 0x20;
inline constexpr PhysAddr kDmaDestinationLength = 0x24;  // the write that queues the command
inline constexpr PhysAddr kMctrl = 0x80;
inline constexpr PhysAddr kWriteCount = 0x88;  // words the PCAP took in
inline constexpr PhysAddr kReadCount = 0x8C;   // words the PCAP gave back

inline constexpr std::uint32_t kCtrlProgB = 1u << 30;     // 0 holds the logic cleared
inline constexpr std::uint32_t kCtrlPcapPr = 1u << 27;    // reconfiguration through the PCAP
inline constexpr std::uint32_t kCtrlPcapMode = 1u << 26;  // PCAP enabled
inline constexpr std::uint32_t kCtrlAesFuse = 1u << 12;   // key source: eFuse

inline constexpr std::uint32_t kIntDmaDone = 1u << 13;
inline constexpr std::uint32_t kIntDmaPcapDone = 1u << 12;
inline constexpr std::uint32_t kIntPcfgDone = 1u << 2;   // the logic's DONE
inline constexpr std::uint32_t kIntErrors = 0x0074C840;  // AXI, overflow, command, HMAC, SEU
inline constexpr std::uint32_t kIntAll = 0xFFFFFFFF;

inline constexpr std::uint32_t kStatusQueueFull = 1u << 31;
inline constexpr std::uint32_t kStatusQueueEmpty = 1u << 30;
inline constexpr std::uint32_t kStatusUnackedDmas = 0x3u << 28;
inline constexpr std::uint32_t kStatusPcfgInit = 1u << 4;

inline constexpr std::uint32_t kMctrlPcapLoopback = 1u << 4;

// The DMA's destination for a write into the logic; bit 0 of a source address marks the last
// command of a transfer, whose done then also waits for the PCAP.
inline constexpr PhysAddr kPcapAddress = 0xFFFFFFFF;
inline constexpr PhysAddr kLastTransfer = 1u << 0;

}  // namespace devcfg

// Results of the driver's operations.
inline constexpr int kDcfgSuccess = 0;
inline constexpr int kDcfgFailure = 1;
inline constexpr int kDcfgBusy = 2;  // the DMA command queue is full

// Transfer types: only the plain bitstream write into the logic is used.
inline constexpr std::uint32_t kDcfgNonSecurePcapWrite = 1;

struct XDcfg_Config {
    std::uint16_t deviceId;
    PhysAddr baseAddress;
};

struct XDcfg {
    XDcfg_Config config{};
    bool ready = false;
};

// The configuration of block `deviceId`; null for a block the card does not have.
const XDcfg_Config* XDcfg_LookupConfig(std::uint16_t deviceId);
// Binds the instance to the block at `effectiveAddress` and selects the PCAP for configuration,
// loopback off. kDcfgSuccess, or kDcfgFailure for a missing instance or configuration.
int XDcfg_CfgInitialize(XDcfg* instance, const XDcfg_Config* config, PhysAddr effectiveAddress);

std::uint32_t XDcfg_IntrGetStatus(const XDcfg* instance);
void XDcfg_IntrClear(const XDcfg* instance, std::uint32_t mask);
std::uint32_t XDcfg_GetStatusRegister(const XDcfg* instance);
void XDcfg_SetStatusRegister(const XDcfg* instance, std::uint32_t value);
std::uint32_t XDcfg_GetControlRegister(const XDcfg* instance);
void XDcfg_SetControlRegister(const XDcfg* instance, std::uint32_t value);
std::uint32_t XDcfg_ReadReg(const XDcfg* instance, PhysAddr offset);

// Queues one DMA command: `sourceWords` 32-bit words from the physical address `source` (bit 0
// may carry kLastTransfer) to `destination`. The data must already be in memory, cleaned out of
// the caches. kDcfgBusy when the queue is full; kDcfgFailure for an instance that is not ready,
// a transfer type other than kDcfgNonSecurePcapWrite or a destination other than the PCAP.
int XDcfg_Transfer(const XDcfg* instance, PhysAddr source, std::uint32_t sourceWords,
                   PhysAddr destination, std::uint32_t destinationWords,
                   std::uint32_t transferType);

}  // namespace bsp
