/*
 * Models an Ethernet MAC as seen by driver software: register accesses change its state, and
 * frames move between descriptor rings in card memory and an EthernetPort. A start command makes
 * the transmitter gather one frame, wait its time on the wire, deliver it and go on to the next
 * descriptor. Received frames wait their turn on the wire, pass the filter and checksum checks,
 * and go into free buffers or a holding queue that is retried by timer. Both directions share the
 * status, interrupt and statistics state. Delayed work carries a generation number, so a reset
 * turns callbacks already scheduled into no-ops.
 */
#include "gem.h"

#include <algorithm>
#include <cinttypes>
#include <cstring>
#include <optional>

#include "bsp/reg.h"
#include "phy_maintenance.h"
#include "sim/fault.h"

namespace sim {
namespace {

constexpr std::uint32_t kSize = 0x1000;

// Registers.
constexpr std::uint32_t kControl = 0x00;
constexpr std::uint32_t kConfig = 0x04;
constexpr std::uint32_t kStatus = 0x08;
constexpr std::uint32_t kDmaConfig = 0x10;
constexpr std::uint32_t kTxStatus = 0x14;
constexpr std::uint32_t kRxQueueBase = 0x18;
constexpr std::uint32_t kTxQueueBase = 0x1C;
constexpr std::uint32_t kRxStatus = 0x20;
constexpr std::uint32_t kIsr = 0x24;
constexpr std::uint32_t kInterruptEnable = 0x28;
constexpr std::uint32_t kInterruptDisable = 0x2C;
constexpr std::uint32_t kInterruptMask = 0x30;
constexpr std::uint32_t kPhyMaintenance = 0x34;
constexpr std::uint32_t kRxPauseQuantum = 0x38;
constexpr std::uint32_t kTxPauseQuantum = 0x3C;
constexpr std::uint32_t kHashLow = 0x80;
constexpr std::uint32_t kHashHigh = 0x84;
constexpr std::uint32_t kAddressFirst = 0x88;
constexpr std::uint32_t kAddressEnd = 0xA8;
constexpr std::uint32_t kPlainFirst =
    0xA8;  // type id matches, wake-on-LAN, IPG stretch, VLAN, mask
constexpr std::uint32_t kPlainEnd = 0xD0;
constexpr std::uint32_t kModuleIdRegister = 0xFC;
constexpr std::uint32_t kStatisticsFirst = 0x100;
constexpr std::uint32_t kStatisticsEnd = 0x1B4;

// Bits 18 to 20 hold 2 here, so after reset the management clock divisor is entry 2 of
// kMdcDivisors, which is 32. Neither speed bit is set, so the MAC starts at 10 Mbit/s.
constexpr std::uint32_t kConfigReset = 0x00080000;
// Traced through the fields below: the receive buffer size is 2 units of 64, or 128 bytes; the
// receive packet memory code is 3, or 8192 bytes; the full 4096 bytes of transmit packet memory
// are on; transmit checksums and dropping without a buffer are off.
constexpr std::uint32_t kDmaConfigReset = 0x00020784;
constexpr std::uint32_t kTxPauseQuantumReset = 0xFFFF;
constexpr std::uint32_t kInterruptBits = 0x03FFFFFF;

// Network control.
constexpr std::uint32_t kCtrlLoopback = 1u << 1;
constexpr std::uint32_t kCtrlRxEnable = 1u << 2;
constexpr std::uint32_t kCtrlTxEnable = 1u << 3;
constexpr std::uint32_t kCtrlMdioEnable = 1u << 4;
constexpr std::uint32_t kCtrlClearStatistics = 1u << 5;
constexpr std::uint32_t kCtrlStartTx = 1u << 9;
constexpr std::uint32_t kCtrlHaltTx = 1u << 10;
// These bits are commands, not state: writeControl acts on them and strips them before storing, so
// they read back as zero.
constexpr std::uint32_t kCtrlWriteOnly = kCtrlClearStatistics | kCtrlStartTx | kCtrlHaltTx;

// Network configuration.
constexpr std::uint32_t kCfg100 = 1u << 0;
constexpr std::uint32_t kCfgPromiscuous = 1u << 4;
constexpr std::uint32_t kCfgNoBroadcast = 1u << 5;
constexpr std::uint32_t kCfgMulticastHash = 1u << 6;
constexpr std::uint32_t kCfgUnicastHash = 1u << 7;
constexpr std::uint32_t kCfg1536 = 1u << 8;
constexpr std::uint32_t kCfgGigabit = 1u << 10;
constexpr std::uint32_t kCfgRxOffsetShift = 14;
constexpr std::uint32_t kCfgStripFcs = 1u << 17;
constexpr std::uint32_t kCfgMdcShift = 18;
constexpr std::uint32_t kCfgRxChecksum = 1u << 24;
// Indexed by the three-bit field at kCfgMdcShift, so the order of the entries matters and there
// must be eight of them.
constexpr std::uint32_t kMdcDivisors[] = {8, 16, 32, 48, 64, 96, 128, 224};

constexpr std::uint32_t kStatusMdioIdle = 1u << 2;

// DMA configuration.
constexpr std::uint32_t kDmaRxBufferShift = 16;
constexpr std::uint32_t kDmaRxBufferUnit = 64;
constexpr std::uint32_t kDmaDropWithoutBuffer = 1u << 24;
constexpr std::uint32_t kDmaTxChecksum = 1u << 11;
constexpr std::uint32_t kDmaTxPacketMemoryFull = 1u << 10;
constexpr std::uint32_t kDmaRxPacketMemoryShift = 8;

// Transmit and receive status.
constexpr std::uint32_t kTxUsedBitRead = 1u << 0;
constexpr std::uint32_t kTxGo = 1u << 3;
constexpr std::uint32_t kTxCorrupted = 1u << 4;
constexpr std::uint32_t kTxComplete = 1u << 5;
constexpr std::uint32_t kRxNoBuffer = 1u << 0;
constexpr std::uint32_t kRxFrameReceived = 1u << 1;
constexpr std::uint32_t kRxOverrun = 1u << 2;

// Interrupts.
constexpr std::uint32_t kIntMdioDone = 1u << 0;
constexpr std::uint32_t kIntRxComplete = 1u << 1;
constexpr std::uint32_t kIntRxUsed = 1u << 2;
constexpr std::uint32_t kIntTxUsed = 1u << 3;
constexpr std::uint32_t kIntTxCorrupted = 1u << 6;
constexpr std::uint32_t kIntTxComplete = 1u << 7;
constexpr std::uint32_t kIntRxOverrun = 1u << 10;

// Descriptors.
constexpr std::uint32_t kDescriptorBytes = 8;
constexpr std::uint32_t kRxOwned = 1u << 0;
constexpr std::uint32_t kRxWrap = 1u << 1;
// The two low bits of a receive descriptor's first word are flags, so buffers are aligned to 4
// bytes. The queue base registers use the same mask.
constexpr std::uint32_t kRxAddressMask = ~3u;
constexpr std::uint32_t kRxBroadcast = 1u << 31;
constexpr std::uint32_t kRxMulticastHash = 1u << 30;
constexpr std::uint32_t kRxUnicastHash = 1u << 29;
constexpr std::uint32_t kRxAddressMatch = 1u << 27;
constexpr std::uint32_t kRxWhichShift = 25;
constexpr std::uint32_t kRxChecksumShift = 22;
constexpr std::uint32_t kRxEndOfFrame = 1u << 15;
constexpr std::uint32_t kRxStartOfFrame = 1u << 14;
// 13 bits of length share the status word with the start, end, checksum and match flags. The
// length goes in with the last buffer of a frame only.
constexpr std::uint32_t kRxLengthMask = 0x1FFF;
constexpr std::uint32_t kTxUsed = 1u << 31;
constexpr std::uint32_t kTxWrap = 1u << 30;
constexpr std::uint32_t kTxDescCorrupted = 1u << 27;
constexpr std::uint32_t kTxNoCrc = 1u << 16;
constexpr std::uint32_t kTxLast = 1u << 15;
constexpr std::uint32_t kTxLengthMask = 0x3FFF;

// Checksum results in a received descriptor.
constexpr std::uint32_t kChecksumNone = 0;
constexpr std::uint32_t kChecksumIp = 1;
constexpr std::uint32_t kChecksumTcp = 2;
constexpr std::uint32_t kChecksumUdp = 3;

// Statistics registers, as offsets.
constexpr std::uint32_t kTxOctetsLow = 0x100;
constexpr std::uint32_t kTxFrames = 0x108;
constexpr std::uint32_t kTxBroadcastFrames = 0x10C;
constexpr std::uint32_t kTxMulticastFrames = 0x110;
constexpr std::uint32_t kTx64 = 0x118;
constexpr std::uint32_t kRxOctetsLow = 0x150;
constexpr std::uint32_t kRxFrames = 0x158;
constexpr std::uint32_t kRxBroadcastFrames = 0x15C;
constexpr std::uint32_t kRxMulticastFrames = 0x160;
constexpr std::uint32_t kRx64 = 0x168;
constexpr std::uint32_t kRxOversize = 0x188;
constexpr std::uint32_t kRxResourceErrors = 0x1A0;
constexpr std::uint32_t kRxOverruns = 0x1A4;
constexpr std::uint32_t kRxIpChecksumErrors = 0x1A8;
constexpr std::uint32_t kRxTcpChecksumErrors = 0x1AC;
constexpr std::uint32_t kRxUdpChecksumErrors = 0x1B0;
constexpr std::uint32_t kOctetsHighMask = 0xFFFF;

// SLCR: the MAC's bus clock, its resets and its RGMII clocks.
constexpr std::uint32_t kAperClockControl = 0x12C;
constexpr std::uint32_t kGem0AperClock = 1u << 6;
constexpr std::uint32_t kGem0RxClockControl = 0x138;
constexpr std::uint32_t kGem0ClockControl = 0x140;
constexpr std::uint32_t kClockOn = 1u << 0;
constexpr std::uint32_t kClockSourceShift = 4;
constexpr std::uint32_t kClockSourceIoPllMax = 1;
constexpr std::uint32_t kClockDivisor0Shift = 8;
constexpr std::uint32_t kClockDivisor1Shift = 20;
constexpr std::uint32_t kClockDivisorMask = 0x3F;
constexpr std::uint64_t kIoPllHz = 1000000000;
constexpr std::uint32_t kGemResetControl = 0x214;
constexpr std::uint32_t kGem0BusReset = 1u << 0;
constexpr std::uint32_t kGem0LinkResets = 0x50;  // receive and reference clock domains

// The wire: preamble with start delimiter and the inter-frame gap around every frame.
constexpr std::uint32_t kPreambleBytes = 8;
constexpr std::uint32_t kGapBytes = 12;
constexpr std::uint32_t kMdioFrameBits = 64;  // 32 preamble bits and the frame
// A MAC without a free receive buffer looks at the descriptor again this often.
constexpr clock::Nanos kRxRetryNs = 20000;

constexpr std::uint16_t kEtherTypeIpv4 = 0x0800;
constexpr std::uint16_t kEtherTypeIpv6 = 0x86DD;
constexpr std::uint16_t kEtherTypeVlan = 0x8100;
constexpr std::uint8_t kProtocolTcp = 6;
constexpr std::uint8_t kProtocolUdp = 17;
constexpr std::size_t kEthernetHeader = 14;
constexpr std::size_t kVlanTag = 4;
constexpr std::size_t kIpv6Header = 40;
constexpr std::size_t kTcpChecksumAt = 16;
constexpr std::size_t kUdpChecksumAt = 6;

std::uint16_t be16(const std::uint8_t* p)
{
    return static_cast<std::uint16_t>(p[0] << 8 | p[1]);
}
void putBe16(std::uint8_t* p, std::uint16_t v)
{
    p[0] = static_cast<std::uint8_t>(v >> 8);
    p[1] = static_cast<std::uint8_t>(v);
}

// Adds big-endian 16-bit words without folding, so that several spans can be chained through
// `sum`. An odd last byte counts as the high half of a word padded with zero, hence a span that is
// followed by another must have even length. The 32-bit sum cannot overflow below about 128 KiB of
// data.
std::uint32_t sum16(const std::uint8_t* p, std::size_t n, std::uint32_t sum = 0)
{
    for (std::size_t i = 0; i + 1 < n; i += 2)
        sum += be16(p + i);
    if (n % 2 != 0)
        sum += static_cast<std::uint32_t>(p[n - 1]) << 8;
    return sum;
}

// Adds the carries back in until 16 bits remain. One pass is not always enough: 0x1FFFF gives
// 0xFFFF + 1 = 0x10000, and the second pass gives 1.
std::uint16_t fold(std::uint32_t sum)
{
    while (sum >> 16 != 0)
        sum = (sum & 0xFFFF) + (sum >> 16);
    return static_cast<std::uint16_t>(sum);
}

// The Ethernet FCS, computed bit by bit in reflected form, with all ones as the start value and
// the result inverted. Callers copy the result to or from the frame in host byte order, which on a
// little-endian host is the order of the bytes on the wire.
std::uint32_t crc32(const std::uint8_t* p, std::size_t n)
{
    std::uint32_t crc = 0xFFFFFFFF;
    for (std::size_t i = 0; i < n; ++i) {
        crc ^= p[i];
        // The factor 0u - (crc & 1) is all ones when the bit shifted out is set and zero
        // otherwise, so the polynomial is applied without a branch.
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
    }
    return ~crc;
}

// Where a frame's IP datagram lies and what it carries, as the checksum engine finds it.
struct Datagram {
    std::size_t ip;         // offset of the IP header
    std::size_t transport;  // offset of the TCP or UDP header
    std::size_t end;        // end of the datagram (before any padding)
    bool v4;
    bool ipOnly;  // IPv4 fragment or a protocol other than TCP and UDP
    std::uint8_t protocol;
};

// Returns nothing when the frame holds no datagram the engine understands, and callers then leave
// the checksums alone. All header fields it relies on are bounds-checked here, which lets the
// callers index the frame with the offsets it returns, apart from the transport header, which
// segmentFits covers.
std::optional<Datagram> findDatagram(const EthernetFrame& f)
{
    if (f.size() < kEthernetHeader)
        return std::nullopt;
    std::size_t at = 12;
    std::uint16_t type = be16(&f[at]);
    // One VLAN tag is skipped; a second tag leaves an unknown type and the frame counts as
    // carrying no datagram.
    if (type == kEtherTypeVlan) {
        if (f.size() < kEthernetHeader + kVlanTag)
            return std::nullopt;
        at += kVlanTag;
        type = be16(&f[at]);
    }
    const std::size_t ip = at + 2;
    if (type == kEtherTypeIpv4) {
        if (f.size() < ip + 20 || f[ip] >> 4 != 4)
            return std::nullopt;
        const std::size_t headerBytes = static_cast<std::size_t>(f[ip] & 0xF) * 4;
        // The end comes from the header's total length, not from the frame size, because short
        // frames are padded. An untagged segment with total length 40 ends at 14 + 40 = 54, and
        // bytes after that must stay out of the TCP checksum.
        const std::size_t total = be16(&f[ip + 2]);
        if (headerBytes < 20 || total < headerBytes || ip + total > f.size())
            return std::nullopt;
        // The mask covers the more-fragments flag and the fragment offset but leaves out
        // don't-fragment: 0x4000 is a whole datagram, 0x2000 a first fragment. A fragment holds
        // just part of the segment, so its transport checksum cannot be computed from it.
        const bool fragment = (be16(&f[ip + 6]) & 0x3FFF) != 0;
        const std::uint8_t protocol = f[ip + 9];
        return Datagram{ip,
                        ip + headerBytes,
                        ip + total,
                        true,
                        fragment || (protocol != kProtocolTcp && protocol != kProtocolUdp),
                        protocol};
    }
    if (type == kEtherTypeIpv6) {
        if (f.size() < ip + kIpv6Header || f[ip] >> 4 != 6)
            return std::nullopt;
        const std::size_t end = ip + kIpv6Header + be16(&f[ip + 4]);
        // This is the next-header field of the fixed header. Extension headers are not walked, so
        // a datagram that has one is treated as unknown.
        const std::uint8_t protocol = f[ip + 6];
        if (end > f.size() || (protocol != kProtocolTcp && protocol != kProtocolUdp))
            return std::nullopt;
        return Datagram{ip, ip + kIpv6Header, end, false, false, protocol};
    }
    return std::nullopt;
}

std::size_t checksumField(const Datagram& d)
{
    return d.protocol == kProtocolTcp ? kTcpChecksumAt : kUdpChecksumAt;
}

// The one's complement sum of the pseudo-header and the segment, checksum field included.
std::uint32_t transportSum(const EthernetFrame& f, const Datagram& d)
{
    const std::size_t length = d.end - d.transport;
    // The addresses are 8 bytes at offset 12 for IPv4 and 32 bytes at offset 8 for IPv6. Both
    // spans are even, as chaining into the segment's sum requires. Protocol and length are added
    // as plain numbers, which gives the same sum as laying out the pseudo-header.
    std::uint32_t sum = d.v4 ? sum16(&f[d.ip + 12], 8) : sum16(&f[d.ip + 8], 32);
    sum += d.protocol + static_cast<std::uint32_t>(length);
    return sum16(&f[d.transport], length, sum);
}

// Checks that the datagram has room for a minimal TCP header of 20 bytes or a UDP header of 8. It
// must hold before checksumField is used as an index, since findDatagram does not look at the
// transport header.
bool segmentFits(const Datagram& d)
{
    return d.end >= d.transport + (d.protocol == kProtocolTcp ? 20u : 8u);
}

// Transmit checksum offload: the IPv4 header checksum and the TCP or UDP checksum, filled in.
void insertChecksums(EthernetFrame& f)
{
    const std::optional<Datagram> d = findDatagram(f);
    if (!d)
        return;
    if (d->v4) {
        // The field has to be zero while the header is summed, because the sum runs over it;
        // otherwise whatever the software left there would end up in the result. The transport
        // checksum below follows the same pattern.
        putBe16(&f[d->ip + 10], 0);
        putBe16(&f[d->ip + 10],
                static_cast<std::uint16_t>(~fold(sum16(&f[d->ip], d->transport - d->ip))));
    }
    if (d->ipOnly || !segmentFits(*d))
        return;
    std::uint8_t* field = &f[d->transport + checksumField(*d)];
    putBe16(field, 0);
    std::uint16_t sum = static_cast<std::uint16_t>(~fold(transportSum(f, *d)));
    if (sum == 0 && d->protocol == kProtocolUdp)
        sum = 0xFFFF;  // zero would mean "no checksum"
    putBe16(field, sum);
}

std::uint32_t statisticIndex(std::uint32_t offset)
{
    return (offset - kStatisticsFirst) / 4;
}

// The size bins, 64 up to 1518 bytes with the FCS, follow the frame counters.
std::uint32_t sizeBin(std::uint32_t first, std::uint32_t wireLength)
{
    constexpr std::uint32_t kLimits[] = {64, 127, 255, 511, 1023, 1518};
    for (std::uint32_t i = 0; i < std::size(kLimits); ++i)
        if (wireLength <= kLimits[i])
            return first + 4 * i;
    return 0;
}

bool isBroadcast(const std::uint8_t* address)
{
    return std::all_of(address, address + 6, [](std::uint8_t b) { return b == 0xFF; });
}

}  // namespace

// Hands over the frames collected since the last call and leaves the queue empty, so each frame is
// returned once.
std::vector<EthernetFrame> EthernetPort::transmitted()
{
    std::vector<EthernetFrame> frames(std::make_move_iterator(m_out.begin()),
                                      std::make_move_iterator(m_out.end()));
    m_out.clear();
    return frames;
}

// Puts a frame from outside on the MAC's receive wire. Short frames are padded with zeros first,
// as a real sender would do; the frame carries no FCS, since the MAC model adds one itself when it
// is configured to keep it.
void EthernetPort::receive(EthernetFrame frame)
{
    if (frame.size() < Gem::kMinFrame)
        frame.resize(Gem::kMinFrame, 0);
    m_gem.arrive(Gem::Frame{std::move(frame), false});
}

void EthernetPort::deliver(EthernetFrame frame)
{
    // The frame is queued before the listener runs, so a listener that calls transmitted() finds
    // it there.
    m_out.push_back(std::move(frame));
    if (m_listener)
        m_listener();
}

// `slcrValue` reads a register of the clock and reset block by offset. It may be empty, in which
// case the reset and clock checks are skipped and the link depends on the PHY and the configured
// speed alone.
Gem::Gem(IrqInput& irq, std::function<std::uint32_t(std::uint32_t offset)> slcrValue)
    : Model("Ethernet MAC 0", kBase, kSize)
    , m_irq(irq)
    , m_slcr(std::move(slcrValue))
{
    reset();
}

// Also serves as power-up, called from the constructor. The attached PHY and the port's listener
// are left as they are.
void Gem::reset()
{
    // The generations are counted up and never set back to zero: a callback scheduled before the
    // reset still holds the old number and does nothing when its time comes. Clearing them could
    // make an old callback match again.
    ++m_generation;
    ++m_txGeneration;
    m_control = 0;
    m_config = kConfigReset;
    m_dmaConfig = kDmaConfigReset;
    m_txStatus = 0;
    m_rxStatus = 0;
    m_isr = 0;
    // A set mask bit means disabled, so all interrupts start switched off.
    m_mask = kInterruptBits;
    m_maintenance = 0;
    m_maintenanceWritten = 0;
    m_mdioBusyUntil = 0;
    m_rxBase = m_rxPointer = 0;
    m_txBase = m_txPointer = 0;
    m_hash = {};
    m_addresses = {};
    m_addressOn = {};
    m_plain = {};
    m_plain[(kTxPauseQuantum) / 4] = kTxPauseQuantumReset;
    m_statistics = {};
    m_txGo = m_txHalting = m_txInFlight = false;
    m_rxWireFreeAt = 0;
    m_held.clear();
    m_heldBytes = 0;
    m_retryPending = false;
    m_noBufferDrops = 0;
    m_port.m_out.clear();
    m_irq.setLine(kIrq, false);
}

// XORs the eight 6-bit groups of the 48-bit address, with the first byte on the wire lowest, into
// a bucket from 0 to 63. For 01:00:5E:00:00:01 the nonzero groups are 0x01, 0x20, 0x17 and 0x10,
// which give 0x26, or bucket 38: bit 6 of the high hash register.
std::uint32_t Gem::hashIndex(const std::uint8_t* address)
{
    std::uint64_t bits = 0;
    for (int i = 5; i >= 0; --i)
        bits = bits << 8 | address[i];
    std::uint32_t index = 0;
    for (int group = 0; group < 8; ++group, bits >>= 6)
        index ^= static_cast<std::uint32_t>(bits & 0x3F);
    return index;
}

// Runs before every register access, so that software which forgets to release the reset or switch
// on the bus clock is reported at its first access instead of reading plausible values.
void Gem::checkAccess() const
{
    if (!m_slcr)
        return;
    if ((m_slcr(kGemResetControl) & kGem0BusReset) != 0)
        fault("Ethernet MAC 0 accessed while held in reset");
    if ((m_slcr(kAperClockControl) & kGem0AperClock) == 0)
        fault("Ethernet MAC 0 accessed with its bus clock off");
}

std::uint32_t Gem::read(std::uint32_t offset)
{
    checkAccess();
    switch (offset) {
    case kControl:
        return m_control;
    case kConfig:
        return m_config;
    case kStatus:
        return mdioIdle() ? kStatusMdioIdle : 0;
    case kDmaConfig:
        return m_dmaConfig;
    case kTxStatus:
        // The go bit is taken live from the transmitter and is not part of m_txStatus, so software
        // cannot clear it by writing ones to the status register.
        return m_txStatus | (m_txGo ? kTxGo : 0);
    case kRxQueueBase:
        // The queue registers read back the descriptor the MAC has reached, not the base that was
        // written.
        return m_rxPointer;
    case kTxQueueBase:
        return m_txPointer;
    case kRxStatus:
        return m_rxStatus;
    case kIsr: {
        const std::uint32_t value = m_isr;
        // A read clears this one bit. The others stay until software writes ones to them, so the
        // line has to be evaluated again here.
        m_isr &= ~kIntTxCorrupted;
        updateIrq();
        return value;
    }
    case kInterruptMask:
        return m_mask;
    case kPhyMaintenance:
        // The result of the management frame is already known when the frame starts, but it must
        // not show before the shifting time is over. Until then the register returns the value
        // written.
        return mdioIdle() ? m_maintenance : m_maintenanceWritten;
    case kHashLow:
        return m_hash[0];
    case kHashHigh:
        return m_hash[1];
    case kModuleIdRegister:
        return kModuleId;
    case kRxPauseQuantum:
        return 0;
    case kTxPauseQuantum:
        return m_plain[offset / 4];
    case kInterruptEnable:
    case kInterruptDisable:
        fault("read of write-only register 0x%08" PRIX32 " of Ethernet MAC 0", kBase + offset);
    default:
        break;
    }
    if (offset >= kAddressFirst && offset < kAddressEnd)
        return m_addresses[(offset - kAddressFirst) / 4];
    if (offset >= kPlainFirst && offset < kPlainEnd)
        return m_plain[offset / 4];
    if (offset >= kStatisticsFirst && offset < kStatisticsEnd)
        return readStatistic(offset);
    unknown("read", offset);
}

// The status registers clear the bits written as one. The enable and disable registers work on a
// shared mask with inverted sense: enabling 0x2 turns 0x03FFFFFF into 0x03FFFFFD. Registers with
// side effects have their own case; plain storage is handled by range after the switch.
void Gem::write(std::uint32_t offset, std::uint32_t value)
{
    checkAccess();
    switch (offset) {
    case kControl:
        writeControl(value);
        return;
    case kConfig:
        m_config = value;
        return;
    case kDmaConfig:
        m_dmaConfig = value;
        return;
    case kTxStatus:
        m_txStatus &= ~value;
        return;
    case kRxStatus:
        m_rxStatus &= ~value;
        return;
    case kIsr:
        m_isr &= ~value;
        updateIrq();
        return;
    case kInterruptEnable:
        m_mask &= ~(value & kInterruptBits);
        updateIrq();
        return;
    case kInterruptDisable:
        m_mask |= value & kInterruptBits;
        updateIrq();
        return;
    case kPhyMaintenance:
        writeMaintenance(value);
        return;
    case kHashLow:
        m_hash[0] = value;
        return;
    case kHashHigh:
        m_hash[1] = value;
        return;
    case kTxPauseQuantum:
        m_plain[offset / 4] = value & 0xFFFF;
        return;
    case kRxQueueBase:
        // The base can be set only while the receiver is off; a write while it runs is ignored,
        // since moving the ring under the DMA would lose the current position. The transmit queue
        // follows the same rule, but tests whether transmission is under way rather than the
        // enable bit.
        if ((m_control & kCtrlRxEnable) == 0)
            m_rxBase = m_rxPointer = value & kRxAddressMask;
        return;
    case kTxQueueBase:
        if (!m_txGo)
            m_txBase = m_txPointer = value & kRxAddressMask;
        return;
    default:
        break;
    }
    if (offset >= kAddressFirst && offset < kAddressEnd) {
        const std::uint32_t word = (offset - kAddressFirst) / 4;
        const bool high = word % 2 != 0;
        m_addresses[word] = high ? value & 0xFFFF : value;
        // Writing the low word switches the address filter off and writing the high word switches
        // it on, so software must write low, then high. A half-changed address thus never matches.
        // Offset 0x8C is word 1, the high half of filter 0.
        m_addressOn[word / 2] = high;
        return;
    }
    if (offset >= kPlainFirst && offset < kPlainEnd) {
        m_plain[offset / 4] = value;
        return;
    }
    if (offset == kStatus || offset == kInterruptMask || offset == kModuleIdRegister ||
        offset == kRxPauseQuantum || (offset >= kStatisticsFirst && offset < kStatisticsEnd))
        fault("write of 0x%08" PRIX32 " to read-only register 0x%08" PRIX32 " of Ethernet MAC 0",
              value, kBase + offset);
    unknown("write", offset);
}

// Statistics clear on read, so software has to add up the values itself. The two halves of an
// octet counter are cleared separately, each by its own read.
std::uint32_t Gem::readStatistic(std::uint32_t offset)
{
    const std::uint32_t value = m_statistics[statisticIndex(offset)];
    m_statistics[statisticIndex(offset)] = 0;
    return value;
}

void Gem::count(std::uint32_t offset, std::uint32_t n)
{
    if (offset != 0)
        m_statistics[statisticIndex(offset)] += n;
}

// The 48-bit octet counters: a low word that carries into the 16 bits of the high one.
void Gem::countOctets(std::uint32_t lowOffset, std::uint32_t n)
{
    std::uint32_t& low = m_statistics[statisticIndex(lowOffset)];
    std::uint32_t& high = m_statistics[statisticIndex(lowOffset + 4)];
    const std::uint64_t total = (static_cast<std::uint64_t>(high) << 32 | low) + n;
    // The sum is taken in 64 bits so the carry is not lost: low 0xFFFFFFF0 plus 64 leaves low 0x30
    // and adds 1 to high. The mask makes the counter wrap at 48 bits.
    low = static_cast<std::uint32_t>(total);
    high = static_cast<std::uint32_t>(total >> 32) & kOctetsHighMask;
}

// The new value is stored first because the steps below test m_control: a single write that sets
// both transmit enable and start therefore does start. Disabling and enabling act on the change of
// the bit, so rewriting the same value does not disturb a running queue.
void Gem::writeControl(std::uint32_t value)
{
    const std::uint32_t before = m_control;
    m_control = value & ~kCtrlWriteOnly;
    if ((value & kCtrlClearStatistics) != 0)
        m_statistics = {};
    if ((before & kCtrlTxEnable) != 0 && (m_control & kCtrlTxEnable) == 0)
        stopTransmit();
    if ((before & kCtrlRxEnable) == 0 && (m_control & kCtrlRxEnable) != 0)
        storeHeldFrames();
    // Halting only leaves a request, which transmitNext honours, so the frame on the wire is
    // completed. It comes before the start command: with both bits set while running,
    // startTransmit returns early and the halt stands.
    if ((value & kCtrlHaltTx) != 0 && m_txGo)
        m_txHalting = true;
    if ((value & kCtrlStartTx) != 0)
        startTransmit();
}

bool Gem::mdioIdle() const
{
    return clock::now() >= m_mdioBusyUntil;
}

// Starts one PHY management frame. The exchange with the PHY happens at once inside mdioShift,
// while the register's visible result, the idle bit and the interrupt follow when the 64 bits
// would have been shifted.
void Gem::writeMaintenance(std::uint32_t value)
{
    constexpr std::uint32_t kOperationShift = 28;
    constexpr std::uint32_t kOperationRead = 2;
    const bool clocksIn = ((value >> kOperationShift) & 3) == kOperationRead;
    if ((m_control & kCtrlMdioEnable) == 0) {
        // MDC does not run and MDIO floats: no PHY sees the frame.
        m_maintenance = m_maintenanceWritten = clocksIn ? value | MdioBus::kIdle : value;
        return;
    }
    if (!mdioIdle())
        fault("Ethernet MAC 0: PHY maintenance written while a management frame is still shifting");
    const std::uint64_t mdcHz = kCpu1xHz / kMdcDivisors[(m_config >> kCfgMdcShift) & 7];
    if (mdcHz > kMaxMdcHz)
        fault("Ethernet MAC 0: MDC of %" PRIu64 " Hz, above the 2.5 MHz that PHYs take", mdcHz);
    m_maintenanceWritten = value;
    m_maintenance = mdioShift(m_mdio, value);
    // At 2.5 MHz the 64 bits take 25600 ns. The integer division comes last to keep the precision.
    m_mdioBusyUntil = clock::now() + kMdioFrameBits * clock::kNanosPerSecond / mdcHz;
    const std::uint64_t generation = m_generation;
    clock::schedule(m_mdioBusyUntil, [this, generation] {
        // By this time mdioIdle() is already true, so an interrupt handler can read the result
        // directly.
        if (generation == m_generation)
            raise(kIntMdioDone);
    });
}

// Records the event even when it is masked; enabling the interrupt later then asserts the line at
// once for an event still pending.
void Gem::raise(std::uint32_t bits)
{
    m_isr |= bits;
    updateIrq();
}

// The line is a level derived from status and mask, so it must be recomputed after any change to
// either of them. It stays high until all enabled bits have been cleared.
void Gem::updateIrq()
{
    m_irq.setLine(kIrq, (m_isr & ~m_mask) != 0);
}

// --- The wire -------------------------------------------------------------------------------

std::uint32_t Gem::macSpeedMbps() const
{
    if ((m_config & kCfgGigabit) != 0)
        return 1000;
    return (m_config & kCfg100) != 0 ? 100 : 10;
}

// Returns 0 when there is no usable link: no PHY attached, isolated, powered down or link down.
// Otherwise the speed follows from the PHY's link mode, the fastest one present winning.
std::uint32_t Gem::linkSpeedMbps()
{
    if (m_phy == nullptr || m_phy->isolated() || m_phy->poweredDown() || !m_phy->linkUp())
        return 0;
    const std::uint32_t mode = m_phy->linkMode();
    if ((mode & (kPhy1000Half | kPhy1000Full)) != 0)
        return 1000;
    return (mode & (kPhy100Half | kPhy100Full)) != 0 ? 100 : 10;
}

// RGMII carries a frame only when the MAC runs at the link's speed: the transmit clock from the
// SLCR at 125, 25 or 2.5 MHz, and the receive clock from the PHY switched on.
bool Gem::linkCarries(bool transmit)
{
    const std::uint32_t speed = linkSpeedMbps();
    if (speed == 0 || speed != macSpeedMbps())
        return false;
    if (!m_slcr)
        return true;
    if ((m_slcr(kGemResetControl) & kGem0LinkResets) != 0)
        return false;
    if (!transmit)
        return (m_slcr(kGem0RxClockControl) & kClockOn) != 0;
    const std::uint32_t control = m_slcr(kGem0ClockControl);
    const std::uint32_t divisor0 = (control >> kClockDivisor0Shift) & kClockDivisorMask;
    const std::uint32_t divisor1 = (control >> kClockDivisor1Shift) & kClockDivisorMask;
    // A zero divisor is rejected before it reaches the division below. Source codes 0 and 1 are
    // accepted as the 1 GHz PLL; a higher code selects a source this model does not take as valid
    // for the link.
    if ((control & kClockOn) == 0 || divisor0 == 0 || divisor1 == 0 ||
        ((control >> kClockSourceShift) & 7) > kClockSourceIoPllMax)
        return false;
    // A byte per clock at gigabit, a nibble per clock below it.
    const std::uint64_t wanted =
        speed == 1000 ? 125000000 : static_cast<std::uint64_t>(speed) * 1000000 / 4;
    // With 1 GHz in, divisors 8 and 1 give 125 MHz for gigabit, 8 and 5 give 25 MHz for 100
    // Mbit/s, and 8 and 50 give 2.5 MHz for 10 Mbit/s. The match must be exact.
    return kIoPllHz / divisor0 / divisor1 == wanted;
}

clock::Nanos Gem::wireTime(std::size_t bytes)
{
    std::uint32_t speed = linkSpeedMbps();
    // Without a link the frame still takes time at the MAC's own speed, which keeps the
    // transmitter's pace and avoids dividing by zero.
    if (speed == 0)
        speed = macSpeedMbps();
    const std::uint64_t wireBytes =
        std::max<std::size_t>(bytes, kMinFrame) + kFcsBytes + kPreambleBytes + kGapBytes;
    // Bits times 1000 over Mbit/s gives nanoseconds: 1000 wire bytes take 8000 ns at gigabit and
    // 80000 ns at 100 Mbit/s.
    return wireBytes * 8 * 1000 / speed;
}

// --- Transmit -------------------------------------------------------------------------------

std::uint8_t* Gem::memory(std::uint32_t address, std::uint32_t length)
{
    auto* first = static_cast<std::uint8_t*>(bsp::physToPtr(address));
    if (length > 1 &&
        static_cast<std::uint8_t*>(bsp::physToPtr(address + length - 1)) != first + length - 1)
        fault("Ethernet MAC 0: DMA of %" PRIu32 " bytes at 0x%08" PRIX32 " leaves card memory",
              length, address);
    return first;
}

std::uint32_t Gem::word(std::uint32_t address)
{
    std::uint32_t value;
    // memcpy reads the descriptor without assuming alignment or breaking aliasing rules.
    std::memcpy(&value, memory(address, 4), 4);
    return value;
}

void Gem::putWord(std::uint32_t address, std::uint32_t value)
{
    std::memcpy(memory(address, 4), &value, 4);
}

// Ignored when the transmitter is disabled or already going; in the latter case transmitNext picks
// up newly queued descriptors by itself after the current frame.
void Gem::startTransmit()
{
    if ((m_control & kCtrlTxEnable) == 0 || m_txGo)
        return;
    m_txGo = true;
    m_txHalting = false;
    transmitNext();
}

void Gem::stopTransmit()
{
    // Invalidates the completion of a frame in flight: it is neither delivered nor counted, and
    // its descriptor is not marked used. The pointer returns to the start of the ring, so software
    // must queue from there after enabling again.
    ++m_txGeneration;
    m_txGo = m_txHalting = m_txInFlight = false;
    m_txPointer = m_txBase;
}

std::uint32_t Gem::txPacketMemory() const
{
    return (m_dmaConfig & kDmaTxPacketMemoryFull) != 0 ? 4096 : 2048;
}

// Handles one frame from the current descriptor: it stops on a pending halt or a used descriptor,
// otherwise gathers the buffers and puts the frame on the wire. finishTransmit calls it again, so
// the chain runs until one of the stops is reached.
void Gem::transmitNext()
{
    if (m_txHalting) {
        m_txGo = m_txHalting = false;
        return;
    }
    const std::uint32_t first = m_txPointer;
    // A used first descriptor is the normal end of the queue. The pointer stays on it, so the next
    // start command resumes there once software has filled it.
    if ((word(first + 4) & kTxUsed) != 0) {
        m_txStatus |= kTxUsedBitRead;
        m_txGo = false;
        raise(kIntTxUsed);
        return;
    }
    // Gather the frame's buffers up to the one marked last; a used descriptor before it means
    // the software had not finished queuing the frame.
    EthernetFrame frame;
    std::uint32_t at = first;
    std::uint32_t control = 0;
    for (;;) {
        control = word(at + 4);
        const bool exhausted = at != first && (control & kTxUsed) != 0;
        const std::uint32_t length = control & kTxLengthMask;
        // The whole frame must fit in the transmit packet memory, 4096 or 2048 bytes. Both
        // failures are reported in the first descriptor, and the queue restarts at its base, which
        // is where software has to rebuild it.
        if (exhausted || frame.size() + length > txPacketMemory()) {
            putWord(first + 4, word(first + 4) | kTxUsed | kTxDescCorrupted);
            m_txStatus |= kTxCorrupted;
            m_txGo = false;
            m_txPointer = m_txBase;
            raise(kIntTxCorrupted);
            return;
        }
        const std::uint8_t* data = length != 0 ? memory(word(at), length) : nullptr;
        frame.insert(frame.end(), data, data + length);
        at = (control & kTxWrap) != 0 ? m_txBase : at + kDescriptorBytes;
        if ((control & kTxLast) != 0)
            break;
        // Coming round to the first descriptor without a last mark would keep this loop gathering
        // the same buffers.
        if (at == first)
            fault("Ethernet MAC 0: a transmit ring with no descriptor marked last");
    }

    // The link is judged when the frame starts. A garbled frame still takes its time, completes
    // and is counted as sent; it just does not reach the port, as a MAC cannot tell that nobody
    // understood it.
    bool garbled = !linkCarries(true);
    if ((control & kTxNoCrc) != 0) {
        // The software's own FCS ends the frame; a wrong one makes the far end drop it.
        if (frame.size() < kFcsBytes + kEthernetHeader) {
            garbled = true;
        } else {
            const std::size_t body = frame.size() - kFcsBytes;
            const std::uint32_t fcs = crc32(frame.data(), body);
            std::uint32_t given;
            std::memcpy(&given, frame.data() + body, kFcsBytes);
            garbled = garbled || fcs != given;
            // Frames travel through the model without their FCS, so the software's one is cut off
            // after it has been compared.
            frame.resize(body);
        }
    } else {
        // Checksums are filled in before padding; the datagram's end comes from its own header, so
        // padding would not change them. Frames with a software FCS skip both steps, since either
        // would invalidate that FCS.
        if ((m_dmaConfig & kDmaTxChecksum) != 0)
            insertChecksums(frame);
        if (frame.size() < kMinFrame)
            frame.resize(kMinFrame, 0);
    }

    // The bytes were copied out of the buffers above, so changes to card memory while the frame is
    // on the wire do not affect it. The descriptors are released only in finishTransmit.
    m_txFrame = Frame{std::move(frame), garbled};
    m_txFirst = first;
    m_txNext = at;
    m_txInFlight = true;
    const std::uint64_t generation = m_txGeneration;
    // The transmit generation changes on a reset and also when the transmitter is disabled, so
    // either one cancels this completion.
    clock::schedule(clock::now() + wireTime(m_txFrame.bytes.size()), [this, generation] {
        if (generation == m_txGeneration)
            finishTransmit();
    });
}

void Gem::finishTransmit()
{
    m_txInFlight = false;
    // Just the first descriptor of a frame is marked used, however many buffers it had. Software
    // that recycles the rest has to find them by walking to the last mark.
    putWord(m_txFirst + 4, word(m_txFirst + 4) | kTxUsed);
    m_txPointer = m_txNext;
    // Moved out first, because transmitNext at the end of this method fills m_txFrame again.
    Frame frame = std::move(m_txFrame);
    countTransmitted(frame.bytes);
    if ((m_control & kCtrlLoopback) != 0)
        arrive(Frame{std::move(frame.bytes), false}, true);
    else if (!frame.garbled)
        m_port.deliver(std::move(frame.bytes));
    m_txStatus |= kTxComplete;
    raise(kIntTxComplete);
    transmitNext();
}

void Gem::countTransmitted(const EthernetFrame& frame)
{
    // The stored bytes lack the FCS, while the octet counter and the size bins include it.
    const auto wireLength = static_cast<std::uint32_t>(frame.size() + kFcsBytes);
    countOctets(kTxOctetsLow, wireLength);
    count(kTxFrames, 1);
    // Broadcast also has the group bit set, so it is tested first and does not count as multicast.
    if (isBroadcast(frame.data()))
        count(kTxBroadcastFrames, 1);
    else if ((frame[0] & 1) != 0)
        count(kTxMulticastFrames, 1);
    count(sizeBin(kTx64, wireLength), 1);
}

// --- Receive --------------------------------------------------------------------------------

void Gem::arrive(Frame frame)
{
    // The frame is on the wire behind those before it; whether it gets through is the link's
    // state as it starts.
    frame.garbled = !linkCarries(false);
    // Frames queue up on the wire: two that arrive together and take 1000 ns each are received
    // after 1000 and 2000 ns. m_rxWireFreeAt keeps the order even when a caller delivers a burst
    // at one instant.
    const clock::Nanos start = std::max(clock::now(), m_rxWireFreeAt);
    m_rxWireFreeAt = start + wireTime(frame.bytes.size());
    const std::uint64_t generation = m_generation;
    // The lambda is mutable so that it can move the frame out of its capture. The two-argument
    // overload then does the actual reception.
    clock::schedule(m_rxWireFreeAt, [this, generation, f = std::move(frame)]() mutable {
        if (generation == m_generation)
            arrive(std::move(f), false);
    });
}

// Takes a frame that has fully arrived and decides its fate in order: receiver state, size,
// address filter, checksums, then storing, holding or dropping. Frames rejected before the store
// step leave no trace in the ring and do not count as received.
void Gem::arrive(Frame frame, bool loopedBack)
{
    const bool loopback = (m_control & kCtrlLoopback) != 0;
    // Loopback cuts the receiver off from the wire: with it on, wire frames are ignored, and with
    // it off, looped frames are.
    if (frame.garbled || loopback != loopedBack || (m_control & kCtrlRxEnable) == 0)
        return;
    EthernetFrame& bytes = frame.bytes;
    const std::uint32_t maxFrame = (m_config & kCfg1536) != 0 ? kMaxFrame1536 : kMaxFrame;
    if (bytes.size() > maxFrame) {
        count(kRxOversize, 1);
        return;
    }
    const std::optional<std::uint32_t> match = filter(bytes);
    if (!match)
        return;
    bool drop = false;
    std::uint32_t status = *match;
    if ((m_config & kCfgRxChecksum) != 0)
        status |= checkChecksums(bytes, drop) << kRxChecksumShift;
    if (drop)
        return;
    const auto wireLength = static_cast<std::uint32_t>(bytes.size() + kFcsBytes);
    // The FCS is rebuilt from the bytes when software wants to see it. wireLength was taken
    // before, so the statistics come out the same with and without stripping.
    if ((m_config & kCfgStripFcs) == 0) {
        const std::uint32_t fcs = crc32(bytes.data(), bytes.size());
        const auto* p = reinterpret_cast<const std::uint8_t*>(&fcs);
        bytes.insert(bytes.end(), p, p + kFcsBytes);
    }
    Held held{std::move(bytes), status, wireLength};
    // A new frame goes directly to memory only when none are waiting; otherwise it would overtake
    // older frames. If store() fails, the frame is left intact for the queue below.
    if (m_held.empty() && store(held))
        return;
    if ((m_dmaConfig & kDmaDropWithoutBuffer) != 0) {
        ++m_noBufferDrops;
        count(kRxResourceErrors, 1);
        return;
    }
    // Held in the packet buffer until a descriptor comes free; past its size the frame overruns.
    const std::uint32_t capacity = 1024u << ((m_dmaConfig >> kDmaRxPacketMemoryShift) & 3);
    if (m_heldBytes + held.bytes.size() > capacity) {
        m_rxStatus |= kRxOverrun;
        count(kRxOverruns, 1);
        raise(kIntRxOverrun);
        return;
    }
    m_heldBytes += static_cast<std::uint32_t>(held.bytes.size());
    m_held.push_back(std::move(held));
    scheduleRetry();
}

// Keeps at most one timer pending while frames wait. Polling is needed because software frees a
// buffer by writing the descriptor in memory, which the MAC is not told about.
void Gem::scheduleRetry()
{
    if (m_retryPending || m_held.empty())
        return;
    m_retryPending = true;
    const std::uint64_t generation = m_generation;
    clock::schedule(clock::now() + kRxRetryNs, [this, generation] {
        if (generation != m_generation)
            return;
        m_retryPending = false;
        storeHeldFrames();
    });
}

// Empties the queue oldest first and stops at the first frame that does not fit, which keeps the
// order. Called by the retry timer and when the receiver is switched on; leftover frames get
// another timer.
void Gem::storeHeldFrames()
{
    while (!m_held.empty() && (m_control & kCtrlRxEnable) != 0 && store(m_held.front())) {
        m_heldBytes -= static_cast<std::uint32_t>(m_held.front().bytes.size());
        m_held.pop_front();
    }
    scheduleRetry();
}

// Writes a frame into free buffers from the current descriptor on, or nothing at all when the
// ring runs into a used descriptor first (the pointer then stays on it).
bool Gem::store(const Held& frame)
{
    const std::uint32_t bufferSize = ((m_dmaConfig >> kDmaRxBufferShift) & 0xFF) * kDmaRxBufferUnit;
    if (bufferSize == 0)
        fault("Ethernet MAC 0: receive buffer size of 0 in the DMA configuration");
    const std::uint32_t offset = (m_config >> kCfgRxOffsetShift) & 3;
    if (offset >= bufferSize)
        fault("Ethernet MAC 0: receive offset beyond the buffer");

    std::vector<std::uint32_t> descriptors;
    std::size_t room = 0;
    // First pass: collect enough descriptors without writing anything. With 128-byte buffers,
    // offset 2 and 300 bytes, the room grows 126, 254, 382, so three are needed. Coming back to
    // the front of the list means that the ring as a whole is too small for the frame.
    for (std::uint32_t at = m_rxPointer; room < frame.bytes.size();) {
        const std::uint32_t address = word(at);
        if ((address & kRxOwned) != 0 || (!descriptors.empty() && at == descriptors.front())) {
            m_rxStatus |= kRxNoBuffer;
            // Raised again on each failed retry, so software that clears the bit without freeing a
            // buffer sees it return.
            raise(kIntRxUsed);
            return false;
        }
        descriptors.push_back(at);
        room += descriptors.size() == 1 ? bufferSize - offset : bufferSize;
        at = (address & kRxWrap) != 0 ? m_rxBase : at + kDescriptorBytes;
    }

    std::size_t done = 0;
    // Second pass: enough room is certain now. In the example above the three copies are 126, 128
    // and 46 bytes; the offset applies to the first buffer only.
    for (std::size_t i = 0; i < descriptors.size(); ++i) {
        const std::uint32_t at = descriptors[i];
        const std::uint32_t address = word(at);
        const std::uint32_t skip = i == 0 ? offset : 0;
        const std::size_t n = std::min<std::size_t>(bufferSize - skip, frame.bytes.size() - done);
        std::memcpy(memory((address & kRxAddressMask) + skip, static_cast<std::uint32_t>(n)),
                    frame.bytes.data() + done, n);
        done += n;
        const bool last = i + 1 == descriptors.size();
        std::uint32_t status = i == 0 ? kRxStartOfFrame : 0;
        if (last)
            status |= kRxEndOfFrame | frame.status |
                      (static_cast<std::uint32_t>(frame.bytes.size()) & kRxLengthMask);
        // Data and status go in before the ownership bit, so software that finds the bit set can
        // rely on the rest of the descriptor. The address and wrap bits are kept for the next
        // round.
        putWord(at + 4, status);
        putWord(at, address | kRxOwned);
        m_rxPointer = (address & kRxWrap) != 0 ? m_rxBase : at + kDescriptorBytes;
    }
    countReceived(frame);
    m_rxStatus |= kRxFrameReceived;
    raise(kIntRxComplete);
    return true;
}

// Returns the match bits for the descriptor, or nothing to reject the frame. The optional is
// needed because 0 is a valid result: a promiscuous MAC accepts frames that match nothing.
std::optional<std::uint32_t> Gem::filter(const EthernetFrame& frame) const
{
    const std::uint8_t* destination = frame.data();
    std::uint32_t status = 0;
    bool accept = (m_config & kCfgPromiscuous) != 0;
    // Broadcast is settled here by its own switch or promiscuous mode, without consulting the
    // address filters or the hash.
    if (isBroadcast(destination)) {
        if ((m_config & kCfgNoBroadcast) == 0) {
            status |= kRxBroadcast;
            accept = true;
        }
        return accept ? std::optional(status) : std::nullopt;
    }
    for (std::uint32_t i = 0; i < m_addressOn.size(); ++i) {
        std::uint8_t address[6];
        // The low register holds the first four bytes with the first one lowest, the high register
        // the other two. 02:11:22:33:44:55 is stored as 0x33221102 and 0x5544.
        std::memcpy(address, &m_addresses[2 * i], 4);
        address[4] = static_cast<std::uint8_t>(m_addresses[2 * i + 1]);
        address[5] = static_cast<std::uint8_t>(m_addresses[2 * i + 1] >> 8);
        if (m_addressOn[i] && std::memcmp(address, destination, 6) == 0) {
            // The number of the filter goes into the status beside the match bit: filter 2 gives
            // 0x08000000 | 0x04000000. The first matching filter wins.
            status |= kRxAddressMatch | i << kRxWhichShift;
            accept = true;
            break;
        }
    }
    const std::uint32_t bucket = hashIndex(destination);
    // Six bits of bucket choose one of two words and a bit in it. Hash matches add to an address
    // match, so both can show in the status.
    const bool hashed = (m_hash[bucket / 32] >> (bucket % 32) & 1) != 0;
    const bool multicast = (destination[0] & 1) != 0;
    if (hashed && multicast && (m_config & kCfgMulticastHash) != 0) {
        status |= kRxMulticastHash;
        accept = true;
    }
    if (hashed && !multicast && (m_config & kCfgUnicastHash) != 0) {
        status |= kRxUnicastHash;
        accept = true;
    }
    return accept ? std::optional(status) : std::nullopt;
}

// Receive checksum offload: which checksums were found good, and frames with a bad one dropped.
std::uint32_t Gem::checkChecksums(const EthernetFrame& frame, bool& drop)
{
    const std::optional<Datagram> d = findDatagram(frame);
    if (!d)
        return kChecksumNone;
    // A sum that includes a correct checksum field folds to 0xFFFF, so the field need not be cut
    // out or compared.
    if (d->v4 && fold(sum16(&frame[d->ip], d->transport - d->ip)) != 0xFFFF) {
        count(kRxIpChecksumErrors, 1);
        drop = true;
        return kChecksumNone;
    }
    if (d->ipOnly || !segmentFits(*d))
        return kChecksumIp;
    const bool tcp = d->protocol == kProtocolTcp;
    // Zero means "not computed" for UDP over IPv4 only; over IPv6 it goes through the normal
    // check.
    if (!tcp && d->v4 && be16(&frame[d->transport + kUdpChecksumAt]) == 0)
        return kChecksumIp;  // sent without a checksum
    if (fold(transportSum(frame, *d)) != 0xFFFF) {
        count(tcp ? kRxTcpChecksumErrors : kRxUdpChecksumErrors, 1);
        drop = true;
        return kChecksumNone;
    }
    return tcp ? kChecksumTcp : kChecksumUdp;
}

// Called from store() once the frame is in memory, so a frame that was held counts when it is
// delivered and one that overran never does. Lengths come from wireLength, because the stored
// bytes may or may not include the FCS.
void Gem::countReceived(const Held& frame)
{
    countOctets(kRxOctetsLow, frame.wireLength);
    count(kRxFrames, 1);
    if (isBroadcast(frame.bytes.data()))
        count(kRxBroadcastFrames, 1);
    else if ((frame.bytes[0] & 1) != 0)
        count(kRxMulticastFrames, 1);
    count(sizeBin(kRx64, frame.wireLength), 1);
}

}  // namespace sim
