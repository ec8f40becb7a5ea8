// Taking and returning buffers must not touch the heap: packets, holders and queue nodes all
// exist from construction. The global operator new counts allocations (allocation_counter.cpp).
#include <fieldbus/common/util/unique_ptr_storage.h>
#include <fieldbus/ll/netpkt/buf_helper.h>
#include <fieldbus/ll/netpkt/net_pkt_storage.h>

#include <gtest/gtest.h>

#include "allocation_counter.h"

#include <array>
#include <atomic>

namespace {

// The counter and its switch belong to the replaced operator new; these are short names for them.
std::atomic<bool>& counting = testsupport::countingAllocations;
std::atomic<int>& allocations = testsupport::allocationCount;

using namespace fieldbus::ll::netpkt;

TEST(NetPktAllocation, TakingAndReturningBuffersAllocatesNothing)
{
    NetPktStorage receive(1536, 8, "receive", nullptr, false);
    NetPktStorage wraps(0, 8, "wraps", nullptr, false);
    fieldbus::common::util::UniquePtrStorage<NetPktPtr> inFlight(8);
    unsigned char segment[60] = {};

    // Switched on only now, because building the pools and the store does allocate.
    counting = true;
    // Many rounds over the same eight packets, so indices and holders are reused and not just
    // taken fresh.
    for (int round = 0; round < 50; ++round) {
        std::array<void*, 8> handles{};
        for (void*& handle : handles) {
            NetPktPtr head = receive.allocate(1, kLinkTag);
            head->assignFrame(head->data(), 60, 1, kLinkTag);
            // The wrapper hangs on the received packet, so one handle carries both and dropping
            // the head returns both.
            head->setNextSegment(wraps.allocateWithoutMemory(segment, sizeof segment, 0, kLinkTag));
            handle = inFlight.push(std::move(head));
        }
        // All eight packets are in the store; the refusal of a ninth must not allocate either.
        EXPECT_FALSE(receive.allocate(0, kLinkTag));
        for (void* handle : handles)
            inFlight.pop(handle);

        std::array<nbuf, 3> kit{};
        // One size for each of the bridge's pools: 100 for the small, 1500 for the medium and
        // 30000 for the large one.
        std::array<std::uint32_t, 3> sizes{100, 1500, 30000};
        for (std::size_t i = 0; i < kit.size(); ++i)
            kit[i].data = taskAllocateNetbufData(sizes[i], &kit[i], nullptr);
        for (nbuf& buffer : kit) {
            taskGetNetbufOfData(buffer.data);
            taskReleaseNetbufData(&buffer);
        }
    }
    counting = false;

    EXPECT_EQ(allocations.load(), 0);
    EXPECT_EQ(receive.inUse(), 0);

    // The counter sees the library's allocations: building a pool is one.
    counting = true;
    // Proves that the zero above means something: if the counter missed allocations made inside
    // the library, it would stay at zero here too.
    NetPktStorage counted(64, 1, "counted", nullptr, false);
    counting = false;
    EXPECT_GT(allocations.load(), 0);
    EXPECT_EQ(wraps.inUse(), 0);
}

}  // namespace
