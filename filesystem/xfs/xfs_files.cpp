// Names, files and directories of an XFS volume: lookup and path walking inside the volume,
// open, read, write, seek and truncate, creating and removing names, rename, listing, status,
// and the pending-removal list of files removed while open.
#include "xfs_volume.h"

#include "cal/error_numbers.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <new>
#include <string>

namespace {

using namespace cal::err;

// Returned by rmdir while the directory's record still counts entries.
constexpr int kNotEmpty = 90;
// A pending entry has left its directory, so unlink reuses its links: prev holds this mark, parent
// holds kXfsNoIndex, and next chains to the following pending entry. close and finishPending test
// prev for the mark before they free anything.
constexpr std::uint32_t kPendingMark = 0xFFFFFFFE;  // previous-sibling field of a pending entry
// Serials are 20-bit values, so the mask below is this limit minus one. freeSerial keeps one bit
// for each possible value, which makes its bitmap 0x100000 / 8 = 131072 bytes.
constexpr std::uint32_t kSerialLimit = 0x100000;
constexpr std::uint32_t kSerialMask = 0xFFFFF;
// The root has no parent entry, so code that follows e.parent must deal with it first, as rmdir
// does.
constexpr std::uint32_t kRootEntry = 0;
// Free blocks an operation needs before it starts.
constexpr std::uint32_t kNeedChange = 8;
// Also the level below which writeBytes commits in mid-write, provided there are freed blocks that
// a commit could make reusable.
constexpr std::uint32_t kNeedData = 9;
constexpr std::uint32_t kNeedLink = 10;
constexpr std::uint8_t kMaxLinks = 255;
constexpr std::uint8_t kWipeByte = 0x2E;
constexpr std::uint32_t kNeedCreate = 11;
// Removing a name shadows at most six table blocks (the entry, its two neighbours, the
// directory's and the file's records, the name) and allocates nothing else, so it needs room
// for those shadows only; a volume filled by data writes (which stop at 9 free) can shrink.
constexpr std::uint32_t kNeedRemove = 7;

// Permission bits of a file record's mode.
enum Access : int { kRead = 4, kWrite = 2, kExecute = 1 };
// Each class has three bits, with those for everyone lowest. kWrite is 2, so the group's write bit
// is 2 << 3 = 0x10 and the owner's is 2 << 6 = 0x80.
constexpr std::uint16_t kOwnerShift = 6;
constexpr std::uint16_t kGroupShift = 3;

// Nothing sets the file system's clock, so every time stamp is 0.
std::uint32_t clockNow()
{
    return 0;
}

struct Ids {
    std::uint16_t user = kFsNoId;
    std::uint16_t group = kFsNoId;
};
Ids taskIds()
{
    Ids ids;
    FsGetId(&ids.user, &ids.group);
    return ids;
}

// Each wanted bit may come from any class, and the classes add up. With mode 046 (octal), a member
// of the file's group may write although the group digit is 4, because the digit for everyone is
// 6. No user id is exempt from the test. A want of 0 passes.
bool permitted(const XfsFileRecord& r, int want)
{
    const Ids ids = taskIds();
    for (int bitValue : {kRead, kWrite, kExecute}) {
        if ((want & bitValue) == 0)
            continue;
        const auto b = static_cast<std::uint16_t>(bitValue);
        const bool ok = (r.mode & b) != 0 ||
                        (ids.group == r.group && (r.mode & (b << kGroupShift)) != 0) ||
                        (ids.user == r.owner && (r.mode & (b << kOwnerShift)) != 0);
        if (!ok)
            return false;
    }
    return true;
}

bool owns(const XfsFileRecord& r)
{
    return taskIds().user == r.owner;
}

// For a file, count is the number of full blocks and tailBytes the bytes in a partly used last
// one: 3 blocks of 512 and a tail of 100 give 1636. Widening before the multiplication keeps large
// files from wrapping. A directory's count is its number of entries, so the result means nothing
// there.
std::uint64_t sizeOf(const XfsFileRecord& r, std::uint32_t blockSize)
{
    return std::uint64_t{r.count} * blockSize + r.tailBytes;
}

// A directory's file record stores its first and last entry as signed numbers with a negative
// value for none, while entry records use kXfsNoIndex. This and dirLink convert between the two;
// mixing them up would turn "none" into an entry index.
std::uint32_t dirIndex(std::int64_t v)
{
    return v < 0 ? kXfsNoIndex : static_cast<std::uint32_t>(v);
}
std::int64_t dirLink(std::uint32_t v)
{
    return v == kXfsNoIndex ? -1 : std::int64_t{v};
}

}  // namespace

// ---- Handles ----

void XfsVolume::attach(XfsCursor& c)
{
    c.next = cursors;
    cursors = &c;
}

void XfsVolume::detach(XfsCursor& c)
{
    // Walking the address of each link lets the head and a middle handle be removed by the same
    // assignment. A handle that is not in the list leaves the list unchanged.
    for (XfsCursor** p = &cursors; *p != nullptr; p = &(*p)->next) {
        if (*p == &c) {
            *p = c.next;
            break;
        }
    }
    c.next = nullptr;
}

bool XfsVolume::fileOpen(std::uint32_t file, const XfsCursor* except) const
{
    // The comparison is by file record, not by entry, so a handle opened through another link of
    // the same file counts too. Directory handles are ignored.
    for (const XfsCursor* c = cursors; c != nullptr; c = c->next)
        if (c != except && !c->directory && c->file == file)
            return true;
    return false;
}

// ---- Lookup ----

std::int64_t XfsVolume::lookup(std::uint32_t dir, const char* text, std::uint32_t length)
{
    // The result is the entry's index, -1 when the directory has no such name, or -2 on failure.
    // No error number is set for -1, so callers turn it into kNoEntry themselves or go on to
    // create the name.
    XfsEntryRecord d;
    XfsFileRecord r;
    if (readEntry(dir, d) != 0 || readFile(d.file, r) != 0)
        return -2;
    // The comma sets the error but yields -2, since the -1 used elsewhere for failure would read
    // as "no such name" here.
    if (d.kind != kXfsKindDirectory)
        return err(kNotDirectory), -2;
    const std::uint32_t hash = XfsNameHash(text, length);
    char found[kXfsMaxName + 1];
    if (nameCache.enabled()) {
        // A directory whose entry count is out of the cache's range is dropped from it and
        // searched by the plain list walk at the end.
        if (!nameCache.inRange(r.count)) {
            nameCache.drop(dir);
        } else {
            // The first lookup in a directory indexes its whole list. A failure on the way drops
            // the index again, because a half-filled one would make existing names look absent: a
            // directory the cache holds is not walked afterwards.
            if (!nameCache.holds(dir)) {
                nameCache.start(dir);
                std::uint32_t guard = 0;
                for (std::uint32_t i = dirIndex(r.first); i != kXfsNoIndex;) {
                    XfsEntryRecord e;
                    // A list of count entries needs count rounds, and one spare round is
                    // tolerated. With a count of 3 the fifth entry is reported as corruption,
                    // which also ends a list that loops.
                    if (++guard > r.count + 1) {
                        nameCache.drop(dir);
                        return corrupt(), -2;
                    }
                    if (readEntry(i, e) != 0) {
                        nameCache.drop(dir);
                        return -2;
                    }
                    nameCache.add(dir, e.hash, i);
                    i = e.next;
                }
            }
            // Candidates are only hints. The record must be in use, belong to this directory and
            // carry the hash, and then the names themselves are compared, as different names can
            // share a hash.
            for (std::uint32_t i : nameCache.candidates(dir, hash)) {
                XfsEntryRecord e;
                if (readEntry(i, e) != 0)
                    return -2;
                if (e.kind == kXfsKindFree || e.parent != dir || e.hash != hash)
                    continue;
                if (readName(e, found, sizeof(found)) != 0)
                    return -2;
                // text is a slice of a longer path and need not end at length, so the lengths are
                // compared before the bytes. That also keeps "ab" from matching "abc".
                if (std::strlen(found) == length && std::memcmp(found, text, length) == 0)
                    return i;
            }
            return -1;
        }
    }
    std::uint32_t guard = 0;
    for (std::uint32_t i = dirIndex(r.first); i != kXfsNoIndex;) {
        if (++guard > r.count + 1)
            return corrupt(), -2;
        XfsEntryRecord e;
        if (readEntry(i, e) != 0)
            return -2;
        // The stored hash spares reading the name of nearly every entry that cannot match.
        if (e.hash == hash) {
            if (readName(e, found, sizeof(found)) != 0)
                return -2;
            if (std::strlen(found) == length && std::memcmp(found, text, length) == 0)
                return i;
        }
        i = e.next;
    }
    return -1;
}

