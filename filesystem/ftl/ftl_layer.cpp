/*
 * Offers rewritable logical sectors on erase blocks by writing each new version to a fresh place
 * and remapping it. load rebuilds the RAM tables from flash and must run before the requests.
 * write goes through makeRoom, then appendData, which programs the sector, updates m_map and
 * m_owner and marks the map page dirty; flush writes the dirty pages. A block emptied of data
 * waits in AwaitFlush until such a flush, because the map in flash still names its sectors, and
 * only then may it be erased. The first recorded error stays in m_error.
 */
#include "ftl_state.h"

#include "cal/error_numbers.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

namespace ftl {
namespace {

// Free blocks kept back for the two blocks a write may need at once: a data block for copies
// and a map block for the flush that lets the emptied blocks be erased.
constexpr std::uint32_t kReserve = 2;
constexpr std::uint32_t kMaxRounds = 40;
// An in-use block trailing the most-erased one by this many erasures is moved so that it is
// erased and joins the wear.
constexpr std::uint8_t kColdLag = 214;
constexpr std::uint32_t kScoreBias = 257;
constexpr std::uint32_t kRecentLoserBonus = 256;
constexpr std::uint32_t kStaleShift = 9;
constexpr std::uint32_t kEraseCountSpan = 255;
constexpr std::uint32_t kFirstWindow = 127;
constexpr std::uint8_t kStatisticsVersion = 3;
constexpr std::uint32_t kStatCountersOffset = 32;
constexpr std::uint32_t kStatLagOffset = 48;
constexpr std::uint32_t kPercent = 100;
constexpr std::uint8_t kErased = 0xFF;

// Entries are read as raw sector bytes, not through ops.readWord, so the flash byte order is
// undone here: 00 00 01 02 becomes 258.
std::uint32_t bigEndian(const std::uint8_t* p)
{
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
           p[3];
}

}  // namespace

Layer::Layer(const FtlNorParams& params, const Geometry& geometry)
    : m_p(params)
    , m_g(geometry)
    , m_blocks(geometry.blocks)
    , m_lag(geometry.blocks, 0)
    , m_map(geometry.logicalSectors, kUnmapped)
    , m_dirty(geometry.mapPages, 0)
    , m_pageAt(geometry.mapPages, kNone)
    , m_owner(geometry.physicalSectors(), kOwnerNone)
{
    // A limit of 0 or above kReadCounterMax is ignored and m_readLimit keeps its default, since
    // read() holds the counter at that maximum and a higher limit would not be reached.
    if (params.readDisturbLimit != 0 && params.readDisturbLimit <= kReadCounterMax)
        m_readLimit = params.readDisturbLimit;
}

// ---- Driver access ----

std::uint32_t Layer::blockAddress(std::uint32_t block, std::uint32_t offset) const
{
    return m_p.base + block * m_g.eraseSize + offset;
}

// Valid for data sectors only, as a header sector has a negative index. With 128 sectors per block
// and 2 header sectors, sector 133 is index 3 of block 1, whose entry lies at byte 12 + 4 * 3 = 24
// of that block.
std::uint32_t Layer::entryAddress(std::uint32_t sector) const
{
    return blockAddress(m_g.blockOf(sector),
                        kEntriesOffset +
                            kWordBytes * static_cast<std::uint32_t>(m_g.indexOf(sector)));
}

// Keeps the first error and does not overwrite it, so callers that return m_error report the
// original cause even after later failures.
int Layer::fail(int error)
{
    if (m_error == 0)
        m_error = error;
    return error;
}

bool Layer::readWord(std::uint32_t address, std::uint32_t& word)
{
    if (m_p.ops.readWord(*m_p.device, address, &word) == 0)
        return true;
    fail(cal::err::kIo);
    return false;
}

bool Layer::writeWord(std::uint32_t address, std::uint32_t word)
{
    if (m_p.ops.writeWord(*m_p.device, address, word) == 0)
        return true;
    fail(cal::err::kIo);
    return false;
}

bool Layer::readSectors(std::uint32_t sector, std::uint8_t* out, std::uint32_t count)
{
    if (m_p.ops.readSectors(*m_p.device, m_p.base + sector * kSectorBytes, out, count) == 0)
        return true;
    fail(cal::err::kIo);
    return false;
}

bool Layer::writeSector(std::uint32_t sector, const std::uint8_t* data)
{
    if (m_p.ops.writeSector(*m_p.device, m_p.base + sector * kSectorBytes, data) == 0)
        return true;
    fail(cal::err::kIo);
    return false;
}

// ---- Mount ----

int Layer::load()
{
    // An element stays kNone for blocks whose count word cannot be used as a count;
    // settleEraseCounts then gives them the average.
    std::vector<std::uint32_t> counts(m_g.blocks, kNone);
    std::vector<std::vector<std::uint32_t>> entries(m_g.blocks);
    std::vector<std::uint8_t> header(m_g.headerSectors * kSectorBytes);
    std::uint32_t marker = kNone;
    std::uint32_t copy = kNone, copyTarget = kNone;
    bool anyFormatted = false;

    for (std::uint32_t b = 0; b < m_g.blocks; ++b) {
        std::uint32_t tag = 0, count = 0, role = 0;
        if (!readWord(blockAddress(b, kTagOffset), tag) ||
            !readWord(blockAddress(b, kEraseCountOffset), count) ||
            !readWord(blockAddress(b, kRoleOffset), role))
            return m_error;
        Block& block = m_blocks[b];
        block = Block{};
        const BlockClass cls = classify(tag, role);
        if (cls == BlockClass::Free || cls == BlockClass::Data || cls == BlockClass::Map) {
            anyFormatted = true;
            counts[b] = count;
        }
        if (cls == BlockClass::Free) {
            block.use = Use::Free;
            continue;
        }
        // In a copy block the erase-count word holds the number of the block being rewritten, so
        // it goes to copyTarget and not into counts.
        if (cls == BlockClass::Copy && copy == kNone) {
            copy = b;
            copyTarget = count;
        }
        if (cls != BlockClass::Data && cls != BlockClass::Map)
            continue;  // unformatted, damaged or a copy: erased before use
        if (cls == BlockClass::Map && role == kRoleFormat) {
            marker = b;
            continue;
        }
        if (!readSectors(b * m_g.sectorsPerBlock, header.data(), m_g.headerSectors))
            return m_error;
        entries[b].resize(m_g.dataSectors);
        for (std::uint32_t j = 0; j < m_g.dataSectors; ++j)
            entries[b][j] = bigEndian(&header[kEntriesOffset + kWordBytes * j]);
        block.use = cls == BlockClass::Data ? Use::Data : Use::Map;
        block.sequence = role;
        block.written = static_cast<std::uint16_t>(m_g.dataSectors);
    }

    // Must come before anything that erases, because eraseBlock writes a count derived from m_base
    // and m_lag into the new header.
    settleEraseCounts(counts);
    if (marker != kNone) {
        // A format was cut short: finish it before anything else is written.
        if (flags & kStateReadOnly)
            return fail(cal::err::kReadOnly);
        for (std::uint32_t b = 0; b < m_g.blocks; ++b)
            if (b != marker && (m_blocks[b].use == Use::Data || m_blocks[b].use == Use::Map)) {
                if (!writeWord(blockAddress(b, kTagOffset), kTagRetired))
                    return m_error;
                m_blocks[b] = Block{};
            }
        // The marker goes last: if power fails earlier, the next mount still finds it and retires
        // the remaining blocks, instead of taking them for a live volume.
        if (!eraseBlock(marker))
            return m_error;
        return 0;
    }
    if (!anyFormatted)
        return 0;  // first use: every block is erased before it is used
    if (copy != kNone)
        if (const int error = redoCopy(copy, copyTarget, entries); error != 0)
            return error;
    if (const int error = loadMap(entries); error != 0)
        return error;
    return resumeBlocks(entries);
}

// A complete copy block (its tag says in use) holds the valid sectors of a data block that was
// being rewritten in place, each at its own position and with its own entry, so that the map's
// entries name the same physical sectors before and after. The rewrite was cut short somewhere:
// do it again, from the erase of the target on, and only then drop the copy. A cut during this
// leaves the copy block as it was, and the next mount starts over.
int Layer::redoCopy(std::uint32_t copy, std::uint32_t target,
                    std::vector<std::vector<std::uint32_t>>& entries)
{
    if (target >= m_g.blocks || target == copy || m_blocks[target].use == Use::Map)
        return 0;  // no block of ours was being rewritten: the copy is erased before use
    if (flags & kStateReadOnly)
        return fail(cal::err::kReadOnly);
    std::vector<std::uint8_t> header(m_g.headerSectors * kSectorBytes);
    if (!readSectors(copy * m_g.sectorsPerBlock, header.data(), m_g.headerSectors))
        return m_error;
    std::vector<std::uint32_t> copied(m_g.dataSectors);
    for (std::uint32_t j = 0; j < m_g.dataSectors; ++j)
        copied[j] = bigEndian(&header[kEntriesOffset + kWordBytes * j]);
    if (!eraseBlock(target) || !prepareData(target))
        return m_error;
    std::uint8_t sector[kSectorBytes];
    for (std::uint32_t j = 0; j < m_g.dataSectors; ++j) {
        if (copied[j] == kEntryUnwritten)
            continue;
        const std::uint32_t p = m_g.sector(target, j);
        if (!readSectors(m_g.sector(copy, j), sector, 1) || !writeSector(p, sector) ||
            !writeWord(entryAddress(p), copied[j]))
            return m_error;
    }
    m_blocks[target].written = static_cast<std::uint16_t>(m_g.dataSectors);
    entries[target] = std::move(copied);
    entries[copy].clear();
    if (!eraseBlock(copy))
        return m_error;
    return 0;
}

// Writing goes on in the newest map block and in the data block with the most room, after the
// last sector that was begun: a sector cut short by a power cut may have its data half programmed
// and no entry, so the tail counts as free only where it reads blank.
int Layer::resumeBlocks(const std::vector<std::vector<std::uint32_t>>& entries)
{
    // Gives one past the last sector with an entry: entries at 0, 1 and 3 give 4, so the gap at 2
    // is not written again.
    auto lastEntry = [&](std::uint32_t b) {
        std::uint32_t next = 0;
        for (std::uint32_t j = 0; j < m_g.dataSectors; ++j)
            if (entries[b][j] != kEntryUnwritten)
                next = j + 1;
        return next;
    };
    std::uint32_t map = kNone, data = kNone, dataNext = 0;
    for (std::uint32_t b = 0; b < m_g.blocks; ++b) {
        if (m_blocks[b].use == Use::Map &&
            (map == kNone || m_blocks[b].sequence > m_blocks[map].sequence))
            map = b;
        if (m_blocks[b].use == Use::Data) {
            const std::uint32_t next = lastEntry(b);
            if (data == kNone || next < dataNext) {
                data = b;
                dataNext = next;
            }
        }
    }
    std::vector<std::uint8_t> tail;
    // Scans backwards from the block's end for the last sector that is not blank and resumes after
    // it. If entries end at 39 and sector 40 was half programmed, `from` is 40 and `resume`
    // becomes 41. The result is false only for a read failure; a block with no room gives resume
    // equal to dataSectors and is not reopened.
    auto blankFrom = [&](std::uint32_t b, std::uint32_t from, std::uint32_t& resume) {
        resume = from;
        if (from >= m_g.dataSectors)
            return true;
        const std::uint32_t count = m_g.dataSectors - from;
        tail.resize(count * kSectorBytes);
        if (!readSectors(m_g.sector(b, from), tail.data(), count))
            return false;
        for (std::uint32_t k = count; k-- > 0;)
            if (!std::all_of(tail.begin() + k * kSectorBytes, tail.begin() + (k + 1) * kSectorBytes,
                             [](std::uint8_t v) { return v == kErased; })) {
                resume = from + k + 1;
                break;
            }
        return true;
    };
    std::uint32_t resume = 0;
    if (map != kNone) {
        if (!blankFrom(map, lastEntry(map), resume))
            return m_error;
        if (resume < m_g.dataSectors) {
            m_mapBlock = map;
            m_blocks[map].written = static_cast<std::uint16_t>(resume);
        }
    }
    if (data != kNone) {
        if (!blankFrom(data, dataNext, resume))
            return m_error;
        if (resume < m_g.dataSectors) {
            m_writeBlock = data;
            m_blocks[data].written = static_cast<std::uint16_t>(resume);
        }
    }
    return 0;
}

// Sets m_base to the highest accepted count and m_lag to each block's distance below it, so m_base
// - m_lag[b] stands for the block's erase count, with the lag capped at kLagMax.
void Layer::settleEraseCounts(const std::vector<std::uint32_t>& counts)
{
    std::vector<std::uint32_t> kept;
    for (std::uint32_t c : counts)
        if (c != kNone)
            kept.push_back(c);
    auto average = [](const std::vector<std::uint32_t>& v) {
        std::uint64_t sum = 0;
        for (std::uint32_t c : v)
            sum += c;
        return v.empty() ? 0u : static_cast<std::uint32_t>((sum + v.size() / 2) / v.size());
    };
    std::uint32_t avg = average(kept);
    // Stray counts are dropped in narrowing windows around the average until the rest span at most
    // 255. With forty blocks at 100 and one at 500 the average is 110, the window of 127 drops the
    // 500, and that block is later given 100. If a window would leave nothing, the counts are kept
    // as they are.
    for (std::uint32_t window = kFirstWindow; !kept.empty() && window > 0; window /= 2) {
        const auto [lo, hi] = std::minmax_element(kept.begin(), kept.end());
        if (*hi - *lo <= kEraseCountSpan)
            break;
        std::vector<std::uint32_t> inside;
        for (std::uint32_t c : kept)
            if ((c > avg ? c - avg : avg - c) <= window)
                inside.push_back(c);
        if (inside.empty())
            break;
        kept.swap(inside);
        avg = average(kept);
    }
    const std::uint32_t lo = kept.empty() ? 0 : *std::min_element(kept.begin(), kept.end());
    const std::uint32_t hi = kept.empty() ? 0 : *std::max_element(kept.begin(), kept.end());
    m_base = hi;
    for (std::uint32_t b = 0; b < m_g.blocks; ++b) {
        const std::uint32_t c =
            counts[b] != kNone && counts[b] >= lo && counts[b] <= hi ? counts[b] : avg;
        m_lag[b] = static_cast<std::uint8_t>(
            std::min<std::uint32_t>(c >= m_base ? 0 : m_base - c, kLagMax));
    }
}

int Layer::loadMap(const std::vector<std::vector<std::uint32_t>>& entries)
{
    // Older map blocks first, so that the newest block's copy of a page wins, and within a block
    // the later copy.
    std::vector<std::uint32_t> mapBlocks;
    for (std::uint32_t b = 0; b < m_g.blocks; ++b)
        if (m_blocks[b].use == Use::Map)
            mapBlocks.push_back(b);
    std::sort(mapBlocks.begin(), mapBlocks.end(), [this](std::uint32_t a, std::uint32_t b) {
        return m_blocks[a].sequence < m_blocks[b].sequence;
    });
    for (std::uint32_t b : mapBlocks) {
        m_sequence = std::max(m_sequence, m_blocks[b].sequence);
        for (std::uint32_t j = 0; j < m_g.dataSectors; ++j) {
            const std::uint32_t e = entries[b][j];
            if (isMapEntry(e) && entryGeneration(e) == kGenerationComplete &&
                entryPage(e) < m_g.mapPages)
                m_pageAt[entryPage(e)] = m_g.sector(b, j);
        }
    }

    std::array<std::uint8_t, kSectorBytes> page{};
    // Only what the map pages name becomes current. A data sector written after the last flush has
    // an entry but no map reference, so its logical sector returns to the flushed content.
    for (std::uint32_t i = 0; i < m_g.mapPages; ++i) {
        const std::uint32_t at = m_pageAt[i];
        if (at == kNone)
            continue;
        m_owner[at] = kOwnerMapPage | i;
        ++m_blocks[m_g.blockOf(at)].valid;
        if (!readSectors(at, page.data(), 1))
            return m_error;
        for (std::uint32_t k = 0; k < kEntriesPerMapPage; ++k) {
            const std::uint32_t s = i * kEntriesPerMapPage + k;
            const std::uint16_t p =
                static_cast<std::uint16_t>(page[2 * k] | (page[2 * k + 1] << 8));
            if (p == kUnmapped || s >= m_g.logicalSectors)
                continue;
            // The map and the sector entries must agree: p has to be a data sector of a data
            // block, its entry has to name s, and no other logical sector may have claimed it. The
            // range test comes first because m_blocks[b] does not exist for a p past the end.
            const std::uint32_t b = m_g.blockOf(p);
            const std::int32_t j = m_g.indexOf(p);
            if (p >= m_g.physicalSectors() || j < 0 || m_blocks[b].use != Use::Data ||
                entries[b][static_cast<std::uint32_t>(j)] != s || m_owner[p] != kOwnerNone)
                return fail(cal::err::kCorrupt);
            m_map[s] = p;
            m_owner[p] = s;
            ++m_blocks[b].valid;
        }
    }
    for (Block& block : m_blocks)
        if ((block.use == Use::Data || block.use == Use::Map) && block.valid == 0)
            block = Block{};
    return 0;
}

// ---- Blocks ----

bool Layer::eraseBlock(std::uint32_t block)
{
    if (!writeWord(blockAddress(block, kTagOffset), kTagRetired))
        return false;
    if (m_p.ops.eraseBlock(*m_p.device, blockAddress(block)) != 0) {
        fail(cal::err::kIo);
        return false;
    }
    // Keeps m_base - m_lag correct as one block's count rises by one. With m_base 10 and lags 0
    // and 3, erasing the second gives lag 2 and count 8; erasing the first instead raises m_base
    // to 11 and the other lag to 4, so its count stays 7.
    if (m_lag[block] > 0) {
        --m_lag[block];
    } else {
        ++m_base;
        for (std::uint32_t b = 0; b < m_g.blocks; ++b)
            if (b != block && m_lag[b] < kLagMax)
                ++m_lag[b];
    }
    m_blocks[block] = Block{};
    // The tag is written last, so a cut before it leaves a block that classify does not take for
    // free.
    if (!writeWord(blockAddress(block, kEraseCountOffset), m_base - m_lag[block]) ||
        !writeWord(blockAddress(block, kTagOffset), kTagFree))
        return false;
    m_blocks[block].use = Use::Free;
    m_blocks[block].checked = true;
    return true;
}

// A block found free at mount may be the remains of a torn erase whose tag happens to read
// free: it is used only after it reads blank beyond its header words.
bool Layer::ensureBlank(std::uint32_t block)
{
    if (m_blocks[block].checked)
        return true;
    std::vector<std::uint8_t> content(m_g.eraseSize);
    if (!readSectors(block * m_g.sectorsPerBlock, content.data(), m_g.sectorsPerBlock))
        return false;
    // The check begins at the role word, behind the tag and the count, which a free block already
    // has. The role must be blank too, since prepareData does not write it and relies on the
    // erased value being kRoleData.
    const bool blank = std::all_of(content.begin() + kRoleOffset, content.end(),
                                   [](std::uint8_t v) { return v == kErased; });
    if (blank) {
        m_blocks[block].checked = true;
        return true;
    }
    return eraseBlock(block);
}

std::uint32_t Layer::usable() const
{
    return static_cast<std::uint32_t>(
        std::count_if(m_blocks.begin(), m_blocks.end(),
                      [](const Block& b) { return b.use == Use::Free || b.use == Use::Erasable; }));
}

std::uint32_t Layer::freeBlocks() const
{
    return usable();
}

std::uint32_t Layer::largestLag() const
{
    return *std::max_element(m_lag.begin(), m_lag.end());
}

// Tries free blocks, then erases the most lagging erasable one, and for a data block may flush to
// release more. The block returned is blank and formatted, but not yet marked in use. kNone means
// either an error in m_error or no space in errno.
std::uint32_t Layer::takeBlock(bool forMap)
{
    for (;;) {
        // Free blocks ranked by wear lag: a map block takes the least worn, a data block the
        // second, so that the two kinds of write spread over different blocks.
        std::uint32_t first = kNone, second = kNone;
        for (std::uint32_t b = 0; b < m_g.blocks; ++b) {
            if (m_blocks[b].use != Use::Free)
                continue;
            if (first == kNone || m_lag[b] > m_lag[first]) {
                second = first;
                first = b;
            } else if (second == kNone || m_lag[b] > m_lag[second]) {
                second = b;
            }
        }
        const std::uint32_t chosen = forMap || second == kNone ? first : second;
        if (chosen != kNone)
            return ensureBlank(chosen) ? chosen : kNone;

        std::uint32_t erasable = kNone;
        for (std::uint32_t b = 0; b < m_g.blocks; ++b)
            if (m_blocks[b].use == Use::Erasable &&
                (erasable == kNone || m_lag[b] > m_lag[erasable]))
                erasable = b;
        if (erasable != kNone)
            return eraseBlock(erasable) ? erasable : kNone;

        const bool awaiting = std::any_of(m_blocks.begin(), m_blocks.end(),
                                          [](const Block& b) { return b.use == Use::AwaitFlush; });
        // A map block must not trigger a flush here: writeDirtyPages may need a map block itself
        // and would call back into this function.
        if (forMap || !awaiting) {
            errno = cal::err::kNoSpace;
            return kNone;
        }
        if (!writeDirtyPages())
            return kNone;
    }
}

bool Layer::prepareData(std::uint32_t block)
{
    if (!writeWord(blockAddress(block, kTagOffset), kTagInUse))
        return false;
    m_blocks[block] = Block{};
    m_blocks[block].use = Use::Data;
    return true;
}

bool Layer::prepareMap(std::uint32_t block, std::uint32_t role)
{
    // Role before tag: a block tagged in use with a blank role would be read as a data block at
    // mount. Cut between the two words, it classifies as damaged and is erased before use.
    if (!writeWord(blockAddress(block, kRoleOffset), role) ||
        !writeWord(blockAddress(block, kTagOffset), kTagInUse))
        return false;
    m_blocks[block] = Block{};
    m_blocks[block].use = Use::Map;
    m_blocks[block].sequence = role;
    return true;
}

// Takes back the validity of one physical sector; the caller has to set m_map or m_pageAt itself.
// A block that is still being filled keeps its use even at zero valid sectors, and is let go when
// appendData or newMapBlock replaces it.
void Layer::dropSector(std::uint32_t sector)
{
    const std::uint32_t b = m_g.blockOf(sector);
    m_owner[sector] = kOwnerNone;
    Block& block = m_blocks[b];
    if (block.valid > 0)
        --block.valid;
    m_lastLoser = b;
    if (block.valid != 0)
        return;
    // A data sector stays named by the map in flash until the next flush; a superseded map page
    // is already replaced in flash by its newer copy.
    if (block.use == Use::Data && b != m_writeBlock)
        block.use = Use::AwaitFlush;
    else if (block.use == Use::Map && b != m_mapBlock)
        block = Block{};
}

// Call only after all dirty pages are in flash, as writeDirtyPages does; erasing earlier could
// destroy sectors that the flash map still names.
void Layer::releaseAwaiting()
{
    for (Block& block : m_blocks)
        if (block.use == Use::AwaitFlush)
            block = Block{};
}

// ---- Sectors and map pages ----

bool Layer::appendData(std::uint32_t logical, const std::uint8_t* data)
{
    if (m_writeBlock == kNone || m_blocks[m_writeBlock].written >= m_g.dataSectors) {
        if (m_writeBlock != kNone && m_blocks[m_writeBlock].valid == 0)
            m_blocks[m_writeBlock].use = Use::AwaitFlush;
        m_writeBlock = kNone;
        const std::uint32_t b = takeBlock(false);
        if (b == kNone || !prepareData(b))
            return false;
        m_writeBlock = b;
    }
    Block& block = m_blocks[m_writeBlock];
    // The position is used up even if the programming fails, so a half-written sector is not
    // programmed again; m_map still points at the old copy then.
    const std::uint32_t p = m_g.sector(m_writeBlock, block.written++);
    // Data first, then its entry: a sector whose entry is missing is ignored by the mount.
    if (!writeSector(p, data) || !writeWord(entryAddress(p), logical))
        return false;
    const std::uint16_t old = m_map[logical];
    m_map[logical] = static_cast<std::uint16_t>(p);
    m_owner[p] = logical;
    ++block.valid;
    if (old != kUnmapped)
        dropSector(old);
    m_dirty[logical / kEntriesPerMapPage] = 1;
    return true;
}

bool Layer::newMapBlock()
{
    if (m_mapBlock != kNone && m_blocks[m_mapBlock].valid == 0)
        m_blocks[m_mapBlock] = Block{};
    m_mapBlock = kNone;
    const std::uint32_t b = takeBlock(true);
    if (b == kNone || !prepareMap(b, ++m_sequence))
        return false;
    m_mapBlock = b;
    // Gather the current pages of older map blocks, oldest first, while they fit with room to
    // spare, so that map blocks do not pile up.
    for (;;) {
        std::uint32_t oldest = kNone;
        for (std::uint32_t o = 0; o < m_g.blocks; ++o)
            if (o != b && m_blocks[o].use == Use::Map &&
                (oldest == kNone || m_blocks[o].sequence < m_blocks[oldest].sequence))
                oldest = o;
        // The extra 1 keeps a place for the page that the caller wanted to write. In a fresh block
        // of 126 data sectors, an old block with 125 current pages is gathered and one with 126 is
        // not. The check also keeps the writeMapPage calls below from running out of room and
        // opening another block.
        if (oldest == kNone || m_blocks[oldest].valid + 1u > m_g.dataSectors - m_blocks[b].written)
            return true;
        for (std::uint32_t page = 0; page < m_g.mapPages; ++page)
            if (m_pageAt[page] != kNone && m_g.blockOf(m_pageAt[page]) == oldest &&
                !writeMapPage(page))
                return false;
        if (m_mapBlock != b)
            return true;
    }
}

bool Layer::writeMapPage(std::uint32_t page)
{
    if (m_mapBlock == kNone || m_blocks[m_mapBlock].written >= m_g.dataSectors) {
        if (!newMapBlock())
            return false;
        if (m_pageAt[page] != kNone && m_g.blockOf(m_pageAt[page]) == m_mapBlock &&
            m_dirty[page] == 0)
            return true;  // gathered into the new block already
    }
    // Built from m_map as it is now, low byte first: sector 0x1234 is stored as 34 12, the order
    // loadMap reads. Places past the last logical sector are filled with kUnmapped.
    std::array<std::uint8_t, kSectorBytes> content{};
    for (std::uint32_t k = 0; k < kEntriesPerMapPage; ++k) {
        const std::uint32_t s = page * kEntriesPerMapPage + k;
        const std::uint16_t v = s < m_g.logicalSectors ? m_map[s] : kUnmapped;
        content[2 * k] = static_cast<std::uint8_t>(v);
        content[2 * k + 1] = static_cast<std::uint8_t>(v >> 8);
    }
    Block& block = m_blocks[m_mapBlock];
    const std::uint32_t p = m_g.sector(m_mapBlock, block.written++);
    // For page 5 the entry goes from 0xFFFFFFFF to 0xFFC00005 to 0xFF000005, so each step only
    // clears bits. The old page is dropped after the last step, and until then it remains the one
    // a mount would find.
    if (!writeSector(p, content.data()) ||
        !writeWord(entryAddress(p), mapEntry(kGenerationPending, page)) ||
        !writeWord(entryAddress(p), mapEntry(kGenerationComplete, page)))
        return false;
    const std::uint32_t old = m_pageAt[page];
    m_pageAt[page] = p;
    m_owner[p] = kOwnerMapPage | page;
    ++block.valid;
    m_dirty[page] = 0;
    if (old != kNone)
        dropSector(old);
    return true;
}

bool Layer::writeDirtyPages()
{
    for (std::uint32_t page = 0; page < m_g.mapPages; ++page)
        if (m_dirty[page] != 0 && !writeMapPage(page))
            return false;
    releaseAwaiting();
    return true;
}

bool Layer::relocateBlock(std::uint32_t block)
{
    // Closed first, or the copies would be appended to the block that is being emptied.
    if (block == m_writeBlock)
        m_writeBlock = kNone;
    if (block == m_mapBlock)
        m_mapBlock = kNone;
    std::array<std::uint8_t, kSectorBytes> data{};
    if (m_blocks[block].use == Use::Map) {
        for (std::uint32_t page = 0; page < m_g.mapPages; ++page)
            if (m_pageAt[page] != kNone && m_g.blockOf(m_pageAt[page]) == block &&
                !writeMapPage(page))
                return false;
        if (m_blocks[block].valid == 0 && m_blocks[block].use == Use::Map)
            m_blocks[block] = Block{};
        return true;
    }
    for (std::uint32_t j = 0; j < m_g.dataSectors; ++j) {
        const std::uint32_t p = m_g.sector(block, j);
        // Only sectors that a logical sector still owns are copied; appendData then drops the old
        // copy, which lowers this block's valid count.
        const std::uint32_t s = m_owner[p];
        if (s >= m_g.logicalSectors)
            continue;
        if (!readSectors(p, data.data(), 1) || !appendData(s, data.data()))
            return false;
    }
    // Covers a block with no valid sector from the start, such as a former write block, where no
    // drop has changed its use.
    if (m_blocks[block].use == Use::Data && m_blocks[block].valid == 0)
        m_blocks[block].use = Use::AwaitFlush;
    return true;
}

std::uint32_t Layer::pickVictim() const
{
    std::uint32_t best = kNone, bestScore = 0;
    for (std::uint32_t b = 0; b < m_g.blocks; ++b) {
        const Block& block = m_blocks[b];
        // A block full of current data is no victim, as copying it would use as much room as it
        // frees.
        if (block.use != Use::Data || b == m_writeBlock || block.valid >= m_g.dataSectors)
            continue;
        // One stale sector counts 512, the deduction below 256 and the lag, kept in a byte, at
        // most 255, so staleness decides first and the other two only break ties. With 126 data
        // sectors, 100 valid and lag 10 the score is 26 * 512 + 10 + 257 = 13579, or 13323 for the
        // block that lost a sector last.
        std::uint32_t score =
            (((m_g.dataSectors - block.valid) << kStaleShift) | m_lag[b]) + kScoreBias;
        if (b == m_lastLoser)
            score -= kRecentLoserBonus;
        if (score > bestScore) {
            bestScore = score;
            best = b;
        }
    }
    return best;
}

// Before a write block is taken: keep the reserve, move blocks due for a refresh, and move one
// cold block when the wear has drifted too far.
bool Layer::makeRoom()
{
    if (m_writeBlock != kNone && m_blocks[m_writeBlock].written < m_g.dataSectors &&
        !m_refreshPending)
        return true;
    if (m_refreshPending) {
        m_refreshPending = false;
        for (std::uint32_t b = 0; b < m_g.blocks; ++b)
            if ((m_blocks[b].use == Use::Data || m_blocks[b].use == Use::Map) &&
                m_blocks[b].reads >= m_readLimit && !relocateBlock(b))
                return false;
    }
    // Moving a victim does not free it at once: its sectors go to other blocks, it waits for a
    // flush, and a later round's writeDirtyPages makes it erasable. The loop runs until at least
    // three blocks are usable and gives up after 40 rounds.
    for (std::uint32_t round = 0; usable() <= kReserve; ++round) {
        if (round >= kMaxRounds) {
            errno = cal::err::kNoSpace;
            return false;
        }
        const bool awaiting = std::any_of(m_blocks.begin(), m_blocks.end(),
                                          [](const Block& b) { return b.use == Use::AwaitFlush; });
        if (awaiting) {
            if (!writeDirtyPages())
                return false;
            continue;
        }
        const std::uint32_t victim = pickVictim();
        if (victim == kNone) {
            errno = cal::err::kNoSpace;
            return false;
        }
        if (!relocateBlock(victim))
            return false;
    }
    // Looked at only when a new write block is due. The move may itself take a block, so it needs
    // more than kReserve + 1, that is at least 4 usable blocks. Relocation leaves the cold block
    // waiting for a flush, after which it can be erased.
    if (m_writeBlock == kNone || m_blocks[m_writeBlock].written >= m_g.dataSectors) {
        std::uint32_t cold = kNone;
        for (std::uint32_t b = 0; b < m_g.blocks; ++b)
            if (m_blocks[b].use == Use::Data && b != m_writeBlock && m_lag[b] >= kColdLag &&
                (cold == kNone || m_lag[b] > m_lag[cold]))
                cold = b;
        if (cold != kNone && usable() > kReserve + 1)
            return relocateBlock(cold);
    }
    return true;
}

// ---- Requests ----

int Layer::read(std::uint8_t* out, std::uint32_t first, std::uint32_t count)
{
    // Written without first + count, which could wrap round. A zero count at first ==
    // logicalSectors is accepted.
    if (first > m_g.logicalSectors || count > m_g.logicalSectors - first)
        return cal::err::kRange;
    std::uint32_t i = 0;
    while (i < count) {
        const std::uint16_t p = m_map[first + i];
        if (p == kUnmapped) {
            std::memset(out + i * kSectorBytes, kErased, kSectorBytes);
            ++i;
            continue;
        }
        // Neighbouring physical sectors are read in one call: 130, 131, 132, 200 makes a read of
        // three and a read of one. A run cannot cross into the next block, because header sectors
        // lie between and are never mapped.
        std::uint32_t run = 1;
        while (i + run < count && m_map[first + i + run] == p + run)
            ++run;
        if (!readSectors(p, out + i * kSectorBytes, run))
            return m_error;
        for (std::uint32_t k = 0; k < run; ++k) {
            Block& block = m_blocks[m_g.blockOf(p + k)];
            // Counted per sector read and held at kReadCounterMax. Reading only sets the flag; the
            // block is moved by a later write or recycleStep.
            block.reads = std::min(block.reads + 1, kReadCounterMax);
            if (block.reads >= m_readLimit)
                m_refreshPending = true;
        }
        i += run;
    }
    return 0;
}

int Layer::write(const std::uint8_t* data, std::uint32_t first, std::uint32_t count)
{
    if (flags & kStateReadOnly)
        return cal::err::kReadOnly;
    if (first > m_g.logicalSectors || count > m_g.logicalSectors - first)
        return cal::err::kRange;
    // Room is checked for each sector because each append may fill the open block. On failure the
    // sectors before i stay written. Lack of space comes back through errno, since it does not go
    // through fail and so does not stick in m_error.
    for (std::uint32_t i = 0; i < count; ++i)
        if (!makeRoom() || !appendData(first + i, data + i * kSectorBytes))
            return m_error != 0 ? m_error : errno;
    return 0;
}

int Layer::discard(std::uint32_t first, std::uint32_t count)
{
    if (first > m_g.logicalSectors || count > m_g.logicalSectors - first)
        return cal::err::kRange;
    if (flags & kStateReadOnly)
        return cal::err::kReadOnly;
    // Only RAM changes here: until a flush writes the dirty page, the flash map still names the
    // sector, and a power cut would bring the old content back.
    for (std::uint32_t s = first; s < first + count; ++s) {
        if (m_map[s] == kUnmapped)
            continue;
        dropSector(m_map[s]);
        m_map[s] = kUnmapped;
        m_dirty[s / kEntriesPerMapPage] = 1;
    }
    return 0;
}

int Layer::flush()
{
    if (flags & kStateReadOnly)
        return 0;
    if (!writeDirtyPages())
        return m_error != 0 ? m_error : errno;
    return 0;
}

int Layer::format(bool resetWear)
{
    if (flags & kStateReadOnly)
        return cal::err::kReadOnly;
    flags |= kStateFormatting;
    m_writeBlock = kNone;
    m_mapBlock = kNone;
    // The marker block says "format in progress" until every old block is retired, so that a
    // power cut in between ends in a finished format at the next mount.
    std::uint32_t marker = kNone;
    for (std::uint32_t b = 0; b < m_g.blocks && marker == kNone; ++b)
        if (m_blocks[b].use == Use::Free || m_blocks[b].use == Use::Erasable)
            marker = b;
    if (marker == kNone) {
        flags &= ~kStateFormatting;
        return cal::err::kNoSpace;
    }
    int result = 0;
    if ((m_blocks[marker].use != Use::Free && !eraseBlock(marker)) || !ensureBlank(marker) ||
        !prepareMap(marker, kRoleFormat) ||
        !writeWord(entryAddress(m_g.sector(marker, 0)), kEntryMarker)) {
        result = m_error;
    } else {
        for (std::uint32_t b = 0; b < m_g.blocks && result == 0; ++b) {
            const Use use = m_blocks[b].use;
            if (b == marker || use == Use::Free || use == Use::Erasable)
                continue;
            if (!writeWord(blockAddress(b, kTagOffset), kTagRetired))
                result = m_error;
            m_blocks[b] = Block{};
        }
        // The tables are cleared only after each old block has been retired, and the marker is
        // erased last, as in load.
        if (result == 0) {
            std::fill(m_map.begin(), m_map.end(), kUnmapped);
            std::fill(m_dirty.begin(), m_dirty.end(), 0);
            std::fill(m_pageAt.begin(), m_pageAt.end(), kNone);
            std::fill(m_owner.begin(), m_owner.end(), kOwnerNone);
            if (!eraseBlock(marker))
                result = m_error;
        }
    }
    // Makes all blocks count as worn as the most-erased one; m_base stays, and a header in flash
    // takes the new count when its block is next erased.
    if (result == 0 && resetWear)
        std::fill(m_lag.begin(), m_lag.end(), 0);
    flags &= ~kStateFormatting;
    return result;
}

// Does one piece of work per call: 1 means an erasable block was erased, 0 that this step was not
// needed or other work was done, and a negative value is an error number. Blocks released by the
// flush at the end are erased by later calls.
int Layer::recycleStep()
{
    if (flags & kStateReadOnly)
        return 0;
    // A block read too often goes first: its charge fades with every further read.
    if (m_refreshPending)
        return makeRoom() ? 0 : -(m_error != 0 ? m_error : errno);
    for (std::uint32_t b = 0; b < m_g.blocks; ++b)
        if (m_blocks[b].use == Use::Erasable)
            return eraseBlock(b) ? 1 : -m_error;
    if (std::any_of(m_blocks.begin(), m_blocks.end(),
                    [](const Block& b) { return b.use == Use::AwaitFlush; }))
        return writeDirtyPages() ? 0 : -m_error;
    return 0;
}

void Layer::statistics(std::uint8_t* out) const
{
    std::uint32_t valid = 0, inUse = 0;
    for (const Block& block : m_blocks)
        if (block.use == Use::Data || block.use == Use::Map) {
            ++inUse;
            if (block.use == Use::Data)
                valid += block.valid;
        }
    std::memset(out, 0, kFtlrStatisticsSize);
    out[0] = kStatisticsVersion;
    out[1] = static_cast<std::uint8_t>(std::uint64_t{valid} * kPercent / m_g.logicalSectors);
    // Copied in the processor's own byte order: four words at bytes 32 to 47, directly before the
    // lag byte at 48.
    const std::uint32_t counters[] = {m_base, usable(), inUse, valid};
    std::memcpy(out + kStatCountersOffset, counters, sizeof counters);
    out[kStatLagOffset] = static_cast<std::uint8_t>(largestLag());
}

}  // namespace ftl
