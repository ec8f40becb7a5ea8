// Ethernet MAC 0 as a driver meets it: registers through the model bus, descriptor rings and
// buffers in the card's uncached window, frames through the model's port, on the host machine's
// virtual clock with the TI PHY's link up at 100 Mbit/s.
#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "bsp/reg.h"
#include "host_card.h"
#include "hostcpu/machine.h"
#include "sim/bus.h"
#include "sim/fault.h"

namespace {

using sim::EthernetFrame;
using sim::Gem;

// Carries a simulator fault out of a register access as an exception, so a test can catch it, read
// its text and go on.
struct ModelFault : std::runtime_error {
    using std::runtime_error::runtime_error;
};
// Matches the simulator's fault handler signature. Throwing here unwinds out of the rd or wr that
// faulted, and a fault no macro catches fails the test.
void throwFault(const std::string& message)
{
    throw ModelFault(message);
}

// Passes when the statement throws a ModelFault whose message contains the text. Both failures are
// non-fatal, so the checks after it still run, and exceptions of other types pass through to
// gtest.
#define EXPECT_FAULT_NAMING(statement, text)                                                       \
    try {                                                                                          \
        statement;                                                                                 \
        ADD_FAILURE() << "no fault";                                                               \
    } catch (const ModelFault& f) {                                                                \
        EXPECT_NE(std::string(f.what()).find(text), std::string::npos) << f.what();                \
    }

constexpr std::uint32_t kMac = Gem::kBase;
constexpr std::uint32_t kControl = kMac + 0x00, kConfig = kMac + 0x04, kStatus = kMac + 0x08;
constexpr std::uint32_t kDma = kMac + 0x10, kTxStatus = kMac + 0x14, kRxBase = kMac + 0x18;
constexpr std::uint32_t kTxBase = kMac + 0x1C, kRxStatus = kMac + 0x20, kIsr = kMac + 0x24;
constexpr std::uint32_t kIntEnable = kMac + 0x28, kIntMask = kMac + 0x30,
                        kMaintenance = kMac + 0x34;
constexpr std::uint32_t kHashLow = kMac + 0x80, kHashHigh = kMac + 0x84, kAddress1 = kMac + 0x88;
constexpr std::uint32_t kModuleId = kMac + 0xFC;
constexpr std::uint32_t kTxOctets = kMac + 0x100, kTxFrames = kMac + 0x108,
                        kRxOctets = kMac + 0x150;
constexpr std::uint32_t kRxFrames = kMac + 0x158, kRxMulticast = kMac + 0x160,
                        kRxResource = kMac + 0x1A0;
constexpr std::uint32_t kRxIpErrors = kMac + 0x1A8, kRxTcpErrors = kMac + 0x1AC;

constexpr std::uint32_t kRxEnable = 1u << 2, kTxEnable = 1u << 3, kMdioEnable = 1u << 4;
constexpr std::uint32_t kClearStats = 1u << 5, kStartTx = 1u << 9;
// 100 Mbit/s full duplex, MDC ÷ 224, FCS stripped, 1536-byte frames.
constexpr std::uint32_t kConfigRun = 1u << 0 | 1u << 1 | 7u << 18 | 1u << 17 | 1u << 8;
constexpr std::uint32_t kRxChecksum = 1u << 24, kMulticastHash = 1u << 6, kPromiscuous = 1u << 4;
constexpr std::uint32_t kNoBroadcast = 1u << 5;
constexpr std::uint32_t kDmaDrop = 1u << 24, kDmaTxChecksum = 1u << 11, kDmaFullMemory = 0x700,
                        kBurst16 = 0x10;

// Descriptor bits.
constexpr std::uint32_t kOwned = 1u << 0, kWrap = 1u << 1;
constexpr std::uint32_t kSof = 1u << 14, kEof = 1u << 15, kLength = 0x1FFF;
// These three sit in word 1 of a receive descriptor, which the MAC writes. kOwned and kWrap sit in
// word 0, beside the buffer address.
constexpr std::uint32_t kBroadcastMatch = 1u << 31, kHashMatch = 1u << 30, kAddressMatch = 1u << 27;
// The transmit flags sit in word 1. The MAC stops at a descriptor with kUsed set, so a clear bit
// is what hands a buffer to it.
constexpr std::uint32_t kUsed = 1u << 31, kTxWrap = 1u << 30, kLast = 1u << 15;

// The uncached window: rings, then buffers.
constexpr std::uint32_t kRxRing = 0x06600000, kTxRing = 0x06601000, kBuffers = 0x06610000;

// The address registers take this least significant byte first: the low word is 0x105E0002 for 02
// 00 5E 10 and the high word 0x3020 for 20 30.
constexpr std::uint8_t kOurs[6] = {0x02, 0x00, 0x5E, 0x10, 0x20, 0x30};
constexpr std::uint8_t kPeer[6] = {0x02, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE};
constexpr std::uint8_t kBroadcast[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
constexpr std::uint8_t kMdnsGroup[6] = {0x01, 0x00, 0x5E, 0x00, 0x00, 0xFB};
constexpr std::uint8_t kAllHosts[6] = {0x01, 0x00, 0x5E, 0x00, 0x00, 0x01};

constexpr hostcpu::Nanos kMillisecond = 1000000;

std::uint32_t rd(std::uint32_t a)
{
    return sim::busRead(a);
}
void wr(std::uint32_t a, std::uint32_t v)
{
    sim::busWrite(a, v);
}
// Gives the host's pointer to a card address, so tests can fill and compare buffers with memcpy
// instead of going through the bus word by word.
std::uint8_t* mem(std::uint32_t a)
{
    return static_cast<std::uint8_t*>(bsp::physToPtr(a));
}

// Builds a frame without FCS, sent by kPeer. The length must be at least 14, because the header
// bytes are written without a check.
EthernetFrame frameTo(const std::uint8_t* destination, std::size_t length, std::uint8_t fill = 0x5A)
{
    EthernetFrame f(length, fill);
    std::memcpy(f.data(), destination, 6);
    std::memcpy(f.data() + 6, kPeer, 6);
    f[12] = 0x88;  // a local experimental EtherType
    f[13] = 0xB5;
    // Each payload byte holds its own offset modulo 256, so buffers joined in the wrong order or
    // shifted by a few bytes fail the comparison.
    for (std::size_t i = 14; i < length; ++i)
        f[i] = static_cast<std::uint8_t>(i);
    return f;
}

// RFC 1071, written out independently of the model.
std::uint16_t internetChecksum(const std::vector<std::uint8_t>& bytes)
{
    // Adds big-endian 16-bit words. An odd last byte counts as the high half of a word with a zero
    // low half, which the odd-length segments in the offload test rely on.
    std::uint64_t sum = 0;
    for (std::size_t i = 0; i < bytes.size(); i += 2)
        sum +=
            static_cast<std::uint64_t>(bytes[i]) << 8 | (i + 1 < bytes.size() ? bytes[i + 1] : 0);
    // One fold can carry again, hence the loop: 0x2FFFE becomes 2 + 0xFFFE = 0x10000, then 1 + 0 =
    // 1.
    while (sum > 0xFFFF)
        sum = (sum >> 16) + (sum & 0xFFFF);
    return static_cast<std::uint16_t>(~sum);
}

// An IPv4 datagram (10.0.0.2 -> 10.0.0.1) carrying TCP or UDP, every checksum field 0xBEEF.
EthernetFrame ipv4Frame(std::uint8_t protocol, std::size_t payload)
{
    const std::size_t header = protocol == 6 ? 20 : 8;
    // Starts from frameTo so the payload keeps its counting pattern, then replaces the EtherType
    // with IPv4. A 333-byte payload gives 387 bytes for TCP and 375 for UDP.
    EthernetFrame f = frameTo(kOurs, 14 + 20 + header + payload);
    f[12] = 0x08;
    f[13] = 0x00;
    std::uint8_t* ip = &f[14];
    const std::size_t total = 20 + header + payload;
    // In the whole frame, the TTL lands at byte 22, the protocol at 23, the checksum at 24 and 25,
    // and the two addresses at 26 to 33. checksumAt, fillChecksums and the bad-header case use
    // these offsets.
    const std::uint8_t ipHeader[20] = {0x45,
                                       0,
                                       static_cast<std::uint8_t>(total >> 8),
                                       static_cast<std::uint8_t>(total),
                                       0x12,
                                       0x34,
                                       0x40,
                                       0,
                                       64,
                                       protocol,
                                       0xBE,
                                       0xEF,
                                       10,
                                       0,
                                       0,
                                       2,
                                       10,
                                       0,
                                       0,
                                       1};
    std::memcpy(ip, ipHeader, 20);
    std::uint8_t* l4 = ip + 20;
    // Clears only the TCP or UDP header, so fields not set below are zero while the payload
    // pattern stays.
    std::memset(l4, 0, header);
    l4[0] = 0x13;  // ports 5000 -> 80
    l4[1] = 0x88;
    l4[3] = 80;
    if (protocol == 6) {
        l4[12] = 0x50;  // data offset 5
        l4[16] = 0xBE;
        l4[17] = 0xEF;
    } else {
        // The UDP length covers its own 8-byte header: 333 payload bytes give 341, stored as 0x01
        // 0x55.
        l4[4] = static_cast<std::uint8_t>((8 + payload) >> 8);
        l4[5] = static_cast<std::uint8_t>(8 + payload);
        l4[6] = 0xBE;
        l4[7] = 0xEF;
    }
    return f;
}

// Finds the TCP or UDP checksum from the protocol byte: 34 + 16 = 50 for TCP, 34 + 6 = 40 for UDP.
// It holds only for a 20-byte IP header, as ipv4Frame builds.
std::size_t checksumAt(const EthernetFrame& f)
{
    return 14 + 20 + (f[23] == 6 ? 16 : 6);
}

// The checksums a correct sender puts in, computed here.
void fillChecksums(EthernetFrame& f)
{
    // The field must be zero while its own sum is taken, otherwise the 0xBEEF placeholder would
    // enter the result. The same goes for the segment's field below.
    f[24] = f[25] = 0;
    const std::uint16_t ip =
        internetChecksum(std::vector<std::uint8_t>(f.begin() + 14, f.begin() + 34));
    f[24] = static_cast<std::uint8_t>(ip >> 8);
    f[25] = static_cast<std::uint8_t>(ip);
    const std::size_t at = checksumAt(f);
    f[at] = f[at + 1] = 0;
    // Takes everything after byte 34 as the segment, so the frame must carry no Ethernet padding.
    const std::size_t segment = f.size() - 34;
    // The pseudo-header is both IP addresses, a zero, the protocol and the segment length. Its 12
    // bytes are an even count, so the segment's 16-bit words keep their alignment when appended.
    std::vector<std::uint8_t> pseudo(f.begin() + 26, f.begin() + 34);
    pseudo.insert(pseudo.end(), {0, f[23], static_cast<std::uint8_t>(segment >> 8),
                                 static_cast<std::uint8_t>(segment)});
    pseudo.insert(pseudo.end(), f.begin() + 34, f.end());
    const std::uint16_t l4 = internetChecksum(pseudo);
    f[at] = static_cast<std::uint8_t>(l4 >> 8);
    f[at + 1] = static_cast<std::uint8_t>(l4);
}

class GemModel : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The handler is global to the process. The old one is kept so that TearDown can put it
        // back for tests outside this fixture.
        m_previous = sim::setFaultHandler(throwFault);
        powerUp();
    }
    void TearDown() override { sim::setFaultHandler(m_previous); }