// Walks the path from entry start and moves the cursor along. With stopBeforeLast, out is the
// directory of the last component and the cursor marks that component: for "a/b/" out is the entry
// of a, the text starts at b and the length is 1. Without it, out is the entry itself and the
// length is 0. On failure the cursor is left as it was.
int XfsVolume::resolve(std::uint32_t start, FsPathCursor* cursor, bool stopBeforeLast,
                       std::uint32_t& out, bool& leftVolume)
{
    leftVolume = false;
    std::uint32_t at = start;
    const char* p = cursor->text;
    for (;;) {
        // Skips slashes and "./" one character at a time, the dot first and its slash in the next
        // round. A name such as ".x" or ".." is untouched, as the dot must be followed directly by
        // a slash.
        while (*p == '/' || (p[0] == '.' && p[1] == '/'))
            ++p;
        if (*p == 0) {
            cursor->text = p;
            cursor->length = 0;
            out = at;
            return 0;
        }
        const char* q = p;
        while (*q != 0 && *q != '/')
            ++q;
        const char* after = q;
        while (*after == '/')
            ++after;
        // Trailing slashes are looked past, so the b in "a/b//" still counts as the last
        // component.
        const bool last = *after == 0;
        const auto length = static_cast<std::uint32_t>(q - p);
        // This comes before the tests for "." and "..", so a caller that stops early gets a final
        // ".." back as a component and must handle it itself.
        if (last && stopBeforeLast) {
            cursor->text = p;
            cursor->length = length;
            out = at;
            return 0;
        }
        if (length == 1 && p[0] == '.') {
            p = q;
            continue;
        }
        if (length == 2 && p[0] == '.' && p[1] == '.') {
            XfsEntryRecord e;
            if (readEntry(at, e) != 0)
                return -1;
            // ".." from the root leaves the volume. The cursor keeps what follows, for instance
            // "/other" from "../other", and out is not set, so the caller must check leftVolume
            // before using it.
            if (e.parent == kXfsNoIndex) {
                leftVolume = true;
                cursor->text = q;
                cursor->length = 0;
                return 0;
            }
            at = e.parent;
            p = q;
            continue;
        }
        // Only -1 still needs an error number here; lookup has already set one for -2.
        const std::int64_t found = lookup(at, p, length);
        if (found == -2)
            return -1;
        if (found == -1)
            return err(kNoEntry);
        XfsEntryRecord e;
        if (readEntry(static_cast<std::uint32_t>(found), e) != 0)
            return -1;
        if (!last && e.kind != kXfsKindDirectory)
            return err(kNotDirectory);
        at = static_cast<std::uint32_t>(found);
        p = q;
    }
}

// ---- Creating names ----

namespace {

// Finds the smallest serial no file record uses, for create once the counter has run out. One pass
// over the file table marks used serials in a bitmap, and a second pass looks for the first clear
// bit.
std::int64_t freeSerial(XfsVolume& v)
{
    std::vector<std::uint8_t> used(kSerialLimit / 8, 0);
    const XfsTable& t = v.tables[kXfsFileTable];
    for (std::uint32_t bi = 0; bi < t.blocks.size(); ++bi) {
        // A negative block number means this part of the table has no block, so it has no records
        // to read. A record's index is its block's position shifted left, joined with its slot
        // within the block.
        if (t.blocks[bi].block < 0)
            continue;
        for (std::uint32_t s = 0; s < t.perBlock; ++s) {
            XfsFileRecord r;
            if (v.readFile((bi << t.shift) | s, r) != 0)
                return -1;
            // A record with no links is not in use, and its old serial may be given out again.
            if (r.links != 0) {
                const std::uint32_t serial = r.serial & kSerialMask;
                // Serial 77 is bit 5 of byte 9, as 77 = 9 * 8 + 5.
                used[serial / 8] =
                    static_cast<std::uint8_t>(used[serial / 8] | (1u << (serial % 8)));
            }
        }
    }
    // The search starts at 1, so it never hands out 0.
    for (std::uint32_t s = 1; s < kSerialLimit; ++s)
        if ((used[s / 8] & (1u << (s % 8))) == 0)
            return s;
    return XfsVolume::err(kNoSpace);
}

}  // namespace

// Ids come from the counter while it lasts; after that the smallest id no entry holds is reused,
// so a long-lived volume never runs out while it has entry records to spare.
std::int64_t XfsVolume::takeEntryId()
{
    // The counter stops at kXfsNoIndex and is not advanced past it, so from then on each call
    // takes the scan below.
    if (nextEntryId != kXfsNoIndex)
        return nextEntryId++;
    std::vector<std::uint32_t> used;
    const XfsTable& t = tables[kXfsEntryTable];
    for (std::uint32_t bi = 0; bi < t.blocks.size(); ++bi) {
        if (t.blocks[bi].block < 0)
            continue;
        for (std::uint32_t s = 0; s < t.perBlock; ++s) {
            XfsEntryRecord e;
            if (readEntry((bi << t.shift) | s, e) != 0)
                return -1;
            if (e.kind != kXfsKindFree)
                used.push_back(e.id);
        }
    }
    // With the ids sorted, the candidate rises over each one that equals it and stops at the first
    // gap: 0, 1, 2, 4 gives 3. Ids below the candidate, such as the root's 0 or a duplicate, are
    // passed over.
    std::sort(used.begin(), used.end());
    std::uint32_t candidate = 1;  // 0 is the root's
    for (std::uint32_t taken : used) {
        if (taken > candidate)
            break;
        if (taken == candidate)
            ++candidate;
    }
    return candidate == kXfsNoIndex ? err(kNoSpace) : candidate;
}

// Adds a file or directory at the end of dir's list. The file record, the name and the entry are
// made first and the links that lead to them afterwards. It checks neither for an existing entry
// of the same name nor for free blocks, so callers must do lookup and needFree(kNeedCreate)
// before, and commit after.
int XfsVolume::create(std::uint32_t dir, const char* text, std::uint32_t length,
                      std::uint8_t entryKind, std::uint32_t mode, std::uint32_t& entryOut)
{
    if (length == 0)
        return err(kInvalid);
    // The name has to fit both a block of this volume and the kXfsMaxName buffer into which lookup
    // reads names back.
    if (length > XfsMaxNameInBlock(geo.blockSize) || length > kXfsMaxName)
        return err(kNameTooLong);
    XfsEntryRecord d;
    XfsFileRecord dr;
    if (readEntry(dir, d) != 0 || readFile(d.file, dr) != 0)
        return -1;
    if (!permitted(dr, kWrite))
        return err(kPermission);
    const std::int64_t newId = takeEntryId();
    if (newId < 0)
        return -1;
    const Ids ids = taskIds();
    XfsFileRecord r;
    r.links = 1;
    r.owner = ids.user;
    r.group = ids.group;
    r.mode = static_cast<std::uint16_t>(mode);
    r.mtime = r.atime = clockNow();
    // The counter stays at the limit once it gets there, and each later file takes a freed serial
    // instead.
    if (nextSerial < kSerialLimit) {
        r.serial = nextSerial++;
    } else {
        const std::int64_t serial = freeSerial(*this);
        if (serial < 0)
            return -1;
        r.serial = static_cast<std::uint32_t>(serial);
    }
    const std::int64_t fileIndex = allocRecord(kXfsFileTable);
    if (fileIndex < 0 || writeFile(static_cast<std::uint32_t>(fileIndex), r) != 0)
        return -1;
    XfsEntryRecord e;
    e.kind = entryKind;
    e.id = static_cast<std::uint32_t>(newId);
    e.parent = dir;
    e.prev = dirIndex(dr.last);
    e.next = kXfsNoIndex;
    e.file = static_cast<std::uint32_t>(fileIndex);
    e.hash = XfsNameHash(text, length);
    if (addName(e.id, text, length, e.nameBlock) != 0)
        return -1;
    const std::int64_t entryIndex = allocRecord(kXfsEntryTable);
    if (entryIndex < 0 || writeEntry(static_cast<std::uint32_t>(entryIndex), e) != 0)
        return -1;
    const auto ei = static_cast<std::uint32_t>(entryIndex);
    // While the cache holds a directory, lookup trusts it alone, so a name left out here would
    // exist on the volume and yet not be found.
    nameCache.add(dir, e.hash, ei);
    // The old last entry must point to the new one. In an empty directory there is none, and the
    // new entry becomes the first as well.
    if (dr.last >= 0) {
        XfsEntryRecord prev;
        if (readEntry(static_cast<std::uint32_t>(dr.last), prev) != 0)
            return -1;
        prev.next = ei;
        if (writeEntry(static_cast<std::uint32_t>(dr.last), prev) != 0)
            return -1;
    } else {
        dr.first = ei;
    }
    // The directory record is read again: the table writes above may have moved its block.
    XfsFileRecord fresh;
    if (readFile(d.file, fresh) != 0)
        return -1;
    fresh.first = dr.first;
    fresh.last = ei;
    ++fresh.count;
    fresh.mtime = clockNow();
    if (writeFile(d.file, fresh) != 0)
        return -1;
    entryOut = ei;
    return 0;
}

