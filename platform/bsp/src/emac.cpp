#include "bsp/emac.h"

namespace bsp {
namespace {

using namespace emac;

// Network configuration fields this driver sets.
constexpr std::uint32_t kConfigPromiscuous = 1u << 4;
constexpr std::uint32_t kConfigNoBroadcast = 1u << 5;
constexpr std::uint32_t kConfigMulticastHash = 1u << 6;
constexpr std::uint32_t kConfigUnicastHash = 1u << 7;
constexpr std::uint32_t kConfig1536 = 1u << 8;
constexpr std::uint32_t kConfigStripFcs = 1u << 17;
constexpr std::uint32_t kConfigMdcShift = 18;
constexpr std::uint32_t kConfigMdcMask = 7u << kConfigMdcShift;
constexpr std::uint32_t kConfigSpeedMask = kConfig100 | kConfigGigabit;

// DMA configuration: receive buffer size in 64-byte units, packet memory, byte swaps, bursts.
constexpr std::uint32_t kDmaRxBufferShift = 16;
constexpr std::uint32_t kDmaRxBufferUnit = 64;
constexpr std::uint32_t kDmaTxPacketMemoryFull = 1u << 10;
constexpr std::uint32_t kDmaRxPacketMemoryFull = 3u << 8;
constexpr std::uint32_t kDmaBurstMask = 0x1F;

// Interrupt and status registers: every bit, to clear or mask them all.
constexpr std::uint32_t kAllInterrupts = 0x07FFFFFF;
constexpr std::uint32_t kAllTxStatus = 0x1F7;  // TX_GO reads only
constexpr std::uint32_t kAllRxStatus = 0x0F;

// Network status.
constexpr std::uint32_t kStatusMdioIdle = 1u << 2;

// PHY maintenance: a Clause 22 frame.
constexpr std::uint32_t kMaintenanceStart = 1u << 30;
constexpr std::uint32_t kMaintenanceRead = 2u << 28;
constexpr std::uint32_t kMaintenanceWrite = 1u << 28;
constexpr std::uint32_t kMaintenancePhyShift = 23;
constexpr std::uint32_t kMaintenanceRegisterShift = 18;
constexpr std::uint32_t kMaintenanceTurnaround = 2u << 16;
constexpr std::uint32_t kMaintenanceDataMask = 0xFFFF;

// A management frame takes 64 MDC clocks, 132 us at the slowest MDC; this many status reads
// cover it many times over on every backend.
constexpr std::uint32_t kMdioIdlePolls = 200000;

// Specific addresses: a bottom and a top word each, 8 bytes apart.
constexpr std::uint32_t kSpecificAddressStride = 8;

struct OptionBit {
    std::uint32_t option;
    std::uint32_t offset;  // kNetworkConfig or kDmaConfig
    std::uint32_t bit;
};

constexpr OptionBit kOptionBits[] = {
    {kEmacPromiscuous, kNetworkConfig, kConfigPromiscuous},
    {kEmacFrame1536, kNetworkConfig, kConfig1536},
    {kEmacMulticastHash, kNetworkConfig, kConfigMulticastHash},
    {kEmacUnicastHash, kNetworkConfig, kConfigUnicastHash},
    {kEmacBroadcastOff, kNetworkConfig, kConfigNoBroadcast},
    {kEmacFcsStrip, kNetworkConfig, kConfigStripFcs},
    {kEmacFullDuplex, kNetworkConfig, kConfigFullDuplex},
    {kEmacRxChecksumOffload, kNetworkConfig, kConfigRxChecksumOffload},
    {kEmacTxChecksumOffload, kDmaConfig, kDmaTxChecksumOffload},
};

constexpr EmacConfig kConfigs[] = {
    {0, 0xE000B000},
    {1, 0xE000C000},
};

}  // namespace

const EmacConfig* emacLookupConfig(std::uint32_t deviceId)
{
    for (const EmacConfig& config : kConfigs)
        if (config.deviceId == deviceId)
            return &config;
    return nullptr;
}

// ---- descriptor ring -------------------------------------------------------------------------

EmacStatus EmacRing::create(PhysAddr base, std::uint32_t count, std::uint32_t alignment,
                            EmacDirection direction)
{
    if (count == 0 || alignment < kDescriptorBytes || (alignment & (alignment - 1)) != 0 ||
        base % alignment != 0)
        return EmacStatus::Failure;
    m_descriptors = static_cast<EmacDescriptor*>(physToPtr(base));
    m_base = base;
    m_direction = direction;
    m_count = count;
    m_freeHead = m_takenHead = m_hardwareHead = m_collectedHead = 0;
    m_free = count;
    m_taken = m_hardware = m_collected = 0;
    return EmacStatus::Ok;
}

EmacStatus EmacRing::fill(const EmacDescriptor& pattern)
{
    if (!created())
        return EmacStatus::NotInitialized;
    if (m_free != m_count)
        return EmacStatus::Failure;
    for (std::uint32_t i = 0; i < m_count; ++i) {
        std::uint32_t word0 = pattern.word0;
        std::uint32_t word1 = pattern.word1;
        if (m_direction == EmacDirection::Receive) {
            word0 &= ~kRxWrap;
            if (i + 1 == m_count)
                word0 |= kRxWrap;
        } else {
            word1 &= ~kTxWrap;
            if (i + 1 == m_count)
                word1 |= kTxWrap;
        }
        m_descriptors[i].word0 = word0;
        m_descriptors[i].word1 = word1;
    }
    return EmacStatus::Ok;
}

std::uint32_t EmacRing::advance(std::uint32_t index, std::uint32_t steps) const
{
    return (index + steps) % m_count;
}

EmacDescriptor* EmacRing::next(EmacDescriptor* descriptor) const
{
    return &m_descriptors[advance(indexOf(descriptor), 1)];
}

std::uint32_t EmacRing::indexOf(const EmacDescriptor* descriptor) const
{
    return static_cast<std::uint32_t>(descriptor - m_descriptors);
}

EmacDescriptor* EmacRing::at(std::uint32_t index) const
{
    return &m_descriptors[index % m_count];
}

EmacStatus EmacRing::take(std::uint32_t count, EmacDescriptor*& first)
{
    if (!created())
        return EmacStatus::NotInitialized;
    if (count == 0 || count > m_free)
        return EmacStatus::NoDescriptors;
    first = &m_descriptors[m_freeHead];
    m_freeHead = advance(m_freeHead, count);
    m_free -= count;
    m_taken += count;
    return EmacStatus::Ok;
}

EmacStatus EmacRing::give(std::uint32_t count, EmacDescriptor* first)
{
    if (!created())
        return EmacStatus::NotInitialized;
    if (count == 0 || count > m_taken)
        return EmacStatus::NoDescriptors;
    if (first != &m_descriptors[m_takenHead])
        return EmacStatus::Failure;
    m_takenHead = advance(m_takenHead, count);
    m_taken -= count;
    m_hardware += count;
    return EmacStatus::Ok;
}

// The MAC marks only a frame's first transmit descriptor used when it is done with the frame, so
// a sent frame runs from there to its descriptor marked last. A frame whose last descriptor is
// not with the hardware yet is still being queued, and counts as not sent.
bool EmacRing::transmitDone(std::uint32_t index, std::uint32_t& frameLength) const
{
    if ((m_descriptors[index].word1 & kTxUsed) == 0)
        return false;
    const std::uint32_t withHardware = m_hardware - (index + m_count - m_hardwareHead) % m_count;
    for (std::uint32_t n = 1; n <= withHardware; ++n) {
        if ((m_descriptors[advance(index, n - 1)].word1 & kTxLast) != 0) {
            frameLength = n;
            return true;
        }
    }
    return false;
}

std::uint32_t EmacRing::collect(std::uint32_t limit, EmacDescriptor*& first)
{
    if (!created())
        return 0;
    std::uint32_t done = 0;
    std::uint32_t index = m_hardwareHead;
    while (done < m_hardware) {
        std::uint32_t frame = 1;
        if (m_direction == EmacDirection::Receive) {
            if ((m_descriptors[index].word0 & kRxOwnership) == 0)
                break;
        } else if (!transmitDone(index, frame)) {
            break;
        }
        if (done + frame > limit)
            break;
        done += frame;
        index = advance(index, frame);
    }
    if (done == 0)
        return 0;
    first = &m_descriptors[m_hardwareHead];
    m_hardwareHead = index;
    m_hardware -= done;
    m_collected += done;
    return done;
}

EmacStatus EmacRing::release(std::uint32_t count, EmacDescriptor* first)
{
    if (!created())
        return EmacStatus::NotInitialized;
    if (count == 0 || count > m_collected)
        return EmacStatus::NoDescriptors;
    if (first != &m_descriptors[m_collectedHead])
        return EmacStatus::Failure;
    m_collectedHead = advance(m_collectedHead, count);
    m_collected -= count;
    m_free += count;
    return EmacStatus::Ok;
}

// ---- controller ------------------------------------------------------------------------------

std::uint32_t Emac::read(std::uint32_t offset) const
{
    return readReg(m_config.base + offset);
}

void Emac::write(std::uint32_t offset, std::uint32_t value) const
{
    writeReg(m_config.base + offset, value);
}

EmacStatus Emac::initialize(const EmacConfig& config)
{
    m_config = config;
    m_ready = true;
    stop();
    // The management port keeps running from here on, so that the PHY can be reached before
    // the link is opened; its clock starts at the slowest divisor.
    write(kNetworkControl, kControlClearStatistics);
    write(kNetworkControl, kControlMdioEnable);
    write(kNetworkConfig,
          static_cast<std::uint32_t>(EmacMdcDivisor::By224) << kConfigMdcShift | kConfigStripFcs);
    // The reset value swaps packet data bytes, which a little-endian CPU must not have.
    write(kDmaConfig, kRxBufferBytes / kDmaRxBufferUnit << kDmaRxBufferShift |
                          kDmaTxPacketMemoryFull | kDmaRxPacketMemoryFull |
                          static_cast<std::uint32_t>(EmacBurst::Incr4));
    write(kInterruptDisable, kAllInterrupts);
    write(kInterruptStatus, kAllInterrupts);
    write(kTxStatus, kAllTxStatus);
    write(kRxStatus, kAllRxStatus);
    write(kRxQueueBase, 0);
    write(kTxQueueBase, 0);
    setHash(0);
    // Writing an address's bottom word turns its filter off until the top word is written.
    for (std::uint32_t i = 0; i < kSpecificAddresses; ++i)
        write(kSpecificAddress1Bottom + i * kSpecificAddressStride, 0);
    return EmacStatus::Ok;
}

std::uint32_t Emac::moduleRevision() const
{
    return read(kModuleId) >> kModuleRevisionShift & kModuleRevisionMask;
}

EmacStatus Emac::setMacAddress(const std::array<std::uint8_t, kAddressBytes>& address,
                               std::uint32_t index)
{
    if (!m_ready)
        return EmacStatus::NotInitialized;
    if (index < 1 || index > kSpecificAddresses)
        return EmacStatus::Failure;
    if (m_started)
        return EmacStatus::Started;
    const std::uint32_t bottom = kSpecificAddress1Bottom + (index - 1) * kSpecificAddressStride;
    write(bottom, std::uint32_t{address[0]} | std::uint32_t{address[1]} << 8 |
                      std::uint32_t{address[2]} << 16 | std::uint32_t{address[3]} << 24);
    write(bottom + 4, std::uint32_t{address[4]} | std::uint32_t{address[5]} << 8);
    return EmacStatus::Ok;
}

std::array<std::uint8_t, Emac::kAddressBytes> Emac::macAddress(std::uint32_t index) const
{
    std::array<std::uint8_t, kAddressBytes> address{};
    if (!m_ready || index < 1 || index > kSpecificAddresses)
        return address;
    const std::uint32_t bottom = kSpecificAddress1Bottom + (index - 1) * kSpecificAddressStride;
    const std::uint32_t low = read(bottom);
    const std::uint32_t high = read(bottom + 4);
    for (std::uint32_t i = 0; i < 4; ++i)
        address[i] = static_cast<std::uint8_t>(low >> (8 * i));
    address[4] = static_cast<std::uint8_t>(high);
    address[5] = static_cast<std::uint8_t>(high >> 8);
    return address;
}

EmacStatus Emac::setOptions(std::uint32_t options)
{
    if (!m_ready)
        return EmacStatus::NotInitialized;
    if ((options & ~kEmacAllOptions) != 0)
        return EmacStatus::Failure;
    for (const OptionBit& o : kOptionBits)
        if ((options & o.option) != 0)
            write(o.offset, read(o.offset) | o.bit);
    return EmacStatus::Ok;
}

EmacStatus Emac::clearOptions(std::uint32_t options)
{
    if (!m_ready)
        return EmacStatus::NotInitialized;
    if ((options & ~kEmacAllOptions) != 0)
        return EmacStatus::Failure;
    for (const OptionBit& o : kOptionBits)
        if ((options & o.option) != 0)
            write(o.offset, read(o.offset) & ~o.bit);
    return EmacStatus::Ok;
}

std::uint32_t Emac::options() const
{
    if (!m_ready)
        return 0;
    std::uint32_t options = 0;
    for (const OptionBit& o : kOptionBits)
        if ((read(o.offset) & o.bit) != 0)
            options |= o.option;
    return options;
}

void Emac::setHash(std::uint64_t hash)
{
    write(kHashBottom, static_cast<std::uint32_t>(hash));
    write(kHashTop, static_cast<std::uint32_t>(hash >> 32));
}

std::uint64_t Emac::hash() const
{
    return std::uint64_t{read(kHashTop)} << 32 | read(kHashBottom);
}

void Emac::setHashBucket(std::uint32_t bucket, bool on)
{
    const std::uint32_t offset = bucket < 32 ? kHashBottom : kHashTop;
    const std::uint32_t bit = 1u << (bucket % 32);
    const std::uint32_t value = read(offset);
    write(offset, on ? value | bit : value & ~bit);
}

void Emac::setMdcDivisor(EmacMdcDivisor divisor)
{
    const std::uint32_t config = read(kNetworkConfig) & ~kConfigMdcMask;
    write(kNetworkConfig, config | static_cast<std::uint32_t>(divisor) << kConfigMdcShift);
}

EmacStatus Emac::waitMdioIdle() const
{
    for (std::uint32_t i = 0; i < kMdioIdlePolls; ++i)
        if ((read(kNetworkStatus) & kStatusMdioIdle) != 0)
            return EmacStatus::Ok;
    return EmacStatus::Timeout;
}

EmacStatus Emac::maintenance(std::uint32_t operation, std::uint32_t phyAddress, std::uint32_t reg,
                             std::uint16_t data, std::uint16_t* result)
{
    if (!m_ready)
        return EmacStatus::NotInitialized;
    if (phyAddress > kMdioPhyAddressMax || reg > kMdioRegisterMax)
        return EmacStatus::Failure;
    if (waitMdioIdle() != EmacStatus::Ok)
        return EmacStatus::Timeout;
    write(kPhyMaintenance, kMaintenanceStart | operation | phyAddress << kMaintenancePhyShift |
                               reg << kMaintenanceRegisterShift | kMaintenanceTurnaround | data);
    if (waitMdioIdle() != EmacStatus::Ok)
        return EmacStatus::Timeout;
    if (result != nullptr)
        *result = static_cast<std::uint16_t>(read(kPhyMaintenance) & kMaintenanceDataMask);
    return EmacStatus::Ok;
}

EmacStatus Emac::phyRead(std::uint32_t phyAddress, std::uint32_t reg, std::uint16_t* value)
{
    if (value == nullptr)
        return EmacStatus::Failure;
    return maintenance(kMaintenanceRead, phyAddress, reg, 0, value);
}

EmacStatus Emac::phyWrite(std::uint32_t phyAddress, std::uint32_t reg, std::uint16_t value)
{
    return maintenance(kMaintenanceWrite, phyAddress, reg, value, nullptr);
}

EmacStatus Emac::setOperatingSpeed(std::uint32_t mbps)
{
    if (!m_ready)
        return EmacStatus::NotInitialized;
    std::uint32_t bits = 0;
    switch (mbps) {
    case 1000:
        bits = kConfigGigabit;
        break;
    case 100:
        bits = kConfig100;
        break;
    case 10:
        bits = 0;
        break;
    default:
        return EmacStatus::Failure;
    }
    write(kNetworkConfig, (read(kNetworkConfig) & ~kConfigSpeedMask) | bits);
    return EmacStatus::Ok;
}

std::uint32_t Emac::operatingSpeed() const
{
    const std::uint32_t config = read(kNetworkConfig);
    if ((config & kConfigGigabit) != 0)
        return 1000;
    return (config & kConfig100) != 0 ? 100 : 10;
}

void Emac::setDmaBurst(EmacBurst burst)
{
    write(kDmaConfig, (read(kDmaConfig) & ~kDmaBurstMask) | static_cast<std::uint32_t>(burst));
}

EmacStatus Emac::setQueueBase(EmacDirection direction, std::uint32_t queue, PhysAddr base)
{
    if (!m_ready)
        return EmacStatus::NotInitialized;
    if (queue > 1 || (queue == 1 && moduleRevision() <= 2))
        return EmacStatus::Failure;
    // The MAC ignores a queue base written while that direction runs.
    if (m_started)
        return EmacStatus::Started;
    const bool receive = direction == EmacDirection::Receive;
    const std::uint32_t offset = queue == 0 ? (receive ? kRxQueueBase : kTxQueueBase)
                                            : (receive ? kRxQueue1Base : kTxQueue1Base);
    write(offset, base);
    return EmacStatus::Ok;
}

void Emac::start()
{
    if (!m_ready)
        return;
    write(kTxStatus, kAllTxStatus);
    write(kRxStatus, kAllRxStatus);
    write(kNetworkControl,
          read(kNetworkControl) | kControlMdioEnable | kControlRxEnable | kControlTxEnable);
    m_started = true;
}

void Emac::stop()
{
    if (!m_ready)
        return;
    write(kNetworkControl, read(kNetworkControl) & ~(kControlRxEnable | kControlTxEnable));
    write(kTxStatus, kAllTxStatus);
    write(kRxStatus, kAllRxStatus);
    m_started = false;
}

}  // namespace bsp
