// The consistency check: a walk over every entry, file chain, directory list, table block, name
// record and the free list. It reads the volume as the live state shows it (the chain table with
// its cached changes) and changes nothing but the volume's corrupt mark.
#include "xfs_volume.h"

#include "cal/error_numbers.h"
#include "cc/byte_order.h"

#include <cerrno>
#include <cstring>
#include <map>
#include <set>
#include <string>

namespace {

using namespace cal::err;

constexpr std::uint32_t kPendingMark = 0xFFFFFFFE;

struct Checker {
    XfsVolume& v;
    std::vector<std::uint8_t> chain;  // the live working chain table
    std::vector<std::uint8_t> owner;  // per block: 0 unused, 1 file data, 2 table, 3 free
    std::map<std::uint32_t, XfsEntryRecord> entries;
    std::map<std::uint32_t, XfsFileRecord> files;
    std::map<std::uint32_t, std::vector<std::uint8_t>> names;  // name-table index -> block
    std::map<std::uint32_t, std::uint32_t> linksSeen;          // file record -> entries naming it

    enum : std::uint8_t { kUnused = 0, kData = 1, kTable = 2, kFree = 3 };

    int inconsistent()
    {
        v.corrupt();
        return 1;
    }

    int loadChain()
    {
        const XfsGeometry& g = v.geo;
        chain.assign(std::size_t{g.chainSectors} * g.sectorSize, 0);
        if (g.chainSectors != 0 &&
            v.readSectors(g.workingChain(), g.chainSectors, chain.data()) != 0)
            return -1;
        for (std::uint32_t s = 0; s < g.chainSectors; ++s)
            if (SectorCache::Entry* e = v.chainCache.find(s))
                std::memcpy(chain.data() + std::size_t{s} * g.sectorSize, e->buffer, g.sectorSize);
        return 0;
    }

    // -1 for a value outside the chain table's range.
    std::int64_t next(std::int64_t k) const
    {
        if (k == v.pendingEnd)
            return v.geo.end();
        const std::int64_t n =
            XfsDecodeBlock(chain.data() + static_cast<std::size_t>(k) * v.geo.width, v.geo.width);
        return n == v.geo.end() || (n >= 0 && n < v.geo.blocks) ? n : -1;
    }

    int loadTables()
    {
        for (int id = 0; id < 3; ++id) {
            const XfsTable& t = v.tables[id];
            for (std::uint32_t bi = 0; bi < t.blocks.size(); ++bi) {
                const std::int64_t block = t.blocks[bi].block;
                if (block < 0)
                    continue;
                if (owner[static_cast<std::size_t>(block)] != kUnused)
                    return inconsistent();
                owner[static_cast<std::size_t>(block)] = kTable;
                const std::uint8_t* data = v.tableBlock(static_cast<XfsTableId>(id), bi, false);
                if (data == nullptr)
                    return errno == kCorrupt ? 1 : -1;
                std::vector<std::uint8_t> copy(data, data + v.geo.blockSize);
                if (XfsTableHeader::decode(copy.data()).freeCount != t.blocks[bi].freeCount)
                    return inconsistent();
                if (id == kXfsNameTable) {
                    names[bi] = std::move(copy);
                    continue;
                }
                std::uint32_t zero = 0;
                for (std::uint32_t s = 0; s < t.perBlock; ++s) {
                    const std::uint8_t* r = copy.data() + kXfsTableHeaderSize + s * t.recordSize;
                    bool empty = true;
                    for (std::uint32_t i = 0; i < t.recordSize && empty; ++i)
                        empty = r[i] == 0;
                    if (empty) {
                        ++zero;
                        continue;
                    }
                    const std::uint32_t index = (bi << t.shift) | s;
                    if (id == kXfsEntryTable)
                        entries[index] = XfsEntryRecord::decode(r);
                    else
                        files[index] = XfsFileRecord::decode(r, v.geo.width, v.geo.blockSize);
                }
                if (zero != t.blocks[bi].freeCount)
                    return inconsistent();
            }
        }
        return 0;
    }