namespace {

// Takes an entry out of its directory's list; directory handles on it step back.
int leaveDirectory(XfsVolume& v, std::uint32_t index, XfsEntryRecord& e)
{
    // On return e has its sibling links cleared in memory only. The caller must write the record,
    // as unlink does for a held file and joinDirectory for a move, or free it.
    XfsEntryRecord d;
    XfsFileRecord dr;
    if (v.readEntry(e.parent, d) != 0 || v.readFile(d.file, dr) != 0)
        return -1;
    // Each neighbour takes over the link on the far side, and an end of the list moves into the
    // directory's record. Taking 7 out of 5, 7, 9 joins 5 and 9; taking 5 out makes 9 the first,
    // with no previous entry.
    if (e.prev != kXfsNoIndex) {
        XfsEntryRecord p;
        if (v.readEntry(e.prev, p) != 0)
            return -1;
        p.next = e.next;
        if (v.writeEntry(e.prev, p) != 0)
            return -1;
    } else {
        dr.first = dirLink(e.next);
    }
    if (e.next != kXfsNoIndex) {
        XfsEntryRecord n;
        if (v.readEntry(e.next, n) != 0)
            return -1;
        n.prev = e.prev;
        if (v.writeEntry(e.next, n) != 0)
            return -1;
    } else {
        dr.last = dirLink(e.prev);
    }
    XfsFileRecord fresh;
    if (v.readFile(d.file, fresh) != 0)
        return -1;
    fresh.first = dr.first;
    fresh.last = dr.last;
    // A count of 0 while an entry is being removed contradicts the list, and decrementing it would
    // wrap to a huge number.
    if (fresh.count == 0)
        return v.corrupt();
    --fresh.count;
    fresh.mtime = clockNow();
    if (v.writeFile(d.file, fresh) != 0)
        return -1;
    v.nameCache.remove(e.parent, index);
    // dirPos names the entry returned last, and nextEntry continues from its next link, which is
    // cleared below. If a listing of 5, 7, 9 stands at 7 when 7 is removed, it steps back to 5 and
    // returns 9 next. With no previous entry it goes back to -1, the start.
    for (XfsCursor* c = v.cursors; c != nullptr; c = c->next)
        if (c->directory && c->entry == e.parent && c->dirPos == index)
            c->dirPos = e.prev == kXfsNoIndex ? -1 : std::int64_t{e.prev};
    e.next = e.prev = kXfsNoIndex;
    return 0;
}

// Appends an entry to a directory's list.
int joinDirectory(XfsVolume& v, std::uint32_t dir, std::uint32_t index, XfsEntryRecord& e)
{
    // Unlike leaveDirectory this writes e itself, with whatever name block and hash the caller has
    // put in it. The entry is stored before the old last one points to it.
    XfsEntryRecord d;
    XfsFileRecord dr;
    if (v.readEntry(dir, d) != 0 || v.readFile(d.file, dr) != 0)
        return -1;
    e.parent = dir;
    e.prev = dirIndex(dr.last);
    e.next = kXfsNoIndex;
    if (v.writeEntry(index, e) != 0)
        return -1;
    v.nameCache.add(dir, e.hash, index);
    if (dr.last >= 0) {
        XfsEntryRecord p;
        if (v.readEntry(static_cast<std::uint32_t>(dr.last), p) != 0)
            return -1;
        p.next = index;
        if (v.writeEntry(static_cast<std::uint32_t>(dr.last), p) != 0)
            return -1;
    }
    XfsFileRecord fresh;
    if (v.readFile(d.file, fresh) != 0)
        return -1;
    // first is set only when the directory was empty; last moves in either case.
    if (fresh.first < 0)
        fresh.first = index;
    fresh.last = index;
    ++fresh.count;
    fresh.mtime = clockNow();
    return v.writeFile(d.file, fresh);
}

// Frees a file's data and, with no name left, its record.
int dropFile(XfsVolume& v, std::uint32_t file)
{
    XfsFileRecord r;
    if (v.readFile(file, r) != 0)
        return -1;
    // While other names remain, only the link count drops and the data stays. The blocks and the
    // record go with the last name.
    if (r.links > 1) {
        --r.links;
        return v.writeFile(file, r);
    }
    if (v.freeChain(r.first) != 0)
        return -1;
    return v.freeRecord(kXfsFileTable, file);
}

// The entry must already be out of its directory's list or the pending list, because its index can
// be reused once the record is free.
int dropEntry(XfsVolume& v, std::uint32_t index, const XfsEntryRecord& e)
{
    if (v.removeName(e.nameBlock, e.id) != 0)
        return -1;
    return v.freeRecord(kXfsEntryTable, index);
}

}  // namespace

// ---- Files ----

int XfsVolume::open(XfsCursor& c, std::uint32_t dir, const char* text, std::uint32_t length,
                    std::uint32_t openFlags, std::uint32_t mode)
{
    // An existing name is checked and opened, and a missing one is created if the flags ask for
    // it. An empty name opens dir itself. Either way the cursor joins the list of handles, which
    // other operations consult before they remove or shorten anything.
    const bool wantWrite = (openFlags & (kFsOpenWriteOnly | kFsOpenReadWrite)) != 0;
    std::int64_t found = length == 0 ? std::int64_t{dir} : lookup(dir, text, length);
    if (found == -2)
        return -1;
    if (found >= 0) {
        if ((openFlags & kFsOpenCreate) && (openFlags & kFsOpenExclusive))
            return err(kExists);
        XfsEntryRecord e;
        XfsFileRecord r;
        if (readEntry(static_cast<std::uint32_t>(found), e) != 0 || readFile(e.file, r) != 0)
            return -1;
        if (e.kind == kXfsKindDirectory) {
            if (wantWrite)
                return err(kIsDirectory);
            return openDir(c, static_cast<std::uint32_t>(found));
        }
        // A file has at most one writing handle. The test goes by file record, so opening another
        // link for writing is refused too, while readers are not limited.
        if (wantWrite)
            for (const XfsCursor* o = cursors; o != nullptr; o = o->next)
                if (!o->directory && o->file == e.file && o->canWrite)
                    return err(kPermission);
        const int want =
            wantWrite ? ((openFlags & kFsOpenReadWrite) ? kRead | kWrite : kWrite) : kRead;
        if (!permitted(r, want))
            return err(kPermission);
        // The assignment overwrites the cursor's list link, so c must not be attached at this
        // point. attach follows once the fields are set.
        c = XfsCursor{};
        c.entry = static_cast<std::uint32_t>(found);
        c.file = e.file;
        c.canWrite = wantWrite;
        c.canRead = (openFlags & kFsOpenWriteOnly) == 0;
        c.append = (openFlags & kFsOpenAppend) != 0;
        // An already empty file is left alone, so nothing needs to be committed for it.
        if ((openFlags & kFsOpenTruncate) && wantWrite && sizeOf(r, geo.blockSize) != 0) {
            if (needFree(kNeedRemove) != 0 || truncate(e.file, 0) != 0)
                return -1;
            c.written = true;
        }
        attach(c);
        if (c.written && deferredCommit() != 0)
            return -1;
        return 0;
    }
    if ((openFlags & kFsOpenCreate) == 0)
        return err(kNoEntry);
    // A trailing slash asks for a directory, and open creates only files.
    if (length != 0 && text[length - 1] == '/')
        return err(kInvalid);
    if (needFree(kNeedCreate) != 0)
        return -1;
    std::uint32_t entry = 0;
    if (create(dir, text, length, kXfsKindFile, mode, entry) != 0)
        return -1;
    XfsEntryRecord e;
    if (readEntry(entry, e) != 0)
        return -1;
    c = XfsCursor{};
    c.entry = entry;
    c.file = e.file;
    // The new file's mode is not tested against the access asked for: whoever creates it with mode
    // 0 for writing can write through this handle. read and write look only at canRead and
    // canWrite.
    c.canWrite = wantWrite;
    c.canRead = (openFlags & kFsOpenWriteOnly) == 0;
    c.append = (openFlags & kFsOpenAppend) != 0;
    // Marks the handle as changed from the start, so that close commits even if no data is ever
    // written.
    c.written = true;
    attach(c);
    return deferredCommit();
}

