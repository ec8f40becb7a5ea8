// The XFS driver as the core sees it: the module, adding a volume, the volume request entry and
// the per-handle request entry. Requests arrive with the volume's lock held by the core; the
// entries take it again (it is owner-recursive) so a direct call is safe too.
#include "xfs_volume.h"

#include "cal/error_numbers.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>

namespace {

using namespace cal::err;

constexpr std::uint32_t kLockNameSize = 9;
constexpr std::uint32_t kLockCounterWrap = 10000;
constexpr std::uint32_t kMinRecordsPerBlock = 10;
constexpr std::uint32_t kBytesPerKb = 1024;
constexpr std::uint32_t kRootEntry = 0;
// Free blocks a request that rewrites one record, or shortens a file, needs before it starts.
constexpr std::uint32_t kNeedRecordChange = 7;
// Access bits of the access request and the permission check.
constexpr int kAccessWrite = 2;
constexpr int kAccessExecute = 1;
// Nothing sets the file system's clock.
constexpr std::uint32_t kClockNow = 0;
constexpr std::uint32_t kKeptModeBits = ~std::uint32_t{0x2000};

// The XFS driver's own handle-request codes beyond those the core names. A path is passed as
// (const char* text, std::uint32_t length) relative to the control block's start entry.
enum XfsFcbRequest : int {
    kReqSetMode = 1,   // (path, mode)
    kReqSetOwner = 2,  // (path, std::uint32_t owner, std::uint32_t group)
    kReqRemoveSelf = 3,
    kReqEntryIndex = 5,     // (std::uint32_t* out)
    kReqTruncateOpen = 6,   // (length)
    kReqLink = 8,           // (path, new path)
    kReqRename = 11,        // (path, new path)
    kReqWipeUnlink = 13,    // (path)
    kReqSort = 14,          // (int (*compare)(const FsStat*, const FsStat*))
    kReqSetStatus = 15,     // (path, const FsStat*)
    kReqTruncatePath = 16,  // (length, path)
    kReqSetTimes = 20,      // (path, const std::uint32_t times[2] or null: access, modification)
    kReqAttributes = 22,    // (path, std::uint32_t* value in/out, std::uint32_t mask)
    kReqRemoveTree = 18,
    kReqMakeCurrent = 23,
    kReqAddUser = 25,      // (FCB* other)
    kReqSetPosition = 29,  // (const XfsPosition*)
    kReqStatusOpen = 30,
    kReqStatusOpenPlain = 31,
    kReqIsOpen = 35,
    kReqNextPlain = 39,
    kReqRewind = 42,
    kReqStatusTree = 43,
};

bool g_moduleReady = false;
std::uint32_t g_lockCounter = 0;

XfsCursor* cursorOf(FCB* fcb)
{
    static_assert(sizeof(XfsCursor) <= kFsFcbDriverBytes, "the cursor lives in the control block");
    static_assert(alignof(XfsCursor) <= 8, "the driver area is 8-byte aligned");
    return static_cast<XfsCursor*>(static_cast<void*>(fcb->driver));
}

XfsVolume* volumeOf(FCB* fcb)
{
    return XfsAsVolume(fcb->volume);
}

void setHandleFlags(FCB* fcb, const XfsCursor& c)
{
    fcb->flags &= ~(kFcbWritable | kFcbReadable | kFcbAppend | kFcbDirectory);
    if (c.directory)
        fcb->flags |= kFcbDirectory | kFcbReadable;
    if (c.canWrite)
        fcb->flags |= kFcbWritable;
    if (c.canRead)
        fcb->flags |= kFcbReadable;
    if (c.append)
        fcb->flags |= kFcbAppend;
}

std::int32_t xfsRead(FCB* fcb, void* buffer, std::uint32_t length)
{
    XfsVolume* v = volumeOf(fcb);
    FsLockGuard hold(v->lock);
    bool eof = false;
    const std::int32_t n = v->read(*cursorOf(fcb), buffer, length, eof);
    if (eof)
        fcb->flags |= kFcbEof;
    return n;
}

std::int32_t xfsWrite(FCB* fcb, const void* data, std::uint32_t length)
{
    XfsVolume* v = volumeOf(fcb);
    FsLockGuard hold(v->lock);
    return v->write(*cursorOf(fcb), data, length);
}

// A path handed over as (text, length), resolved from `dir` to its parent and last name.
struct Named {
    std::uint32_t dir;
    const char* text;
    std::uint32_t length;
};

int walkTo(XfsVolume* v, std::uint32_t dir, const char* text, std::uint32_t length, Named& out)
{
    char path[kFsNameMax + 1];
    if (length > kFsNameMax)
        return XfsVolume::err(kNameTooLong);
    std::memcpy(path, text, length);
    path[length] = 0;
    FsPathCursor cursor{path, 0};
    std::uint32_t at = dir;
    bool left = false;
    if (v->resolve(dir, &cursor, true, at, left) != 0)
        return -1;
    if (left)
        return XfsVolume::err(kInvalid);
    out.dir = at;
    out.text = text + (cursor.text - path);
    out.length = cursor.length;
    while (out.length > 0 && out.text[out.length - 1] == '/')
        --out.length;
    return 0;
}

int removeTree(XfsVolume* v, std::uint32_t dir)
{
    if (dir == kRootEntry)
        return XfsVolume::err(kBusy);
    for (;;) {
        XfsEntryRecord d;
        XfsFileRecord r;
        if (v->readEntry(dir, d) != 0 || v->readFile(d.file, r) != 0)
            return -1;
        if (r.first < 0)
            break;
        XfsEntryRecord child;
        if (v->readEntry(static_cast<std::uint32_t>(r.first), child) != 0)
            return -1;
        char name[kFsNameMax + 1];
        if (v->readName(child, name, sizeof(name)) != 0)
            return -1;
        const auto length = static_cast<std::uint32_t>(std::strlen(name));
        if (child.kind == kXfsKindDirectory) {
            if (removeTree(v, static_cast<std::uint32_t>(r.first)) != 0)
                return -1;
        } else if (v->unlink(dir, name, length) != 0) {
            return -1;
        }
    }
    XfsEntryRecord d;
    if (v->readEntry(dir, d) != 0)
        return -1;
    char name[kFsNameMax + 1];
    if (v->readName(d, name, sizeof(name)) != 0)
        return -1;
    return v->rmdir(d.parent, name, static_cast<std::uint32_t>(std::strlen(name)));
}

// `tellLower`: the lower layer hears of the release (not when the add itself failed: the
// layer that asked for the volume still owns its state then).
int releaseVolume(XfsVolume* v, bool tellLower = true)
{
    v->freeTables();
    if (tellLower && v->control != nullptr)
        v->control(v->handle, kXfsCtlReleasing);
    const bool ownLock = v->lock == &v->ownLock;
    if (ownLock) {
        FsLockObj(&v->ownLock);
        FsSemHandle handle = v->ownLock.handle;
        v->ownLock.handle = nullptr;
        FsSemDelete(&handle);
    }
    v->~XfsVolume();
    ::operator delete(v);
    return 0;
}

// Whether any entry of the volume carries the name.
int searchName(XfsVolume* v, const char* text)
{
    const auto length = static_cast<std::uint32_t>(std::strlen(text));
    const std::uint32_t hash = XfsNameHash(text, length);
    const XfsTable& t = v->tables[kXfsEntryTable];
    for (std::uint32_t bi = 0; bi < t.blocks.size(); ++bi) {
        if (t.blocks[bi].block < 0)
            continue;
        for (std::uint32_t s = 0; s < t.perBlock; ++s) {
            XfsEntryRecord e;
            if (v->readEntry((bi << t.shift) | s, e) != 0)
                return -1;
            char name[kFsNameMax + 1];
            if (e.kind != kXfsKindFree && e.hash == hash &&
                v->readName(e, name, sizeof(name)) == 0 && std::strcmp(name, text) == 0)
                return 1;
        }
    }
    return 0;
}

}  // namespace

