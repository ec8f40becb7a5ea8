// Driver for the SoC's Gigabit Ethernet MAC: the controller's configuration, address and hash
// filters, options, MDIO, speed and DMA settings, and its two descriptor rings. It programs
// registers only; buffers, caches and frames belong to the caller. A ring's descriptors cycle
// free -> taken by software -> with the hardware -> back from the hardware -> free, always in
// ring order, so each state is one contiguous run of the ring.
#pragma once

#include "bsp/reg.h"

#include <array>
#include <cstdint>

namespace bsp {

struct EmacConfig {
    std::uint32_t deviceId;
    PhysAddr base;
};

// The configuration of controller `deviceId` (0 or 1); null for any other.
const EmacConfig* emacLookupConfig(std::uint32_t deviceId);

enum class EmacStatus : std::int32_t {
    Ok = 0,
    Failure = 1,  // a wrong argument, or an operation the controller's state forbids
    NotInitialized = 2,
    Started = 3,        // the operation needs the controller stopped
    Timeout = 4,        // the MDIO bus stayed busy
    NoDescriptors = 5,  // the ring has fewer descriptors in the needed state than asked for
};

// Register offsets from the controller's base, for the callers that drive the controller
// beyond this driver (start of transmission, statistics, status bits).
namespace emac {

inline constexpr std::uint32_t kNetworkControl = 0x000;
inline constexpr std::uint32_t kNetworkConfig = 0x004;
inline constexpr std::uint32_t kNetworkStatus = 0x008;
inline constexpr std::uint32_t kDmaConfig = 0x010;
inline constexpr std::uint32_t kTxStatus = 0x014;
inline constexpr std::uint32_t kRxQueueBase = 0x018;
inline constexpr std::uint32_t kTxQueueBase = 0x01C;
inline constexpr std::uint32_t kRxStatus = 0x020;
inline constexpr std::uint32_t kInterruptStatus = 0x024;
inline constexpr std::uint32_t kInterruptDisable = 0x02C;
inline constexpr std::uint32_t kPhyMaintenance = 0x034;
inline constexpr std::uint32_t kHashBottom = 0x080;
inline constexpr std::uint32_t kHashTop = 0x084;
inline constexpr std::uint32_t kSpecificAddress1Bottom = 0x088;
inline constexpr std::uint32_t kModuleId = 0x0FC;
inline constexpr std::uint32_t kStatisticsFirst = 0x100;
inline constexpr std::uint32_t kStatisticsEnd = 0x1B4;
// Priority queue 1 of controllers newer than revision 2.
inline constexpr std::uint32_t kTxQueue1Base = 0x440;
inline constexpr std::uint32_t kRxQueue1Base = 0x480;

// Network control.
inline constexpr std::uint32_t kControlLocalLoopback = 1u << 1;
inline constexpr std::uint32_t kControlRxEnable = 1u << 2;
inline constexpr std::uint32_t kControlTxEnable = 1u << 3;
inline constexpr std::uint32_t kControlMdioEnable = 1u << 4;
inline constexpr std::uint32_t kControlClearStatistics = 1u << 5;
inline constexpr std::uint32_t kControlStartTx = 1u << 9;
inline constexpr std::uint32_t kControlHaltTx = 1u << 10;

// Network configuration.
inline constexpr std::uint32_t kConfig100 = 1u << 0;
inline constexpr std::uint32_t kConfigFullDuplex = 1u << 1;
inline constexpr std::uint32_t kConfigGigabit = 1u << 10;
inline constexpr std::uint32_t kConfigRxChecksumOffload = 1u << 24;

// DMA configuration.
inline constexpr std::uint32_t kDmaTxChecksumOffload = 1u << 11;

// Transmit status (write 1 to clear; TX_GO reads only).
inline constexpr std::uint32_t kTxStatusUsedBitRead = 1u << 0;
inline constexpr std::uint32_t kTxStatusCollision = 1u << 1;
inline constexpr std::uint32_t kTxStatusRetryLimit = 1u << 2;
inline constexpr std::uint32_t kTxStatusGo = 1u << 3;
inline constexpr std::uint32_t kTxStatusCorrupted = 1u << 4;
inline constexpr std::uint32_t kTxStatusComplete = 1u << 5;
inline constexpr std::uint32_t kTxStatusUnderrun = 1u << 6;
inline constexpr std::uint32_t kTxStatusLateCollision = 1u << 7;
inline constexpr std::uint32_t kTxStatusBusError = 1u << 8;

// Receive status (write 1 to clear).
inline constexpr std::uint32_t kRxStatusNoBuffer = 1u << 0;
inline constexpr std::uint32_t kRxStatusFrameReceived = 1u << 1;
inline constexpr std::uint32_t kRxStatusOverrun = 1u << 2;
inline constexpr std::uint32_t kRxStatusBusError = 1u << 3;

// Module id: the revision in bits 27:16.
inline constexpr std::uint32_t kModuleRevisionShift = 16;
inline constexpr std::uint32_t kModuleRevisionMask = 0xFFF;

// Receive descriptor.
inline constexpr std::uint32_t kRxOwnership = 1u << 0;  // word 0: set when the MAC filled it
inline constexpr std::uint32_t kRxWrap = 1u << 1;       // word 0: the ring's last descriptor
inline constexpr std::uint32_t kRxAddressMask = ~3u;
inline constexpr std::uint32_t kRxStartOfFrame = 1u << 14;  // word 1
inline constexpr std::uint32_t kRxEndOfFrame = 1u << 15;
inline constexpr std::uint32_t kRxLengthMask = 0x1FFF;

// Transmit descriptor, word 1.
inline constexpr std::uint32_t kTxUsed = 1u << 31;  // 0: the MAC may send it
inline constexpr std::uint32_t kTxWrap = 1u << 30;
inline constexpr std::uint32_t kTxLast = 1u << 15;
inline constexpr std::uint32_t kTxLengthMask = 0x3FFF;

}  // namespace emac

// Options of Emac::setOptions and Emac::clearOptions.
enum EmacOption : std::uint32_t {
    kEmacPromiscuous = 1u << 0,
    kEmacFrame1536 = 1u << 1,
    kEmacMulticastHash = 1u << 2,
    kEmacUnicastHash = 1u << 3,
    kEmacBroadcastOff = 1u << 4,
    kEmacFcsStrip = 1u << 5,
    kEmacFullDuplex = 1u << 6,
    kEmacRxChecksumOffload = 1u << 7,
    kEmacTxChecksumOffload = 1u << 8,
};
inline constexpr std::uint32_t kEmacAllOptions = 0x1FF;

// MDC = CPU_1x divided by 8, 16, 32, 48, 64, 96, 128 or 224 (codes 0 to 7). The card's PHYs take
// at most 2.5 MHz.
enum class EmacMdcDivisor : std::uint32_t {
    By8 = 0,
    By16 = 1,
    By32 = 2,
    By48 = 3,
    By64 = 4,
    By96 = 5,
    By128 = 6,
    By224 = 7,
};

// The DMA's burst length towards memory.
enum class EmacBurst : std::uint32_t {
    Single = 1,
    Incr4 = 4,
    Incr8 = 8,
    Incr16 = 16,
};

// A descriptor as the MAC reads it: two words in memory the DMA reaches.
struct EmacDescriptor {
    volatile std::uint32_t word0;
    volatile std::uint32_t word1;
};

enum class EmacDirection { Receive, Transmit };

class EmacRing {
public:
    static constexpr std::uint32_t kDescriptorBytes = sizeof(EmacDescriptor);

