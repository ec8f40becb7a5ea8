// A region of the simulated NOR chip on chip select 0 with the translation layer opened on it,
// and sector contents that say which sector and which version they are.
#pragma once

#include "fs/ftl_nor.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace ftltest {

inline constexpr std::uint32_t kBase = 0x260000;
inline constexpr std::uint32_t kBlockBytes = 0x10000;
inline constexpr std::uint32_t kSector = 512;

// Releases the layer however the test leaves.
struct Layer {
    FtlNorState* state = nullptr;
    Layer() = default;
    explicit Layer(FtlNorState* s)
        : state(s)
    {}
    Layer(Layer&& other) noexcept
        : state(other.state)
    {
        other.state = nullptr;
    }
    Layer& operator=(Layer&& other) noexcept;
    ~Layer();
    explicit operator bool() const { return state != nullptr; }
};

class FlashRegion {
public:
    // Powers the card once for the program and fits a blank chip.
    FlashRegion();

    FtlNorParams params(std::uint32_t blocks, std::uint32_t readLimit = 0);
    Layer open(std::uint32_t blocks, std::uint32_t readLimit = 0);

    // The chip's cells of the region, for inspection and for carrying an image across a cut.
    std::vector<std::uint8_t> image(std::uint32_t blocks) const;
    void load(const std::uint8_t* image, std::uint32_t blocks);

private:
    std::unique_ptr<cal::qspi::FlashDriverRecord> m_record;
};

// Version 0 is an unmapped sector (all 0xFF); any other version a pattern naming sector and
// version.
std::vector<std::uint8_t> content(std::uint32_t sector, std::uint32_t version);
// The version a read sector holds, or -1 when it is neither blank nor a whole pattern of it.
std::int64_t versionOf(std::uint32_t sector, const std::uint8_t* data);

int writeSector(FtlNorState* state, std::uint32_t sector, std::uint32_t version);

// The cut points this process takes: all of them, or with PBOOT_TEST_SHARD=i/n in the
// environment those at positions i, i + n, i + 2n, ... (CTest runs the shards side by side).
std::vector<std::uint64_t> shardOf(const std::vector<std::uint64_t>& all);
std::int64_t readVersion(FtlNorState* state, std::uint32_t sector);

}  // namespace ftltest