int XfsModule(int request, ...)
{
    if (request == kFsModInit) {
        FsLockGuard hold(FsGlobalLockObj());
        FsXfsVolumes() = FsVolumeList{};
        g_moduleReady = true;
    }
    return 0;
}

FsVolume* XfsAddVol(const XfsAddVolParams& p)
{
    if (p.name == nullptr || p.name[0] == 0 || std::strlen(p.name) > kFsVolumeNameMax ||
        p.pageRead == nullptr || p.pageWrite == nullptr) {
        errno = kInvalid;
        return nullptr;
    }
    if ((p.flags & ~kXfsAddAllowed) != 0 || p.sectorSize == 0 || p.sectorSize % 32 != 0 ||
        ((p.flags & kXfsAddLockGiven) && p.lock == nullptr)) {
        errno = kInvalid;
        return nullptr;
    }
    if (!g_moduleReady) {
        errno = kNoEntry;
        return nullptr;
    }
    std::uint32_t sectorsPerBlock = 1;
    if ((p.flags & kXfsAddBlockFromErase) && p.eraseSize / p.sectorSize >= 1)
        sectorsPerBlock = p.eraseSize / p.sectorSize;
    XfsGeometry geo;
    if (const int e =
            XfsComputeGeometry(p.sectorSize, p.firstSector, p.sectorCount, sectorsPerBlock, geo);
        e != 0) {
        errno = e;
        return nullptr;
    }
    const std::uint32_t fileRecords =
        (geo.blockSize - kXfsTableHeaderSize) / XfsFileRecordSize(geo.width, geo.blockSize);
    if ((geo.blockSize - kXfsTableHeaderSize) / kXfsEntryRecordSize < kMinRecordsPerBlock ||
        fileRecords < kMinRecordsPerBlock) {
        errno = kInvalid;
        return nullptr;
    }
    void* memory = ::operator new(sizeof(XfsVolume), std::nothrow);
    if (memory == nullptr) {
        errno = kNoMemory;
        return nullptr;
    }
    auto* v = new (memory) XfsVolume{};
    FsLockGuard global(FsGlobalLockObj());
    if (FsFindVolume(p.name) != nullptr) {
        v->~XfsVolume();
        ::operator delete(v);
        errno = kExists;
        return nullptr;
    }
    if (p.flags & kXfsAddLockGiven) {
        v->lock = p.lock;
    } else {
        char lockName[kLockNameSize];
        std::snprintf(lockName, sizeof(lockName), "XFS_%04u", static_cast<unsigned>(g_lockCounter));
        g_lockCounter = (g_lockCounter + 1) % kLockCounterWrap;
        FsSemCreate(&v->ownLock, lockName);
        v->lock = &v->ownLock;
    }
    v->request = xfs_vol_ioctl;
    std::snprintf(v->name, sizeof(v->name), "%s", p.name);
    v->id = FsUniqueVolumeId(p.seed);
    v->kind = kXfsVolumeKind;
    v->lowerWrite = p.pageWrite;
    v->lowerRead = p.pageRead;
    v->control = p.control;
    v->handle = p.handle;
    v->pageRead = p.pageRead;
    v->pageHandle = p.handle;
    v->sectorSize = p.sectorSize;
    v->firstSector = p.firstSector;
    v->sectorCount = p.sectorCount;
    v->addFlags = p.flags;
    v->geo = geo;
    if (p.flags & kXfsAddReadOnly)
        v->flags |= kFsVolReadOnly;
    if (p.flags & kXfsAddNoTimeStamps)
        v->flags |= kXfsVolNoTimeStamps;
    if (p.flags & kXfsAddKeepModTime)
        v->flags |= kXfsVolKeepModTime;
    if (p.flags & kXfsAddCacheSizeGiven)
        v->dataCacheSectors =
            std::max<std::uint32_t>(p.dataCacheKb * kBytesPerKb / p.sectorSize, 1);
    if ((p.flags & kXfsAddNameCache) && p.nameCacheBuckets != 0 &&
        p.nameCacheMax >= p.nameCacheMin) {
        v->nameCacheMin = p.nameCacheMin;
        v->nameCacheMax = p.nameCacheMax;
        v->nameCacheBuckets = p.nameCacheBuckets;
    }
    v->users = 1;
    if (v->control != nullptr && v->control(v->handle, kXfsCtlAdded) < 0) {
        const int saved = errno;
        releaseVolume(v, false);
        errno = saved;
        return nullptr;
    }
    FsAddVolume(FsXfsVolumes(), v);
    FsCallModulesVol(kFsModVolumeAdded, kXfsVolumeKind, v->name);
    return v;
}