    // A fresh card with the TI PHY, the MAC's 100 Mbit/s clock and the link up.
    static void powerUp()
    {
        // Tests also call this midway to start over. The fatal asserts here leave only this
        // function; gtest skips the test body only when they fail during SetUp.
        sim::powerOn();
        ASSERT_TRUE(sim::selectPhy(sim::hostCard(), "ti"));
        // The SLCR takes the clock setting only once unlocked, so this write has to come before
        // the next one.
        wr(0xF8000008, 0xDF0D);      // unlock the SLCR
        wr(0xF8000140, 0x00500801);  // the 25 MHz RGMII clock of 100 Mbit/s
        // Runs the virtual clock for twice the negotiation time, so the link is up before a test
        // sends its first frame.
        hostcpu::spend(2 * sim::Clause22Phy::kAutoNegotiationNs);
        ASSERT_TRUE(sim::hostCard().phyTi.linkUp());
    }

    // A receive ring of `count` buffers of `bufferSize` bytes, the last one wrapping.
    void rxRing(std::uint32_t count, std::uint32_t bufferSize, std::uint32_t extraConfig = 0,
                std::uint32_t extraDma = kDmaDrop)
    {
        // Remembered for stored, which needs the ring's length to wrap and the buffer size to
        // split a frame.
        m_rxCount = count;
        m_bufferSize = bufferSize;
        for (std::uint32_t i = 0; i < count; ++i) {
            // Buffer addresses are multiples of 0x800, which leaves the low bits free for the
            // flags. kOwned stays clear, so the MAC may fill the buffer.
            wr(kRxRing + 8 * i, rxBuffer(i) | (i + 1 == count ? kWrap : 0));
            wr(kRxRing + 8 * i + 4, 0);
        }
        wr(kConfig, kConfigRun | extraConfig);
        // The size field counts units of 64 bytes: 1536 gives 24 and 128 gives 2. A size that is
        // no multiple of 64 would be rounded down.
        wr(kDma, (bufferSize / 64) << 16 | kDmaFullMemory | kBurst16 | extraDma);
        // Must come before the enable below, since the MAC ignores a new base while it is
        // receiving.
        wr(kRxBase, kRxRing);
        wr(kControl, kMdioEnable | kRxEnable | kTxEnable);
    }
    // The 0x800 spacing holds the largest buffer used, 1536 bytes. Transmit tests put their data
    // from kBuffers + 0x4000, which is where receive buffer 8 would start, so a ring there may
    // have at most 8 buffers.
    std::uint32_t rxBuffer(std::uint32_t i) const { return kBuffers + i * 0x800; }
    std::uint32_t rxWord0(std::uint32_t i) { return rd(kRxRing + 8 * i); }
    std::uint32_t rxWord1(std::uint32_t i) { return rd(kRxRing + 8 * i + 4); }
    // Clears just the ownership bit, keeping the address and the wrap flag. Word 1 keeps the old
    // frame's status until the MAC writes it again.
    void handBack(std::uint32_t i) { wr(kRxRing + 8 * i, rxWord0(i) & ~kOwned); }

