// Pooled logging must not touch the heap: the pool's records, queue nodes and streams all exist
// from construction. The global operator new is replaced to count allocations.
#include <cc/syslog/syslog.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <iomanip>
#include <new>
#include <string>

namespace {
std::atomic<bool> counting{false};
std::atomic<std::int32_t> allocations{0};
} // namespace

void* operator new(std::size_t size)
{
    if (counting.load())
        ++allocations;
    if (void* p = std::malloc(size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}

// The replacement pair is malloc/free by construction; the compiler cannot see that the
// operator new above is the one these deletes pair with.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* p) noexcept
{
    std::free(p);
}

void operator delete(void* p, std::size_t) noexcept
{
    std::free(p);
}
#pragma GCC diagnostic pop

namespace {

TEST(PooledLogging, WritesAndRawReadsAllocateNothing)
{
    cc::syslog::Syslog registry(std::make_unique<cc::syslog::DummySyslogSettings>(
        cc::syslog::Level::notSet));
    const auto logger = registry.getLogger("quiet");
    cc::syslog::ISyslogReader& reader = *registry.getReader();
    const std::string longText(300, 'q');
    std::int32_t read = 0;

    counting = true;
    for (std::int32_t i = 0; i < 2100; ++i) {
        logger->logLevel5() << "line " << i << ' ' << std::hex << std::setw(6) << 0xBEEF << ' '
                            << longText;
        logger->logLevel2() << "filtered";
    }
    while (reader.getLineRaw([&](const cc::syslog::LogMsg&) { ++read; })) {
    }
    counting = false;

    EXPECT_EQ(allocations.load(), 0);
    EXPECT_EQ(read, 2000);
    EXPECT_EQ(reader.takeDroppedCount(), 100u);
}

} // namespace
