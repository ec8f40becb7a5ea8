// Pooled logging must not touch the heap: the pool's records, queue nodes and streams all exist
// from construction. The global operator new counts allocations (allocation_counter.cpp).
#include <cc/syslog/syslog.h>

#include <gtest/gtest.h>

#include "allocation_counter.h"

#include <atomic>
#include <iomanip>
#include <string>

namespace {

std::atomic<bool>& counting = testsupport::countingAllocations;
std::atomic<int>& allocations = testsupport::allocationCount;

TEST(PooledLogging, WritesAndRawReadsAllocateNothing)
{
    cc::syslog::Syslog registry(
        std::make_unique<cc::syslog::DummySyslogSettings>(cc::syslog::Level::notSet));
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
    while (reader.getLineRaw([&](const cc::syslog::LogMsg&) { ++read; })) {}
    counting = false;

    EXPECT_EQ(allocations.load(), 0);
    EXPECT_EQ(read, 2000);
    EXPECT_EQ(reader.takeDroppedCount(), 100u);
}

}  // namespace