    // Sends `frame` from the far end and lets it cross the wire.
    static void deliver(const EthernetFrame& frame)
    {
        // The port only starts the frame on its way. The millisecond after it covers the wire time
        // even of a full-size frame at 100 Mbit/s, about 0.12 ms.
        sim::hostCard().gem.port().receive(frame);
        hostcpu::spend(kMillisecond);
    }
    // The bytes of the frame in descriptors first..first+n-1.
    EthernetFrame stored(std::uint32_t first, std::uint32_t n, std::size_t length)
    {
        EthernetFrame out;
        for (std::uint32_t i = 0; i < n && out.size() < length; ++i) {
            // Every buffer but the last is full. With 128-byte buffers, stored(3, 2, 200) on a
            // ring of 4 takes 128 bytes from buffer 3 and 72 from buffer 0.
            const std::size_t take = std::min<std::size_t>(m_bufferSize, length - out.size());
            const std::uint8_t* p = mem(rxBuffer((first + i) % m_rxCount));
            out.insert(out.end(), p, p + take);
        }
        return out;
    }

    std::uint32_t m_rxCount = 0;
    std::uint32_t m_bufferSize = 0;
    sim::FaultHandler m_previous = nullptr;
};

TEST_F(GemModel, ResetValuesHashIndicesAndQueueBasesWhileRunning)
{
    EXPECT_EQ(rd(kControl), 0u);
    EXPECT_EQ(rd(kConfig), 0x00080000u);
    EXPECT_EQ(rd(kStatus), 1u << 2);  // MDIO idle
    EXPECT_EQ(rd(kDma), 0x00020784u);
    EXPECT_EQ(rd(kModuleId), 0x00020118u);
    EXPECT_EQ(rd(kIntMask), 0x03FFFFFFu);
    EXPECT_EQ(rd(kIsr), 0u);
    EXPECT_EQ(rd(kMac + 0x3C), 0xFFFFu);  // TX pause quantum
    EXPECT_FAULT_NAMING(wr(kModuleId, 0), "read-only");
    EXPECT_FAULT_NAMING(rd(kIntEnable), "write-only");
    // An offset with no register faults too, and the message gives the full bus address.
    EXPECT_FAULT_NAMING(rd(kMac + 0x0C), "0xE000B00C");

    // The index is the 48 address bits XORed in groups of six, the first byte's low bit being bit
    // 0. 01:00:5E:00:00:01 has bits 0, 17 to 20, 22 and 40 set; modulo 6, the pairs at 0 and 4
    // cancel, leaving bits 1, 2 and 5, so 2 + 4 + 32 = 38.
    EXPECT_EQ(Gem::hashIndex(kAllHosts), 38u);
    EXPECT_EQ(Gem::hashIndex(kMdnsGroup), 56u);

    wr(kRxBase, kRxRing);
    wr(kTxBase, kTxRing);
    wr(kControl, kRxEnable);
    wr(kRxBase, kRxRing + 0x100);  // ignored while receiving
    EXPECT_EQ(rd(kRxBase), kRxRing);
    wr(kControl, 0);
    wr(kRxBase, kRxRing + 0x100);
    EXPECT_EQ(rd(kRxBase), kRxRing + 0x100);
}

