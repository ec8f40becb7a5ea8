// Power cuts at every program and erase of a workload long enough to recycle blocks, each torn
// from the run's seed, sometimes a second cut while the remounted layer goes on writing. Each
// cut runs in a child process, which hands the flash image and what had been committed back to
// the parent; the parent mounts the image and checks every sector.
//
// The ctest run takes a seeded sample of the cut points. The full sweep:
//     PBOOT_FTL_SWEEP=full build/host/tests/filesystem/ftl/ftl_layer_test
//     --gtest_filter='FtlPowerCut.*'
#include "flash_region.h"

#include "host_card.h"
#include "sim/run.h"

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <random>
#include <string>

namespace {

using namespace ftltest;

constexpr std::uint32_t kBlocks = 10;
constexpr std::uint32_t kLogical = 567;
constexpr std::uint32_t kTransactions = 110;
constexpr std::uint32_t kFormatAt = 55;
constexpr std::uint32_t kSampleCuts = 40;
constexpr std::uint32_t kSampledErases = 8;
constexpr std::uint64_t kAfterErase = 16;
constexpr int kChildCut = 12;
constexpr int kChildDone = 0;
constexpr int kChildFailed = 3;

// What a child leaves behind. Versions per sector: committed by the last finished flush, and the
// one the unfinished transaction was writing.
struct Shared {
    std::uint32_t committed[kLogical];
    std::uint32_t pending[kLogical];
    std::uint8_t inTransaction[kLogical];
    std::uint32_t nextVersion;
    std::uint64_t writes;
    // The write number of every erase of the uncut run: the cuts just after an erase are the
    // ones that find a block erased too early.
    std::uint64_t erasedAt[1024];
    std::uint32_t erases;
    char failure[256];
    std::uint8_t image[kBlocks * kBlockBytes];
};

Shared* g_shared = nullptr;

[[noreturn]] void leave(int status)
{
    std::memcpy(g_shared->image, sim::hostCard().nor0.content().data() + kBase,
                sizeof g_shared->image);
    g_shared->writes = sim::stats().writes;
    _exit(status);
}

void cutHandler(sim::RunEnd end)
{
    leave(end == sim::RunEnd::PowerCut ? kChildCut : kChildFailed);
}

[[noreturn]] void childFails(const char* what)
{
    std::snprintf(g_shared->failure, sizeof g_shared->failure, "%s (errno %d)", what, errno);
    leave(kChildFailed);
}

void begin(std::uint32_t s, std::uint32_t version)
{
    g_shared->pending[s] = version;
    g_shared->inTransaction[s] = 1;
}

void commit()
{
    for (std::uint32_t s = 0; s < kLogical; ++s)
        if (g_shared->inTransaction[s] != 0) {
            g_shared->committed[s] = g_shared->pending[s];
            g_shared->inTransaction[s] = 0;
        }
}

// One transaction of a file workload seen from below: a file's sectors created or overwritten,
// a file deleted (discarded), a rename rewriting two directory sectors, and always the
// superblock-like sector 0; then the flush that commits it.
void transaction(FtlNorState* state, std::mt19937& rng, std::uint32_t index)
{
    auto put = [&](std::uint32_t s) {
        const std::uint32_t v = g_shared->nextVersion++;
        begin(s, v);
        if (writeSector(state, s, v) != 0)
            childFails("write failed");
    };
    if (index == kFormatAt) {
        for (std::uint32_t s = 0; s < kLogical; ++s)
            begin(s, 0);
        if (FtlrReport(state, kFtlrFormat) != 0)
            childFails("format failed");
    } else {
        const std::uint32_t kind = rng() % 10;
        const std::uint32_t length = 1 + rng() % 24;
        const std::uint32_t first = 3 + rng() % (kLogical - 3 - length);
        if (kind < 6) {
            for (std::uint32_t s = first; s < first + length; ++s)
                put(s);
        } else if (kind < 8) {
            for (std::uint32_t s = first; s < first + length; ++s)
                begin(s, 0);
            if (FtlrReport(state, kFtlrDiscard, first, length) != 0)
                childFails("discard failed");
        } else {
            put(1);
            put(2);
        }
        put(0);
    }
    if (FtlrReport(state, kFtlrFlush) != 0)
        childFails("flush failed");
    commit();
}

int (*g_driverErase)(cal::qspi::FlashDevice&, std::uint32_t) = nullptr;

int noteErase(cal::qspi::FlashDevice& device, std::uint32_t address)
{
    if (g_shared->erases < std::size(g_shared->erasedAt))
        g_shared->erasedAt[g_shared->erases++] = sim::stats().writes + 1;
    return g_driverErase(device, address);
}

// Runs in the child: the whole workload from a blank chip, cut at write `cut`.
[[noreturn]] void runWorkload(std::uint64_t cut, std::uint64_t seed)
{
    FlashRegion region;
    sim::setRunEndHandler(cutHandler);
    sim::seedRandom(seed);
    sim::setCutPowerAt(cut);
    FtlNorParams params = region.params(kBlocks);
    g_driverErase = params.ops.eraseBlock;
    params.ops.eraseBlock = noteErase;
    Layer layer(FtlNorOpen(params));
    if (!layer)
        childFails("open of the blank region failed");
    std::mt19937 rng(7);
    for (std::uint32_t t = 0; t < kTransactions; ++t)
        transaction(layer.state, rng, t);
    leave(kChildDone);
}

// Runs in the child: mount the image left by the first cut and go on writing, cut again.
[[noreturn]] void runAfterCut(std::uint64_t cut, std::uint64_t seed)
{
    FlashRegion region;
    region.load(g_shared->image, kBlocks);
    sim::setRunEndHandler(cutHandler);
    sim::seedRandom(seed);
    sim::setCutPowerAt(cut);
    Layer layer = region.open(kBlocks);
    if (!layer)
        childFails("mount after the cut failed");
    // Whatever the cut left is now what the layer holds.
    for (std::uint32_t s = 0; s < kLogical; ++s) {
        const std::int64_t v = readVersion(layer.state, s);
        if (v < 0)
            childFails("unreadable sector after the cut");
        g_shared->committed[s] = static_cast<std::uint32_t>(v);
        g_shared->inTransaction[s] = 0;
    }
    std::mt19937 rng(static_cast<std::uint32_t>(seed));
    for (std::uint32_t t = 0; t < 3; ++t)
        transaction(layer.state, rng, t + 1);
    leave(kChildDone);
}

int inChild(void (*body)(std::uint64_t, std::uint64_t), std::uint64_t cut, std::uint64_t seed)
{
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0)
        body(cut, seed);
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Mounts the image the child left and checks every sector against what had been committed.
void checkImage(FlashRegion& region, const std::string& where)
{
    region.load(g_shared->image, kBlocks);
    Layer layer = region.open(kBlocks);
    ASSERT_TRUE(layer) << where << ": mount failed, errno " << errno;
    for (std::uint32_t s = 0; s < kLogical; ++s) {
        const std::int64_t v = readVersion(layer.state, s);
        const bool committed = v == g_shared->committed[s];
        const bool beingCommitted = g_shared->inTransaction[s] != 0 && v == g_shared->pending[s];
        ASSERT_TRUE(committed || beingCommitted)
            << where << ": sector " << s << " holds version " << v << ", committed "
            << g_shared->committed[s]
            << (g_shared->inTransaction[s] != 0
                    ? ", being written " + std::to_string(g_shared->pending[s])
                    : "");
    }
    // And it goes on working.
    ASSERT_EQ(writeSector(layer.state, 0, 0xFFFFFF), 0) << where;
    ASSERT_EQ(FtlrReport(layer.state, kFtlrFlush), 0) << where;
}

class FtlPowerCut : public testing::Test {
protected:
    void SetUp() override
    {
        void* memory = mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE,
                            MAP_SHARED | MAP_ANONYMOUS, -1, 0);
        ASSERT_NE(memory, MAP_FAILED);
        g_shared = static_cast<Shared*>(memory);
    }
    void TearDown() override { munmap(g_shared, sizeof(Shared)); }

