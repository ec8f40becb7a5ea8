// fs-bench: the flash file system's cost on flash0, measured on the simulator's chip models
// through the product's own QSPI driver, translation layer and file system. Every figure is a
// count the NOR model keeps (bytes read, bytes programmed, erases), so a run is repeatable and
// says nothing about the host's speed.
//
//   fs-bench [--rounds N]      N mount-and-rewrite rounds of the endurance figure (10000)
//
// One line per figure with its limit and PASS or FAIL on standard output; the product's console
// is discarded. Exit status 0 when every figure passes, 1 when one fails, 2 bad usage,
// 3 when the run itself broke.
#include "bench_table.h"
#include "bench_task.h"
#include "host_card.h"
#include "sim/run.h"

#include "cal/cal_file.h"
#include "cal/qspi/volume_table.h"
#include "fs/fs_core.h"
#include "fs/ftl_nor.h"
#include "fs/volumes.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using bench::Broken;
using bench::figure;
using bench::fixed;
using bench::info;

constexpr const char* kVolume = "flash0";
constexpr const char* kChip = "w25q128";
constexpr const char* kBigFile = "/flash0/bench.bin";
constexpr const char* kStaticFile = "/flash0/static.bin";
constexpr const char* kSmallFile = "/flash0/small.txt";

constexpr std::uint64_t kKiB = 1024;
constexpr std::uint64_t kMiB = 1024 * kKiB;
constexpr std::uint64_t kBigBytes = 4 * kMiB;
constexpr std::uint64_t kStaticBytes = 8 * kMiB;
constexpr std::uint64_t kPieceBytes = 16 * kKiB;
constexpr std::uint64_t kSmallBytes = 9;
constexpr std::uint32_t kDefaultRounds = 10000;

// The limits of the table.
constexpr double kProgramRatioLimit = 1.10;
constexpr std::uint64_t kWriteEraseLimit = 80;
constexpr double kReadRatioLimit = 1.05;
constexpr std::uint64_t kMountReadLimit = 600 * 1000;
constexpr double kRoundEraseLimit = 4.0;
constexpr std::uint64_t kWearSpreadLimit = 255;

std::uint32_t g_rounds = kDefaultRounds;

// Erases per 64 KiB block of the chip, seen as the model stores an erased range; programs store
// at most one 256-byte page, so a longer store is always an erase.
std::vector<std::uint64_t> g_blockErases;

void onNorStore(std::uint32_t offset, const std::uint8_t*, std::uint32_t length)
{
    if (length <= sim::NorFlash::kPageSize)
        return;
    const std::uint32_t first = offset / sim::NorFlash::kBlockSize;
    const std::uint32_t last = (offset + length - 1) / sim::NorFlash::kBlockSize;
    for (std::uint32_t block = first; block <= last && block < g_blockErases.size(); ++block)
        ++g_blockErases[block];
}

sim::NorCounters snapshot()
{
    return sim::stats().nor;
}

sim::NorCounters since(const sim::NorCounters& before)
{
    const sim::NorCounters now = sim::stats().nor;
    return {now.readBytes - before.readBytes, now.programmedBytes - before.programmedBytes,
            now.erases - before.erases, now.programs - before.programs};
}

void ratioFigure(const std::string& name, std::uint64_t bytes, std::uint64_t size, double limit)
{
    const double ratio = static_cast<double>(bytes) / static_cast<double>(size);
    figure(name + " (" + std::to_string(bytes) + " bytes)", fixed(ratio, 3), "x" + fixed(limit, 3),
           ratio <= limit);
}

void countFigure(const std::string& name, std::uint64_t count, std::uint64_t limit)
{
    figure(name, std::to_string(count), std::to_string(limit), count <= limit);
}

// The content of a test file: a byte that depends on the file's seed and the offset, so a read
// that returns another file's or another offset's bytes is caught.
std::uint8_t patternByte(std::uint32_t seed, std::uint64_t offset)
{
    std::uint64_t x = (offset + 1) * 0x9E3779B97F4A7C15ull ^ seed * 0xC2B2AE3D27D4EB4Full;
    x ^= x >> 29;
    return static_cast<std::uint8_t>(x * 0xBF58476D1CE4E5B9ull >> 56);
}

void fillPiece(std::vector<std::uint8_t>& piece, std::uint32_t seed, std::uint64_t offset)
{
    for (std::size_t i = 0; i < piece.size(); ++i)
        piece[i] = patternByte(seed, offset + i);
}

void writeFile(const char* path, std::uint64_t size, std::uint32_t seed)
{
    FCB* file = CalFopen(path, "wb");
    if (file == nullptr)
        bench::brokeWithErrno(std::string("cannot create ") + path);
    std::vector<std::uint8_t> piece;
    for (std::uint64_t done = 0; done < size; done += piece.size()) {
        piece.resize(std::min(kPieceBytes, size - done));
        fillPiece(piece, seed, done);
        if (CalFwrite(piece.data(), 1, piece.size(), file) != piece.size()) {
            static_cast<void>(CalFclose(file));
            bench::brokeWithErrno(std::string("cannot write ") + path);
        }
    }
    if (CalFclose(file) != 0)
        bench::brokeWithErrno(std::string("cannot close ") + path);
}