TEST_F(GemModel, AddressFilterAndHash)
{
    struct Case {
        const char* what;
        std::uint32_t config;
        const std::uint8_t* destination;
        bool accepted;
        // Expected match flags in word 1, compared under a mask of all of them so that a stray
        // flag fails as well. The two bits from 25 up number the specific address from zero, so
        // address 2 reads as 1.
        std::uint32_t matchBits;
    };
    // Specific address 2 holds ours; bucket 56 (the mDNS group) is set in the hash, 38 is not.
    const Case cases[] = {
        {"our address", 0, kOurs, true, kAddressMatch | 1u << 25},
        {"another unicast", 0, kPeer, false, 0},
        {"broadcast", 0, kBroadcast, true, kBroadcastMatch},
        {"broadcast refused", kNoBroadcast, kBroadcast, false, 0},
        {"hashed group", kMulticastHash, kMdnsGroup, true, kHashMatch},
        {"group outside the hash", kMulticastHash, kAllHosts, false, 0},
        {"group without the hash on", 0, kMdnsGroup, false, 0},
        {"promiscuous", kPromiscuous, kPeer, true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts from a fresh card, so its frame can land only in descriptor 0 and no
        // filter setting carries over.
        powerUp();
        rxRing(2, 1536, c.config);
        wr(kAddress1 + 8, 0x105E0002);  // address 2: 02:00:5E:10:20:30
        wr(kAddress1 + 12, 0x3020);
        wr(kHashLow, 0);
        // Buckets 32 to 63 live in the high word, so bucket 56 is its bit 24. The hash is loaded
        // in every case, which leaves the config bit alone to decide whether it counts.
        wr(kHashHigh, 1u << (56 - 32));
        deliver(frameTo(c.destination, 64));
        EXPECT_EQ((rxWord0(0) & kOwned) != 0, c.accepted);
        if (c.accepted) {
            EXPECT_EQ(rxWord1(0) &
                          (kBroadcastMatch | kHashMatch | 1u << 29 | kAddressMatch | 3u << 25),
                      c.matchBits);
        }
    }

    // Writing an address's low word turns its filter off until the high word is written.
    wr(kConfig, kConfigRun);
    wr(kAddress1 + 8, 0x105E0002);
    deliver(frameTo(kOurs, 64));
    // Descriptor 1 is the one to watch: the last case, promiscuous, already filled descriptor 0 on
    // this same card.
    EXPECT_EQ(rxWord0(1) & kOwned, 0u);
    wr(kAddress1 + 12, 0x3020);
    deliver(frameTo(kOurs, 64));
    EXPECT_NE(rxWord0(1) & kOwned, 0u);
}

TEST_F(GemModel, ReceiveFillsBuffersAcrossTheWrap)
{
    rxRing(4, 128);
    wr(kIntEnable, 1u << 1);  // RX complete
    const EthernetFrame big = frameTo(kBroadcast, 300);
    deliver(big);
    // 300 bytes take three 128-byte buffers: start in the first, end and length in the last.
    for (std::uint32_t i = 0; i < 3; ++i)
        EXPECT_NE(rxWord0(i) & kOwned, 0u) << i;
    EXPECT_EQ(rxWord0(3) & kOwned, 0u);
    EXPECT_EQ(rxWord1(0) & (kSof | kEof), kSof);
    EXPECT_EQ(rxWord1(1) & (kSof | kEof), 0u);
    // The last descriptor gives the length of the whole frame, 300, and not the 44 bytes in its
    // own buffer (300 - 2 * 128).
    EXPECT_EQ(rxWord1(2) & (kSof | kEof | kLength), kEof | 300u);
    EXPECT_EQ(stored(0, 3, 300), big);
    EXPECT_EQ(rd(kRxStatus) & 2u, 2u);
    EXPECT_NE(rd(kIsr) & (1u << 1), 0u);
    // The second pending word covers interrupts 32 to 63, so IRQ 54 is bit 22.
    EXPECT_NE(rd(0xF8F01200 + 4) & (1u << (Gem::kIrq - 32)), 0u) << "IRQ 54 pending at the GIC";
    // Writing a one acknowledges the cause, and with no enabled cause left the MAC drops its line
    // to the GIC.
    wr(kIsr, 1u << 1);
    EXPECT_EQ(rd(0xF8F01200 + 4) & (1u << (Gem::kIrq - 32)), 0u);

    // The next frame needs two buffers: descriptor 3, then, across the wrap, 0 once it is free.
    for (std::uint32_t i = 0; i < 3; ++i)
        handBack(i);
    const EthernetFrame second = frameTo(kBroadcast, 200, 0x11);
    deliver(second);
    EXPECT_EQ(rxWord1(3) & (kSof | kEof), kSof);
    EXPECT_EQ(rxWord1(0) & (kSof | kEof | kLength), kEof | 200u);
    EXPECT_EQ(stored(3, 2, 200), second);
    // While receiving, this register reads as the next descriptor to use. The frame ended in
    // descriptor 0, so it points at descriptor 1, 8 bytes on.
    EXPECT_EQ(rd(kRxBase), kRxRing + 8);
}

TEST_F(GemModel, FcsKeptUnlessStripped)
{
    rxRing(2, 1536);
    // Clears the strip bit, so the 4 FCS bytes reach the buffer and are counted: 60 + 4 = 64.
    wr(kConfig, kConfigRun & ~(1u << 17));
    const EthernetFrame f = frameTo(kBroadcast, 60);
    deliver(f);
    EXPECT_EQ(rxWord1(0) & kLength, 64u);
    // The four bytes after the frame are its FCS: CRC-32 over frame and FCS leaves the residue.
    std::uint32_t crc = 0xFFFFFFFF;
    const std::uint8_t* p = mem(rxBuffer(0));
    // Bitwise CRC-32, low bit first. The mask 0 - (crc & 1) is all ones when the bit shifted out
    // is 1 and zero otherwise, so the polynomial is applied only then.
    for (int i = 0; i < 64; ++i) {
        crc ^= p[i];
        for (int b = 0; b < 8; ++b)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
    }
    // The register is not inverted at the end. This constant is then the result for any frame
    // followed by its correct FCS, so no expected CRC is needed.
    EXPECT_EQ(crc, 0xDEBB20E3u);
}

TEST_F(GemModel, NoBufferDropsOrHoldsTheFrame)
{
    // With "drop if no buffer" a frame that finds its descriptor used is lost and counted.
    rxRing(1, 1536);
    deliver(frameTo(kBroadcast, 100));
    // Clears what the first frame left in the status, so the bit checked next must come from the
    // second.
    wr(kRxStatus, 0xF);
    deliver(frameTo(kBroadcast, 100, 0x22));
    EXPECT_EQ(rd(kRxStatus) & 1u, 1u) << "buffer not available";
    EXPECT_NE(rd(kIsr) & (1u << 2), 0u);
    EXPECT_EQ(rd(kRxResource), 1u);
    EXPECT_EQ(rd(kRxResource), 0u) << "clears on read";
    EXPECT_EQ(sim::hostCard().gem.droppedForNoBuffer(), 1u);
    EXPECT_EQ(rd(kRxFrames), 1u) << "a dropped frame is no received frame";
    handBack(0);
    hostcpu::spend(kMillisecond);
    EXPECT_EQ(rxWord0(0) & kOwned, 0u) << "the dropped frame is gone";

    // Without it the frame waits in the packet buffer and lands once a buffer is handed back.
    powerUp();
    // The last argument replaces the default kDmaDrop, so the MAC holds frames instead of losing
    // them.
    rxRing(1, 1536, 0, 0);
    deliver(frameTo(kBroadcast, 100));
    const EthernetFrame waiting = frameTo(kBroadcast, 100, 0x33);
    deliver(waiting);
    EXPECT_EQ(rd(kRxResource), 0u);
    handBack(0);
    hostcpu::spend(kMillisecond);
    // handBack cleared this bit, so finding it set again means the waiting frame was stored.
    ASSERT_NE(rxWord0(0) & kOwned, 0u);
    EXPECT_EQ(stored(0, 1, 100), waiting);
}

TEST_F(GemModel, TransmitsAMultiBufferFrameAndMarksOnlyItsFirstDescriptor)
{
    rxRing(1, 1536);
    const EthernetFrame f = frameTo(kPeer, 150);
    std::memcpy(mem(kBuffers + 0x4000), f.data(), 100);
    std::memcpy(mem(kBuffers + 0x5000), f.data() + 100, 50);
    // Each row is word 0, the buffer address, then word 1. The first two make one frame, since
    // kLast is only on the second, and the third starts out used so the MAC stops there.
    const std::uint32_t ring[][2] = {
        {kBuffers + 0x4000, 100},
        {kBuffers + 0x5000, kLast | 50},
        {kBuffers + 0x6000, kUsed | kLast | 60},
        {0, kUsed | kTxWrap},
    };
    // The whole ring is written before the start bit, because the MAC may begin reading
    // descriptors at once.
    for (std::uint32_t i = 0; i < 4; ++i) {
        wr(kTxRing + 8 * i, ring[i][0]);
        wr(kTxRing + 8 * i + 4, ring[i][1]);
    }
    wr(kTxBase, kTxRing);
    wr(kControl, rd(kControl) | kStartTx);
    EXPECT_NE(rd(kTxStatus) & (1u << 3), 0u) << "TX_GO";
    EXPECT_TRUE(sim::hostCard().gem.port().transmitted().empty()) << "still on the wire";
    // 150 bytes, FCS, preamble and gap at 100 Mbit/s: 14.72 us.
    hostcpu::spend(15000);
    // Taking the list also empties it, which is why the later calls see only frames sent since.
    const std::vector<EthernetFrame> out = sim::hostCard().gem.port().transmitted();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0], f);
    EXPECT_NE(rd(kTxRing + 4) & kUsed, 0u);
    EXPECT_EQ(rd(kTxRing + 12) & kUsed, 0u) << "only the first descriptor of a frame is marked";
    // The mask includes bit 3, TX_GO, so this also checks that the transmitter has gone idle.
    EXPECT_EQ(rd(kTxStatus) & 0x2Fu, 0x21u) << "complete, then the used descriptor stopped it";
    EXPECT_EQ(rd(kTxBase), kTxRing + 16) << "stopped at the used descriptor";
    EXPECT_EQ(rd(kTxFrames), 1u);
    // The octet count includes the FCS, 150 + 4, though the frame seen at the port has none.
    EXPECT_EQ(rd(kTxOctets), 154u);

    // Resumes there on the next start; a short frame is padded to 60 bytes.
    const EthernetFrame shortFrame = frameTo(kPeer, 42);
    std::memcpy(mem(kBuffers + 0x6000), shortFrame.data(), 42);
    // Offset 20 is word 1 of the third descriptor, 16 + 4. Writing it without kUsed hands it over,
    // so the data is copied in first.
    wr(kTxRing + 20, kLast | 42);
    wr(kControl, rd(kControl) | kStartTx);
    hostcpu::spend(kMillisecond);
    const std::vector<EthernetFrame> next = sim::hostCard().gem.port().transmitted();
    ASSERT_EQ(next.size(), 1u);
    EthernetFrame padded = shortFrame;
    padded.resize(60, 0);
    EXPECT_EQ(next[0], padded);

    // A MAC set to 10 Mbit/s on the 100 Mbit/s link puts garbage on the wire: nothing arrives.
    wr(kControl, kMdioEnable);
    EXPECT_EQ(rd(kTxBase), kTxRing) << "disabling TX rewinds to the base";
    wr(kTxRing + 20, kLast | 42);
    // Has to be set while transmit is off. It points past the first frame, straight at the
    // descriptor just handed back.
    wr(kTxBase, kTxRing + 16);
    wr(kConfig, kConfigRun & ~1u);
    wr(kControl, kMdioEnable | kTxEnable);
    wr(kControl, rd(kControl) | kStartTx);
    hostcpu::spend(kMillisecond);
    EXPECT_TRUE(sim::hostCard().gem.port().transmitted().empty());
    EXPECT_NE(rd(kTxRing + 20) & kUsed, 0u) << "the MAC sent it all the same";
}

