// pipeline-bench: what the image stream pipeline costs over the bare library calls it is made
// of. A 4 MiB component, LZMA-compressed and then ENCF-encrypted, goes through the pipeline
// (source, hasher, decryptor, decompressor, loader into card memory) and, on the same bytes,
// through plain mbedTLS (SHA-256, HMAC-SHA256, AES-256-CBC) and LzmaDec calls that hold
// everything in memory. The ratio of the two best rounds is taken within one run, so the
// host's speed cancels out. Then the pipeline's peak heap for a 1 MiB and a 4 MiB component,
// which must not grow with the component.
//
//   pipeline-bench [--rounds N] [--data DIR]   N timed rounds of each (9); DIR holds the
//                                              components the stream tests' peer writes
//
// One line per figure with its limit and PASS or FAIL on standard output. Exit status 0 when
// every figure passes, 1 when one fails, 2 bad usage, 3 when the run itself broke.
#include "bench_table.h"
#include "bench_task.h"
#include "host_card.h"

#include "qorv/manifest.h"
#include "qorv/osa.h"
#include "qorv/stream.h"

#include <lzma/LzmaDec.h>
#include <malloc.h>
#include <mbedtls/aes.h>
#include <mbedtls/md.h>
#include <mbedtls/sha256.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace {

using bench::Broken;
using bench::figure;
using bench::fixed;
using bench::info;

constexpr std::uint32_t kDefaultRounds = 9;
constexpr double kTimeRatioLimit = 1.15;
// The stream's 1 MiB dictionary (the one pboot-pack writes), two 16 KiB decompression buffers,
// one 64 KiB ENCF block with its plaintext, the decoder's tables and the mbedTLS contexts, with
// room to spare.
constexpr std::uint64_t kPeakHeapLimit = 1280 * 1024;
// Allocator rounding is all a larger component may add.
constexpr std::uint64_t kHeapGrowthLimit = 4096;

// Loads go to the DDR at the start of the load window.
constexpr std::int64_t kLoadAddress = 0x00100000;

// ENCF as the peer writes it: the header, its tag, then blocks of B bytes each with a tag.
constexpr std::size_t kEncfHeader = 32;
constexpr std::size_t kTag = 32;
constexpr std::size_t kIv = 16;
constexpr std::size_t kAesBlock = 16;
constexpr std::size_t kLzmaHeader = LZMA_PROPS_SIZE + 8;

struct Component {
    std::string name;
    std::vector<std::uint8_t> file;    // ENCF around an LZMA-alone stream
    std::vector<std::uint8_t> digest;  // SHA-256 of the plain content
    std::uint32_t size = 0;
    std::vector<std::uint8_t> file_digest;
    std::string file_hash;  // the manifest's hash text of the file
};

std::uint32_t g_rounds = kDefaultRounds;
std::string g_dataDir = PIPELINE_BENCH_DATA;
std::vector<std::uint8_t> g_key;
Component g_components[2];

std::vector<std::uint8_t> readHostFile(const std::string& path)
{
    FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr)
        throw Broken("cannot open " + path);
    std::vector<std::uint8_t> data;
    std::uint8_t piece[65536];
    std::size_t got = 0;
    while ((got = std::fread(piece, 1, sizeof piece, file)) > 0)
        data.insert(data.end(), piece, piece + got);
    std::fclose(file);
    return data;
}

std::uint32_t le32(const std::uint8_t* b)
{
    return static_cast<std::uint32_t>(b[0]) | static_cast<std::uint32_t>(b[1]) << 8 |
           static_cast<std::uint32_t>(b[2]) << 16 | static_cast<std::uint32_t>(b[3]) << 24;
}

std::vector<std::uint8_t> sha256(const std::uint8_t* data, std::size_t size)
{
    std::vector<std::uint8_t> digest(32);
    if (mbedtls_sha256(data, size, digest.data(), 0) != 0)
        throw Broken("SHA-256 failed");
    return digest;
}