int XfsCheckVol(FsVolume* volume)
{
    XfsVolume* v = XfsAsVolume(volume);
    FsLockGuard hold(v->lock);
    return v->check();
}

int ensure_min_free(FsVolume* volume, std::uint32_t n)
{
    XfsVolume* v = XfsAsVolume(volume);
    FsLockGuard hold(v->lock);
    return v->needFree(n);
}

XfsCounts XfsGetCounts(FsVolume* volume)
{
    XfsVolume* v = XfsAsVolume(volume);
    return {v->geo.blocks, v->freeCount, v->commits, v->dataCache.lookups(), v->dataCache.hits()};
}

int xfs_vol_ioctl(FsVolume* volume, int request, ...)
{
    XfsVolume* v = XfsAsVolume(volume);
    if (request == kFsVolRelease)
        return releaseVolume(v);
    if (request == kFsVolDelete) {
        int result = 0;
        {
            FsLockGuard hold(v->lock);
            result = v->remove();
        }
        // Leaving the list may drop the last reference and with it the record and its lock.
        FsLockGuard global(FsGlobalLockObj());
        if (v->addedList != nullptr)
            FsVolumeRelease(v);
        return result;
    }
    FsLockGuard hold(v->lock);
    std::va_list args;
    va_start(args, request);
    int result = 0;
    switch (request) {
    case kFsVolMount:
        result = v->mount();
        break;
    case kFsVolUnmount:
        if (v->FsVolume::mounted && FsUnmount(v) != 0)
            result = -1;
        if (v->unmount() != 0)
            result = -1;
        break;
    case kFsVolFormat:
    case kFsVolFormatAlt:
        result = v->ready() ? XfsVolume::err(kInvalid) : v->format(request);
        break;
    case kFsVolPassValue:
        result = v->sendControl(kXfsCtlValue, va_arg(args, std::uint32_t));
        break;
    case kFsVolSearchName:
        result = v->ready() ? searchName(v, va_arg(args, const char*)) : XfsVolume::err(kInvalid);
        break;
    case kFsVolSync:
        result = v->ready() ? v->commit(true) : 0;
        break;
    case kFsVolStatistics:
        result = v->statistics(va_arg(args, std::uint32_t*));
        break;
    case kFsVolEntryName: {
        const std::uint32_t entry = va_arg(args, std::uint32_t);
        char* out = va_arg(args, char*);
        const std::uint32_t size = va_arg(args, std::uint32_t);
        XfsEntryRecord e;
        result = v->readEntry(entry, e) != 0 ? -1 : v->readName(e, out, size);
        break;
    }
    case kFsVolEntryPath: {
        const std::uint32_t entry = va_arg(args, std::uint32_t);
        char* out = va_arg(args, char*);
        const std::uint32_t size = va_arg(args, std::uint32_t);
        result = v->ready() ? v->entryPath(entry, out, size) : XfsVolume::err(kInvalid);
        break;
    }
    case kFsVolResolve: {
        FCB* fcb = va_arg(args, FCB*);
        FsPathCursor* cursor = va_arg(args, FsPathCursor*);
        const int stop = va_arg(args, int);
        const std::uint32_t start = va_arg(args, std::uint32_t);
        std::uint32_t at = start;
        bool left = false;
        if (!v->ready()) {
            result = XfsVolume::err(kNoDevice);
        } else if (v->resolve(start, cursor, stop != 0, at, left) != 0) {
            result = -1;
        } else if (!left) {
            fcb->acquire = FsAcquire;
            fcb->release = FsRelease;
            fcb->request = xfs_fcb_ioctl;
            fcb->startEntry = at;
        }
        break;
    }
    case kFsVolMakeReadOnly:
        v->flags |= kFsVolReadOnly;
        result = v->sendControl(kXfsCtlReadOnly) < 0 ? -1 : 0;
        break;
    default:
        result = XfsVolume::err(kInvalid);
        break;
    }
    va_end(args);
    return result;
}

