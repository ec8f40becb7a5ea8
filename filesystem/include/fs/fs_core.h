// The file-system core: the module list, the added and mounted volumes, the 20 file control
// blocks, path resolution and the POSIX-style "_TFS" calls. Every call reports failure as -1 or
// null with the reason in the calling task's errno (cal/error_numbers.h). A handle is valid only
// when it points into the control-block array; lock order is control block, then volume, and the
// global lock is never held while a driver runs a long operation.
#pragma once

#include <cstddef>
#include <cstdint>

#include "fs/fs_os.h"

struct FsVolume;
struct FCB;

// ---- Module list -------------------------------------------------------------------------------

// A module answers module requests; arguments by request (below).
using FsModuleFn = int (*)(int request, ...);
inline constexpr std::size_t kFsModuleSlots = 40;

enum FsModuleRequest : int {
    kFsModInit = 0,            // none: each module initialises itself
    kFsModStart = 2,           // none: second start-up pass
    kFsModVolumeAdded = 17,    // (int kind, const char* name)
    kFsModVolumeRemoved = 18,  // (int value, const char* name)
    kFsModOpenDevice = 20,     // (FCB*, const char* device name): non-zero claims the FCB
};

// The volume kind a driver reports with kFsModVolumeAdded.
inline constexpr int kFsKindFat = 2;
inline constexpr int kFsKindXfs = 6;

int FsModule(int request, ...);
int FsCallModules(int request);
int FsCallModulesVol(int request, int value, const char* name);
// Filled at build time; the first null slot ends every walk.
extern FsModuleFn const FsModuleList[kFsModuleSlots];

// ---- Volumes -----------------------------------------------------------------------------------

// Volume state flags; drivers add their own bits above these.
inline constexpr std::uint32_t kFsVolIoError = 0x1;
inline constexpr std::uint32_t kFsVolCorrupt = 0x2;
inline constexpr std::uint32_t kFsVolNoMemory = 0x4;
inline constexpr std::uint32_t kFsVolErrorMask = kFsVolIoError | kFsVolCorrupt | kFsVolNoMemory;
inline constexpr std::uint32_t kFsVolReadOnly = 0x8;
inline constexpr std::uint32_t kFsVolBusy = 0x10;
// A driver bit the core switches off while an unmount closes the handles: commits are deferred.
inline constexpr std::uint32_t kFsVolImmediateCommit = 0x20;

// Volume requests: volume->request(volume, code, ...).
enum FsVolumeRequest : int {
    kFsVolMount = 0,
    kFsVolUnmount = 1,
    kFsVolFormat = 2,  // 2 and 3 are passed on to the flash layer
    kFsVolFormatAlt = 3,
    kFsVolPassValue = 4,   // (std::uint32_t value)
    kFsVolSearchName = 5,  // (const char* name)
    kFsVolSync = 7,
    kFsVolStatistics = 8,  // (std::uint32_t* words, kFsStatWords of them)
    kFsVolDelete = 9,
    kFsVolRelease = 12,  // the last user reference is gone
    kFsVolEntryPath = 13,
    kFsVolResolve = 14,  // (FCB*, FsPathCursor*, int stopBeforeLast, std::uint32_t start)
    kFsVolEntryName = 15,
    kFsVolMakeReadOnly = 19,
};

using FsVolRequestFn = int (*)(FsVolume* volume, int request, ...);

// The lower layer's sector transfers: 0 on success.
using FsPageIoFn = int (*)(void* buffer, std::uint32_t firstSector, std::uint32_t sectorCount,
                           void* handle);

inline constexpr std::size_t kFsVolumeNameMax = 32;

struct FsVolumeList;

// The common head of every volume record; a driver's record starts with it.
struct FsVolume {
    FsVolume* addedNext;
    FsVolume* addedPrev;
    FsVolumeList* addedList;  // null while in no added-volume list
    FsVolume* mountedNext;
    FsVolume* mountedPrev;
    bool mounted;
    FCB* openFcbs;  // control blocks open on this volume
    std::uint32_t flags;
    FsVolRequestFn request;
    FsLock* lock;
    std::uint32_t id;  // 1..254
    std::int32_t users;
    std::int32_t kind;                // kFsKindXfs, kFsKindFat
    char name[kFsVolumeNameMax + 1];  // compared byte-exact
    // The lower layer as the driver sees it.
    FsPageIoFn pageWrite;
    FsPageIoFn pageRead;
    void* pageHandle;
    std::uint32_t sectorSize;
    std::uint32_t firstSector;
    std::uint32_t sectorCount;
};