    // Lays the ring over `count` descriptors at physical address `base` (a multiple of
    // `alignment`, itself a power of two of at least 8); every descriptor starts free.
    EmacStatus create(PhysAddr base, std::uint32_t count, std::uint32_t alignment,
                      EmacDirection direction);
    // Writes `pattern` into every descriptor, the wrap bit into the last one. Only while every
    // descriptor is free.
    EmacStatus fill(const EmacDescriptor& pattern);

    // Software takes the next `count` free descriptors; `first` is the first of them.
    EmacStatus take(std::uint32_t count, EmacDescriptor*& first);
    // Gives the `count` oldest taken descriptors, from `first`, to the hardware.
    EmacStatus give(std::uint32_t count, EmacDescriptor* first);
    // Collects up to `limit` descriptors the hardware is done with, oldest first: received
    // (ownership set) or sent (used set in the frame's first descriptor, which covers the
    // frame's every descriptor). Returns how many; `first` is the first of them.
    std::uint32_t collect(std::uint32_t limit, EmacDescriptor*& first);
    // Frees the `count` oldest collected descriptors, from `first`.
    EmacStatus release(std::uint32_t count, EmacDescriptor* first);

    // The descriptor the next take(1) gives; null when none is free.
    EmacDescriptor* nextFree() const { return m_free != 0 ? &m_descriptors[m_freeHead] : nullptr; }
    EmacDescriptor* next(EmacDescriptor* descriptor) const;
    std::uint32_t indexOf(const EmacDescriptor* descriptor) const;
    EmacDescriptor* at(std::uint32_t index) const;

