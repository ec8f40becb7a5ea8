// A packet's view of the frame it holds: the Ethernet and 802.1Q header parse and the size
// rules.
#include <fieldbus/ll/netpkt/net_pkt.h>

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <stdexcept>
#include <vector>

namespace {

using fieldbus::ll::netpkt::NetPktWithMemory;
using fieldbus::ll::netpkt::NetPktWithoutMemory;

// Fills the frame with 0xEE and writes the type at byte 12, the tag at 14 and the inner type at
// 16, high byte first. Arguments left out are still written, as zeros, where the frame is long
// enough.
std::vector<unsigned char> frame(std::size_t length, std::uint16_t etherType,
                                 std::uint16_t vlanTag = 0, std::uint16_t inner = 0)
{
    std::vector<unsigned char> bytes(length, 0xEE);
    auto put = [&](std::size_t at, std::uint16_t value) {
        // A field is written whole or not at all. In a frame of 13 bytes the type at 12 would need
        // byte 13, so it is dropped; in one of 17 bytes the inner type at 16 is.
        if (at + 1 < length) {
            bytes[at] = static_cast<unsigned char>(value >> 8);
            bytes[at + 1] = static_cast<unsigned char>(value);
        }
    };
    put(12, etherType);
    put(14, vlanTag);
    put(16, inner);
    return bytes;
}

TEST(NetPkt, AssignFrameParsesEthernetAndVlanHeaders)
{
    struct Case {
        const char* what;
        std::vector<unsigned char> bytes;
        bool result;
        std::uint16_t header;
        std::uint16_t etherType;
        bool vlan;
        std::uint16_t vlanTag;
    };
    // The cut frame of 17 bytes has its 14 bytes of Ethernet header but not the 18 a tagged one
    // needs. It is refused with header size 14, type 0 and no VLAN flag. The tag 0xA00C is kept
    // with all its 16 bits, priority included.
    const Case cases[] = {
        {"13 bytes", frame(13, 0x0800), false, 0, 0, false, 0},
        {"IPv4", frame(14, 0x0800), true, 14, 0x0800, false, 0},
        {"ARP with payload", frame(60, 0x0806), true, 14, 0x0806, false, 0},
        {"VLAN cut at 17", frame(17, 0x8100, 0x2005), false, 14, 0, false, 0},
        {"VLAN of 18", frame(18, 0x8100, 0xA00C, 0x86DD), true, 18, 0x86DD, true, 0xA00C},
    };
    for (const Case& c : cases) {
        NetPktWithoutMemory packet;
        // The packet points into these bytes and does not copy them, so they are held in a local
        // vector that lasts through the checks.
        std::vector<unsigned char> bytes = c.bytes;
        EXPECT_EQ(packet.assignFrame(bytes.data(), static_cast<std::uint32_t>(bytes.size()), 1, 7),
                  c.result)
            << c.what;
        // Address, length, port and tag are set even when the header is refused.
        EXPECT_EQ(packet.data(), bytes.data()) << c.what;
        EXPECT_EQ(packet.packetSize(), bytes.size()) << c.what;
        EXPECT_EQ(packet.headerSize(), c.header) << c.what;
        EXPECT_EQ(packet.etherType(), c.etherType) << c.what;
        EXPECT_EQ(packet.vlanTagged(), c.vlan) << c.what;
        EXPECT_EQ(packet.vlanTag(), c.vlanTag) << c.what;
        EXPECT_EQ(packet.port(), 1) << c.what;
        EXPECT_EQ(packet.tag(), 7) << c.what;
        // The payload is checked only after a successful parse: 60 bytes with a header of 14 leave
        // 46.
        if (c.result) {
            EXPECT_EQ(packet.payload(), bytes.data() + c.header) << c.what;
            EXPECT_EQ(packet.payloadSize(), bytes.size() - c.header) << c.what;
        }
    }
}

TEST(NetPkt, NullFrameIsRefusedAndAnUntaggedFrameClearsTheVlanFlag)
{
    NetPktWithoutMemory packet;
    EXPECT_FALSE(packet.assignFrame(nullptr, 64, 0, 255));
    EXPECT_EQ(packet.headerSize(), 0);

    // The same packet is used for both frames, so the plain one has to clear the flag the tagged
    // one set.
    auto tagged = frame(18, 0x8100, 0x0001, 0x0800);
    ASSERT_TRUE(packet.assignFrame(tagged.data(), 18, 0, 255));
    auto plain = frame(14, 0x0806);
    ASSERT_TRUE(packet.assignFrame(plain.data(), 14, 0, 255));
    EXPECT_FALSE(packet.vlanTagged());
    EXPECT_EQ(packet.headerSize(), 14);
}

TEST(NetPkt, HeaderMayNotExceedTheFrameNorSixteenBits)
{
    NetPktWithoutMemory packet;
    // Starts from a valid pair, so that the checks after the refusal can tell whether the failed
    // call changed anything.
    packet.setPacketSize(100, 20);
    try {
        packet.setPacketSize(100, 101);
        FAIL() << "a header beyond the frame was accepted";
    } catch (const std::invalid_argument& error) {
        EXPECT_STREQ(error.what(), "Invalid NetPkt header size.");
    }
    EXPECT_EQ(packet.packetSize(), 100u);
    EXPECT_EQ(packet.headerSize(), 20);

    // The largest header that fits 16 bits; the payload size is the rest, 70000 - 65535 = 4465.
    packet.setPacketSize(70000, 65535);
    EXPECT_EQ(packet.headerSize(), 65535);
    EXPECT_EQ(packet.payloadSize(), 70000u - 65535u);
    // This header is shorter than the frame but would wrap to 0 in 16 bits, so it is refused too,
    // and the sizes stay as they were.
    EXPECT_THROW(packet.setPacketSize(70000, 65536), std::invalid_argument);
    EXPECT_EQ(packet.packetSize(), 70000u);
}

TEST(NetPkt, OwnMemoryStartsOnTheFirstCacheLineInsideItsVector)
{
    // A single byte, a size off the 32-byte grid and one on it (65 lines): the capacity is
    // reported as given, with no rounding at this level.
    for (std::uint32_t capacity : {1u, 136u, 2080u}) {
        NetPktWithMemory packet(capacity);
        const auto start = reinterpret_cast<std::uintptr_t>(packet.ownMemory());
        const auto data = reinterpret_cast<std::uintptr_t>(packet.data());
        EXPECT_EQ(data % 32, 0u);
        // The data begins at the first multiple of 32 at or after the start of the memory. If that
        // start ends in 0x10, the data lies 16 bytes further on, and never a whole line away.
        EXPECT_LT(data - start, 32u);
        EXPECT_EQ(packet.capacity(), capacity);
        // The whole capacity reads as zero in a new packet, up to its last byte.
        for (std::uint32_t i = 0; i < capacity; ++i)
            ASSERT_EQ(packet.data()[i], 0) << i;
    }
    NetPktWithoutMemory bare;
    // Without memory of its own a packet has no address and no capacity until a frame is assigned.
    EXPECT_EQ(bare.ownMemory(), nullptr);
    EXPECT_EQ(bare.data(), nullptr);
    EXPECT_EQ(bare.capacity(), 0u);
}

}  // namespace
