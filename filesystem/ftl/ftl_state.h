// The translation layer's state record: geometry, what every erase block is used for, the map of
// logical to physical sectors and where each map page lies in flash. Between two flushes the map
// in memory runs ahead of the map in flash; a block is erased only once neither of them names a
// sector in it, so the state of the last flush stays readable across any power cut.
#pragma once

#include "block_header.h"
#include "ftl_geometry.h"

#include "fs/fs_os.h"
#include "fs/ftl_nor.h"

#include <cstdint>
#include <vector>

namespace ftl {

enum class Use : std::uint8_t {
    Free,        // erased and prepared as free
    Erasable,    // to be erased; nothing names a sector in it
    AwaitFlush,  // no live sector, but the map in flash may still name one
    Data,
    Map,
};

struct Block {
    Use use = Use::Erasable;
    bool checked = false;        // free and known blank beyond its header
    std::uint16_t valid = 0;     // live sectors (data) or current map pages (map)
    std::uint16_t written = 0;   // data sectors programmed or consumed since the erase
    std::uint32_t reads = 0;     // sectors read since the erase, saturating
    std::uint32_t sequence = 0;  // map blocks
};

inline constexpr std::uint32_t kNone = 0xFFFFFFFF;
// Owner of a physical sector beside a logical sector number: nothing, or a map page.
inline constexpr std::uint32_t kOwnerNone = 0xFFFFFFFF;
inline constexpr std::uint32_t kOwnerMapPage = 0x80000000;

inline constexpr std::uint32_t kReadDisturbDefault = 1000000;
inline constexpr std::uint32_t kReadCounterMax = 0xFFFFF;
inline constexpr std::uint8_t kLagMax = 255;

// State flags.
inline constexpr std::uint32_t kStateReadOnly = 0x8;
inline constexpr std::uint32_t kStateMounted = 0x40;
inline constexpr std::uint32_t kStateFormatting = 0x80;

class Layer {
public:
    explicit Layer(const FtlNorParams& params, const Geometry& geometry);
    Layer(const Layer&) = delete;
    Layer& operator=(const Layer&) = delete;

    // Builds the state from the flash; 0 or an error number.
    int load();

    int read(std::uint8_t* out, std::uint32_t first, std::uint32_t count);
    int write(const std::uint8_t* data, std::uint32_t first, std::uint32_t count);
    int discard(std::uint32_t first, std::uint32_t count);
    int flush();
    int format(bool resetWear);
    // 1 when a block was erased, 0 when something else or nothing was done; negative: -error.
    int recycleStep();
    void statistics(std::uint8_t* out) const;

    // The sticky error of a failed driver call or a corrupt map; 0 while sound.
    int error() const { return m_error; }
    std::uint32_t flags = 0;
    FsLock lock{};

    const Geometry& geometry() const { return m_g; }
    std::uint32_t baseEraseCount() const { return m_base; }
    std::uint32_t largestLag() const;
    std::uint32_t freeBlocks() const;

private:
    // Driver access; each failure records the sticky I/O error.
    bool readWord(std::uint32_t address, std::uint32_t& word);
    bool writeWord(std::uint32_t address, std::uint32_t word);
    bool readSectors(std::uint32_t sector, std::uint8_t* out, std::uint32_t count);
    bool writeSector(std::uint32_t sector, const std::uint8_t* data);
    std::uint32_t blockAddress(std::uint32_t block, std::uint32_t offset = 0) const;
    std::uint32_t entryAddress(std::uint32_t sector) const;
    int fail(int error);

    // Mount.
    void settleEraseCounts(const std::vector<std::uint32_t>& counts);
    int loadMap(const std::vector<std::vector<std::uint32_t>>& entries);
    int resumeBlocks(const std::vector<std::vector<std::uint32_t>>& entries);
    int redoCopy(std::uint32_t copy, std::uint32_t target,
                 std::vector<std::vector<std::uint32_t>>& entries);

    // Blocks.
    bool eraseBlock(std::uint32_t block);
    bool ensureBlank(std::uint32_t block);
    std::uint32_t takeBlock(bool forMap);
    bool prepareData(std::uint32_t block);
    bool prepareMap(std::uint32_t block, std::uint32_t role);
    void dropSector(std::uint32_t sector);
    void releaseAwaiting();
    std::uint32_t usable() const;

    // Sectors and map pages.
    bool appendData(std::uint32_t logical, const std::uint8_t* data);
    bool writeMapPage(std::uint32_t page);
    bool newMapBlock();
    bool relocateBlock(std::uint32_t block);
    bool writeDirtyPages();
    bool makeRoom();
    std::uint32_t pickVictim() const;

    FtlNorParams m_p;
    Geometry m_g;
    int m_error = 0;
    std::vector<Block> m_blocks;
    std::vector<std::uint8_t> m_lag;
    std::vector<std::uint16_t> m_map;
    std::vector<std::uint8_t> m_dirty;
    std::vector<std::uint32_t>
        m_pageAt;  // physical sector of each map page, kNone when never written
    std::vector<std::uint32_t> m_owner;  // per physical sector
    std::uint32_t m_base = 0;
    std::uint32_t m_sequence = 0;
    std::uint32_t m_writeBlock = kNone;
    std::uint32_t m_mapBlock = kNone;
    std::uint32_t m_lastLoser = kNone;
    std::uint32_t m_readLimit = kReadDisturbDefault;
    bool m_refreshPending = false;
};

}  // namespace ftl

struct FtlNorState {
    explicit FtlNorState(const FtlNorParams& params, const ftl::Geometry& geometry)
        : layer(params, geometry)
    {}
    ftl::Layer layer;
    // While the XFS volume is being added, its failure path may release the record: the adding
    // call does that once, after the add has returned.
    bool adding = false;
};