struct FsVolumeList {
    FsVolume* head;
    FsVolume* tail;
};

// The two added-volume lists (one per driver family) and the mounted list, in mount order.
FsVolumeList& FsXfsVolumes();
FsVolumeList& FsFatVolumes();
// Appends to an added-volume list; the caller holds the global lock.
void FsAddVolume(FsVolumeList& list, FsVolume* volume);
// The mounted volume with this name, or null; the caller holds the global lock.
FsVolume* FsFindMounted(const char* name, std::size_t length);
FsVolume* FsFirstMounted();

// Statistics words (volume request 8).
inline constexpr std::size_t kFsStatWords = 32;
inline constexpr std::size_t kFsStatKind = 0;
inline constexpr std::size_t kFsStatBlockSize = 1;
inline constexpr std::size_t kFsStatLowerStatus = 2;
inline constexpr std::size_t kFsStatLowerFirst = 3;
inline constexpr std::size_t kFsStatLowerArea = 8;  // 16 words of the lower layer
inline constexpr std::size_t kFsStatBlocks = 24;
inline constexpr std::size_t kFsStatFreeBlocks = 25;
inline constexpr std::size_t kFsStatAvailable = 26;
inline constexpr std::size_t kFsStatCommits = 27;
inline constexpr std::size_t kFsStatChainSectors = 28;
inline constexpr std::size_t kFsStatCacheSectors = 29;
inline constexpr std::size_t kFsStatCacheHitRate = 30;
// A FAT volume's statistics words.
inline constexpr std::size_t kFsStatFatClusterSize = 1;
inline constexpr std::size_t kFsStatFatStatus = 2;
inline constexpr std::size_t kFsStatFatTotalClusters = 3;
inline constexpr std::size_t kFsStatFatUsedClusters = 4;
inline constexpr std::size_t kFsStatFatFreeClusters = 5;
inline constexpr std::size_t kFsStatFatSectorSize = 6;

// ---- Control blocks ----------------------------------------------------------------------------

inline constexpr std::size_t kFsFcbCount = 20;

// Handle flags.
inline constexpr std::uint32_t kFcbWritable = 0x1;
inline constexpr std::uint32_t kFcbReadable = 0x2;
inline constexpr std::uint32_t kFcbAppend = 0x8;
inline constexpr std::uint32_t kFcbDirect = 0x40;
inline constexpr std::uint32_t kFcbEof = 0x80;
inline constexpr std::uint32_t kFcbError = 0x100;
inline constexpr std::uint32_t kFcbDirectory = 0x200;
inline constexpr std::uint32_t kFcbWritten = 0x800;  // written since the volume's last commit

// Access flags (FsVolAccess and a control block's acquire and release entries).
inline constexpr std::uint32_t kFsAccWrite = 0x1;
inline constexpr std::uint32_t kFsAccOrdinary = 0x2;
inline constexpr std::uint32_t kFsAccClosing = 0x8000;
inline constexpr std::uint32_t kFsAccWhileBusy = 0x10000;
inline constexpr std::uint32_t kFsAccNotDirectory = 0x20000;
inline constexpr std::uint32_t kFsAccDirectory = 0x40000;
// The combinations the calls use.
inline constexpr std::uint32_t kFsAccRead = kFsAccOrdinary;
inline constexpr std::uint32_t kFsAccModify = kFsAccWrite | kFsAccOrdinary;
inline constexpr std::uint32_t kFsAccPosition = kFsAccNotDirectory | kFsAccOrdinary;
inline constexpr std::uint32_t kFsAccFlush = kFsAccNotDirectory | kFsAccWrite;
inline constexpr std::uint32_t kFsAccClose = kFsAccClosing | kFsAccOrdinary;
inline constexpr std::uint32_t kFsAccCloseDir = kFsAccDirectory | kFsAccClosing | kFsAccOrdinary;
inline constexpr std::uint32_t kFsAccNextEntry = kFsAccDirectory | kFsAccOrdinary;

