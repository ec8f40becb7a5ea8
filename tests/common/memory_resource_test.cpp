#include <cc/pmr/deleter.h>
#include <cc/pmr/memory_resource_dynamic.h>
#include <cc/pmr/memory_resource_heap.h>
#include <cc/pmr/memory_resource_non_blocking.h>
#include <cc/pmr/null_memory_resource.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>
#include <set>
#include <span>
#include <stdexcept>
#include <vector>

namespace {

using cc::pmr::memory_resource_dynamic;
using cc::pmr::memory_resource_non_blocking;
using cc::pmr::NullMemoryResource;

std::uintptr_t address(const void* p)
{
    return reinterpret_cast<std::uintptr_t>(p);
}

TEST(NonBlockingPool, Serves110BlocksThenRefusesUntilOneReturns)
{
    memory_resource_non_blocking pool(1760, 16);
    ASSERT_EQ(pool.blockCount(), 110u);

    std::vector<void*> blocks;
    std::set<std::uintptr_t> distinct;
    for (std::int32_t i = 0; i < 110; ++i) {
        void* p = pool.do_allocate(16, 4);
        EXPECT_EQ(address(p) % 8, 0u);
        distinct.insert(address(p));
        blocks.push_back(p);
    }
    EXPECT_EQ(distinct.size(), 110u);
    EXPECT_EQ(*distinct.rbegin() - *distinct.begin(), 109u * 16);
    EXPECT_EQ(pool.freeCount(), 0u);
    EXPECT_THROW(pool.do_allocate(16, 4), std::bad_alloc);

    pool.do_deallocate(blocks[42], 16, 4);
    EXPECT_EQ(pool.freeCount(), 1u);
    EXPECT_EQ(pool.do_allocate(1, 1), blocks[42]);
    EXPECT_THROW(pool.do_allocate(16, 4), std::bad_alloc);
}

TEST(NonBlockingPool, RefusesOversizedRequests)
{
    memory_resource_non_blocking pool(1760, 16);
    EXPECT_THROW(pool.do_allocate(17, 1), std::bad_alloc);
    EXPECT_EQ(pool.freeCount(), 110u);
    EXPECT_NE(pool.do_allocate(16, 1), nullptr);
}

TEST(NonBlockingPool, RefusesEveryPointerThatIsNotAHandedOutBlock)
{
    memory_resource_non_blocking pool(64, 16);
    auto* first = static_cast<unsigned char*>(pool.do_allocate(16, 8));
    auto* second = static_cast<unsigned char*>(pool.do_allocate(16, 8));
    const unsigned char* start = std::min(first, second);
    std::uint8_t outside = 0;

    struct Case {
        const char* what;
        void* p;
    };
    const Case cases[] = {
        {"null", nullptr},
        {"before the area", const_cast<unsigned char*>(start) - 8},
        {"one past the area", const_cast<unsigned char*>(start) + 64},
        {"unrelated memory", &outside},
        {"not a multiple of 8", first + 4},
        {"inside a block", first + 8},
        {"a block never handed out", const_cast<unsigned char*>(start) + 48},
    };
    for (const Case& c : cases)
        EXPECT_THROW(pool.do_deallocate(c.p, 16, 8), std::bad_alloc) << c.what;
    EXPECT_EQ(pool.freeCount(), 2u);

    pool.do_deallocate(second, 16, 8);
    EXPECT_THROW(pool.do_deallocate(second, 16, 8), std::bad_alloc) << "double release";
    EXPECT_EQ(pool.freeCount(), 3u);
}

TEST(NonBlockingPool, BlocksOfOddSizeStayEightAligned)
{
    memory_resource_non_blocking pool(48, 12);
    EXPECT_EQ(pool.blockCount(), 3u);
    for (std::int32_t i = 0; i < 3; ++i)
        EXPECT_EQ(address(pool.do_allocate(12, 8)) % 8, 0u);
    EXPECT_THROW(pool.do_allocate(12, 8), std::bad_alloc);
}

TEST(NonBlockingPool, EqualOnlyToItself)
{
    memory_resource_non_blocking a(64, 16);
    memory_resource_non_blocking b(64, 16);
    EXPECT_TRUE(a.is_equal(a));
    EXPECT_FALSE(a.is_equal(b));
    EXPECT_FALSE(a.is_equal(cc::pmr::memory_resource_heap::instance()));
}

struct alignas(64) Buffer64 {
    unsigned char bytes[64];
};

TEST(DynamicResource, FullBufferGoesUpstreamUntilSpaceIsReturned)
{
    Buffer64 buffer{};
    memory_resource_non_blocking upstream(64, 16);
    memory_resource_dynamic resource(std::span<unsigned char>(buffer.bytes), &upstream);

    void* a = resource.do_allocate(32, 8);
    void* b = resource.do_allocate(32, 8);
    EXPECT_EQ(a, buffer.bytes);
    EXPECT_EQ(b, buffer.bytes + 32);

    void* spilled = resource.do_allocate(8, 8);
    EXPECT_EQ(upstream.freeCount(), 3u) << "the 8 bytes came from upstream";
    resource.do_deallocate(spilled, 8, 8);
    EXPECT_EQ(upstream.freeCount(), 4u) << "and went back there";

    resource.do_deallocate(a, 32, 8);
    // The failed size was forgotten with the release, so the buffer is searched again.
    EXPECT_EQ(resource.do_allocate(32, 8), buffer.bytes);
    EXPECT_EQ(upstream.freeCount(), 4u);
    EXPECT_EQ(resource.highWaterMark(), 64u);
}

TEST(DynamicResource, AlignmentHintAndWrapAround)
{
    Buffer64 buffer{};
    memory_resource_dynamic resource(std::span<unsigned char>(buffer.bytes),
                                     &NullMemoryResource::instance());
    EXPECT_FALSE(resource.currentHighEnd().has_value());

    EXPECT_EQ(resource.do_allocate(5, 8), buffer.bytes);        // [0, 8)
    EXPECT_EQ(resource.do_allocate(8, 32), buffer.bytes + 32);  // [32, 64), skipping the gap
    EXPECT_EQ(resource.currentHighEnd(), 64u);
    // From the hint (32) to the end nothing is free; the second pass finds the gap.
    EXPECT_EQ(resource.do_allocate(24, 8), buffer.bytes + 8);  // [8, 32)
    EXPECT_THROW(resource.do_allocate(1, 1), std::bad_alloc) << "full, and upstream has nothing";

    resource.do_deallocate(buffer.bytes + 32, 8, 32);
    EXPECT_EQ(resource.currentHighEnd(), 32u);
    EXPECT_EQ(resource.highWaterMark(), 64u);
    // A set bit interrupts a run: the search resumes at the next aligned offset after it.
    EXPECT_EQ(resource.do_allocate(4, 4), buffer.bytes + 32);  // [32, 36)
    EXPECT_EQ(resource.do_allocate(9, 8), buffer.bytes + 40);  // [40, 56)
    EXPECT_EQ(resource.do_allocate(8, 8), buffer.bytes + 56);
    // Only [36, 40) is free: the run from 36 is cut by the bit at 40.
    EXPECT_THROW(resource.do_allocate(8, 4), std::bad_alloc);
    // A failed size blocks only requests at least as large.
    EXPECT_EQ(resource.do_allocate(4, 4), buffer.bytes + 36);
}

TEST(DynamicResource, RefusesUnalignedBufferAndOverrunningRelease)
{
    Buffer64 buffer{};
    try {
        memory_resource_dynamic bad(std::span<unsigned char>(buffer.bytes + 1, 63), nullptr);
        FAIL() << "an unaligned buffer must be refused";
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "unaligned");
    }

