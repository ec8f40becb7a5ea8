// Packet pools and the handle store under tasks of the kernel that pre-empt each other: no
// packet is ever handed to two owners, no handle carries someone else's packet, and when every
// task is done each index is free exactly once.
#include <fieldbus/common/util/unique_ptr_storage.h>
#include <fieldbus/ll/netpkt/net_pkt_storage.h>

#include "card_memory.h"
#include "test_task.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <set>
#include <vector>

namespace {

using fieldbus::ll::netpkt::NetPkt;
using fieldbus::ll::netpkt::NetPktPtr;
using fieldbus::ll::netpkt::NetPktStorage;
using Store = fieldbus::common::util::UniquePtrStorage<NetPktPtr>;

constexpr unsigned kPackets = 16;
// Fewer holders than packets, so a push can find the store full and leave the packet with its
// worker.
constexpr unsigned kHandles = 10;
constexpr int kWorkers = 4;
constexpr int kRounds = 3000;
constexpr rtos::Priority kWorkerPriority = kRunnerPriority + 4;  // below the runner
// Four workers that each hold up to six packets can ask for 24 at once, more than the 16 in the
// pool.
constexpr unsigned kMostHeld = 6;

// What the workers use in common. They only count what goes wrong; the test task checks the
// counters after the last worker has finished.
struct Shared {
    Shared()
        : pool(1536, kPackets, "shared", nullptr, true)
        , handles(kHandles)
    {}