double secondsOf(const std::function<void()>& work)
{
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

std::uint8_t* loadTarget(std::uint32_t size)
{
    auto* target = static_cast<std::uint8_t*>(osa_load_target(kLoadAddress, size));
    if (target == nullptr)
        throw Broken("the load window refuses the bench's component");
    return target;
}

void checkLoaded(const Component& c)
{
    if (sha256(loadTarget(c.size), c.size) != c.digest)
        throw Broken(c.name + " loaded wrong");
}

// The component file in memory, handed out as a file reader would; `sample` runs after every
// read, when every stage after it holds what it holds between reads.
class MemorySource final : public qorv::streamer {
public:
    MemorySource(const std::vector<std::uint8_t>& bytes, std::function<void()> sample = nullptr)
        : m_bytes(bytes)
        , m_sample(std::move(sample))
    {}

    std::uint32_t read(std::uint8_t* buf, std::uint32_t len) override
    {
        const std::size_t n = std::min<std::size_t>(len, m_bytes.size() - m_taken);
        std::memcpy(buf, m_bytes.data() + m_taken, n);
        m_taken += n;
        if (n == 0)
            m_eof = true;
        if (m_sample)
            m_sample();
        return static_cast<std::uint32_t>(n);
    }
    std::int32_t size() override { return static_cast<std::int32_t>(m_bytes.size()); }

private:
    const std::vector<std::uint8_t>& m_bytes;
    std::function<void()> m_sample;
    std::size_t m_taken = 0;
};

// The chain of the flash boot for an encrypted, compressed "bin" component.
void loadThroughPipeline(const Component& c, std::function<void()> sample = nullptr)
{
    MemorySource source(c.file, std::move(sample));
    qorv::stream::hasher hash(&source, qorv::stream::hasher::sha256);
    qorv::stream::loader loader(&hash);
    qorv::stream::decryptor decrypt(nullptr, g_key, qorv::enc_aes_cbc);
    loader.prepend(&decrypt);
    qorv::stream::decompressor decompress(nullptr, -1, qorv::comp_lzma);
    loader.prepend(&decompress);
    loader.load(kLoadAddress, c.size);
    if (!hash.verify(c.file_hash.c_str()))
        throw Broken(c.name + ": the pipeline's hash differs");
}

void* lzmaAlloc(void*, std::size_t size)
{
    return std::malloc(size);
}

void lzmaFree(void*, void* address)
{
    std::free(address);
}

// The same work as plain library calls on whole buffers: hash the file, check and decrypt
// every block, decode the plaintext straight into the target.
void loadThroughBareCalls(const Component& c)
{
    const std::vector<std::uint8_t>& file = c.file;
    std::uint8_t digest[32];
    mbedtls_sha256(file.data(), file.size(), digest, 0);

    const std::uint32_t plainLength = le32(&file[8]);
    const std::uint32_t blockLength = le32(&file[12]);
    std::uint8_t iv[kIv];
    std::memcpy(iv, &file[16], kIv);
    const std::size_t cipherLength = (plainLength + kAesBlock) & ~(kAesBlock - 1);

    mbedtls_md_context_t hmac;
    mbedtls_md_init(&hmac);
    mbedtls_md_setup(&hmac, mbedtls_md_info_from_type(MBEDTLS_MD_SHA256), 1);
    mbedtls_md_hmac_starts(&hmac, g_key.data(), g_key.size());
    mbedtls_aes_context aes;
    mbedtls_aes_init(&aes);
    mbedtls_aes_setkey_dec(&aes, g_key.data(), 256);

    std::uint8_t tag[kTag];
    mbedtls_md_hmac_update(&hmac, file.data(), kEncfHeader);
    mbedtls_md_hmac_finish(&hmac, tag);
    bool good = std::memcmp(tag, &file[kEncfHeader], kTag) == 0;

    std::vector<std::uint8_t> plain(cipherLength);
    std::size_t at = kEncfHeader + kTag;
    std::uint32_t number = 0;
    for (std::size_t done = 0; done < cipherLength; done += blockLength) {
        const std::size_t length = std::min<std::size_t>(blockLength, cipherLength - done);
        ++number;
        const std::uint8_t numberBytes[4] = {
            static_cast<std::uint8_t>(number), static_cast<std::uint8_t>(number >> 8),
            static_cast<std::uint8_t>(number >> 16), static_cast<std::uint8_t>(number >> 24)};
        mbedtls_md_hmac_reset(&hmac);
        mbedtls_md_hmac_update(&hmac, &file[at], length);
        mbedtls_md_hmac_update(&hmac, numberBytes, sizeof numberBytes);
        mbedtls_md_hmac_finish(&hmac, tag);
        good = good && std::memcmp(tag, &file[at + length], kTag) == 0;
        mbedtls_aes_crypt_cbc(&aes, MBEDTLS_AES_DECRYPT, length, iv, &file[at], &plain[done]);
        at += length + kTag;
    }
    mbedtls_aes_free(&aes);
    mbedtls_md_free(&hmac);
    if (!good)
        throw Broken(c.name + ": a tag differs in the bare calls");

    ISzAlloc heap{lzmaAlloc, lzmaFree};
    SizeT outLength = c.size;
    SizeT inLength = plainLength - kLzmaHeader;
    ELzmaStatus status{};
    if (LzmaDecode(loadTarget(c.size), &outLength, plain.data() + kLzmaHeader, &inLength,
                   plain.data(), LZMA_PROPS_SIZE, LZMA_FINISH_ANY, &status, &heap) != SZ_OK ||
        outLength != c.size)
        throw Broken(c.name + ": LzmaDecode failed");
    if (std::memcmp(digest, c.file_digest.data(), sizeof digest) != 0)
        throw Broken(c.name + ": the bare calls' hash differs");
}

void timeFigures(const Component& c)
{
    double pipeline = 0;
    double bare = 0;
    for (std::uint32_t round = 0; round < g_rounds; ++round) {
        const double p = secondsOf([&] { loadThroughPipeline(c); });
        checkLoaded(c);
        const double b = secondsOf([&] { loadThroughBareCalls(c); });
        checkLoaded(c);
        pipeline = round == 0 ? p : std::min(pipeline, p);
        bare = round == 0 ? b : std::min(bare, b);
    }
    const double ratio = pipeline / bare;
    figure("load " + c.name + " (ENCF of LZMA): pipeline / bare calls, best of " +
               std::to_string(g_rounds),
           fixed(ratio, 3), "x" + fixed(kTimeRatioLimit, 2), ratio <= kTimeRatioLimit);
    info("  pipeline, best round (ms)", fixed(pipeline * 1000, 1));
    info("  bare mbedTLS and LzmaDec calls, best round (ms)", fixed(bare * 1000, 1));
}

// The host allocator's own count, small blocks and mapped ones alike.
std::uint64_t heapInUse()
{
    const struct mallinfo2 figures = mallinfo2();
    return figures.uordblks + figures.hblkhd;
}

std::uint64_t peakHeap(const Component& c)
{
    const std::uint64_t before = heapInUse();
    std::uint64_t peak = before;
    loadThroughPipeline(c, [&] { peak = std::max(peak, heapInUse()); });
    checkLoaded(c);
    return peak - before;
}

void heapFigures()
{
    const std::uint64_t small = peakHeap(g_components[0]);
    const std::uint64_t large = peakHeap(g_components[1]);
    figure("pipeline peak heap, " + g_components[0].name + " (bytes)", std::to_string(small),
           std::to_string(kPeakHeapLimit), small <= kPeakHeapLimit);
    figure("pipeline peak heap, " + g_components[1].name + " (bytes)", std::to_string(large),
           std::to_string(kPeakHeapLimit), large <= kPeakHeapLimit);
    const std::uint64_t growth = large > small ? large - small : 0;
    figure("  growth from the 1 MiB to the 4 MiB component (bytes)", std::to_string(growth),
           std::to_string(kHeapGrowthLimit), growth <= kHeapGrowthLimit);
}

int runBench()
{
    timeFigures(g_components[1]);
    heapFigures();
    return bench::failed() ? bench::kExitFail : bench::kExitPass;
}

bool parseArguments(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (i + 1 == argc)
            return false;
        const std::string_view value = argv[++i];
        if (arg == "--data") {
            g_dataDir = value;
        } else if (arg == "--rounds") {
            if (!bench::parseCount(value, g_rounds))
                return false;
        } else {
            return false;
        }
    }
    return true;
}

