// The library's random generator: the start-up jitter block, the pieces it draws, and the
// switch to good entropy when a strong source is added. A program of its own, because a strong
// source stays added for the rest of a run; the tests run in the order written.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "items_support.h"
#include "qorv/random.h"
#include "support/test_platform.h"

namespace items {
namespace {

using Random = ItemTest;

std::uint64_t reseedCounter()
{
    return static_cast<std::uint64_t>(
        qorv::random::sysrand()->drbg()->MBEDTLS_PRIVATE(reseed_counter));
}

// A stand-in for the crypto chip's random output, counting its polls.
unsigned g_polls = 0;
int chipSource(void*, unsigned char* out, std::size_t len, std::size_t* olen)
{
    ++g_polls;
    for (std::size_t i = 0; i < len; ++i)
        out[i] = static_cast<unsigned char>(i * 131 + g_polls);
    *olen = len;
    return 0;
}

TEST_F(Random, WarnsUntilAStrongSourceIsAddedWhichTakesPartAtOnce)
{
    std::array<unsigned char, 16> out{};
    qorv::random::sysrand()->fill(out.data(), out.size());
    qorv::random::sysrand()->fill(out.data(), out.size());
    EXPECT_EQ(linesWith(qorv::log_warning, "Generating random without good entropy").size(), 2u);
    EXPECT_FALSE(qorv::random::sysrand()->has_strong_source());

    qorv::random::sysrand()->add_source(chipSource, nullptr, 32, false);
    EXPECT_EQ(g_polls, 0u) << "a weak source waits for the next reseed";
    EXPECT_FALSE(qorv::random::sysrand()->has_strong_source());

    const std::uint64_t requests = reseedCounter();
    qorv::random::sysrand()->add_source(chipSource, nullptr, 32, true);
    EXPECT_GT(g_polls, 0u) << "reseeded as the strong source was added";
    EXPECT_LT(reseedCounter(), requests);
    EXPECT_TRUE(qorv::random::sysrand()->has_strong_source());
    EXPECT_EQ(linesWith(qorv::log_detail, "Register strong entropy source").size(), 1u);

    lines().clear();
    qorv::random::sysrand()->fill(out.data(), out.size());
    EXPECT_TRUE(linesWith(qorv::log_warning, "Generating random without good entropy").empty());
}

TEST_F(Random, FillDrawsInPiecesOf1024Bytes)
{
    std::vector<unsigned char> first(2500);
    std::vector<unsigned char> second(2500);
    const std::uint64_t before = reseedCounter();
    qorv::random::sysrand()->fill(qorv_gsl::span<unsigned char>(first));
    EXPECT_EQ(reseedCounter() - before, 3u);
    qorv::random::sysrand()->fill(qorv_gsl::span<unsigned char>(second));
    EXPECT_NE(first, second);
    EXPECT_GT(std::set<unsigned char>(first.begin(), first.end()).size(), 200u);
}

TEST_F(Random, StartupSourceServesEachTimerByteOnce)
{
    qorv::random::startup_source a;
    burnCpu(1);
    qorv::random::startup_source b;
    std::vector<unsigned char> block(qorv::random::startup_source::size);
    std::vector<unsigned char> other(qorv::random::startup_source::size);
    std::size_t got = 0;

    ASSERT_EQ(qorv::random::startup_source::poll(&b, other.data(), other.size(), &got), 0);
    ASSERT_EQ(qorv::random::startup_source::poll(&a, block.data(), block.size() - 100, &got), 0);
    EXPECT_EQ(got, block.size() - 100);
    EXPECT_EQ(a.remaining(), 100u);
    EXPECT_EQ(qorv::random::startup_source::poll(&a, block.data() + got, 4096, &got), 0);
    EXPECT_EQ(got, 100u);
    EXPECT_EQ(qorv::random::startup_source::poll(&a, block.data(), 4096, &got), 0);
    EXPECT_EQ(got, 0u);

    // The blocks come from the clock, not from fixed data.
    EXPECT_NE(block, other);
    // A clock without jitter (the simulators' clocks follow the code) gives a block of few
    // values; that is never left unreported.
    const bool varied = std::set<unsigned char>(block.begin(), block.end()).size() > 64;
    EXPECT_TRUE(varied || linesWith(qorv::log_warning, "The timer shows no jitter").size() == 2u);
}

TEST_F(Random, PlatformEntropyHasNothingToOffer)
{
    unsigned char out[8];
    std::size_t got = 0;
    EXPECT_TRUE(
        endsWith(thrownBy([&] { qorv::random::platform_entropy(nullptr, out, sizeof out, &got); }),
                 "Platform entropy is not available"));
}

}  // namespace
}  // namespace items
