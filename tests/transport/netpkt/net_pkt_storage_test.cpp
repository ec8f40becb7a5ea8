// Packet pools: what a fresh packet looks like, alignment and element sizes, exhaustion, the
// asymmetry between pools with and without memory, and what release resets (chains included).
#include <fieldbus/ll/netpkt/net_pkt_storage.h>

#include <bsp/reset_words.h>

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

namespace {

using fieldbus::ll::netpkt::NetPktPtr;
using fieldbus::ll::netpkt::NetPktStorage;

// The host's heap is not the simulated card's memory, so the by-address L2 maintenance of a
// cache-flag pool cannot reach it; the L1 side and the barriers still run.
class NetPktStorageTest : public testing::Test {
protected:
    // Cleared before each case builds its pools, so their cache maintenance already finds the L2
    // reported off.
    void SetUp() override { resetL2EnabledFlag = 0; }
    // The flag is global to the program, so it is set to 1 again for whatever runs after this
    // case.
    void TearDown() override { resetL2EnabledFlag = 1; }
};

TEST_F(NetPktStorageTest, FreshPacketsAreWholeFramesWithTheSystemTag)
{
    NetPktStorage pool(100, 2, "fresh", nullptr, false);
    EXPECT_EQ(pool.elementSize(), 100u);
    NetPktPtr packet = pool.allocate(1, 255);
    ASSERT_TRUE(packet);
    // The flags are bits: 1 for the first segment, 2 for a middle one, 4 for the last. A fresh
    // packet is a frame in one piece, first and last at once: 1 + 4 = 5.
    EXPECT_EQ(packet->segmentFlags(), 5);
    EXPECT_EQ(packet->tag(), 255);
    EXPECT_EQ(packet->port(), 1);
    EXPECT_EQ(packet->capacity(), 100u);
    EXPECT_EQ(packet->packetSize(), 0u);
    EXPECT_EQ(packet->headerSize(), 0);
    EXPECT_EQ(packet->etherType(), 0);
    EXPECT_EQ(packet->nextSegment(), nullptr);
    // The data starts on a 32-byte cache line even in a pool without the cache flag.
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(packet->data()) % 32, 0u);
}

TEST_F(NetPktStorageTest, CacheFlagRoundsTheElementToWholeLines)
{
    struct Case {
        unsigned size;
        bool cache;
        std::uint32_t element;
    };
    // With the cache flag the size goes up to the next multiple of 32: 1537 needs 49 lines, so
    // 1568, and 137 needs five, so 160. Sizes already on a line boundary, such as 2080 with 65
    // lines, stay, and without the flag 136 stays 136.
    for (const Case c : {Case{1536, true, 1536}, Case{1537, true, 1568}, Case{2080, true, 2080},
                         Case{136, false, 136}, Case{137, true, 160}}) {
        NetPktStorage pool(c.size, 3, "lines", nullptr, c.cache);
        EXPECT_EQ(pool.elementSize(), c.element) << c.size;
        std::vector<NetPktPtr> held;
        // Runs until the pool is empty. The packets must be kept in the vector: dropped at the end
        // of a pass, they would go back to the pool and the loop would not end.
        while (NetPktPtr packet = pool.allocate(0, 255)) {
            EXPECT_EQ(reinterpret_cast<std::uintptr_t>(packet->data()) % 32, 0u);
            // The capacity is the rounded element size, not the size asked for.
            EXPECT_EQ(packet->capacity(), c.element);
            held.push_back(std::move(packet));
        }
        EXPECT_EQ(held.size(), 3u);
    }
}

TEST_F(NetPktStorageTest, ExhaustedPoolGivesEmptyPacketsUntilOneComesBack)
{
    NetPktStorage pool(64, 3, "small", nullptr, true);
    std::vector<NetPktPtr> held;
    for (int i = 0; i < 3; ++i)
        held.push_back(pool.allocate(0, 255));
    EXPECT_FALSE(pool.allocate(0, 255));
    EXPECT_EQ(pool.inUse(), 3);
    // The address is noted before the reset, to recognise the packet when it comes back.
    unsigned char* const returned = held[1]->data();
    held[1].reset();
    EXPECT_EQ(pool.inUse(), 2);
    NetPktPtr again = pool.allocate(0, 255);
    ASSERT_TRUE(again);
    // Two of the three packets are still held, so the only one the pool can give is the one just
    // returned.
    EXPECT_EQ(again->data(), returned);
    // The peak is three and does not grow when the third packet is taken again.
    EXPECT_EQ(pool.highest(), 3);
}