    // 0 found, 1 missing or damaged.
    int nameOf(const XfsEntryRecord& e, std::string& out)
    {
        if (e.id == 0 && e.nameBlock == 0) {
            out = v.name;
            return 0;
        }
        auto it = names.find(e.nameBlock);
        if (it == names.end()) {
            out = "NO NAME";
            return 0;
        }
        const std::uint8_t* b = it->second.data();
        const std::uint32_t used = v.geo.blockSize - XfsTableHeader::decode(b).freeCount;
        for (std::uint32_t at = kXfsTableHeaderSize; at + kXfsNameRecordHead <= used;) {
            const std::uint32_t length = cc::loadLe16(b + at + 4);
            if (length == 0 || length % 8 != 0 || at + length > used)
                return 1;
            if (cc::loadLe32(b + at) == e.id) {
                const auto* text = reinterpret_cast<const char*>(b + at + kXfsNameRecordHead);
                const void* nul = std::memchr(text, 0, length - kXfsNameRecordHead);
                if (nul == nullptr)
                    return 1;
                out.assign(text, static_cast<const char*>(nul));
                return 0;
            }
            at += length;
        }
        out = "NO NAME";
        return 0;
    }

    int checkEntries()
    {
        std::set<std::uint32_t> ids;
        for (const auto& [index, e] : entries) {
            if (e.kind == kXfsKindFree || e.kind > kXfsKindFile || !ids.insert(e.id).second)
                return inconsistent();
            std::string text;
            if (nameOf(e, text) != 0)
                return inconsistent();
            if (text.size() > kXfsMaxName)
                return v.fail(kNameTooLong), 1;
            auto f = files.find(e.file);
            if (f == files.end())
                return inconsistent();
            ++linksSeen[e.file];
            const bool pending = e.prev == kPendingMark;
            if (index == 0) {
                if (e.parent != kXfsNoIndex || e.kind != kXfsKindDirectory || e.id != 0)
                    return inconsistent();
            } else if (!pending) {
                auto p = entries.find(e.parent);
                if (p == entries.end() || p->second.kind != kXfsKindDirectory)
                    return inconsistent();
                if (!inList(p->second, index))
                    return inconsistent();
            }
            if (e.kind == kXfsKindDirectory && checkDirectory(index, f->second) != 0)
                return 1;
        }
        if (entries.find(0) == entries.end())
            return inconsistent();
        for (const auto& [index, r] : files) {
            auto seen = linksSeen.find(index);
            if (seen == linksSeen.end() || r.links == 0 || seen->second > r.links)
                return inconsistent();
        }
        return 0;
    }

    bool inList(const XfsEntryRecord& dir, std::uint32_t index)
    {
        const XfsFileRecord& r = files[dir.file];
        std::uint32_t guard = 0;
        for (std::int64_t at = r.first; at >= 0;) {
            if (++guard > entries.size())
                return false;
            if (at == index)
                return true;
            auto it = entries.find(static_cast<std::uint32_t>(at));
            if (it == entries.end())
                return false;
            at = it->second.next == kXfsNoIndex ? -1 : std::int64_t{it->second.next};
        }
        return false;
    }

    int checkDirectory(std::uint32_t index, const XfsFileRecord& r)
    {
        std::uint32_t count = 0;
        std::int64_t prev = -1;
        for (std::int64_t at = r.first; at >= 0;) {
            auto it = entries.find(static_cast<std::uint32_t>(at));
            if (it == entries.end() || ++count > entries.size())
                return inconsistent();
            const XfsEntryRecord& e = it->second;
            const std::int64_t ePrev = e.prev == kXfsNoIndex ? -1 : std::int64_t{e.prev};
            if (e.parent != index || ePrev != prev)
                return inconsistent();
            prev = at;
            at = e.next == kXfsNoIndex ? -1 : std::int64_t{e.next};
        }
        if (count != r.count || prev != r.last)
            return inconsistent();
        return 0;
    }