// Control-block requests: fcb->request(fcb, code, ...). A "rest of path" is passed as
// (const char* text, std::uint32_t length): the remaining component, not NUL-terminated.
// "entry" is the control block's start entry as the volume's request 14 left it.
enum FsFcbRequest : int {
    kFsFcbMkdir = 9,    // (rest, std::uint32_t mode, std::uint32_t entry)
    kFsFcbUnlink = 10,  // (rest, std::uint32_t entry)
    kFsFcbRmdir = 12,   // (rest, std::uint32_t entry)
    kFsFcbClose = 19,
    kFsFcbAccess = 21,  // (rest, int mode 0, std::uint32_t entry)
    kFsFcbCloseDir = 24,
    kFsFcbFlush = 26,
    kFsFcbSeek = 27,       // (std::int32_t offset, int whence)
    kFsFcbTell = 32,       // the position
    kFsFcbOpen = 37,       // (rest, std::uint32_t open flags, std::uint32_t mode, entry)
    kFsFcbOpenDir = 38,    // (std::uint32_t entry)
    kFsFcbNextEntry = 41,  // (FsStat* out, FsDirEntry** entry out; null at the end)
    kFsFcbStatus = 45,     // (rest, FsStat* out, std::uint32_t entry)
};

// Open flags, from the mode text.
inline constexpr std::uint32_t kFsOpenWriteOnly = 0x1;
inline constexpr std::uint32_t kFsOpenReadWrite = 0x2;
inline constexpr std::uint32_t kFsOpenAppend = 0x4;
inline constexpr std::uint32_t kFsOpenCreate = 0x8;
inline constexpr std::uint32_t kFsOpenExclusive = 0x10;
inline constexpr std::uint32_t kFsOpenTruncate = 0x20;
inline constexpr std::uint32_t kFsOpenDirect = 0x100;
inline constexpr std::uint32_t kFsOpenRefused = 0x200;
inline constexpr std::uint32_t kFsOpenDirectAlt = 0x400;
// A created file's permission bits: owner read, write and execute.
inline constexpr std::uint32_t kFsCreateMode = 448;

// Seek origins.
inline constexpr int kFsSeekSet = 0;
inline constexpr int kFsSeekCur = 1;
inline constexpr int kFsSeekEnd = 2;

using FsFcbRequestFn = int (*)(FCB* fcb, int request, ...);
using FsAccessFn = int (*)(FCB* fcb, std::uint32_t flags);
using FsReleaseFn = int (*)(FCB* fcb, std::uint32_t flags);
// Bytes transferred, or -1 with errno.
using FsReadFn = std::int32_t (*)(FCB* fcb, void* buffer, std::uint32_t length);
using FsWriteFn = std::int32_t (*)(FCB* fcb, const void* data, std::uint32_t length);

// The driver's own per-handle state lives here (a cursor, a device record pointer).
inline constexpr std::size_t kFsFcbDriverBytes = 96;

struct FCB {
    FsLock lock;
    FCB* volumeNext;
    FCB* volumePrev;
    FsAccessFn acquire;
    FsReleaseFn release;
    FsVolume* volume;        // null while closed
    FsFcbRequestFn request;  // null when none
    FsReadFn read;
    FsWriteFn write;
    std::int32_t pushedBack;  // 0 when none; consumed first by the next read
    int savedErrno;
    std::uint32_t flags;
    std::uint32_t startEntry;  // the directory or entry that path resolution ended on
    // Words, so that a driver's own cursor record may be laid over it on every build.
    std::uint64_t driver[kFsFcbDriverBytes / sizeof(std::uint64_t)];
    void* driverData;
};