TEST_F(NetPktStorageTest, EachKindOfPoolServesOnlyItsOwnKindOfRequest)
{
    unsigned char frame[64] = {};
    // Bytes 12 and 13 of an Ethernet frame hold its type, high byte first; these two make 0x0806,
    // ARP.
    frame[12] = 0x08;
    frame[13] = 0x06;
    // An element size of 0 is what makes a pool memoryless.
    NetPktStorage memoryless(0, 2, "TargetAdapter:memoryless", nullptr, false);
    NetPktStorage withMemory(128, 2, "withMemory", nullptr, false);
    EXPECT_TRUE(memoryless.memoryless());
    EXPECT_FALSE(memoryless.allocate(0, 255));
    EXPECT_FALSE(withMemory.allocateWithoutMemory(frame, sizeof frame, 0, 255));
    // Requests of the wrong kind are refused before they cost a packet in either pool.
    EXPECT_EQ(memoryless.inUse() + withMemory.inUse(), 0);

    NetPktPtr wrap = memoryless.allocateWithoutMemory(frame, sizeof frame, 1, 255);
    ASSERT_TRUE(wrap);
    // The wrapper points straight at the caller's bytes and copies nothing, so the array must
    // outlive it.
    EXPECT_EQ(wrap->data(), frame);
    EXPECT_EQ(wrap->capacity(), sizeof frame);
    EXPECT_EQ(wrap->etherType(), 0x0806);
    EXPECT_EQ(wrap->port(), 1);
    // A frame too short for its header still takes a packet: the caller decides.
    NetPktPtr shortWrap = memoryless.allocateWithoutMemory(frame, 10, 0, 255);
    ASSERT_TRUE(shortWrap);
    EXPECT_EQ(shortWrap->headerSize(), 0);
    // Both wrappers are out, the one with the short frame included, so the pool of two is empty.
    EXPECT_FALSE(memoryless.allocateWithoutMemory(frame, sizeof frame, 0, 255));

    wrap.reset();
    shortWrap.reset();
    // Released wrappers point nowhere again.
    NetPktPtr reused = memoryless.allocateWithoutMemory(nullptr, 0, 0, 255);
    ASSERT_TRUE(reused);
    // An address left over from the earlier use would show here, since this request supplies none.
    EXPECT_EQ(reused->data(), nullptr);
}

TEST_F(NetPktStorageTest, ReleaseResetsThePerUseValuesButNotTheBytes)
{
    // With a single packet in the pool, the second allocation must return the one just released.
    NetPktStorage pool(128, 1, "reset", nullptr, false);
    NetPktPtr packet = pool.allocate(0, 255);
    unsigned char* const initial = packet->data();
    // Twelve address bytes, the 802.1Q type 0x8100, the tag 0x0005 and the inner type 0x0800: 18
    // bytes of header and no payload.
    static const unsigned char vlanFrame[18] = {1,  2,  3,  4,    5,    6,    7,    8,    9,
                                                10, 11, 12, 0x81, 0x00, 0x00, 0x05, 0x08, 0x00};
    // The frame is placed 32 bytes into the memory, so that data() moves off its start and release
    // has something to put back.
    std::memcpy(initial + 32, vlanFrame, sizeof vlanFrame);
    ASSERT_TRUE(packet->assignFrame(initial + 32, sizeof vlanFrame, 1, 9));
    packet->setSegmentFlags(1);
    packet.reset();

    NetPktPtr again = pool.allocate(0, 255);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->data(), initial);
    EXPECT_EQ(again->segmentFlags(), 5);
    EXPECT_EQ(again->packetSize(), 0u);
    EXPECT_EQ(again->headerSize(), 0);
    EXPECT_EQ(again->etherType(), 0);
    EXPECT_FALSE(again->vlanTagged());
    EXPECT_EQ(again->tag(), 255);
    EXPECT_EQ(again->port(), 0);
    // Release does not wipe the memory: the next owner finds the old frame's bytes and must not
    // take them for zeros.
    EXPECT_EQ(std::memcmp(initial + 32, vlanFrame, sizeof vlanFrame), 0);
}

TEST_F(NetPktStorageTest, ReleasingTheFirstSegmentReturnsTheWholeChain)
{
    // The segments come from two pools, so releasing the chain has to return each packet to the
    // pool it came from.
    NetPktStorage first(2080, 2, "first", nullptr, true);
    NetPktStorage wraps(0, 4, "wraps", nullptr, false);
    unsigned char second[100] = {};
    unsigned char third[50] = {};

    NetPktPtr head = first.allocate(0, 255);
    NetPktPtr middle = wraps.allocateWithoutMemory(second, sizeof second, 0, 255);
    NetPktPtr tail = wraps.allocateWithoutMemory(third, sizeof third, 0, 255);
    head->setSegmentFlags(1);
    middle->setSegmentFlags(2);
    tail->setSegmentFlags(4);
    // Linked from the back: once a segment is moved into the one before it, its local pointer is
    // empty and can no longer be used to attach anything.
    middle->setNextSegment(std::move(tail));
    head->setNextSegment(std::move(middle));
    EXPECT_EQ(first.inUse(), 1);
    EXPECT_EQ(wraps.inUse(), 2);

    // The head owns the middle segment, which owns the tail, so one reset frees the three.
    head.reset();
    EXPECT_EQ(first.inUse(), 0);
    EXPECT_EQ(wraps.inUse(), 0);
}

TEST_F(NetPktStorageTest, SecondReturnOfAnIndexIsIgnored)
{
    NetPktStorage pool(64, 2, "twice", nullptr, false);
    NetPktPtr a = pool.allocate(0, 255);
    // The deleter carries the packet's place in the pool, which is what deallocate() takes.
    const unsigned long index = a.get_deleter().index;
    a.reset();
    // If this second return were accepted, the index would be free twice, and the two allocations
    // below could get the same packet.
    pool.deallocate(index);
    EXPECT_EQ(pool.inUse(), 0);
    NetPktPtr x = pool.allocate(0, 255);
    NetPktPtr y = pool.allocate(0, 255);
    ASSERT_TRUE(x && y);
    EXPECT_NE(x.get(), y.get());
    // Two packets were given out and no third exists, so the extra return added no index either.
    EXPECT_FALSE(pool.allocate(0, 255));
}

}  // namespace