namespace {

// The block holding byte `blockIndex x BS` of a file, walking from the handle's last position
// when that lies before it.
// Direct transfers need buffers on a cache-line boundary, as the lower layer may move them by DMA.
constexpr std::uintptr_t kDirectAlignment = 32;
bool aligned(const void* p)
{
    return reinterpret_cast<std::uintptr_t>(p) % kDirectAlignment == 0;
}

// Blocks form a linked chain, so reaching one means walking to it. The handle remembers where it
// was: from block 4, block 6 takes two steps, but block 3 means starting again at the first and
// taking three. Without a handle the walk starts at the front and nothing is remembered. Whoever
// frees blocks of the file must reset c->block, as truncate does.
std::int64_t locate(XfsVolume& v, XfsCursor* c, const XfsFileRecord& r, std::uint32_t blockIndex)
{
    std::int64_t block = r.first;
    std::uint32_t at = 0;
    if (c != nullptr && c->block >= 0 && c->blockIndex <= blockIndex) {
        block = c->block;
        at = c->blockIndex;
    }
    while (at < blockIndex) {
        if (block < 0)
            return v.corrupt();
        block = v.next(block);
        if (block == -2)
            return -1;
        // The chain ends before the block that the record's size promises.
        if (block == v.geo.end())
            return v.corrupt();
        ++at;
    }
    if (block < 0 || block == v.geo.end())
        return v.corrupt();
    if (c != nullptr) {
        c->block = block;
        c->blockIndex = blockIndex;
    }
    return block;
}

// r.last must already name the final block, because tail is copied from it. With 512-byte blocks,
// 1636 gives count 3, tailBytes 100 and tail = last; 1536 gives count 3, tailBytes 0 and tail -1.
void setSize(XfsFileRecord& r, std::uint64_t size, std::uint32_t blockSize)
{
    r.count = static_cast<std::uint32_t>(size / blockSize);
    r.tailBytes = static_cast<std::uint32_t>(size % blockSize);
    r.tail = r.tailBytes != 0 ? r.last : -1;
}

// Writes bytes (zeros for a null source) at `pos`; the count written, -1 when none could be.
std::int64_t writeBytes(XfsVolume& v, XfsCursor* c, std::uint32_t file, XfsFileRecord& r,
                        std::uint64_t pos, const std::uint8_t* data, std::uint64_t length)
{
    // Works through the range in pieces of at most one sector and adds blocks one at a time at the
    // end of the chain. pos must therefore not lie beyond the current size; write fills a gap
    // first, and truncate starts exactly at the size. The caller's r is updated along the way.
    const std::uint32_t bs = v.geo.blockSize;
    const std::uint32_t s = v.geo.sectorSize;
    std::uint64_t size = sizeOf(r, bs);
    std::uint64_t done = 0;
    while (done < length) {
        const auto blockIndex = static_cast<std::uint32_t>(pos / bs);
        const auto inBlock = static_cast<std::uint32_t>(pos % bs);
        // Rounded up, so a partly used last block counts as held. With 512-byte blocks and a size
        // of 1636, four are held and position 1636 lands in the last of them; at size 2048,
        // position 2048 needs a fifth.
        const std::uint64_t blocksHeld = (size + bs - 1) / bs;
        std::int64_t block;
        if (blockIndex >= blocksHeld) {
            // Running short of reusable blocks: commit while the record matches the chain.
            if (v.reusable() < kNeedData && v.freedCount != 0 &&
                (v.writeFile(file, r) != 0 || v.commit(true) != 0))
                return -1;
            block = v.allocate(true);
            // Running out of space ends the loop without failing the call. What was written so far
            // is recorded and its count returned.
            if (block < 0)
                break;
            // The previous last block is linked to the new one, or the new one becomes the first
            // of an empty file.
            if (r.last >= 0) {
                if (v.setNext(r.last, block) != 0)
                    return -1;
            } else {
                r.first = block;
            }
            if (v.setNext(block, v.geo.end()) != 0)
                return -1;
            r.last = block;
            // Lets locate find this block without a walk when the next sector of it is written.
            if (c != nullptr) {
                c->block = block;
                c->blockIndex = blockIndex;
            }
        } else {
            block = locate(v, c, r, blockIndex);
            if (block < 0)
                return -1;
        }
        const std::uint32_t sector =
            v.geo.blockSector(static_cast<std::uint32_t>(block)) + inBlock / s;
        // With 512-byte sectors, offset 1300 in a block is byte 276 of its third sector, so this
        // piece is at most 236 bytes long.
        const std::uint32_t inSector = inBlock % s;
        const auto chunk =
            static_cast<std::uint32_t>(std::min<std::uint64_t>(s - inSector, length - done));
        const std::uint64_t sectorStart = pos - inSector;
        // The sector's old content is not needed when it is overwritten in full or lies wholly
        // past the end of the file. In any other case it must be kept, since part of it stays
        // valid.
        const bool whole = inSector == 0 && chunk == s;
        const bool fresh = sectorStart >= size;
        SectorCache::Entry* e =
            v.dataCache.get(sector, whole || fresh, c != nullptr ? c->fcb : nullptr);
        if (e == nullptr)
            return -1;
        // The rest of a new sector is cleared, so that it does not carry over whatever the buffer
        // held before.
        if (fresh && !whole)
            std::memset(e->buffer, 0, s);
        if (data != nullptr)
            std::memcpy(e->buffer + inSector, data + done, chunk);
        else
            std::memset(e->buffer + inSector, 0, chunk);
        v.dataCache.markDirty(e, e->buffer + inSector, chunk);
        v.touch();
        pos += chunk;
        done += chunk;
        // Overwriting inside the file leaves the size alone. When it grows, the record is updated
        // piece by piece, so the early commit above always stores a size that the chain can back.
        if (pos > size) {
            size = pos;
            setSize(r, size, bs);
        }
    }
    if (!(v.flags & kXfsVolKeepModTime))
        r.mtime = clockNow();
    if (v.writeFile(file, r) != 0)
        return -1;
    return done == 0 && length != 0 ? -1 : static_cast<std::int64_t>(done);
}

}  // namespace