void readComponents()
{
    g_key = readHostFile(g_dataDir + "/key.bin");
    const char* names[] = {"1mib", "4mib"};
    for (int i = 0; i < 2; ++i) {
        Component& c = g_components[i];
        c.name = i == 0 ? "1 MiB component" : "4 MiB component";
        c.file = readHostFile(g_dataDir + "/component-" + names[i] + ".encf");
        c.digest = readHostFile(g_dataDir + "/component-" + names[i] + ".sha256");
        c.size = (i == 0 ? 1u : 4u) * 1024 * 1024;
        if (c.file.size() < kEncfHeader + kTag || c.digest.size() != 32)
            throw Broken(c.name + " is not what the peer writes");
        c.file_digest = sha256(c.file.data(), c.file.size());
        c.file_hash = qorv::manifest::compute_hash(c.file);
    }
}

}  // namespace

int main(int argc, char** argv)
{
    if (!parseArguments(argc, argv)) {
        std::fputs("usage: pipeline-bench [--rounds N] [--data DIR]   (N > 0, default 9)\n",
                   stderr);
        return bench::kExitUsage;
    }
    try {
        readComponents();
    } catch (const Broken& broken) {
        std::fprintf(stderr, "pipeline-bench: %s\n", broken.what());
        return bench::kExitBroken;
    }
    sim::powerOn();
    bench::runAsKernelTask("pipeline-bench", runBench);
}