TEST_F(GemModel, ChecksumOffloadBothWays)
{
    rxRing(4, 1536, kRxChecksum, kDmaDrop | kDmaTxChecksum);
    wr(kAddress1, 0x105E0002);
    wr(kAddress1 + 4, 0x3020);
    for (const std::uint8_t protocol : {std::uint8_t{6}, std::uint8_t{17}}) {
        SCOPED_TRACE(protocol == 6 ? "TCP" : "UDP");
        // Out: the MAC fills in both checksums, as this test computes them.
        const EthernetFrame raw = ipv4Frame(protocol, 333);
        std::memcpy(mem(kBuffers + 0x4000), raw.data(), raw.size());
        // Receive stays on, so the receive ring keeps its place from one protocol to the next.
        wr(kControl, kMdioEnable | kRxEnable);  // rewind TX
        wr(kTxRing, kBuffers + 0x4000);
        wr(kTxRing + 4, kLast | static_cast<std::uint32_t>(raw.size()));
        wr(kTxRing + 8, 0);
        wr(kTxRing + 12, kUsed | kTxWrap);
        wr(kTxBase, kTxRing);
        wr(kControl, kMdioEnable | kRxEnable | kTxEnable | kStartTx);
        hostcpu::spend(kMillisecond);
        const std::vector<EthernetFrame> out = sim::hostCard().gem.port().transmitted();
        ASSERT_EQ(out.size(), 1u);
        EthernetFrame expected = raw;
        fillChecksums(expected);
        EXPECT_EQ(out[0], expected);

        // In: a good frame is marked with its checksums' result, bad ones are dropped and counted.
        for (std::uint32_t i = 0; i < 4; ++i)
            handBack(i);
        // Read from the MAC, because the position moves on between passes: the TCP pass starts at
        // 0 and its one stored frame leaves the UDP pass at 1.
        const std::uint32_t at = (rd(kRxBase) - kRxRing) / 8;
        deliver(expected);
        ASSERT_NE(rxWord0(at) & kOwned, 0u);
        EXPECT_EQ(rxWord1(at) >> 22 & 3u, protocol == 6 ? 2u : 3u);
        EthernetFrame badSegment = expected;
        // Changes a payload byte, which only the TCP or UDP checksum covers, so the IP header
        // still checks out.
        badSegment.back() ^= 1;
        deliver(badSegment);
        EthernetFrame badHeader = expected;
        // The TTL is covered by the IP header checksum but is not in the pseudo-header, so this
        // frame counts as an IP error and not as a segment error too.
        badHeader[22] ^= 1;  // TTL
        deliver(badHeader);
        EXPECT_EQ(rxWord0((at + 1) % 4) & kOwned, 0u);
        // Expecting exactly 1 in both passes relies on the read clearing the counter after the TCP
        // pass.
        EXPECT_EQ(rd(kRxIpErrors), 1u);
        EXPECT_EQ(rd(protocol == 6 ? kRxTcpErrors : kMac + 0x1B0), 1u);
    }
}

