/*
 * Sets up the simulated NOR chip for the translation layer tests and makes the sector data they
 * check. A FlashRegion resets the run and fits the chip, its open probes the chip and hands the
 * layer to a Layer, which releases it on destruction. Sectors are written with a pattern derived
 * from sector and version, and a read is judged by rebuilding that pattern, so no copy of the
 * written data has to be kept.
 */
#include "flash_region.h"

#include "host_card.h"
#include "sim/fault.h"
#include "sim/run.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>

namespace ftltest {
namespace {

struct ModelFault : std::runtime_error {
    using std::runtime_error::runtime_error;
};
// Turns a fault of the simulation into an exception, which ends the running test instead of
// letting it continue.
void throwFault(const std::string& message)
{
    throw ModelFault(message);
}

constexpr std::uint32_t kHeaderBytes = 8;

// Folding the high bits down and then keeping the top byte of the product lets every input bit
// reach the result.
std::uint8_t patternByte(std::uint32_t sector, std::uint32_t version, std::uint32_t i)
{
    std::uint32_t x = sector * 2654435761u ^ version * 40503u ^ i * 2246822519u;
    x ^= x >> 13;
    return static_cast<std::uint8_t>(x * 0x9E3779B1u >> 24);
}

}  // namespace

Layer& Layer::operator=(Layer&& other) noexcept
{
    // Without this check a self-move would release the state and then lose it.
    if (this != &other) {
        if (state != nullptr)
            FtlrReport(state, kFtlrRelease);
        state = other.state;
        other.state = nullptr;
    }
    return *this;
}

Layer::~Layer()
{
    if (state != nullptr)
        FtlrReport(state, kFtlrRelease);
}

FlashRegion::FlashRegion()
{
    static bool powered = false;
    // Installed before power-on, so faults during it are thrown too.
    sim::setFaultHandler(throwFault);
    if (!powered) {
        sim::powerOn();
        powered = true;
    }
    sim::resetRun();
    sim::hostCard().nor0.fit(*sim::norPartByName("w25q128"));
    m_record = std::make_unique<cal::qspi::FlashDriverRecord>(0);
}

FtlNorParams FlashRegion::params(std::uint32_t blocks, std::uint32_t readLimit)
{
    FtlNorParams p;
    testing::internal::CaptureStdout();  // the probe names the chip
    // Ten blocks, for example, cover 0x260000 up to but not including 0x300000.
    const int probed = FtlNorDeviceParams(m_record->device, kBase, blocks * kBlockBytes, p);
    testing::internal::GetCapturedStdout();
    // ASSERT_EQ cannot be used in a function that returns a value, so a failed probe is recorded
    // and p is returned regardless.
    EXPECT_EQ(probed, 0);
    p.readDisturbLimit = readLimit;
    return p;
}

Layer FlashRegion::open(std::uint32_t blocks, std::uint32_t readLimit)
{
    return Layer(FtlNorOpen(params(blocks, readLimit)));
}

std::vector<std::uint8_t> FlashRegion::image(std::uint32_t blocks) const
{
    const auto& cells = sim::hostCard().nor0.content();
    return {cells.begin() + kBase, cells.begin() + kBase + blocks * kBlockBytes};
}

void FlashRegion::load(const std::uint8_t* image, std::uint32_t blocks)
{
    // Writes the cells directly, bypassing the driver; the image must hold at least blocks *
    // kBlockBytes bytes.
    std::memcpy(sim::hostCard().nor0.cells().data() + kBase, image, blocks * kBlockBytes);
}

std::vector<std::uint8_t> content(std::uint32_t sector, std::uint32_t version)
{
    std::vector<std::uint8_t> bytes(kSector, 0xFF);
    if (version == 0)
        return bytes;
    std::memcpy(bytes.data(), &sector, 4);
    std::memcpy(bytes.data() + 4, &version, 4);
    for (std::uint32_t i = kHeaderBytes; i < kSector; ++i)
        bytes[i] = patternByte(sector, version, i);
    return bytes;
}

std::int64_t versionOf(std::uint32_t sector, const std::uint8_t* data)
{
    std::uint32_t version = 0;
    std::memcpy(&version, data + 4, 4);
    const std::vector<std::uint8_t> blank(kSector, 0xFF);
    // Tested first, because a blank sector's version word reads as 0xFFFFFFFF.
    if (std::memcmp(data, blank.data(), kSector) == 0)
        return 0;
    return std::memcmp(data, content(sector, version).data(), kSector) == 0 ? version : -1;
}

int writeSector(FtlNorState* state, std::uint32_t sector, std::uint32_t version)
{
    return FtlNorWritePages(content(sector, version).data(), sector, 1, state);
}

std::int64_t readVersion(FtlNorState* state, std::uint32_t sector)
{
    std::uint8_t data[kSector];
    if (FtlNorReadPages(data, sector, 1, state) != 0)
        return -2;
    return versionOf(sector, data);
}

std::vector<std::uint64_t> shardOf(const std::vector<std::uint64_t>& all)
{
    const char* shard = std::getenv("PBOOT_TEST_SHARD");
    unsigned index = 0, count = 1;
    // An unset or malformed setting, or an index outside the count, selects all points rather than
    // none.
    if (shard == nullptr || std::sscanf(shard, "%u/%u", &index, &count) != 2 || count == 0 ||
        index >= count)
        return all;
    std::vector<std::uint64_t> mine;
    // With "1/3" and seven points this takes positions 1 and 4.
    for (std::size_t i = index; i < all.size(); i += count)
        mine.push_back(all[i]);
    return mine;
}

}  // namespace ftltest