    memory_resource_dynamic resource(std::span<unsigned char>(buffer.bytes), nullptr);
    void* tail = resource.do_allocate(8, 8);
    EXPECT_THROW(resource.do_deallocate(buffer.bytes + 56, 16, 8), std::out_of_range);
    EXPECT_THROW(resource.do_deallocate(buffer.bytes + 56, UINT32_MAX, 8), std::out_of_range);
    EXPECT_THROW(resource.do_allocate(65, 1), std::bad_alloc) << "no upstream";
    EXPECT_THROW(resource.do_allocate(UINT32_MAX, 64), std::bad_alloc) << "must not wrap";
    resource.do_deallocate(tail, 8, 8);
    EXPECT_FALSE(resource.currentHighEnd().has_value());
}

TEST(DynamicResource, EmptyBufferSendsEverythingUpstream)
{
    memory_resource_non_blocking upstream(32, 16);
    memory_resource_dynamic resource(std::span<unsigned char>(), &upstream);
    void* p = resource.do_allocate(4, 4);
    EXPECT_EQ(upstream.freeCount(), 1u);
    resource.do_deallocate(p, 4, 4);
    EXPECT_EQ(upstream.freeCount(), 2u);
    EXPECT_EQ(resource.highWaterMark(), 0u);
}

TEST(DynamicResource, EqualWhenOverTheSameBuffer)
{
    Buffer64 buffer{};
    memory_resource_dynamic a(std::span<unsigned char>(buffer.bytes), nullptr);
    memory_resource_dynamic b(std::span<unsigned char>(buffer.bytes), nullptr);
    memory_resource_dynamic shorter(std::span<unsigned char>(buffer.bytes, 32), nullptr);
    EXPECT_TRUE(a.is_equal(b));
    EXPECT_FALSE(a.is_equal(shorter));
    EXPECT_FALSE(a.is_equal(NullMemoryResource::instance()));
}

