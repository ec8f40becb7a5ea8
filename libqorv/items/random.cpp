#include "qorv/random.h"

#include <algorithm>

#include <mbedtls/sha256.h>

#include "qorv/error.h"
#include "qorv/osa.h"
#include "qorv/wipe.h"

namespace qorv {
namespace {

constexpr unsigned kLargestRequest = MBEDTLS_CTR_DRBG_MAX_REQUEST;
constexpr std::size_t kStartupThreshold = 0;
// Timer samples taken at start-up. Each carries a few bits of jitter on the card; the entropy
// pool conditions what the block holds.
constexpr unsigned kJitterSamples = 256;
constexpr unsigned kShortestWork = 16;
constexpr unsigned kWorkSpread = 15;  // extra rounds taken from the previous sample
constexpr std::size_t kDigestSize = 32;

// A short stretch of work whose length depends on earlier samples, so that cache, bus and
// interrupt timing show in the clock's low bits. Answers the clock after it.
std::uint64_t timed_work(std::uint64_t seed, volatile std::uint32_t& sink)
{
    std::uint32_t x = static_cast<std::uint32_t>(seed) | 1;
    for (unsigned i = 0; i < kShortestWork + (seed & kWorkSpread); ++i) {  // xorshift32 rounds
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
    }
    sink = sink + x;
    return osa_time_ticks();
}

}  // namespace

// The samples (the time each stretch of work took, and the time at its end) are hashed into one
// digest, and the block is SHA-256 of that digest and a block counter, so that every byte of it
// depends on every sample. A clock that never wavers is reported, since the block is then
// predictable (as on the simulators, whose clocks follow the code).
random::startup_source::startup_source()
{
    volatile std::uint32_t sink = 0;
    mbedtls_sha256_context sha;
    mbedtls_sha256_init(&sha);
    mbedtls_sha256_starts(&sha, 0);
    std::uint64_t before = osa_time_ticks();
    const std::uint64_t first_duration = timed_work(before, sink) - before;
    bool wavered = false;
    for (unsigned i = 0; i < kJitterSamples; ++i) {
        const std::uint64_t after = timed_work(before, sink);
        const std::uint64_t sample[2] = {after - before, after};
        wavered = wavered || sample[0] != first_duration;
        mbedtls_sha256_update(&sha, reinterpret_cast<const unsigned char*>(sample), sizeof sample);
        before = after;
    }
    std::array<unsigned char, kDigestSize> pool{};
    mbedtls_sha256_finish(&sha, pool.data());
    for (std::uint32_t counter = 0, at = 0; at < size; ++counter, at += kDigestSize) {
        std::array<unsigned char, kDigestSize> piece{};
        mbedtls_sha256_starts(&sha, 0);
        mbedtls_sha256_update(&sha, pool.data(), pool.size());
        mbedtls_sha256_update(&sha, reinterpret_cast<const unsigned char*>(&counter),
                              sizeof counter);
        mbedtls_sha256_finish(&sha, piece.data());
        std::copy_n(piece.begin(), std::min<std::size_t>(kDigestSize, size - at),
                    m_block.begin() + at);
        wipe(piece.data(), piece.size());
    }
    wipe(pool.data(), pool.size());
    mbedtls_sha256_free(&sha);
    if (!wavered)
        QORV_LOG(log_warning, "The timer shows no jitter: start-up entropy is predictable");
}

random::startup_source::~startup_source()
{
    wipe(m_block.data(), size);
}

int random::startup_source::poll(void* self, unsigned char* out, std::size_t len, std::size_t* olen)
{
    auto* source = static_cast<startup_source*>(self);
    const unsigned n = static_cast<unsigned>(std::min<std::size_t>(len, source->m_remaining));
    std::uint8_t* front = source->m_block.data() + (size - source->m_remaining);
    std::copy(front, front + n, out);
    wipe(front, n);
    source->m_remaining -= n;
    *olen = n;
    return 0;
}

random* random::sysrand()
{
    static random instance;
    return &instance;
}

random::random()
{
    QORV_LOG(log_detail, "Init random");
    mbedtls_entropy_init(&m_entropy);
    mbedtls_ctr_drbg_init(&m_drbg);
    // Strong by nature, but not a source of the running card: it does not set the flag.
    QORV_CHECK_MBEDTLS(mbedtls_entropy_add_source(&m_entropy, startup_source::poll, &m_startup,
                                                  kStartupThreshold,
                                                  MBEDTLS_ENTROPY_SOURCE_STRONG));
    QORV_CHECK_MBEDTLS(
        mbedtls_ctr_drbg_seed(&m_drbg, mbedtls_entropy_func, &m_entropy, nullptr, 0));
}

random::~random()
{
    mbedtls_ctr_drbg_free(&m_drbg);
    mbedtls_entropy_free(&m_entropy);
}

void random::add_source(mbedtls_entropy_f_source_ptr source, void* context, std::size_t threshold,
                        bool strong)
{
    QORV_LOG(log_detail, "Register %s entropy source", strong ? "strong" : "weak");
    QORV_CHECK_MBEDTLS(mbedtls_entropy_add_source(&m_entropy, source, context, threshold,
                                                  strong ? MBEDTLS_ENTROPY_SOURCE_STRONG
                                                         : MBEDTLS_ENTROPY_SOURCE_WEAK));
    if (!strong)
        return;
    // Let a strong source take part at once rather than at the next automatic reseed; one that
    // cannot be drawn from has given no good entropy.
    QORV_CHECK_MBEDTLS(mbedtls_ctr_drbg_reseed(&m_drbg, nullptr, 0));
    m_strong = true;
}

void random::fill(void* out, unsigned n)
{
    if (!m_strong)
        QORV_LOG(log_warning, "Generating random without good entropy");
    auto* at = static_cast<unsigned char*>(out);
    while (n > 0) {
        const unsigned piece = std::min(n, kLargestRequest);
        QORV_CHECK_MBEDTLS(mbedtls_ctr_drbg_random(&m_drbg, at, piece));
        at += piece;
        n -= piece;
    }
}

void random::fill(qorv_gsl::span<unsigned char> out)
{
    fill(out.data(), static_cast<unsigned>(out.size()));
}

int random::platform_entropy(void*, unsigned char*, std::size_t, std::size_t*)
{
    QORV_THROW("Platform entropy is not available");
}

}  // namespace qorv