extern FCB FsFcbs[kFsFcbCount];
bool FsIsFcb(const void* handle);
// A driver's open links the handle into its volume's list (idempotent) and counts it as a user
// of the volume itself; the core's release with kFsAccClosing unlinks it and counts it down.
void FsLinkFCB(FsVolume* volume, FCB* fcb);
void FsUnlinkFCB(FCB* fcb);

// The path cursor of resolution: the text and the length of the current component.
struct FsPathCursor {
    const char* text;
    std::uint32_t length;
};

// The status record that request 45 fills; copied whole by the Cal layer.
inline constexpr std::uint16_t kFsModeDirectory = 0x2000;
inline constexpr std::uint16_t kFsModeNoTimes = 0x4000;
struct FsStat {
    std::uint32_t volumeId;
    std::uint32_t serial;
    std::uint32_t links;
    std::uint32_t zero;
    std::uint32_t size;
    std::uint8_t unused[4];
    std::uint64_t accessTime;
    std::uint64_t modifyTime;
    std::uint64_t changeTime;
    std::uint16_t mode;
    std::uint16_t userId;
    std::uint16_t groupId;
};

// A directory entry as a listing returns it.
inline constexpr std::size_t kFsNameMax = 1023;
struct FsDirEntry {
    std::uint32_t entry;
    char name[kFsNameMax + 1];
};

// ---- Core functions ----------------------------------------------------------------------------

void FsLockObj(FsLock* lock);
void FsUnlockObj(FsLock* lock);
// Scoped hold of an owner-recursive lock.
class FsLockGuard {
public:
    explicit FsLockGuard(FsLock* lock)
        : m_lock(lock)
    {
        FsLockObj(m_lock);
    }
    ~FsLockGuard() { FsUnlockObj(m_lock); }
    FsLockGuard(const FsLockGuard&) = delete;
    FsLockGuard& operator=(const FsLockGuard&) = delete;

private:
    FsLock* m_lock;
};
// The global lock "fsys sem": module list, volume lists, path resolution.
FsLock* FsGlobalLockObj();

FsVolume* FsFindVolume(const char* name);
std::uint32_t FsUniqueVolumeId(std::uint32_t seed);
int FsVolAccess(FsVolume* volume, std::uint32_t flags);
int FsParsePath(FCB* fcb, FsPathCursor* cursor, int stopBeforeLast, std::uint32_t flags);
FsVolume* FsPath2Vol(const char* path, std::uint32_t flags);
int FsUnmount(FsVolume* volume);
FCB* FsAllocFCB();
void FsResetFCB(FCB* fcb);     // back to closed
void FsInitTempFCB(FCB* fcb);  // a control block outside the array, closed
void FsVolumeRelease(FsVolume* volume);
int FsVolumeOpenFCB(FCB* fcb, const char* name, std::uint32_t length, FsPathCursor* cursor);
int FsSetErrno(int number);
int FsFlagsErrno(std::uint32_t flags);
int FsErrnoFlags(std::uint32_t* flags);

// The entries the core supplies: a driver installs these in a control block it opens.
int FsAcquire(FCB* fcb, std::uint32_t flags);
int FsRelease(FCB* fcb, std::uint32_t flags);
std::int32_t error_read(FCB* fcb, void* buffer, std::uint32_t length);
std::int32_t error_write(FCB* fcb, const void* data, std::uint32_t length);
// The root pseudo-directory: lists the mounted volumes.
int root_ioctl(FCB* fcb, int request, ...);

// ---- File calls --------------------------------------------------------------------------------

FCB* fopen_TFS(const char* path, const char* mode);
std::size_t fread_TFS(void* buffer, std::size_t size, std::size_t nmemb, FCB* fcb);
int fseek_TFS(FCB* fcb, std::int32_t offset, int whence);
std::int32_t ftell_TFS(FCB* fcb);
int fflush_TFS(FCB* fcb);
int fclose_TFS(FCB* fcb);
FCB* opendir_TFS(const char* path);
int closedir_TFS(FCB* fcb);
int mkdir_TFS(const char* path, std::uint32_t mode);
int rmdir_TFS(const char* path);
int unlink_TFS(const char* path);
int stat_TFS(const char* path, FsStat* status);
int access_TFS(const char* path);
int mount_TFS(const char* name);