    PhysAddr base() const { return m_base; }
    std::uint32_t count() const { return m_count; }
    std::uint32_t freeCount() const { return m_free; }
    std::uint32_t hardwareCount() const { return m_hardware; }
    bool created() const { return m_descriptors != nullptr; }

private:
    std::uint32_t advance(std::uint32_t index, std::uint32_t steps) const;
    bool transmitDone(std::uint32_t index, std::uint32_t& frameLength) const;

    EmacDescriptor* m_descriptors = nullptr;
    PhysAddr m_base = 0;
    EmacDirection m_direction = EmacDirection::Receive;
    std::uint32_t m_count = 0;
    // Heads of the four runs: the first free, taken, with-hardware and collected descriptor.
    std::uint32_t m_freeHead = 0;
    std::uint32_t m_takenHead = 0;
    std::uint32_t m_hardwareHead = 0;
    std::uint32_t m_collectedHead = 0;
    std::uint32_t m_free = 0;
    std::uint32_t m_taken = 0;
    std::uint32_t m_hardware = 0;
    std::uint32_t m_collected = 0;
};

class Emac {
public:
    static constexpr std::uint32_t kAddressBytes = 6;
    static constexpr std::uint32_t kSpecificAddresses = 4;
    static constexpr std::uint32_t kRxBufferBytes = 1536;
    static constexpr std::uint32_t kMaxMtu = 1500;
    static constexpr std::uint32_t kMdioPhyAddressMax = 31;
    static constexpr std::uint32_t kMdioRegisterMax = 31;

    // Stops the controller and puts it into the driver's defaults: every option but FCS strip
    // off, receive buffers of kRxBufferBytes, full packet memory, the DMA's data byte swap off,
    // interrupts masked, statistics cleared, hash and address filters off, and the management
    // port on at the slowest MDC.
    EmacStatus initialize(const EmacConfig& config);
    bool isReady() const { return m_ready; }
    const EmacConfig& config() const { return m_config; }

    // Bits 27:16 of the module id register.
    std::uint32_t moduleRevision() const;

    // Specific address `index` (1 to 4). Needs the controller stopped.
    EmacStatus setMacAddress(const std::array<std::uint8_t, kAddressBytes>& address,
                             std::uint32_t index = 1);
    std::array<std::uint8_t, kAddressBytes> macAddress(std::uint32_t index = 1) const;

    EmacStatus setOptions(std::uint32_t options);
    EmacStatus clearOptions(std::uint32_t options);
    std::uint32_t options() const;

    // The 64-bit hash filter: bucket n is bit n (bottom register for 0-31).
    void setHash(std::uint64_t hash);
    std::uint64_t hash() const;
    void setHashBucket(std::uint32_t bucket, bool on);

    void setMdcDivisor(EmacMdcDivisor divisor);
    // One Clause 22 management frame. Waits for MDIO idle before and after, and gives Timeout
    // when the bus stays busy.
    EmacStatus phyRead(std::uint32_t phyAddress, std::uint32_t reg, std::uint16_t* value);
    EmacStatus phyWrite(std::uint32_t phyAddress, std::uint32_t reg, std::uint16_t value);

    // 10, 100 or 1000 Mbit/s; other values leave the speed alone and give Failure.
    EmacStatus setOperatingSpeed(std::uint32_t mbps);
    std::uint32_t operatingSpeed() const;

    void setDmaBurst(EmacBurst burst);

    // Queue 0, or 1 on controllers newer than revision 2. Needs the direction stopped.
    EmacStatus setQueueBase(EmacDirection direction, std::uint32_t queue, PhysAddr base);

    // Receiver and transmitter (and the management port) on, and off again. stop() also rewinds
    // the transmitter to its queue base and leaves the receive queue where it was.
    void start();
    void stop();
    bool isStarted() const { return m_started; }

    EmacRing& rxRing() { return m_rxRing; }
    EmacRing& txRing() { return m_txRing; }

    // Registers by offset (emac::k...), for what this driver does not wrap.
    std::uint32_t read(std::uint32_t offset) const;
    void write(std::uint32_t offset, std::uint32_t value) const;

private:
    EmacStatus waitMdioIdle() const;
    EmacStatus maintenance(std::uint32_t operation, std::uint32_t phyAddress, std::uint32_t reg,
                           std::uint16_t data, std::uint16_t* result);

    EmacConfig m_config{};
    bool m_ready = false;
    bool m_started = false;
    EmacRing m_rxRing;
    EmacRing m_txRing;
};

}  // namespace bsp