TEST(NullResource, RefusesEveryAllocationAndAcceptsEveryRelease)
{
    NullMemoryResource& resource = NullMemoryResource::instance();
    for (const std::uint32_t size : {0u, 1u, 4096u})
        EXPECT_THROW(resource.do_allocate(size, 8), std::bad_alloc) << size;
    std::uint32_t unrelated = 0;
    EXPECT_NO_THROW(resource.do_deallocate(&unrelated, 4, 4));
    EXPECT_NO_THROW(resource.do_deallocate(nullptr, 0, 1));
    NullMemoryResource other;
    EXPECT_TRUE(resource.is_equal(resource));
    EXPECT_FALSE(resource.is_equal(other));
}

TEST(HeapResource, HonoursAlignmentAndEqualsAnyHeap)
{
    cc::pmr::memory_resource_heap& heap = cc::pmr::memory_resource_heap::instance();
    for (const std::uint32_t alignment : {1u, 8u, 64u}) {
        void* p = heap.do_allocate(100, alignment);
        EXPECT_EQ(address(p) % alignment, 0u);
        heap.do_deallocate(p, 100, alignment);
    }
    cc::pmr::memory_resource_heap other;
    EXPECT_TRUE(heap.is_equal(other));
    EXPECT_FALSE(heap.is_equal(NullMemoryResource::instance()));
}

struct Counted {
    explicit Counted(std::int32_t& destroyed)
        : m_destroyed(destroyed)
    {}
    ~Counted() { ++m_destroyed; }
    std::int32_t& m_destroyed;
    std::uint64_t payload = 0;
};

TEST(Deleters, DestroyThenReturnMemoryWhereItCameFrom)
{
    std::int32_t destroyed = 0;
    memory_resource_non_blocking pool(64, 16);
    {
        std::unique_ptr<Counted, cc::pmr::deleter<Counted>> fromPool(
            new (pool.allocate(sizeof(Counted), alignof(Counted))) Counted(destroyed),
            cc::pmr::deleter<Counted>(&pool));
        std::unique_ptr<Counted, cc::pmr::deleter_alloc<Counted>> fromPoolToo(
            new (pool.allocate(sizeof(Counted), alignof(Counted))) Counted(destroyed),
            cc::pmr::deleter_alloc<Counted>(&pool));
        EXPECT_EQ(pool.freeCount(), 2u);
    }
    EXPECT_EQ(destroyed, 2);
    EXPECT_EQ(pool.freeCount(), 4u);

    // Without a resource: malloc'ed memory goes back through free, operator new'd memory through
    // the sized operator delete (the sanitizer build catches a mismatch).
    {
        std::unique_ptr<Counted, cc::pmr::deleter<Counted>> fromMalloc(
            new (std::malloc(sizeof(Counted))) Counted(destroyed));
        std::unique_ptr<Counted, cc::pmr::deleter_alloc<Counted>> fromNew(
            new (::operator new(sizeof(Counted))) Counted(destroyed));
    }
    EXPECT_EQ(destroyed, 4);
}

}  // namespace