void verifyFile(const char* path, std::uint64_t size, std::uint32_t seed)
{
    FCB* file = CalFopen(path, "rb");
    if (file == nullptr)
        bench::brokeWithErrno(std::string("cannot open ") + path);
    std::vector<std::uint8_t> piece(kPieceBytes);
    std::vector<std::uint8_t> expected(kPieceBytes);
    std::uint64_t done = 0;
    for (;;) {
        const std::size_t got = CalFread(piece.data(), 1, piece.size(), file);
        expected.resize(got);
        fillPiece(expected, seed, done);
        if (!std::equal(expected.begin(), expected.end(), piece.begin())) {
            static_cast<void>(CalFclose(file));
            throw Broken(std::string(path) + " reads back wrong near offset " +
                         std::to_string(done));
        }
        done += got;
        if (got < piece.size())
            break;
    }
    static_cast<void>(CalFclose(file));
    if (done != size)
        throw Broken(std::string(path) + " holds " + std::to_string(done) + " bytes, not " +
                     std::to_string(size));
}

void removeFile(const char* path)
{
    if (CalRemove(path) != 0)
        bench::brokeWithErrno(std::string("cannot remove ") + path);
}

void mount()
{
    VolumeTableEntry* entry = findVolumeTableEntry(kVolume);
    if (entry == nullptr)
        throw Broken("the volume table names no flash0");
    if (addTableVolume(*entry) != 0 || mount_TFS(kVolume) != 0)
        bench::brokeWithErrno("cannot mount flash0");
}

// The bytes, programs and erases of writing the big file and committing it.
sim::NorCounters writeBigFile(std::uint32_t seed)
{
    mount();
    const sim::NorCounters before = snapshot();
    writeFile(kBigFile, kBigBytes, seed);
    bench::unmountFlash0();
    return since(before);
}

void sequentialFigures()
{
    bench::createFlash0();
    bench::unmountFlash0();

    const sim::NorCounters fresh = writeBigFile(1);
    ratioFigure("write 4 MiB in 16 KiB pieces: programmed / size", fresh.programmedBytes, kBigBytes,
                kProgramRatioLimit);
    countFigure("write 4 MiB in 16 KiB pieces: erases", fresh.erases, kWriteEraseLimit);

    mount();
    removeFile(kBigFile);
    bench::unmountFlash0();
    const sim::NorCounters again = writeBigFile(2);
    ratioFigure("write 4 MiB over a deleted one: programmed / size", again.programmedBytes,
                kBigBytes, kProgramRatioLimit);
    countFigure("write 4 MiB over a deleted one: erases", again.erases, kWriteEraseLimit);

    mount();
    const sim::NorCounters before = snapshot();
    verifyFile(kBigFile, kBigBytes, 2);
    const sim::NorCounters read = since(before);
    bench::unmountFlash0();
    ratioFigure("read 4 MiB back in 16 KiB pieces: read / size", read.readBytes, kBigBytes,
                kReadRatioLimit);
}

void writeSmallFile(std::uint32_t round)
{
    writeFile(kSmallFile, kSmallBytes, round);
}

void enduranceFigures()
{
    mount();
    removeFile(kBigFile);
    writeFile(kStaticFile, kStaticBytes, 3);
    bench::unmountFlash0();

    std::uint64_t worstMountRead = 0;
    std::uint64_t worstRoundErases = 0;
    const sim::NorCounters start = snapshot();
    for (std::uint32_t round = 0; round < g_rounds; ++round) {
        const sim::NorCounters before = snapshot();
        mount();
        worstMountRead = std::max(worstMountRead, since(before).readBytes);
        writeSmallFile(round);
        bench::unmountFlash0();
        worstRoundErases = std::max(worstRoundErases, since(before).erases);
    }
    const sim::NorCounters total = since(start);

    countFigure("mount beside 8 MiB of static data: bytes read (worst)", worstMountRead,
                kMountReadLimit);
    const double perRound = static_cast<double>(total.erases) / g_rounds;
    figure(std::to_string(g_rounds) + " rounds of mount and 9-byte rewrite: erases a round",
           fixed(perRound, 3), fixed(kRoundEraseLimit, 3), perRound <= kRoundEraseLimit);
    info("  erases in the worst round", std::to_string(worstRoundErases));

    const VolumeTableEntry* entry = findVolumeTableEntry(kVolume);
    const auto first = g_blockErases.begin() + entry->start / sim::NorFlash::kBlockSize;
    const auto last =
        g_blockErases.begin() + (entry->start + entry->size) / sim::NorFlash::kBlockSize;
    const auto [least, most] = std::minmax_element(first, last);
    countFigure("erase counts of flash0's blocks: most - least", *most - *least, kWearSpreadLimit);
    info("  erases of the least and the most worn block",
         std::to_string(*least) + " / " + std::to_string(*most));

    // The figures mean nothing if the data did not survive them.
    mount();
    verifyFile(kStaticFile, kStaticBytes, 3);
    if (g_rounds > 0)
        verifyFile(kSmallFile, kSmallBytes, g_rounds - 1);
    bench::unmountFlash0();
    info("static data and the last rewrite read back", "intact");
}

int runBench()
{
    sequentialFigures();
    enduranceFigures();
    return bench::failed() ? bench::kExitFail : bench::kExitPass;
}

}  // namespace

int main(int argc, char** argv)
{
    if (!bench::parseRounds(argc, argv, g_rounds)) {
        std::fputs("usage: fs-bench [--rounds N]   (N > 0, default 10000)\n", stderr);
        return bench::kExitUsage;
    }
    if (!bench::keepStandardOutputForTable("fs-bench"))
        return bench::kExitBroken;
    sim::powerOn();
    sim::hostCard().nor0.fit(*sim::norPartByName(kChip));
    g_blockErases.assign(sim::hostCard().nor0.part().capacity / sim::NorFlash::kBlockSize, 0);
    sim::hostCard().nor0.onStore(onNorStore);
    bench::runAsKernelTask("fs-bench", runBench);
}
