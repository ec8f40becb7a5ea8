// The buffer bridge as the kit's buffer module uses it: pool choice by size, the header in front
// of the kit's memory, re-attaching, release, and the kit sizes.
#include <fieldbus/ll/netpkt/buf_helper.h>
#include <fieldbus/ll/netpkt/net_pkt_storage.h>

#include "kit_lock.h"

#include <cc/syslog/null_logger.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

namespace {

using namespace fieldbus::ll::netpkt;

// Keeps the order in which the bridge visits its pools. The tests rely on that order and read the
// result as small, medium, large. The visitor hands over an untyped pointer, so the cast here must
// match the type the bridge passes.
std::vector<NetPktStorage*> bridgePools()
{
    std::vector<NetPktStorage*> pools;
    forEachBufHelperStorage(
        [&](void* pool) { pools.push_back(static_cast<NetPktStorage*>(pool)); });
    return pools;
}

// One count per pool, in the order of bridgePools(): {0, 1, 0} means one packet out of the medium
// pool and none elsewhere. The pools are shared by the tests of this program, so a test that kept
// a packet would upset the counts of those after it.
std::vector<int> inUse()
{
    std::vector<int> counts;
    for (NetPktStorage* pool : bridgePools())
        counts.push_back(pool->inUse());
    return counts;
}

TEST(BufHelper, PoolsAreTheKitSizesPlusTheHeader)
{
    const auto pools = bridgePools();
    ASSERT_EQ(pools.size(), 3u);
    EXPECT_EQ(pools[0]->name(), "BufHelper:smallSize");
    EXPECT_EQ(pools[1]->name(), "BufHelper:mediumSize");
    EXPECT_EQ(pools[2]->name(), "BufHelper:largeSize");
    EXPECT_EQ(pools[0]->elementSize(), 128 + kBufHelperHeaderSize);
    EXPECT_EQ(pools[1]->elementSize(), 2080 + kBufHelperHeaderSize);
    EXPECT_EQ(pools[2]->elementSize(), 35040 + kBufHelperHeaderSize);
    EXPECT_EQ(pools[0]->count(), 371u);
    EXPECT_EQ(pools[1]->count(), 371u);
    EXPECT_EQ(pools[2]->count(), 126u);
    for (NetPktStorage* pool : pools)
        EXPECT_FALSE(pool->cacheFlag());
    // The header takes 8 bytes where pointers have four bytes and 16 bytes otherwise, so the
    // element sizes above differ between the card and a 64-bit host.
    EXPECT_EQ(sizeof(void*) == 4 ? 8u : 16u, kBufHelperHeaderSize);

    auto logger = cc::syslog::NullLogger::instance();
    setBufHelperLogger(logger);
    for (NetPktStorage* pool : pools)
        EXPECT_EQ(pool->logger(), logger);
    // The pools outlive this test, so the logger is taken away from them again.
    setBufHelperLogger(nullptr);
}

TEST(BufHelper, RequestSizeChoosesThePool)
{
    const std::uint32_t small = 128 + kBufHelperHeaderSize;
    const std::uint32_t medium = 2080 + kBufHelperHeaderSize;
    const std::uint32_t large = 35040 + kBufHelperHeaderSize;
    // The requested size, header included, and the counts expected from inUse() while the buffer
    // is out.
    struct Case {
        std::uint32_t size;
        std::vector<int> used;
    };
    // Each limit is tried exactly and one byte above. With a 16-byte header small is 144: a
    // request for 144 comes from the small pool, one for 145 from the medium pool. One byte more
    // than large fits no pool and gives null.
    for (const Case& c : {Case{0, {1, 0, 0}}, Case{small, {1, 0, 0}}, Case{small + 1, {0, 1, 0}},
                          Case{medium, {0, 1, 0}}, Case{medium + 1, {0, 0, 1}},
                          Case{large, {0, 0, 1}}, Case{large + 1, {0, 0, 0}}}) {
        nbuf buffer;
        unsigned char* data = taskAllocateNetbufData(c.size, &buffer, nullptr);
        EXPECT_EQ(data != nullptr, c.size <= large) << c.size;
        EXPECT_EQ(inUse(), c.used) << c.size;
        // The test stores the returned address in the buffer itself. For the oversized request it
        // is null, and the release below must then leave the counts at zero.
        buffer.data = data;
        taskReleaseNetbufData(&buffer);
        EXPECT_EQ(buffer.data, nullptr);
        EXPECT_EQ(buffer.handle, nullptr);
        EXPECT_EQ(inUse(), (std::vector<int>{0, 0, 0})) << c.size;
    }
}

TEST(BufHelper, KitMemoryFollowsTheHeaderThatNamesItsOwner)
{
    nbuf buffer;
    unsigned char* data = taskAllocateNetbufData(2000, &buffer, nullptr);
    ASSERT_NE(data, nullptr);
    buffer.data = data;
    // Looks at the packet inside its holder without taking it out, so the holder still owns it and
    // the reference is good only until the release below.
    NetPkt& packet = *fieldbus::common::util::UniquePtrStorage<NetPktPtr>::stored(buffer.handle);
    EXPECT_EQ(data, packet.data() + kBufHelperHeaderSize);
    // The marker is the first four bytes of the header; it is copied out so that the byte memory
    // is not read through a pointer of another type.
    std::uint32_t marker;
    std::memcpy(&marker, packet.data(), sizeof marker);
    EXPECT_EQ(marker, kBufHelperMarker);

    // The lock's counter runs on through the whole program, so only the difference counts: one
    // lookup takes the lock once and has let go of it on return.
    const int taken = kit_lock::timesTaken();
    EXPECT_EQ(taskGetNetbufOfData(data), &buffer);
    EXPECT_EQ(kit_lock::timesTaken(), taken + 1);
    EXPECT_FALSE(kit_lock::held());

    // The kit re-attaches the memory it holds: same packet, header rewritten for the new owner.
    nbuf other;
    // With the old header wiped, the lookup below can succeed only if re-attaching writes both the
    // marker and the new owner.
    std::memset(packet.data(), 0, kBufHelperHeaderSize);
    // Passing a handle takes no packet from a pool: the same memory comes back and the medium
    // count stays at one.
    EXPECT_EQ(taskAllocateNetbufData(2000, &other, buffer.handle), data);
    EXPECT_EQ(other.handle, buffer.handle);
    EXPECT_EQ(taskGetNetbufOfData(data), &other);
    EXPECT_EQ(inUse(), (std::vector<int>{0, 1, 0}));

    // Both buffers now carry the same handle for one packet, so only one of them may be released;
    // the handle left in the first is stale afterwards.
    taskReleaseNetbufData(&other);
    EXPECT_EQ(inUse(), (std::vector<int>{0, 0, 0}));
    // Release accepts a null buffer and one that holds nothing.
    taskReleaseNetbufData(nullptr);
    nbuf bare;
    taskReleaseNetbufData(&bare);
}

TEST(BufHelper, MemoryWithoutTheMarkerHasNoKitBuffer)
{
    unsigned char plain[64] = {};
    // The lookup reads the header in front of the address it gets. Starting 32 bytes in keeps that
    // read inside the array, where the zeros hold no marker.
    EXPECT_EQ(taskGetNetbufOfData(plain + 32), nullptr);
}

TEST(BufHelper, ForeignPacketsTravelAsHandlesAndGoBackToTheirOwnPool)
{
    // A pool of the test's own with two packets, so a packet returned to the wrong place would
    // show in its count.
    NetPktStorage receive(2080, 2, "NetowkrInterfaceRaw", nullptr, false);
    nbuf buffer;
    buffer.handle = taskConvertNetPktToHandle(receive.allocate(1, 255));
    ASSERT_NE(buffer.handle, nullptr);
    // The data starts at the packet's first byte with no bridge header in front, so the way back
    // to the pool leads through the handle.
    buffer.data =
        fieldbus::common::util::UniquePtrStorage<NetPktPtr>::stored(buffer.handle)->data();
    EXPECT_FALSE(taskConvertHandleToNetPkt(nullptr));
    EXPECT_EQ(receive.inUse(), 1);
    taskReleaseNetbufData(&buffer);
    EXPECT_EQ(receive.inUse(), 0);

    // The handle owns the packet until it is converted back; then the packet belongs to the local
    // pointer, so the pool still counts it as in use.
    void* handle = taskConvertNetPktToHandle(receive.allocate(0, 255));
    NetPktPtr back = taskConvertHandleToNetPkt(handle);
    ASSERT_TRUE(back);
    EXPECT_EQ(receive.inUse(), 1);
    EXPECT_EQ(taskConvertNetPktToHandle(NetPktPtr()), nullptr);
}

TEST(BufHelper, ExhaustedPoolOrFullStoreLendsNothing)
{
    // The large pool has 126 packets; the extra buffer is for the request that must fail.
    std::vector<nbuf> buffers(126 + 1);
    for (std::size_t i = 0; i < 126; ++i)
        ASSERT_NE(taskAllocateNetbufData(35000, &buffers[i], nullptr), nullptr) << i;
    // The failed request leaves a null handle, which lets the loop below release all 127 buffers
    // alike.
    EXPECT_EQ(taskAllocateNetbufData(35000, &buffers[126], nullptr), nullptr);
    EXPECT_EQ(buffers[126].handle, nullptr);
    for (nbuf& buffer : buffers)
        taskReleaseNetbufData(&buffer);
    EXPECT_EQ(inUse(), (std::vector<int>{0, 0, 0}));

    // Every holder of the store carries a received frame: the bridge's packet goes back.
    NetPktStorage receive(64, kBufHelperHandles, "receive", nullptr, false);
    std::vector<void*> handles;
    // Takes as many handles as the store has holders, so the next push finds none free.
    for (unsigned i = 0; i < kBufHelperHandles; ++i)
        handles.push_back(taskConvertNetPktToHandle(receive.allocate(0, 255)));
    EXPECT_EQ(std::count(handles.begin(), handles.end(), nullptr), 0);
    nbuf buffer;
    // The small pool has free packets, yet the request fails for want of a holder. The packet
    // taken on the way must go back, hence the zero counts.
    EXPECT_EQ(taskAllocateNetbufData(100, &buffer, nullptr), nullptr);
    EXPECT_EQ(inUse(), (std::vector<int>{0, 0, 0}));
    // The returned packet is dropped at once and goes back to its pool. This must happen before
    // the local pool ends, because the store lives on.
    for (void* handle : handles)
        taskConvertHandleToNetPkt(handle);
    EXPECT_EQ(receive.inUse(), 0);
}

TEST(BufHelper, KitBufferSizes)
{
    // These sizes are without the header: a request for 129 bytes is rounded up to 2080, while one
    // above 35040 comes back unchanged, as 40000 does.
    struct Case {
        std::uint32_t request;
        std::uint32_t size;
    };
    for (const Case c :
         {Case{0, 128}, Case{128, 128}, Case{129, 2080}, Case{2080, 2080}, Case{2081, 35040},
          Case{35039, 35040}, Case{35040, 35040}, Case{40000, 40000}})
        EXPECT_EQ(taskGetNetbufSize(c.request), c.size) << c.request;
}

}  // namespace