// Returns the number of bytes read and sets eof as soon as the position reaches the end, even if
// data came back. With a size of 1636 and position 1600, a request for 100 bytes gives 36 and eof.
std::int32_t XfsVolume::read(XfsCursor& c, void* buffer, std::uint32_t length, bool& eof)
{
    eof = false;
    if (!c.canRead)
        return err(kPermission);
    // The record is read on each call, so a handle sees a size that another handle has changed
    // since.
    XfsFileRecord r;
    if (readFile(c.file, r) != 0)
        return -1;
    const std::uint64_t size = sizeOf(r, geo.blockSize);
    if (c.pos >= size) {
        eof = true;
        return 0;
    }
    const std::uint64_t want = std::min<std::uint64_t>(length, size - c.pos);
    auto* out = static_cast<std::uint8_t*>(buffer);
    const bool direct =
        c.fcb != nullptr && (c.fcb->flags & kFcbDirect) != 0 && want >= geo.sectorSize;
    // Direct transfers bypass the cache, so changed sectors still in it must reach the volume
    // first. Once is enough, as this call changes none.
    if (direct && dataCache.flush() < 0)
        return -1;
    std::uint64_t done = 0;
    while (done < want) {
        const auto blockIndex = static_cast<std::uint32_t>(c.pos / geo.blockSize);
        const auto inBlock = static_cast<std::uint32_t>(c.pos % geo.blockSize);
        const std::int64_t block = locate(*this, &c, r, blockIndex);
        if (block < 0)
            return -1;
        const std::uint32_t sector =
            geo.blockSector(static_cast<std::uint32_t>(block)) + inBlock / geo.sectorSize;
        const std::uint32_t inSector = inBlock % geo.sectorSize;
        const std::uint64_t left = want - done;
        if (direct && inSector == 0 && left >= geo.sectorSize && aligned(out + done)) {
            // Whole sectors of this block go straight to the caller; the cache holds nothing
            // newer, as it was written out when the read began.
            const std::uint32_t inBlockSectors = geo.sectorsPerBlock - inBlock / geo.sectorSize;
            // A run stops at the block's end, because the next block of the chain can lie
            // anywhere. With 8 sectors of 512 bytes per block, 5000 bytes wanted from sector 2
            // give a run of 6 sectors, then one of 3 from the next block, and the last 392 bytes
            // go through the cache.
            const auto sectors = static_cast<std::uint32_t>(
                std::min<std::uint64_t>(inBlockSectors, left / geo.sectorSize));
            if (readSectors(sector, sectors, out + done) != 0)
                return -1;
            done += std::uint64_t{sectors} * geo.sectorSize;
            c.pos += std::uint64_t{sectors} * geo.sectorSize;
            continue;
        }
        const auto chunk =
            static_cast<std::uint32_t>(std::min<std::uint64_t>(geo.sectorSize - inSector, left));
        // Partial sectors and buffers that are not aligned go through the cache one sector at a
        // time.
        SectorCache::Entry* e = dataCache.get(sector, false, c.fcb);
        if (e == nullptr)
            return -1;
        std::memcpy(out + done, e->buffer + inSector, chunk);
        done += chunk;
        c.pos += chunk;
    }
    eof = c.pos >= size;
    return static_cast<std::int32_t>(done);
}

std::int32_t XfsVolume::write(XfsCursor& c, const void* data, std::uint32_t length)
{
    if (!c.canWrite)
        return err(kPermission);
    if (hasError())
        return errorResult();
    if (flags & kFsVolReadOnly)
        return err(kReadOnly);
    // An empty write returns here, before an appending handle is moved or a gap is filled.
    if (length == 0)
        return 0;
    XfsFileRecord r;
    if (readFile(c.file, r) != 0)
        return -1;
    const std::uint64_t size = sizeOf(r, geo.blockSize);
    // Each write of an appending handle goes to the current end, wherever a seek has left the
    // position.
    if (c.append)
        c.pos = size;
    if (c.pos > size) {
        // A gap left by a seek past the end reads as zeros, never as old data of a free block.
        // It is filled, together with the block of the first new byte, or not at all.
        const std::uint64_t blocks = (c.pos + 1 + geo.blockSize - 1) / geo.blockSize -
                                     (size + geo.blockSize - 1) / geo.blockSize;
        // With 512-byte blocks, a size of 100 and position 1536, four blocks are needed and one is
        // held, so blocks is 3 and at least 11 must be free. It is 0 when the first new byte still
        // falls in the last block held.
        if (blocks != 0 && freeCount < blocks + kNeedChange)
            return err(kNoSpace);
        // The null source writes zeros from the old end up to the position. After that the size
        // equals c.pos, as writeBytes requires for the data itself.
        const std::int64_t filled = writeBytes(*this, &c, c.file, r, size, nullptr, c.pos - size);
        if (filled < 0 || static_cast<std::uint64_t>(filled) != c.pos - size) {
            deferredCommit();
            return -1;
        }
    }
    const std::int64_t done =
        writeBytes(*this, &c, c.file, r, c.pos, static_cast<const std::uint8_t*>(data), length);
    // A short write counts as a success: the position moves by the bytes really written and their
    // number is returned.
    if (done > 0) {
        c.pos += static_cast<std::uint64_t>(done);
        c.written = true;
        if (c.fcb != nullptr)
            c.fcb->flags |= kFcbWritten;
    }
    // deferredCommit can change errno, and the caller should get the reason the write itself
    // failed.
    const int saved = errno;
    if (deferredCommit() != 0 && done <= 0)
        return -1;
    if (done <= 0) {
        errno = saved;
        return -1;
    }
    return static_cast<std::int32_t>(done);
}

// A position past the end is accepted on a writable volume and changes nothing by itself: read
// reports end of file there, and the next write fills the gap with zeros. A negative result is
// refused and the position kept.
int XfsVolume::seek(XfsCursor& c, std::int64_t offset, int whence)
{
    XfsFileRecord r;
    if (readFile(c.file, r) != 0)
        return -1;
    const std::uint64_t size = sizeOf(r, geo.blockSize);
    std::int64_t base = 0;
    if (whence == kFsSeekCur)
        base = static_cast<std::int64_t>(c.pos);
    else if (whence == kFsSeekEnd)
        base = static_cast<std::int64_t>(size);
    else if (whence != kFsSeekSet)
        return err(kInvalid);
    const std::int64_t target = base + offset;
    if (target < 0)
        return err(kInvalid);
    if (static_cast<std::uint64_t>(target) > size && (flags & kFsVolReadOnly))
        return err(kReadOnly);
    c.pos = static_cast<std::uint64_t>(target);
    return 0;
}

// Sets the length in either direction, adding zeros or freeing blocks. It checks no permission and
// does not commit, so the caller has to do both.
int XfsVolume::truncate(std::uint32_t file, std::uint64_t length)
{
    XfsFileRecord r;
    if (readFile(file, r) != 0)
        return -1;
    const std::uint64_t size = sizeOf(r, geo.blockSize);
    // Every handle on the file forgets its remembered block, which may be freed below. Otherwise
    // locate would continue from a block that no longer belongs to the file.
    for (XfsCursor* c = cursors; c != nullptr; c = c->next)
        if (!c->directory && c->file == file)
            c->block = -1;
    // writeBytes stores the record itself, so nothing more is written here. Growing by less than
    // asked counts as a failure.
    if (length > size) {
        const std::int64_t done = writeBytes(*this, nullptr, file, r, size, nullptr, length - size);
        return done >= 0 && static_cast<std::uint64_t>(done) == length - size ? 0 : -1;
    }
    if (length == size)
        return 0;
    // Rounded up: shortening to 1000 bytes with 512-byte blocks keeps 2. locate then finds the
    // block with index 1, the chain is cut behind it, and setSize leaves count 1 and tailBytes
    // 488.
    const auto keep = static_cast<std::uint32_t>((length + geo.blockSize - 1) / geo.blockSize);
    if (keep == 0) {
        if (freeChain(r.first) != 0)
            return -1;
        r.first = r.last = -1;
    } else {
        const std::int64_t last = locate(*this, nullptr, r, keep - 1);
        if (last < 0)
            return -1;
        // The link must be read before setNext overwrites it, or the blocks to be freed could no
        // longer be reached. It is the end marker when the new length still needs the same last
        // block.
        const std::int64_t rest = next(last);
        if (rest == -2 || setNext(last, geo.end()) != 0)
            return -1;
        if (rest != geo.end() && freeChain(rest) != 0)
            return -1;
        r.last = last;
    }
    // Comes after r.last is settled, as setSize takes the tail block from it.
    setSize(r, length, geo.blockSize);
    if (!(flags & kXfsVolKeepModTime))
        r.mtime = clockNow();
    return writeFile(file, r);
}