TEST_F(GemModel, StatisticsClearOnReadAndOnTheClearBit)
{
    rxRing(4, 1536, kMulticastHash);
    wr(kHashHigh, 1u << (56 - 32));
    deliver(frameTo(kBroadcast, 100));
    deliver(frameTo(kMdnsGroup, 200));
    EXPECT_EQ(rd(kRxFrames), 2u);
    EXPECT_EQ(rd(kRxFrames), 0u);
    EXPECT_EQ(rd(kRxMulticast), 1u);
    // Octets include each frame's FCS although the buffers get it stripped: 104 + 204 = 308.
    EXPECT_EQ(rd(kRxOctets), 100u + 4 + 200 + 4);
    EXPECT_EQ(rd(kRxOctets), 0u);
    // The 100-byte frame counts here as 104 bytes with its FCS. The other, at 204, falls outside
    // the range.
    EXPECT_EQ(rd(kMac + 0x16C), 1u) << "65 to 127 bytes";
    deliver(frameTo(kBroadcast, 100));
    wr(kControl, rd(kControl) | kClearStats);
    EXPECT_EQ(rd(kRxFrames), 0u);
    EXPECT_EQ(rd(kControl) & kClearStats, 0u) << "write-only";
}

TEST_F(GemModel, PhyMaintenanceReachesThePhyAtItsPace)
{
    // Builds a clause 22 management frame: start bits, read or write code, PHY address, register,
    // turnaround and data. Reading register 2 of PHY 1 gives 0x608A0000.
    const auto frame = [](bool read, std::uint32_t phy, std::uint32_t reg, std::uint16_t data = 0) {
        return (read ? 0x60020000u : 0x50020000u) | phy << 23 | reg << 18 | data;
    };
    // Starts a frame and spends virtual time in 10 us steps until the idle bit returns, then gives
    // the low 16 bits, the data read. For a write the result means nothing.
    const auto mdio = [&](std::uint32_t word) {
        wr(kMaintenance, word);
        EXPECT_EQ(rd(kStatus) & 4u, 0u) << "busy while the frame shifts";
        while ((rd(kStatus) & 4u) == 0)
            hostcpu::spend(10000);
        return static_cast<std::uint16_t>(rd(kMaintenance));
    };
    wr(kControl, kMdioEnable);
    EXPECT_FAULT_NAMING(wr(kMaintenance, frame(true, 1, 2)), "MDC");  // ÷ 32 at reset: 3.4 MHz
    wr(kConfig, kConfigRun);
    const hostcpu::Nanos start = hostcpu::now();
    EXPECT_EQ(mdio(frame(true, 1, 2)), sim::TiPhy::kId1);
    EXPECT_GE(hostcpu::now() - start, 64u * 224 * 1000000000 / Gem::kCpu1xHz);
    EXPECT_EQ(mdio(frame(true, 1, 3)), sim::TiPhy::kId2);
    EXPECT_EQ(mdio(frame(true, 2, 2)), 0xFFFFu) << "nobody at 2";
    EXPECT_NE(rd(kIsr) & 1u, 0u) << "MDIO done";

    wr(kMaintenance, frame(true, 1, 1));
    EXPECT_FAULT_NAMING(wr(kMaintenance, frame(true, 1, 1)), "still shifting");
    // Lets the first frame finish, since another one started now would fault like the second did.
    hostcpu::spend(kMillisecond);

    // A write reaches the chip: loopback in its control register.
    mdio(frame(false, 1, 0, 0x4000 | 0x2000 | 0x0100));
    EXPECT_TRUE(sim::hostCard().phyTi.loopback());

    ASSERT_TRUE(sim::selectPhy(sim::hostCard(), "micrel"));
    EXPECT_EQ(mdio(frame(true, 1, 2)), 0x0022u);
    ASSERT_TRUE(sim::selectPhy(sim::hostCard(), "ti"));
    EXPECT_FALSE(sim::selectPhy(sim::hostCard(), "realtek"));

    // Without the management port enabled, no frame reaches a PHY and reads float high.
    wr(kControl, 0);
    wr(kMaintenance, frame(true, 1, 2));
    EXPECT_EQ(rd(kMaintenance) & 0xFFFFu, 0xFFFFu);
}