    int checkFiles()
    {
        std::set<std::uint32_t> walked;
        for (const auto& [index, e] : entries) {
            if (e.kind != kXfsKindFile || !walked.insert(e.file).second)
                continue;
            const XfsFileRecord& r = files[e.file];
            const std::uint64_t size = std::uint64_t{r.count} * v.geo.blockSize + r.tailBytes;
            const std::uint64_t blocks = (size + v.geo.blockSize - 1) / v.geo.blockSize;
            if (r.tailBytes >= v.geo.blockSize || (r.tailBytes != 0) != (r.tail >= 0) ||
                (r.tail >= 0 && r.tail != r.last))
                return inconsistent();
            std::uint64_t count = 0;
            std::int64_t last = -1;
            for (std::int64_t at = r.first; at >= 0 && at != v.geo.end();) {
                if (at >= v.geo.blocks || owner[static_cast<std::size_t>(at)] != kUnused ||
                    ++count > blocks)
                    return inconsistent();
                owner[static_cast<std::size_t>(at)] = kData;
                last = at;
                at = next(at);
                if (at < 0)
                    return inconsistent();
            }
            if (count != blocks || last != r.last)
                return inconsistent();
        }
        return 0;
    }

    int checkNames()
    {
        std::set<std::pair<std::uint32_t, std::uint32_t>> owners;
        for (const auto& [index, e] : entries)
            owners.insert({e.nameBlock, e.id});
        for (const auto& [bi, block] : names) {
            const std::uint8_t* b = block.data();
            const std::uint32_t used = v.geo.blockSize - XfsTableHeader::decode(b).freeCount;
            std::uint32_t at = kXfsTableHeaderSize;
            while (at < used) {
                if (at + kXfsNameRecordHead > used)
                    return inconsistent();
                const std::uint32_t length = cc::loadLe16(b + at + 4);
                if (length == 0 || length % 8 != 0 || at + length > used ||
                    std::memchr(b + at + kXfsNameRecordHead, 0, length - kXfsNameRecordHead) ==
                        nullptr ||
                    owners.count({bi, cc::loadLe32(b + at)}) == 0)
                    return inconsistent();
                at += length;
            }
            for (std::uint32_t i = used; i < v.geo.blockSize; ++i)
                if (b[i] != 0)
                    return inconsistent();
        }
        return 0;
    }

    int checkFreeList()
    {
        std::uint32_t count = 0;
        std::int64_t last = -1;
        for (std::int64_t at = v.freeCount == 0 ? -1 : v.freeHead; at >= 0 && at != v.geo.end();) {
            if (at >= v.geo.blocks || owner[static_cast<std::size_t>(at)] != kUnused ||
                ++count > v.freeCount)
                return inconsistent();
            owner[static_cast<std::size_t>(at)] = kFree;
            last = at;
            at = next(at);
            if (at < 0)
                return inconsistent();
        }
        if (count != v.freeCount || (count != 0 && last != v.freeTail))
            return inconsistent();
        // Every block belongs to exactly one chain: none may be lost.
        for (std::uint8_t o : owner)
            if (o == kUnused)
                return inconsistent();
        return 0;
    }
};

}  // namespace

int XfsVolume::check()
{
    if (!tablesReady)
        return err(kInvalid);
    Checker c{*this, {}, std::vector<std::uint8_t>(geo.blocks, 0), {}, {}, {}, {}};
    if (c.loadChain() != 0)
        return -1;
    int result = c.loadTables();
    if (result == 0)
        result = c.checkEntries();
    if (result == 0)
        result = c.checkFiles();
    if (result == 0)
        result = c.checkNames();
    if (result == 0)
        result = c.checkFreeList();
    if (result > 0)
        errno = kCorrupt;
    return result;
}