    NetPktStorage pool;
    // Declared after the pool and so destroyed before it: packets still in the store at the end go
    // back to a pool that exists.
    Store handles;
    // One flag for each index of the pool, 1 while a worker holds that packet.
    std::array<std::atomic<std::uint8_t>, kPackets> owned{};
    std::atomic<int> doubles{0};
    std::atomic<int> wrongPackets{0};
    std::atomic<int> wrongBytes{0};
    std::atomic<int> empties{0};
    rtos::Semaphore done;
};

// A linear congruential step that wraps at 32 bits. The lowest eight bits are dropped because they
// repeat after short periods, and the callers take small remainders. The state belongs to one
// worker, so no locking is needed.
std::uint32_t nextRandom(std::uint32_t& state)
{
    state = state * 1664525u + 1013904223u;
    return state >> 8;
}

void work(Shared& shared, int worker)
{
    // Each worker gets its own starting value and so its own sequence; adding one keeps worker 0
    // from starting at zero.
    std::uint32_t random = 0x9E3779B9u * static_cast<std::uint32_t>(worker + 1);
    // One packet in a worker's hands: the address and the mark are noted at allocation and
    // compared before release, after a possible trip through the store.
    struct Held {
        NetPktPtr packet;
        NetPkt* raw = nullptr;
        void* handle = nullptr;
        std::uint8_t mark = 0;
    };
    std::array<Held, kMostHeld> held;
    for (int round = 0; round < kRounds; ++round) {
        const unsigned want = 1 + nextRandom(random) % kMostHeld;
        unsigned count = 0;
        for (; count < want; ++count) {
            Held& h = held[count];
            h.packet = shared.pool.allocate(0, 255);
            // On an empty pool the worker stops with what it has; count then covers just the
            // filled entries, and only those are released below.
            if (!h.packet) {
                ++shared.empties;
                break;
            }
            // The exchange returns the old flag: a value other than 0 means that the index was
            // given out while another holder still had it.
            if (shared.owned[h.packet.get_deleter().index].exchange(1) != 0)
                ++shared.doubles;
            h.raw = h.packet.get();
            // Different for each worker and entry: worker 3 with entry 5 writes 3 * 16 + 5 = 53. A
            // foreign write to the packet therefore shows.
            h.mark = static_cast<std::uint8_t>(worker * 16 + count);
            h.packet->data()[0] = h.mark;
            h.packet->setPacketSize(64, 0);
            // Some packets travel through the handle store while they are held.
            if (nextRandom(random) % 2 == 0)
                h.handle = shared.handles.push(std::move(h.packet));
            // Gives up the processor at about every third packet, so that switches also fall
            // between allocation and release and not just at the end of a time slice.
            if (nextRandom(random) % 3 == 0)
                rtos::yield();
        }
        for (unsigned i = count; i-- > 0;) {
            Held& h = held[i];
            // A push that found no holder returned null and left the packet where it was, so there
            // is nothing to fetch in that case.
            if (h.handle != nullptr) {
                h.packet = shared.handles.pop(h.handle);
                h.handle = nullptr;
            }
            if (h.packet.get() != h.raw)
                ++shared.wrongPackets;
            else if (h.packet->data()[0] != h.mark)
                ++shared.wrongBytes;
            // The flag must be cleared before the packet goes back. The other way round, another
            // worker could get the index in between, find the flag still set and count a false
            // double.
            shared.owned[h.packet.get_deleter().index].store(0);
            h.packet.reset();
        }
    }
    // Signalled last, when the worker no longer holds a packet: after the final signal the test
    // task checks the pool and later destroys it.
    rtos::semSignal(shared.done);
}

TEST(NetPktConcurrency, PreemptingTasksNeverShareAPacketNorLoseAnIndex)
{
    // Comes before the pool is built, so that its cache maintenance finds the right L2 setting
    // from the start.
    prepareCardMemoryForCacheMaintenance();
    auto shared = std::make_unique<Shared>();
    ASSERT_EQ(rtos::semCreate(shared->done, "done", 0), rtos::Err::None);
    // The workers have equal priority, so time slices of one tick are what makes them interrupt
    // each other at arbitrary points.
    ASSERT_EQ(rtos::roundRobinConfigure(true, 1), rtos::Err::None);
    std::array<std::unique_ptr<TestTask>, kWorkers> tasks;
    for (int w = 0; w < kWorkers; ++w) {
        tasks[w] = std::make_unique<TestTask>();
        ASSERT_EQ(
            tasks[w]->start("netpkt worker", kWorkerPriority, [&shared, w] { work(*shared, w); }),
            rtos::Err::None);
    }
    // One wait for each worker, so the checks below start only after the fourth has signalled.
    for (int w = 0; w < kWorkers; ++w)
        ASSERT_EQ(rtos::semWait(shared->done, 0, rtos::PendOpt::Blocking), rtos::Err::None);
    rtos::roundRobinConfigure(false, 0);
    rtos::semDelete(shared->done);

    EXPECT_EQ(shared->doubles.load(), 0);
    EXPECT_EQ(shared->wrongPackets.load(), 0);
    EXPECT_EQ(shared->wrongBytes.load(), 0);
    EXPECT_EQ(shared->pool.inUse(), 0);
    EXPECT_LE(shared->pool.highest(), static_cast<int>(kPackets));
    // Workers together want more than the pool holds, so some of them met an empty pool.
    EXPECT_GT(shared->empties.load(), 0);

    // Every index is free exactly once, and every holder too.
    std::set<unsigned long> indices;
    // The packets are kept so that the pool runs dry. Sixteen packets show that no index was lost,
    // and sixteen different indices that none is free twice.
    std::vector<NetPktPtr> all;
    while (NetPktPtr packet = shared->pool.allocate(0, 255)) {
        indices.insert(packet.get_deleter().index);
        all.push_back(std::move(packet));
    }
    EXPECT_EQ(all.size(), kPackets);
    EXPECT_EQ(indices.size(), kPackets);
    std::set<void*> handles;
    // Ten pushes must give ten different handles, none of them null; the push of an eleventh
    // packet then finds the store full.
    for (unsigned i = 0; i < kHandles; ++i)
        handles.insert(shared->handles.push(std::move(all[i])));
    EXPECT_EQ(handles.size(), kHandles);
    EXPECT_EQ(handles.count(nullptr), 0u);
    EXPECT_EQ(shared->handles.push(std::move(all[kHandles])), nullptr);
}

}  // namespace