int xfs_fcb_ioctl(FCB* fcb, int request, ...)
{
    XfsVolume* v = volumeOf(fcb);
    if (v == nullptr)
        return XfsVolume::err(kBadHandle);
    FsLockGuard hold(v->lock);
    XfsCursor* c = cursorOf(fcb);
    std::va_list args;
    va_start(args, request);
    int result = 0;
    // Requests that change the volume need room for it first.
    auto path = [&](Named& n) {
        const char* text = va_arg(args, const char*);
        const std::uint32_t length = va_arg(args, std::uint32_t);
        const std::uint32_t dir = fcb->startEntry;
        return walkTo(v, dir, text, length, n);
    };
    Named n{};
    switch (request) {
    case kFsFcbOpen: {
        const char* text = va_arg(args, const char*);
        const std::uint32_t length = va_arg(args, std::uint32_t);
        const std::uint32_t openFlags = va_arg(args, std::uint32_t);
        const std::uint32_t mode = va_arg(args, std::uint32_t);
        const std::uint32_t dir = va_arg(args, std::uint32_t);
        new (c) XfsCursor{};
        if ((openFlags & kFsOpenRefused) != 0) {
            result = XfsVolume::err(kInvalid);
        } else if (v->hasError()) {
            result = v->errorResult();
        } else if ((openFlags & (kFsOpenWriteOnly | kFsOpenReadWrite)) &&
                   (v->flags & kFsVolReadOnly)) {
            result = XfsVolume::err(kReadOnly);
        } else if (v->open(*c, dir, text, length, openFlags, mode) != 0) {
            result = -1;
        }
        if (result == 0) {
            c->fcb = fcb;
            setHandleFlags(fcb, *c);
            if (openFlags & (kFsOpenDirect | kFsOpenDirectAlt))
                fcb->flags |= kFcbDirect;
            if (c->written)
                fcb->flags |= kFcbWritten;
            fcb->read = c->directory ? error_read : xfsRead;
            fcb->write = c->directory ? error_write : xfsWrite;
            FsLinkFCB(v, fcb);
            ++v->users;
        } else if (c->next != nullptr || v->cursors == c) {
            v->detach(*c);
        }
        break;
    }
    case kFsFcbOpenDir: {
        const std::uint32_t dir = va_arg(args, std::uint32_t);
        new (c) XfsCursor{};
        result = v->openDir(*c, dir);
        if (result == 0) {
            c->fcb = fcb;
            setHandleFlags(fcb, *c);
            fcb->read = error_read;
            fcb->write = error_write;
            FsLinkFCB(v, fcb);
            ++v->users;
        }
        break;
    }
    case kFsFcbClose:
    case kFsFcbCloseDir:
        result = v->close(*c);
        fcb->request = nullptr;
        break;
    case kFsFcbSeek: {
        const std::int32_t offset = va_arg(args, std::int32_t);
        const int whence = va_arg(args, int);
        result = v->seek(*c, offset, whence);
        if (result == 0)
            fcb->flags &= ~kFcbEof;
        break;
    }
    case kFsFcbTell:
        result = static_cast<int>(c->pos);
        break;
    case kFsFcbFlush:
        if (fcb->flags & kFcbWritten) {
            result = v->dataCache.flush() < 0 ? -1 : v->commit(true);
        }
        break;
    case kFsFcbMkdir: {
        if (path(n) != 0) {
            result = -1;
            break;
        }
        const std::uint32_t mode = va_arg(args, std::uint32_t);
        result = v->mkdir(n.dir, n.text, n.length, mode);
        break;
    }
    case kFsFcbUnlink:
        result = path(n) != 0 ? -1 : v->unlink(n.dir, n.text, n.length);
        break;
    case kFsFcbRmdir:
        result = path(n) != 0 ? -1 : v->rmdir(n.dir, n.text, n.length);
        break;
    case kReqRemoveTree:
        result = removeTree(v, va_arg(args, std::uint32_t));
        break;
    case kFsFcbAccess: {
        if (path(n) != 0) {
            result = -1;
            break;
        }
        const int mode = va_arg(args, int);
        std::int64_t found =
            n.length == 0 ? std::int64_t{n.dir} : v->lookup(n.dir, n.text, n.length);
        if (found == -1)
            result = XfsVolume::err(kNoEntry);
        else if (found < 0)
            result = -1;
        else
            result = v->access(static_cast<std::uint32_t>(found), mode);
        break;
    }
    case kFsFcbStatus:
    case kReqStatusTree: {
        if (path(n) != 0) {
            result = -1;
            break;
        }
        FsStat* out = va_arg(args, FsStat*);
        std::int64_t found =
            n.length == 0 ? std::int64_t{n.dir} : v->lookup(n.dir, n.text, n.length);
        if (found == -1)
            result = XfsVolume::err(kNoEntry);
        else if (found < 0)
            result = -1;
        else
            result = v->status(static_cast<std::uint32_t>(found), *out, request == kReqStatusTree);
        break;
    }
    case kReqStatusOpen:
    case kReqStatusOpenPlain:
        result = v->status(c->entry, *va_arg(args, FsStat*), request == kReqStatusOpen);
        break;
    case kFsFcbNextEntry: {
        FsStat* out = va_arg(args, FsStat*);
        FsDirEntry** entry = va_arg(args, FsDirEntry**);
        FsDirEntry* found = v->nextEntry(*c, out);
        if (entry != nullptr)
            *entry = found;
        result = found != nullptr ? 0 : -1;
        break;
    }
    case kReqNextPlain: {
        FsDirEntry** entry = va_arg(args, FsDirEntry**);
        FsDirEntry* found = v->nextEntry(*c, nullptr);
        if (entry != nullptr)
            *entry = found;
        result = found != nullptr ? 0 : -1;
        break;
    }
    case kReqRewind:
        c->dirPos = -1;
        break;
    case kReqEntryIndex:
        *va_arg(args, std::uint32_t*) = c->entry;
        break;
    case kReqTruncateOpen: {
        const std::uint32_t length = va_arg(args, std::uint32_t);
        if (!c->canWrite)
            result = XfsVolume::err(kPermission);
        else if (v->needFree(kNeedRecordChange) != 0 || v->truncate(c->file, length) != 0)
            result = -1;
        else
            result = v->deferredCommit();
        if (result == 0)
            fcb->flags |= kFcbWritten;
        break;
    }
    case kReqTruncatePath: {
        const std::uint32_t length = va_arg(args, std::uint32_t);
        if (path(n) != 0) {
            result = -1;
            break;
        }
        const std::int64_t found = v->lookup(n.dir, n.text, n.length);
        XfsEntryRecord e;
        if (found == -1)
            result = XfsVolume::err(kNoEntry);
        else if (found < 0 || v->readEntry(static_cast<std::uint32_t>(found), e) != 0)
            result = -1;  // NOLINT(bugprone-branch-clone): the tests go in the errors' order
        else if (e.kind == kXfsKindDirectory)
            result = XfsVolume::err(kIsDirectory);
        else if (v->access(static_cast<std::uint32_t>(found), kAccessWrite) != 0 ||
                 v->needFree(kNeedRecordChange) != 0 || v->truncate(e.file, length) != 0)
            result = -1;
        else
            result = v->deferredCommit();
        break;
    }
    case kReqRename:
    case kReqLink: {
        Named to{};
        if (path(n) != 0 || path(to) != 0) {
            result = -1;
            break;
        }
        result = request == kReqRename
                     ? v->rename(n.dir, n.text, n.length, to.dir, to.text, to.length)
                     : v->link(n.dir, n.text, n.length, to.dir, to.text, to.length);
        break;
    }
    case kReqWipeUnlink:
        result = path(n) != 0 ? -1 : v->wipeUnlink(n.dir, n.text, n.length);
        break;
    case kReqSetStatus: {
        if (path(n) != 0) {
            result = -1;
            break;
        }
        const FsStat* in = va_arg(args, const FsStat*);
        result = v->changeRecord(
            n.dir, n.text, n.length, true,
            [](XfsFileRecord& r, void* context) {
                const auto* s = static_cast<const FsStat*>(context);
                r.atime = static_cast<std::uint32_t>(s->accessTime);
                r.mtime = static_cast<std::uint32_t>(s->modifyTime);
                r.mode = static_cast<std::uint16_t>(s->mode & kKeptModeBits & ~kFsModeNoTimes);
            },
            const_cast<FsStat*>(in));
        break;
    }
    case kReqSetTimes: {
        if (path(n) != 0) {
            result = -1;
            break;
        }
        const std::uint32_t* times = va_arg(args, const std::uint32_t*);
        result = v->changeRecord(
            n.dir, n.text, n.length, false,
            [](XfsFileRecord& r, void* context) {
                const auto* t = static_cast<const std::uint32_t*>(context);
                r.atime = t != nullptr ? t[0] : kClockNow;
                r.mtime = t != nullptr ? t[1] : kClockNow;
            },
            const_cast<std::uint32_t*>(times));
        break;
    }
    case kReqAttributes: {
        if (path(n) != 0) {
            result = -1;
            break;
        }
        struct Change {
            std::uint32_t* value;
            std::uint32_t mask;
        } change{va_arg(args, std::uint32_t*), va_arg(args, std::uint32_t)};
        result = v->changeRecord(
            n.dir, n.text, n.length, false,
            [](XfsFileRecord& r, void* context) {
                auto* ch = static_cast<Change*>(context);
                const std::uint32_t old = r.attributes;
                r.attributes = (old & ~ch->mask) | (*ch->value & ch->mask);
                *ch->value = old;
            },
            &change);
        break;
    }
    case kReqSetMode: {
        if (path(n) != 0) {
            result = -1;
            break;
        }
        const std::uint32_t mode = va_arg(args, std::uint32_t);
        const std::int64_t found =
            n.length == 0 ? std::int64_t{n.dir} : v->lookup(n.dir, n.text, n.length);
        XfsEntryRecord e;
        XfsFileRecord r;
        if (found == -1)
            result = XfsVolume::err(kNoEntry);
        else if (found < 0 || v->readEntry(static_cast<std::uint32_t>(found), e) != 0 ||
                 v->readFile(e.file, r) != 0)
            result = -1;
        else {
            std::uint16_t user = kFsNoId, group = kFsNoId;
            FsGetId(&user, &group);
            if (user != r.owner) {
                result = XfsVolume::err(kNotPermitted);
            } else {
                if (v->needFree(kNeedRecordChange) != 0) {
                    result = -1;
                    break;
                }
                r.mode = static_cast<std::uint16_t>(mode & kKeptModeBits);
                r.owner = user;
                r.group = group;
                result = v->writeFile(e.file, r) != 0 ? -1 : v->deferredCommit();
            }
        }
        break;
    }
    case kReqSetOwner: {
        if (path(n) != 0) {
            result = -1;
            break;
        }
        struct Owner {
            std::uint16_t user;
            std::uint16_t group;
        } owner{static_cast<std::uint16_t>(va_arg(args, std::uint32_t)),
                static_cast<std::uint16_t>(va_arg(args, std::uint32_t))};
        result = v->changeRecord(
            n.dir, n.text, n.length, true,
            [](XfsFileRecord& r, void* context) {
                const auto* o = static_cast<const Owner*>(context);
                r.owner = o->user;
                r.group = o->group;
            },
            &owner);
        break;
    }
    case kReqIsOpen: {
        if (path(n) != 0) {
            result = -1;
            break;
        }
        const std::int64_t found = v->lookup(n.dir, n.text, n.length);
        XfsEntryRecord e;
        if (found == -1)
            result = XfsVolume::err(kNoEntry);
        else if (found < 0 || v->readEntry(static_cast<std::uint32_t>(found), e) != 0)
            result = -1;
        else
            result = v->fileOpen(e.file) ? 1 : 0;
        break;
    }
    case kReqMakeCurrent: {
        const std::uint32_t dir = va_arg(args, std::uint32_t);
        if (v->access(dir, kAccessExecute) != 0)
            result = -1;
        else
            FsSaveCWD(v, dir);
        break;
    }
    case kReqSort:
        if (!c->directory)
            result = XfsVolume::err(kNotDirectory);
        else
            result =
                v->sortDirectory(c->entry, va_arg(args, int (*)(const FsStat*, const FsStat*)));
        break;
    case kReqAddUser: {
        FCB* other = va_arg(args, FCB*);
        if (other == nullptr) {
            result = XfsVolume::err(kInvalid);
        } else {
            FsLinkFCB(v, other);
            ++v->users;
        }
        break;
    }
    case kReqSetPosition: {
        // The block is looked up again from the chain: a stale or made-up one must not be trusted.
        const auto* at = va_arg(args, const XfsPosition*);
        if (at == nullptr || c->directory || at->offset >= v->geo.blockSize) {
            result = XfsVolume::err(kInvalid);
        } else {
            c->block = -1;
            result = v->seek(*c, std::int64_t{at->blockIndex} * v->geo.blockSize + at->offset,
                             kFsSeekSet);
            if (result == 0)
                fcb->flags &= ~kFcbEof;
        }
        break;
    }
    case kReqRemoveSelf: {
        XfsEntryRecord e;
        char name[kFsNameMax + 1];
        if (v->readEntry(c->entry, e) != 0 || v->readName(e, name, sizeof(name)) != 0)
            result = -1;
        else if (c->directory)
            result = v->rmdir(e.parent, name, static_cast<std::uint32_t>(std::strlen(name)));
        else
            result = v->unlink(e.parent, name, static_cast<std::uint32_t>(std::strlen(name)));
        break;
    }
    default:
        result = XfsVolume::err(kInvalid);
        break;
    }
    va_end(args);
    return result;
}