TEST_F(GemModel, FramesCrossOnlyALinkThatRunsAtTheMacsSpeed)
{
    // The gigabit chip with a gigabit partner.
    sim::HostCard& card = sim::hostCard();
    ASSERT_TRUE(sim::selectPhy(card, "micrel"));
    card.phyMicrel.setLinkPartner({true, sim::kPhy1000Full | sim::kPhy100Full});
    // The new partner means negotiating again, so the link needs this time before its mode can be
    // read.
    hostcpu::spend(2 * sim::Clause22Phy::kAutoNegotiationNs);
    ASSERT_EQ(card.phyMicrel.linkMode(), std::uint32_t{sim::kPhy1000Full});
    rxRing(4, 1536);
    deliver(frameTo(kBroadcast, 100));
    EXPECT_EQ(rxWord0(0) & kOwned, 0u) << "a MAC at 100 Mbit/s cannot take a gigabit link's frames";
    wr(kConfig, kConfigRun | 1u << 10);
    // Polls in 100 ns steps instead of using deliver, whose fixed millisecond would hide the
    // arrival time. The loop gives up after a millisecond if no frame lands.
    const hostcpu::Nanos start = hostcpu::now();
    card.gem.port().receive(frameTo(kBroadcast, 100));
    while ((rxWord0(0) & kOwned) == 0 && hostcpu::now() - start < kMillisecond)
        hostcpu::spend(100);
    EXPECT_NE(rxWord0(0) & kOwned, 0u);
    // The 124 bytes are 100 of frame, 4 of FCS, 8 of preamble and 12 of gap, at 8 ns each. The
    // limit leaves room for the polling steps.
    EXPECT_LT(hostcpu::now() - start, 2000u) << "124 wire bytes take 992 ns at 1 Gbit/s";

    // Unplugged, nothing crosses.
    card.phyMicrel.setLink(false);
    deliver(frameTo(kBroadcast, 100));
    // The gigabit frame took descriptor 0, so a frame that got through now would show in
    // descriptor 1.
    EXPECT_EQ(rxWord0(1) & kOwned, 0u);
}

}  // namespace
