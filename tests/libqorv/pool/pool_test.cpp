// The secure pool over the card's on-chip memory: size classes and page runs, exhaustion, the
// fall-back of secure vectors and mbedTLS to the heap, and the trace that counts a spill.
#include "qorv/ocm.h"
#include "qorv/secure_allocator.h"

#include <bsp/reg.h>
#include <mbedtls/platform.h>

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <vector>

#include "flash0.h"
#include "qorv/error.h"

namespace {

constexpr unsigned kKeyStatePages = 1;

struct Report {
    unsigned source, option, depth, size;
};
std::vector<Report> reports;

void keepReport(unsigned source, unsigned option, const void* address, unsigned depth,
                unsigned size, unsigned inUse)
{
    reports.push_back({source, option, depth, size});
    ocm_log_sink(source, option, address, depth, size, inUse);
}

class Pool : public testing::Test {
protected:
    void SetUp() override
    {
        mountFlash0Once();
        qorv::set_logger(nullptr, keepMessage, qorv::log_detail);
        auto* handOver = static_cast<std::uint8_t*>(bsp::physToPtr(ocm_base));
        for (unsigned i = 0; i < ocm_key_state_size; ++i)
            handOver[i] = static_cast<std::uint8_t>(i * 7 + 1);
        ocm_init(keepReport);
        reports.clear();
        delivered().clear();
    }
};

TEST_F(Pool, SetUpTakesTheHandOverBlockFromTheTop)
{
    EXPECT_EQ(ocm_bytes_in_use(), ocm_key_state_size);
    EXPECT_EQ(ocm_free_pages(), ocm_pages - kKeyStatePages);
    const std::uint8_t* block = ocm_key_state_block();
    ASSERT_TRUE(ocm_contains(block));
    EXPECT_EQ(bsp::ptrToPhys(block), ocm_base + ocm_size - ocm_key_state_size);
    for (unsigned i = 0; i < ocm_key_state_size; ++i)
        ASSERT_EQ(block[i], static_cast<std::uint8_t>(i * 7 + 1));
}

TEST_F(Pool, RequestsTakeTheirClassOrWholePages)
{
    struct Case {
        unsigned request, accounted, pages;
    };
    const Case cases[] = {
        {0, 16, 1},    {16, 16, 1},   {17, 32, 1},    {100, 128, 0},   {200, 204, 1},
        {205, 256, 1}, {512, 512, 1}, {513, 1024, 1}, {1024, 1024, 1}, {1025, 2048, 2},
    };
    for (const Case& c : cases) {
        const unsigned inUse = ocm_bytes_in_use(), freePages = ocm_free_pages();
        void* p = ocm_malloc(c.request);
        ASSERT_NE(p, nullptr) << c.request;
        EXPECT_EQ(ocm_bytes_in_use() - inUse, c.accounted) << c.request;
        // The 128-byte class shares the key state block's page.
        EXPECT_EQ(freePages - ocm_free_pages(), c.pages) << c.request;
        ocm_free(p);
        EXPECT_EQ(ocm_bytes_in_use(), inUse) << c.request;
        EXPECT_EQ(ocm_free_pages(), freePages) << c.request;
    }
}

TEST_F(Pool, AClassPageHoldsItsObjectsHighestFirst)
{
    struct Case {
        unsigned size, perPage;
    };
    for (const Case c : {Case{204, 5}, Case{96, 10}, Case{16, 64}, Case{512, 2}}) {
        const unsigned freePages = ocm_free_pages();
        std::vector<std::uint8_t*> objects;
        for (unsigned i = 0; i < c.perPage; ++i)
            objects.push_back(static_cast<std::uint8_t*>(ocm_malloc(c.size)));
        EXPECT_EQ(freePages - ocm_free_pages(), 1u) << c.size;
        for (unsigned i = 1; i < c.perPage; ++i)
            EXPECT_EQ(objects[i - 1] - objects[i], static_cast<std::ptrdiff_t>(c.size)) << c.size;
        objects.push_back(static_cast<std::uint8_t*>(ocm_malloc(c.size)));  // one more: a new page
        EXPECT_EQ(freePages - ocm_free_pages(), 2u) << c.size;
        for (std::uint8_t* p : objects)
            ocm_free(p);
        EXPECT_EQ(ocm_free_pages(), freePages) << c.size;
    }
}

TEST_F(Pool, ReleasedPagesMergeBackIntoOneRun)
{
    void* small = ocm_malloc(204);  // top free page
    void* page = ocm_malloc(1024);  // the page below it
    void* rest = ocm_malloc(29 * ocm_page_size);
    ASSERT_NE(rest, nullptr);
    EXPECT_EQ(ocm_free_pages(), 0u);
    EXPECT_EQ(ocm_malloc(1), nullptr);  // exhausted
    ocm_free(page);
    ocm_free(rest);
    ocm_free(small);
    // Only one run of all 31 free pages can serve this.
    void* all = ocm_malloc(31 * ocm_page_size);
    EXPECT_NE(all, nullptr);
    ocm_free(all);
    EXPECT_EQ(ocm_bytes_in_use(), ocm_key_state_size);
}

TEST_F(Pool, CallocZeroesAndRefusesOverflow)
{
    auto* p = static_cast<std::uint8_t*>(ocm_malloc(64));
    std::memset(p, 0xEE, 64);
    ocm_free(p);
    auto* q = static_cast<std::uint8_t*>(ocm_calloc(4, 16));
    ASSERT_EQ(q, p);  // the same object comes back, and cleared
    for (unsigned i = 0; i < 64; ++i)
        ASSERT_EQ(q[i], 0);
    ocm_free(q);
    EXPECT_EQ(ocm_calloc(0x10000, 0x10001), nullptr);
}

TEST_F(Pool, SecureVectorsSpillToTheHeapLoudlyAndTheTraceCountsIt)
{
    ocm_trace_begin();
    {
        std::vector<unsigned char, SecureBAAllocator<unsigned char>> inPool(1000);
        EXPECT_TRUE(ocm_contains(inPool.data()));
        std::vector<unsigned char, SecureBAAllocator<unsigned char>> whole(ocm_size);
        EXPECT_FALSE(ocm_contains(whole.data()));  // 32 KB never fits
    }
    ocm_trace_record record;
    ocm_trace_end(record);
    EXPECT_EQ(record.ocm_allocated, 1024u);
    EXPECT_EQ(record.ocm_released, 1024u);
    EXPECT_EQ(record.ram_allocated, ocm_size);
    EXPECT_EQ(record.ram_released, ocm_size);
    EXPECT_EQ(record.peak_in_use, ocm_key_state_size + 1024u);
    EXPECT_EQ(deliveredWith(qorv::log_warning, "!!!! NOT ENOUGH SPACE IN QORV OCM !!!!").size(),
              2u);
    EXPECT_EQ(deliveredWith(qorv::log_warning, "vvvv QORV SECRETS ARE BEING LEAKED vvvv").size(),
              1u);
    EXPECT_EQ(deliveredWith(qorv::log_detail, "(1) SCBA RAM alloced 32768/    0 bytes").size(), 1u);
}

TEST_F(Pool, MbedtlsUsesThePoolOnlyInsideATrace)
{
    void* outside = mbedtls_calloc(1, 100);
    EXPECT_FALSE(ocm_contains(outside));
    EXPECT_TRUE(deliveredWith(qorv::log_warning).empty());  // heap use outside a trace is normal
    mbedtls_free(outside);

    ocm_trace_begin();
    ocm_trace_begin();  // nested: the inner end keeps the record
    void* inside = mbedtls_calloc(10, 10);
    EXPECT_TRUE(ocm_contains(inside));
    ocm_trace_record record;
    ocm_trace_end(record);
    mbedtls_free(inside);
    ocm_trace_end(record);
    EXPECT_EQ(record.ocm_allocated, 128u);
    EXPECT_EQ(record.ocm_released, 128u);
    EXPECT_EQ(record.ram_allocated, 0u);
}

TEST_F(Pool, TheSinkThrowsOnFailedAndUnknownReports)
{
    EXPECT_THROW(ocm_log_sink(ocm_src_mbed, ocm_opt_failed, nullptr, 0, 16, 0), qorv::error);
    EXPECT_THROW(ocm_log_sink(ocm_src_qorv, 7, nullptr, 0, 16, 0), qorv::error);
    EXPECT_EQ(deliveredWith(qorv::log_error, "Could not allocate for MBED").size(), 1u);
    ocm_log_sink(9, ocm_opt_ocm_alloc, nullptr, 0, 16, 0);
    EXPECT_EQ(deliveredWith(qorv::log_warning, "Unknown source 9").size(), 1u);
}

}  // namespace