int XfsVolume::close(XfsCursor& c)
{
    // Detached first, so that the fileOpen test below does not count the handle being closed.
    detach(c);
    delete c.listing;
    c.listing = nullptr;
    if (c.directory)
        return 0;
    XfsEntryRecord e;
    if (readEntry(c.entry, e) != 0)
        return -1;
    // Without room for the removal it stays pending until the next mount.
    if (e.prev == kPendingMark && !fileOpen(c.file) && needFree(kNeedRemove) == 0) {
        // The last handle on a name removed while open: finish the removal now.
        touch();
        // The pending list is linked one way only, so unless the entry is at its head, the one
        // before it has to be searched for. The search is limited to the number of entry slots in
        // case the list loops.
        if (pendingHead == c.entry) {
            pendingHead = e.next;
        } else {
            std::uint32_t guard = 0;
            for (std::uint32_t at = pendingHead; at != kXfsNoIndex;) {
                XfsEntryRecord w;
                if (++guard > entrySlots())
                    return corrupt();
                if (readEntry(at, w) != 0)
                    return -1;
                if (w.next == c.entry) {
                    w.next = e.next;
                    if (writeEntry(at, w) != 0)
                        return -1;
                    break;
                }
                at = w.next;
            }
        }
        // For a file with other links dropFile only lowers the link count; the entry and its name
        // go in either case.
        if (dropFile(*this, c.file) != 0 || dropEntry(*this, c.entry, e) != 0)
            return -1;
        c.written = true;
    }
    // A handle that changed nothing closes without a commit.
    return c.written ? deferredCommit() : 0;
}

// Completes removals that were still waiting for a last close, taking entries from the head of the
// list until it is empty. If room runs short it stops, and the rest stay on the list. It does not
// commit.
int XfsVolume::finishPending()
{
    std::uint32_t guard = 0;
    while (pendingHead != kXfsNoIndex) {
        if (++guard > entrySlots())
            return corrupt();
        XfsEntryRecord e;
        const std::uint32_t index = pendingHead;
        if (readEntry(index, e) != 0)
            return -1;
        // An entry without the mark is not waiting for removal, so a list that leads to one is
        // damaged, and going on would free a live file.
        if (e.kind == kXfsKindFree || e.prev != kPendingMark)
            return corrupt();
        if (needFree(kNeedRemove) != 0)
            return -1;
        // The head moves on before the entry is freed, so the list never starts at a freed record.
        pendingHead = e.next;
        touch();
        if (dropFile(*this, e.file) != 0 || dropEntry(*this, index, e) != 0)
            return -1;
    }
    return 0;
}

// ---- Directories and names ----

int XfsVolume::mkdir(std::uint32_t dir, const char* text, std::uint32_t length, std::uint32_t mode)
{
    // "logs//" is taken as "logs". If only slashes were given the length becomes 0, and create
    // refuses the empty name.
    while (length > 0 && text[length - 1] == '/')
        --length;
    if (needFree(kNeedCreate) != 0)
        return -1;
    const std::int64_t found = lookup(dir, text, length);
    if (found == -2)
        return -1;
    if (found >= 0)
        return err(kExists);
    std::uint32_t entry = 0;
    if (create(dir, text, length, kXfsKindDirectory, mode, entry) != 0)
        return -1;
    return deferredCommit();
}

// The entry named `text` in `dir`, with its file record: 2 when there is none.
int XfsVolume::findNamed(std::uint32_t dir, const char* text, std::uint32_t length,
                         std::uint32_t& index, XfsEntryRecord& e, XfsFileRecord& r)
{
    // index, e and r are valid only when the result is 0. A missing name is turned into kNoEntry
    // here, so callers just pass the failure on.
    const std::int64_t found = lookup(dir, text, length);
    if (found == -2)
        return -1;
    if (found == -1)
        return err(kNoEntry);
    index = static_cast<std::uint32_t>(found);
    return readEntry(index, e) != 0 || readFile(e.file, r) != 0 ? -1 : 0;
}

int XfsVolume::unlink(std::uint32_t dir, const char* text, std::uint32_t length)
{
    if (needFree(kNeedRemove) != 0)
        return -1;
    std::uint32_t index = 0;
    XfsEntryRecord e;
    XfsFileRecord r;
    if (findNamed(dir, text, length, index, e, r) != 0)
        return -1;
    if (e.kind == kXfsKindDirectory)
        return err(kIsDirectory);
    // Owning the file is what counts here; the directory's mode is not consulted.
    if (!owns(r))
        return err(kNotPermitted);
    if (leaveDirectory(*this, index, e) != 0)
        return -1;
    bool held = false;
    // Compared by entry, unlike fileOpen. A handle opened through another link does not hold this
    // name, and needs no holding: that link keeps the count above 1, so dropFile leaves the data
    // alone.
    for (const XfsCursor* c = cursors; c != nullptr; c = c->next)
        held = held || (!c->directory && c->entry == index);
    if (held) {
        // Kept until the last close (or the next mount): the handle still reads the data.
        e.prev = kPendingMark;
        e.parent = kXfsNoIndex;
        e.next = pendingHead;
        // leaveDirectory changed e in memory only, so the entry is stored here with its pending
        // links. Its name stays recorded until the removal is finished.
        if (writeEntry(index, e) != 0)
            return -1;
        pendingHead = index;
        touch();
    } else if (dropFile(*this, e.file) != 0 || dropEntry(*this, index, e) != 0) {
        return -1;
    }
    return deferredCommit();
}

int XfsVolume::rmdir(std::uint32_t dir, const char* text, std::uint32_t length)
{
    while (length > 0 && text[length - 1] == '/')
        --length;
    if (needFree(kNeedRemove) != 0)
        return -1;
    // An empty name means dir itself is to be removed.
    std::uint32_t target = dir;
    if (length != 0) {
        const std::int64_t found = lookup(dir, text, length);
        if (found == -2)
            return -1;
        if (found == -1)
            return err(kNoEntry);
        target = static_cast<std::uint32_t>(found);
    }
    // Tested before the parent is read below, as the root has none.
    if (target == kRootEntry)
        return err(kBusy);
    XfsEntryRecord e, parent;
    XfsFileRecord r, pr;
    if (readEntry(target, e) != 0 || readFile(e.file, r) != 0 || readEntry(e.parent, parent) != 0 ||
        readFile(parent.file, pr) != 0)
        return -1;
    if (e.kind != kXfsKindDirectory)
        return err(kNotDirectory);
    // Removal takes both write permission on the parent directory and ownership of the directory
    // itself.
    if (!permitted(pr, kWrite))
        return err(kPermission);
    if (!owns(r))
        return err(kNotPermitted);
    if (r.count != 0)
        return err(kNotEmpty);
    // A directory in use is kept: neither an open listing nor a task that FsFindTaskById finds for
    // this volume and entry may refer to it.
    for (const XfsCursor* c = cursors; c != nullptr; c = c->next)
        if (c->directory && c->entry == target)
            return err(kBusy);
    if (FsFindTaskById(this, target) != 0)
        return err(kBusy);
    // The entry's index can be given to another directory later, which must not inherit the names
    // cached for this one.
    nameCache.drop(target);
    // The record is freed directly instead of through dropFile, because a directory's first field
    // is an entry index, which freeChain would take for a data block.
    if (leaveDirectory(*this, target, e) != 0 || freeRecord(kXfsFileTable, e.file) != 0 ||
        dropEntry(*this, target, e) != 0)
        return -1;
    return deferredCommit();
}

