// repair-bench: the cost of a 4 MiB file's repair codes against the cost of its SHA-256, both
// computed by the product's own code (the block coder, mbedTLS) on the same bytes in the same
// run. The boot computes both for every component it loads, so the codes may cost no more than
// the hash. Each figure is the fastest of several rounds, which keeps a busy host from making a
// good coder look slow.
//
//   repair-bench [--rounds N]      rounds per figure (5)
//
// One line per figure with its limit and PASS or FAIL on standard output. Exit status 0 when
// every figure passes, 1 when one fails, 2 bad usage.
#include <mbedtls/sha256.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bench_table.h"
#include "qorv/hamming.h"

namespace {

constexpr std::size_t kFileBytes = 4 * 1024 * 1024;
constexpr std::uint32_t kDefaultRounds = 5;
constexpr double kRatioLimit = 1.0;
constexpr int kSha256NotSha224 = 0;

using clock_type = std::chrono::steady_clock;

// Bytes that depend on their offset, so that no two blocks code alike.
std::vector<std::uint8_t> fileContents()
{
    std::vector<std::uint8_t> data(kFileBytes);
    std::uint64_t x = 0x9E3779B97F4A7C15ull;
    for (std::uint8_t& byte : data) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        byte = static_cast<std::uint8_t>(x >> 56);
    }
    return data;
}

// The code words of the file as the repair file holds them, the last block padded with zeros.
std::uint32_t repairCodes(const std::vector<std::uint8_t>& data)
{
    using qorv::hamming::block_size;
    std::uint32_t folded = 0;
    std::vector<std::uint8_t> block(block_size);
    for (std::size_t at = 0; at < data.size(); at += block_size) {
        const std::size_t length = std::min<std::size_t>(block_size, data.size() - at);
        const std::uint8_t* bytes = data.data() + at;
        if (length < block_size) {
            std::fill(std::copy(bytes, bytes + length, block.begin()), block.end(), 0);
            bytes = block.data();
        }
        folded = folded * 31 + qorv::hamming::encode(bytes, block_size);
    }
    return folded;
}

std::uint32_t sha256(const std::vector<std::uint8_t>& data)
{
    unsigned char digest[32];
    if (mbedtls_sha256(data.data(), data.size(), digest, kSha256NotSha224) != 0)
        return 0;
    std::uint32_t folded;
    std::memcpy(&folded, digest, sizeof folded);
    return folded;
}

// The fastest of the rounds, in seconds; `sink` keeps the work from being optimised away.
template <typename Work>
double fastest(std::uint32_t rounds, Work work, std::uint32_t& sink)
{
    double best = 0;
    for (std::uint32_t round = 0; round < rounds; ++round) {
        const clock_type::time_point start = clock_type::now();
        sink ^= work();
        const double seconds = std::chrono::duration<double>(clock_type::now() - start).count();
        best = round == 0 ? seconds : std::min(best, seconds);
    }
    return best;
}

}  // namespace

int main(int argc, char** argv)
{
    std::uint32_t rounds = kDefaultRounds;
    if (!bench::parseRounds(argc, argv, rounds)) {
        std::fprintf(stderr, "usage: repair-bench [--rounds N]\n");
        return bench::kExitUsage;
    }
    const std::vector<std::uint8_t> data = fileContents();
    std::uint32_t sink = 0;
    const double hash_seconds = fastest(
        rounds, [&] { return sha256(data); }, sink);
    const double code_seconds = fastest(
        rounds, [&] { return repairCodes(data); }, sink);
    const double ratio = code_seconds / hash_seconds;
    bench::figure("repair codes of a 4 MiB file / its SHA-256 (" +
                      bench::fixed(code_seconds * 1000, 3) + " ms / " +
                      bench::fixed(hash_seconds * 1000, 3) + " ms)",
                  bench::fixed(ratio, 3), "x" + bench::fixed(kRatioLimit, 3), ratio <= kRatioLimit);
    // Keeps the results alive without printing them.
    if (sink == 0x5eed5eedu)
        std::printf("\n");
    return bench::failed() ? bench::kExitFail : bench::kExitPass;
}