    void reset()
    {
        std::memset(static_cast<void*>(g_shared), 0, offsetof(Shared, image));
        g_shared->nextVersion = 1;
    }

    FlashRegion region;
};

TEST_F(FtlPowerCut, EveryCutKeepsTheCommittedState)
{
    // The uncut run: how many writes the workload makes, and that it passes on its own.
    reset();
    ASSERT_EQ(inChild(runWorkload, 0, 1), kChildDone) << g_shared->failure;
    const std::uint64_t total = g_shared->writes;
    ASSERT_GT(total, 2000u);
    checkImage(region, "uncut");

    const char* sweep = std::getenv("PBOOT_FTL_SWEEP");
    const bool full = sweep != nullptr && std::string(sweep) == "full";
    std::vector<std::uint64_t> cuts;
    if (full) {
        for (std::uint64_t n = 1; n <= total; ++n)
            cuts.push_back(n);
    } else {
        std::mt19937_64 pick(20240601);
        for (std::uint32_t i = 0; i < kSampleCuts; ++i)
            cuts.push_back(1 + pick() % total);
        // And the erase itself and the writes after it, for a few erases.
        const std::uint32_t erases = g_shared->erases;
        ASSERT_GT(erases, 10u);
        for (std::uint32_t i = 0; i < kSampledErases; ++i) {
            const std::uint64_t at = g_shared->erasedAt[pick() % erases];
            for (std::uint64_t n = at; n < at + kAfterErase && n <= total; ++n)
                cuts.push_back(n);
        }
        std::sort(cuts.begin(), cuts.end());
        cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
    }
    std::mt19937_64 again(99);
    for (std::uint64_t cut : shardOf(cuts)) {
        const std::string where = "cut at write " + std::to_string(cut);
        reset();
        ASSERT_EQ(inChild(runWorkload, cut, cut), kChildCut) << where << ": " << g_shared->failure;
        if (again() % 3 == 0) {
            // A second cut while the remounted layer writes on.
            const std::uint64_t second = 1 + again() % 120;
            const int status = inChild(runAfterCut, second, cut ^ second);
            ASSERT_TRUE(status == kChildCut || status == kChildDone)
                << where << ", again at " << second << ": " << g_shared->failure;
            checkImage(region, where + ", again at " + std::to_string(second));
        } else {
            checkImage(region, where);
        }
        if (HasFatalFailure())
            return;
    }
}

}  // namespace