int XfsVolume::rename(std::uint32_t fromDir, const char* from, std::uint32_t fromLength,
                      std::uint32_t toDir, const char* to, std::uint32_t toLength)
{
    // Remembered before the slashes are stripped, because a new name that ends in one is accepted
    // only for a directory.
    const bool targetSlash = toLength > 0 && to[toLength - 1] == '/';
    while (toLength > 0 && to[toLength - 1] == '/')
        --toLength;
    while (fromLength > 0 && from[fromLength - 1] == '/')
        --fromLength;
    if (needFree(kNeedCreate) != 0)
        return -1;
    std::uint32_t index = 0;
    XfsEntryRecord e;
    XfsFileRecord r;
    if (findNamed(fromDir, from, fromLength, index, e, r) != 0)
        return -1;
    if (!owns(r))
        return err(kNotPermitted);
    if (toLength == 0)
        return err(kInvalid);
    if (e.kind == kXfsKindDirectory) {
        // Not into itself or below itself.
        std::uint32_t guard = 0;
        // Climbs from the target directory to the root. Meeting the moved directory on the way
        // means it would end up inside itself, as when /a is moved to /a/b/c, and would be cut off
        // from the root.
        for (std::uint32_t at = toDir; at != kXfsNoIndex;) {
            if (at == index)
                return err(kInvalid);
            XfsEntryRecord up;
            if (++guard > entrySlots() || readEntry(at, up) != 0)
                return guard > entrySlots() ? corrupt() : -1;
            at = up.parent;
        }
    } else if (targetSlash) {
        return err(kInvalid);
    }
    // Must come before the lookup of the new name, which would find the entry itself and remove it
    // as an existing target.
    if (fromDir == toDir && fromLength == toLength && std::memcmp(from, to, toLength) == 0)
        return 0;
    const std::int64_t existing = lookup(toDir, to, toLength);
    if (existing == -2)
        return -1;
    if (existing >= 0) {
        XfsEntryRecord t;
        if (readEntry(static_cast<std::uint32_t>(existing), t) != 0)
            return -1;
        // An existing target is replaced only by its own kind. rmdir and unlink apply their own
        // rules, so a directory must be empty and the caller must own what is replaced.
        if (t.kind == kXfsKindDirectory) {
            if (e.kind != kXfsKindDirectory)
                return err(kNotDirectory);
            if (existing == kRootEntry)
                return err(kBusy);
            if (rmdir(toDir, to, toLength) != 0)
                return -1;
        } else {
            if (e.kind != kXfsKindFile)
                return err(kIsDirectory);
            if (unlink(toDir, to, toLength) != 0)
                return -1;
        }
        // Removing the target may have changed this entry's links. If source 5 was followed by
        // target 7, 5 now points past 7, and writing the old copy back would link to a freed
        // entry.
        if (readEntry(index, e) != 0)
            return -1;
    }
    // The name is stored under the entry's id, which stays the same, while nameBlock may change. e
    // is written to the table by the branches below.
    if (removeName(e.nameBlock, e.id) != 0 || addName(e.id, to, toLength, e.nameBlock) != 0)
        return -1;
    e.hash = XfsNameHash(to, toLength);
    // A move keeps the entry's index, so open handles on it remain valid. joinDirectory stores the
    // new name block, hash and parent together.
    if (fromDir != toDir) {
        if (leaveDirectory(*this, index, e) != 0 || joinDirectory(*this, toDir, index, e) != 0)
            return -1;
    } else {
        // Within one directory the entry keeps its place in the list. The cache has to be told,
        // because it finds entries by hash and the hash has changed.
        if (writeEntry(index, e) != 0)
            return -1;
        nameCache.remove(fromDir, index);
        nameCache.add(fromDir, e.hash, index);
    }
    if (!(flags & kXfsVolNoTimeStamps)) {
        XfsFileRecord fresh;
        if (readFile(e.file, fresh) != 0)
            return -1;
        fresh.atime = clockNow();
        if (writeFile(e.file, fresh) != 0)
            return -1;
    }
    return deferredCommit();
}

int XfsVolume::link(std::uint32_t fromDir, const char* from, std::uint32_t fromLength,
                    std::uint32_t toDir, const char* to, std::uint32_t toLength)
{
    if (toLength > 0 && to[toLength - 1] == '/')
        return err(kInvalid);
    if (needFree(kNeedLink) != 0)
        return -1;
    std::uint32_t found = 0;
    XfsEntryRecord e;
    XfsFileRecord r;
    if (findNamed(fromDir, from, fromLength, found, e, r) != 0)
        return -1;
    // A directory has just one parent field for ".." to follow, so it cannot have a second name.
    if (e.kind == kXfsKindDirectory)
        return err(kNotPermitted);
    if (r.links == kMaxLinks)
        return err(kTooManyLinks);
    // joinDirectory appends without looking for duplicates, so an existing name has to be ruled
    // out here.
    const std::int64_t existing = lookup(toDir, to, toLength);
    if (existing == -2)
        return -1;
    if (existing >= 0)
        return err(kExists);
    XfsEntryRecord d;
    XfsFileRecord dr;
    if (readEntry(toDir, d) != 0 || readFile(d.file, dr) != 0)
        return -1;
    if (!permitted(dr, kWrite))
        return err(kPermission);
    const std::int64_t newId = takeEntryId();
    if (newId < 0)
        return -1;
    // The second entry has its own id and name but shares the file record, and with it size, mode,
    // owner and data. joinDirectory fills in its parent and sibling links.
    XfsEntryRecord second;
    second.kind = kXfsKindFile;
    second.id = static_cast<std::uint32_t>(newId);
    second.file = e.file;
    second.hash = XfsNameHash(to, toLength);
    if (addName(second.id, to, toLength, second.nameBlock) != 0)
        return -1;
    const std::int64_t index = allocRecord(kXfsEntryTable);
    if (index < 0 || joinDirectory(*this, toDir, static_cast<std::uint32_t>(index), second) != 0)
        return -1;
    if (readFile(e.file, r) != 0)
        return -1;
    // dropFile relies on this count: without the increment, removing either name would free the
    // data under the other.
    ++r.links;
    if (writeFile(e.file, r) != 0)
        return -1;
    return deferredCommit();
}

int XfsVolume::wipeUnlink(std::uint32_t dir, const char* text, std::uint32_t length)
{
    std::uint32_t found = 0;
    XfsEntryRecord e;
    XfsFileRecord r;
    if (findNamed(dir, text, length, found, e, r) != 0)
        return -1;
    if (e.kind == kXfsKindDirectory)
        return err(kIsDirectory);
    // Another link or an open handle would see its data overwritten, so the file must have a
    // single name and no user.
    if (r.links > 1 || fileOpen(e.file))
        return err(kInvalid);
    if (!owns(r))
        return err(kNotPermitted);
    // The data is overwritten where it lies before its blocks are freed.
    std::uint32_t guard = 0;
    // Whole blocks are overwritten, including the space after the file's end. An empty file has a
    // negative first block and skips the loop.
    for (std::int64_t block = r.first; block >= 0 && block != geo.end();) {
        if (++guard > geo.blocks)
            return corrupt();
        for (std::uint32_t s = 0; s < geo.sectorsPerBlock; ++s) {
            SectorCache::Entry* c = dataCache.get(
                geo.blockSector(static_cast<std::uint32_t>(block)) + s, true, nullptr);
            if (c == nullptr)
                return -1;
            std::memset(c->buffer, kWipeByte, geo.sectorSize);
            dataCache.markDirty(c, c->buffer, geo.sectorSize);
            touch();
        }
        block = next(block);
        if (block == -2)
            return -1;
    }
    // The overwritten sectors must leave the cache while the blocks still belong to the file;
    // unlink frees them next.
    if (dataCache.flush() < 0)
        return -1;
    return unlink(dir, text, length);
}

// Lets change edit a copy of the file record and stores the result. An empty name means dir
// itself, and owner limits the call to the file's owner. Links share one record, so the change
// shows under every name of the file.
int XfsVolume::changeRecord(std::uint32_t dir, const char* text, std::uint32_t length, bool owner,
                            void (*change)(XfsFileRecord& record, void* context), void* context)
{
    if (needFree(kNeedRemove) != 0)
        return -1;
    const std::int64_t found = length == 0 ? std::int64_t{dir} : lookup(dir, text, length);
    if (found == -2)
        return -1;
    if (found == -1)
        return err(kNoEntry);
    XfsEntryRecord e;
    XfsFileRecord r;
    if (readEntry(static_cast<std::uint32_t>(found), e) != 0 || readFile(e.file, r) != 0)
        return -1;
    if (owner && !owns(r))
        return err(kNotPermitted);
    change(r, context);
    if (writeFile(e.file, r) != 0)
        return -1;
    return deferredCommit();
}

