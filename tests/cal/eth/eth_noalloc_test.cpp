// What a running link does for every frame borrows all it uses: buffers from the network side,
// descriptors from the rings, group items from the map's pool. The global operator new counts
// allocations (allocation_counter.cpp), so this is a program of its own. Only the link's calls
// are counted: the models allocate as they carry frames over the wire.
#include "eth_bench.h"

#include "allocation_counter.h"

namespace ethtest {
namespace {

std::atomic<bool>& counting = testsupport::countingAllocations;
std::atomic<int>& allocations = testsupport::allocationCount;

constexpr std::uint32_t kCounterKeys = 32;

using EthLinkAllocation = EthBench;

TEST_F(EthLinkAllocation, FramesGroupsAndCountersTakeNothingFromTheHeap)
{
    openLink();
    const cal::eth::eth_addr group = address({0x01, 0x00, 0x5E, 0x00, 0x00, 0xFB});
    const Bytes toUs = frameTo(kOurMac, 120);
    const Bytes toGroup = frameTo(group.bytes, 80);
    const Bytes out = frameTo(kPeerMac, 100);
    cal::eth::ReclaimList reclaimed{};

    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        counting = true;
        const bool joined = link->enableMulticastGroup(group);
        counting = false;
        deliver(toUs);
        deliver(toGroup);
        auto [handle, data] = lender.packetWith(out);

        counting = true;
        std::array<int, 3> lengths{};
        for (int& length : lengths) {
            void* frame = nullptr;
            std::uint8_t* bytes = nullptr;
            cal::eth::PortNumber port = cal::eth::kPortCpu;
            std::uint32_t aux = 0;
            length = link->receive(frame, bytes, port, aux);
            if (length > 0)
                lender.giveBack(frame);
        }
        const bool queued =
            link->enqueueFrame(handle, data, static_cast<std::uint32_t>(out.size()),
                               cal::eth::kFrameFirstBuffer | cal::eth::kFrameLastBuffer,
                               cal::eth::kPortCpu, cal::eth::kNoTag, false);
        bool counted = true;
        for (std::uint32_t key = 0; key < kCounterKeys; ++key) {
            std::uint64_t value = 0;
            counted = link->readCounter(key, &value) && counted;
        }
        const bool left = link->disableMulticastGroup(group);
        counting = false;

        link->startTransmit();  // the model's transmitter allocates as it starts
        hostcpu::spend(kMillisecond);
        counting = true;
        const unsigned sent = link->reclaimTxBuffers(reclaimed);
        counting = false;
        for (unsigned i = 0; i < sent; ++i)
            lender.giveBack(reclaimed[i].handle);

        EXPECT_TRUE(joined && queued && counted && left);
        EXPECT_EQ(lengths, (std::array<int, 3>{120, 80, 0})) << "the last poll finds none";
        EXPECT_EQ(sent, 1u);
        EXPECT_EQ(allocations.load(), 0);
    }
    link->close();
    EXPECT_EQ(lender.outstanding(), 0u);
}

}  // namespace
}  // namespace ethtest