// Opens a listing. dirPos is -1 before the first entry, then the index of the entry returned last,
// and -2 once the end was reached; leaveDirectory adjusts it when that entry is removed.
int XfsVolume::openDir(XfsCursor& c, std::uint32_t dir)
{
    XfsEntryRecord e;
    if (readEntry(dir, e) != 0)
        return -1;
    if (e.kind != kXfsKindDirectory)
        return err(kNotDirectory);
    c = XfsCursor{};
    c.directory = true;
    c.entry = dir;
    c.file = e.file;
    c.dirPos = -1;
    c.canRead = true;
    // The cursor owns this buffer until close deletes it. It is allocated before attach, so a
    // failure leaves no handle in the list.
    c.listing = new (std::nothrow) FsDirEntry{};
    if (c.listing == nullptr)
        return err(kNoMemory);
    attach(c);
    return 0;
}

// Returns the cursor's own listing buffer, so a result lasts only until the next call or close.
FsDirEntry* XfsVolume::nextEntry(XfsCursor& c, FsStat* out)
{
    // The first call at the end returns null without setting an error; calls after that also set
    // kNoEntry.
    if (c.dirPos == -2) {
        err(kNoEntry);
        return nullptr;
    }
    std::uint32_t at = kXfsNoIndex;
    if (c.dirPos == -1) {
        XfsFileRecord r;
        if (readFile(c.file, r) != 0)
            return nullptr;
        at = dirIndex(r.first);
    } else {
        XfsEntryRecord e;
        if (readEntry(static_cast<std::uint32_t>(c.dirPos), e) != 0)
            return nullptr;
        // The next link is read only now, so entries added behind the position since the last call
        // are still listed.
        at = e.next;
    }
    if (at == kXfsNoIndex) {
        c.dirPos = -2;
        return nullptr;
    }
    XfsEntryRecord e;
    if (readEntry(at, e) != 0 || readName(e, c.listing->name, sizeof(c.listing->name)) != 0)
        return nullptr;
    // The position moves only after the entry and its name were read, so a failed read leaves the
    // listing where it was.
    c.dirPos = at;
    c.listing->entry = at;
    if (out != nullptr && status(at, *out, false) != 0)
        return nullptr;
    return c.listing;
}

// A directory reports size 0 unless treeSize asks for the total of all files below it.
int XfsVolume::status(std::uint32_t entry, FsStat& out, bool treeSize)
{
    XfsEntryRecord e;
    XfsFileRecord r;
    if (readEntry(entry, e) != 0 || readFile(e.file, r) != 0)
        return -1;
    std::memset(&out, 0, sizeof(out));
    out.volumeId = id;
    out.serial = r.serial;
    out.links = r.links;
    out.accessTime = r.atime;
    // The record has no separate change time, so the modification time serves for both.
    out.modifyTime = out.changeTime = r.mtime;
    out.mode = r.mode;
    out.userId = r.owner;
    out.groupId = r.group;
    if (flags & kXfsVolNoTimeStamps)
        out.mode |= kFsModeNoTimes;
    if (e.kind != kXfsKindDirectory) {
        out.size = static_cast<std::uint32_t>(sizeOf(r, geo.blockSize));
        return 0;
    }
    out.mode |= kFsModeDirectory;
    if (!treeSize)
        return 0;
    std::uint64_t total = 0;
    // A queue of directories replaces recursion, so a deep tree does not use up the stack.
    std::deque<std::uint32_t> queue{entry};
    std::uint32_t guard = 0;
    while (!queue.empty()) {
        XfsEntryRecord d;
        XfsFileRecord dr;
        if (readEntry(queue.front(), d) != 0 || readFile(d.file, dr) != 0)
            return -1;
        queue.pop_front();
        for (std::uint32_t i = dirIndex(dr.first); i != kXfsNoIndex;) {
            XfsEntryRecord c;
            XfsFileRecord cr;
            // The guard runs across all directories together. An entry sits in one directory's
            // list only, so more steps than there are entry slots means a loop.
            if (++guard > entrySlots() || readEntry(i, c) != 0 || readFile(c.file, cr) != 0)
                return guard > entrySlots() ? corrupt() : -1;
            if (c.kind == kXfsKindDirectory)
                queue.push_back(i);
            else
                total += sizeOf(cr, geo.blockSize);
            i = c.next;
        }
    }
    out.size = static_cast<std::uint32_t>(total);
    return 0;
}

int XfsVolume::access(std::uint32_t entry, int mode)
{
    // The root is accessible to everyone, whatever its mode says. For other entries a mode of 0
    // only tests that the records can be read.
    if (entry == kRootEntry)
        return 0;
    XfsEntryRecord e;
    XfsFileRecord r;
    if (readEntry(entry, e) != 0 || readFile(e.file, r) != 0)
        return -1;
    return permitted(r, mode) ? 0 : err(kPermission);
}

// ---- Paths and order ----

// "/volume/dir/.../name": the names from the entry up to the root, whose name is the volume's.
int XfsVolume::entryPath(std::uint32_t entry, char* out, std::uint32_t size)
{
    // Names are gathered from the entry upwards and joined in reverse: "log", "var", "hd" become
    // "/hd/var/log", which needs 12 bytes with its terminator. If size is too small, out is not
    // touched.
    std::vector<std::string> names;
    std::uint32_t at = entry;
    for (std::uint64_t steps = 0;; ++steps) {
        if (steps > entrySlots())
            return corrupt();  // a parent chain that loops
        XfsEntryRecord e;
        char component[kFsNameMax + 1];
        if (readEntry(at, e) != 0 || readName(e, component, sizeof(component)) != 0)
            return -1;
        names.emplace_back(component);
        if (e.parent == kXfsNoIndex)
            break;
        at = e.parent;
    }
    std::string path;
    for (auto it = names.rbegin(); it != names.rend(); ++it)
        path += "/" + *it;
    if (path.size() + 1 > size)
        return err(kRange);
    std::memcpy(out, path.c_str(), path.size() + 1);
    return 0;
}

// Relinks a directory's list in the order `compare` gives its status records; the entries keep
// their records, so open handles and the name cache stay valid.
int XfsVolume::sortDirectory(std::uint32_t dir, int (*compare)(const FsStat*, const FsStat*))
{
    if (compare == nullptr)
        return err(kInvalid);
    XfsEntryRecord d;
    XfsFileRecord dr;
    if (readEntry(dir, d) != 0 || readFile(d.file, dr) != 0)
        return -1;
    if (d.kind != kXfsKindDirectory)
        return err(kNotDirectory);
    // compare is given status records, which status fills without the entry's name.
    struct Item {
        std::uint32_t index;
        FsStat status;
    };
    std::vector<Item> items;
    for (std::uint32_t i = dirIndex(dr.first); i != kXfsNoIndex;) {
        if (items.size() > entrySlots())
            return corrupt();
        Item item{i, {}};
        XfsEntryRecord e;
        if (readEntry(i, e) != 0 || status(i, item.status, false) != 0)
            return -1;
        items.push_back(item);
        i = e.next;
    }
    // Entries that compare as equal keep their present order. compare must order consistently, as
    // std::stable_sort requires.
    std::stable_sort(items.begin(), items.end(), [compare](const Item& a, const Item& b) {
        return compare(&a.status, &b.status) < 0;
    });
    // Each entry gets its neighbours from the sorted array: turning 5, 7, 9 into 9, 5, 7 gives 5
    // the previous entry 9 and the next entry 7. A listing in progress goes on from its entry's
    // new place, so it may repeat or miss names.
    for (std::size_t k = 0; k < items.size(); ++k) {
        XfsEntryRecord e;
        if (readEntry(items[k].index, e) != 0)
            return -1;
        e.prev = k == 0 ? kXfsNoIndex : items[k - 1].index;
        e.next = k + 1 == items.size() ? kXfsNoIndex : items[k + 1].index;
        if (writeEntry(items[k].index, e) != 0)
            return -1;
    }
    if (items.empty())
        return 0;
    XfsFileRecord fresh;
    if (readFile(d.file, fresh) != 0)
        return -1;
    // Only the two ends change; the count stays, as no entry was added or removed.
    fresh.first = items.front().index;
    fresh.last = items.back().index;
    if (writeFile(d.file, fresh) != 0)
        return -1;
    touch();
    return deferredCommit();
}
