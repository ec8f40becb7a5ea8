// The core's calls through the real XFS driver on the RAM volumes: handles, modes, paths, the
// root pseudo-directory, mounting, sticky volume errors and unmounting under open handles.
#include <gtest/gtest.h>

#include <cerrno>
#include <set>
#include <string>
#include <vector>

#include "cal/error_numbers.h"
#include "fs/xfs.h"
#include "ram_volumes.h"

namespace {

namespace err = cal::err;

class FsCore : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(mountRamVolume("tmp"));
        ASSERT_TRUE(mountRamVolume("fum"));
        tmp = mountedVolume("tmp");
        ASSERT_NE(tmp, nullptr);
    }
    FsVolume* tmp = nullptr;
};

// Sets a sticky error flag for one scope.
class VolumeFlag {
public:
    VolumeFlag(FsVolume* volume, std::uint32_t flag)
        : m_volume(volume)
        , m_flag(flag)
    {
        m_volume->flags |= m_flag;
    }
    ~VolumeFlag() { m_volume->flags &= ~m_flag; }
    VolumeFlag(const VolumeFlag&) = delete;
    VolumeFlag& operator=(const VolumeFlag&) = delete;

private:
    FsVolume* m_volume;
    std::uint32_t m_flag;
};

TEST_F(FsCore, TwentyHandlesAndNoMore)
{
    ASSERT_TRUE(writeFile("/tmp/many", "x"));
    std::vector<FCB*> open;
    for (std::size_t i = 0; i < kFsFcbCount; ++i) {
        FCB* file = fopen_TFS("/tmp/many", "rb");
        ASSERT_NE(file, nullptr) << i;
        EXPECT_TRUE(FsIsFcb(file));
        open.push_back(file);
    }
    errno = 0;
    EXPECT_EQ(fopen_TFS("/tmp/many", "rb"), nullptr);
    EXPECT_EQ(errno, err::kNoFreeHandle);
    EXPECT_EQ(opendir_TFS("/tmp"), nullptr);
    EXPECT_EQ(errno, err::kNoFreeHandle);
    for (FCB* file : open)
        EXPECT_EQ(fclose_TFS(file), 0);

    // Every block is free again, and closing one twice is a bad handle.
    FCB* again = fopen_TFS("/tmp/many", "rb");
    ASSERT_NE(again, nullptr);
    ASSERT_EQ(fclose_TFS(again), 0);
    errno = 0;
    EXPECT_EQ(fclose_TFS(again), -1);
    EXPECT_EQ(errno, err::kBadHandle);
}

TEST_F(FsCore, HandlesOutsideTheArrayAreRefused)
{
    FCB outside{};
    FCB* inside = &FsFcbs[0];
    auto* misaligned = reinterpret_cast<FCB*>(reinterpret_cast<char*>(inside) + 4);
    for (FCB* handle : {&outside, misaligned, static_cast<FCB*>(nullptr)}) {
        errno = 0;
        EXPECT_EQ(fclose_TFS(handle), -1);
        EXPECT_EQ(errno, err::kBadHandle);
        char byte = 0;
        errno = 0;
        EXPECT_EQ(fread_TFS(&byte, 1, 1, handle), 0u);
        EXPECT_EQ(errno, err::kBadHandle);
        EXPECT_EQ(fseek_TFS(handle, 0, kFsSeekSet), -1);
        EXPECT_EQ(ftell_TFS(handle), -1);
    }
    EXPECT_EQ(outside.flags, 0u);
}

TEST_F(FsCore, ModeTextsMapToTheirAccess)
{
    struct Case {
        const char* mode;
        bool reads;
        bool writes;
        bool truncates;
        bool appends;
    };
    const Case cases[] = {
        {"r", true, false, false, false},  {"rb", true, false, false, false},
        {"w", false, true, true, false},   {"wb", false, true, true, false},
        {"a", false, true, false, true},   {"ab", false, true, false, true},
        {"r+", true, true, false, false},  {"rb+", true, true, false, false},
        {"r+b", true, true, false, false}, {"w+", true, true, true, false},
        {"wb+", true, true, true, false},  {"w+b", true, true, true, false},
        {"a+", true, true, false, true},   {"ab+", true, true, false, true},
        {"a+b", true, true, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        ASSERT_TRUE(writeFile("/tmp/mode", "abc"));
        FCB* file = fopen_TFS("/tmp/mode", c.mode);
        ASSERT_NE(file, nullptr);
        char buffer[8] = {};
        EXPECT_EQ(fread_TFS(buffer, 1, sizeof buffer, file), c.reads && !c.truncates ? 3u : 0u);
        EXPECT_EQ(CalFwrite("Z", 1, 1, file), c.writes ? 1u : 0u);
        EXPECT_EQ(fclose_TFS(file), 0);
        std::string expected = c.truncates ? "" : "abc";
        if (c.writes)
            expected = c.appends || (c.reads && !c.truncates) ? expected + "Z" : "Z";
        EXPECT_EQ(readFile("/tmp/mode"), expected);
    }
    for (const char* bad : {"rw", "", "x", "r+w", "wr"}) {
        errno = 0;
        EXPECT_EQ(fopen_TFS("/tmp/mode", bad), nullptr) << bad;
        EXPECT_EQ(errno, err::kInvalid) << bad;
    }
    errno = 0;
    EXPECT_EQ(fopen_TFS("/tmp/mode", nullptr), nullptr);
    EXPECT_EQ(errno, err::kInvalid);
    EXPECT_EQ(fopen_TFS(nullptr, "r"), nullptr);
    EXPECT_EQ(errno, err::kInvalid);
    EXPECT_EQ(fopen_TFS("", "r"), nullptr);
    EXPECT_EQ(errno, err::kNoEntry);
}

TEST_F(FsCore, PathsResolveThroughVolumesAndTheRoot)
{
    struct Case {
        const char* path;
        int error;
    };
    const Case cases[] = {
        {"/nosuch/file", err::kNoDevice},        {"nosuch/file", err::kNoDevice},
        {"/dev/nosuchdevice", err::kNoDevice},   {"/tmp/bad*name", err::kInvalid},
        {"/tmp/-leading-hyphen", err::kInvalid}, {"/tmp/tab\tname", err::kInvalid},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        errno = 0;
        EXPECT_EQ(mkdir_TFS(c.path, kFsCreateMode), -1);
        EXPECT_EQ(errno, c.error);
    }
    const std::string tooLong = "/tmp/" + std::string(1024, 'n');
    errno = 0;
    EXPECT_EQ(mkdir_TFS(tooLong.c_str(), kFsCreateMode), -1);
    EXPECT_EQ(errno, err::kNameTooLong);

    // Every character the name rule allows, and the odd ways of spelling a path.
    EXPECT_EQ(mkdir_TFS("/tmp/[a]$#@,= b.c_d-e", kFsCreateMode), 0);
    EXPECT_EQ(access_TFS("//./tmp/./[a]$#@,= b.c_d-e/"), 0);
    EXPECT_EQ(rmdir_TFS("/tmp/[a]$#@,= b.c_d-e"), 0);
    EXPECT_EQ(access_TFS("/../tmp"), 0);

    errno = 0;
    EXPECT_EQ(mkdir_TFS(nullptr, kFsCreateMode), -1);
    EXPECT_EQ(errno, err::kNullPath);
    EXPECT_EQ(unlink_TFS(""), -1);
    EXPECT_EQ(errno, err::kNoEntry);
}

TEST_F(FsCore, TheRootListsTheMountedVolumes)
{
    FCB* root = opendir_TFS("/");
    ASSERT_NE(root, nullptr);
    std::set<std::string> names;
    for (;;) {
        FsStat status{};
        FsDirEntry* entry = nullptr;
        ASSERT_EQ(root->request(root, kFsFcbNextEntry, &status, &entry), 0);
        if (entry == nullptr)
            break;
        EXPECT_NE(status.mode & kFsModeDirectory, 0);
        names.insert(entry->name);
    }
    EXPECT_EQ(closedir_TFS(root), 0);
    EXPECT_EQ(names.count("tmp"), 1u);
    EXPECT_EQ(names.count("fum"), 1u);

    FsStat status{};
    ASSERT_EQ(stat_TFS("/tmp", &status), 0);
    EXPECT_NE(status.mode & kFsModeDirectory, 0);
    EXPECT_EQ(status.volumeId, tmp->id);
    errno = 0;
    EXPECT_EQ(stat_TFS("/nothere", &status), -1);
    EXPECT_EQ(errno, err::kNoEntry);
    EXPECT_EQ(fopen_TFS("/tmp", "r"), nullptr);
    EXPECT_EQ(errno, err::kIsDirectory);
    EXPECT_EQ(fopen_TFS("/newfile", "w"), nullptr);
    EXPECT_EQ(errno, err::kPermission);

    errno = 0;
    EXPECT_EQ(opendir_TFS(nullptr), nullptr);
    EXPECT_EQ(errno, err::kNotDirectory);
    EXPECT_EQ(opendir_TFS(""), nullptr);
    EXPECT_EQ(errno, err::kNoEntry);
}

TEST_F(FsCore, MountRefusesTheMountedAndTheUnknown)
{
    errno = 0;
    EXPECT_EQ(mount_TFS("tmp"), -1);
    EXPECT_EQ(errno, err::kExists);
    EXPECT_EQ(mount_TFS("/./tmp"), -1);
    EXPECT_EQ(errno, err::kExists);
    EXPECT_EQ(mount_TFS("nosuch"), -1);
    EXPECT_EQ(errno, err::kNoEntry);
    EXPECT_EQ(mount_TFS(nullptr), -1);
    EXPECT_EQ(errno, err::kNullPath);
}

TEST_F(FsCore, VolumeIdsAreUniqueAndWrap)
{
    // A seed of h << 16 hashes to h; the candidate is h + 1, and 255 wraps to 1.
    auto seedFor = [](std::uint32_t hash) { return hash << 16; };
    const FsVolume* fum = mountedVolume("fum");
    ASSERT_NE(fum, nullptr);
    const std::set<std::uint32_t> taken{tmp->id, fum->id};
    ASSERT_EQ(taken.size(), 2u);
    for (std::uint32_t hash = 0; hash < 255; ++hash) {
        const std::uint32_t id = FsUniqueVolumeId(seedFor(hash));
        EXPECT_GE(id, 1u);
        EXPECT_LE(id, 254u);
        EXPECT_EQ(taken.count(id), 0u) << hash;
        std::uint32_t expected = hash == 254 ? 1 : hash + 1;
        while (taken.count(expected) != 0)
            expected = expected == 254 ? 1 : expected + 1;
        EXPECT_EQ(id, expected) << hash;
    }
}

TEST_F(FsCore, PushedBackCharacterComesFirstUntilASeek)
{
    ASSERT_TRUE(writeFile("/tmp/push", "bc"));
    FCB* file = fopen_TFS("/tmp/push", "rb");
    ASSERT_NE(file, nullptr);
    file->pushedBack = 'a';
    char buffer[4] = {};
    EXPECT_EQ(fread_TFS(buffer, 1, 3, file), 3u);
    EXPECT_EQ(std::string(buffer, 3), "abc");
    EXPECT_EQ(fread_TFS(buffer, 1, 1, file), 0u);
    EXPECT_NE(file->flags & kFcbEof, 0u);

    file->pushedBack = 'a';
    ASSERT_EQ(fseek_TFS(file, 1, kFsSeekSet), 0);
    EXPECT_EQ(file->flags & kFcbEof, 0u);
    EXPECT_EQ(ftell_TFS(file), 1);
    EXPECT_EQ(fread_TFS(buffer, 1, 2, file), 1u);
    EXPECT_EQ(buffer[0], 'c');

    // Whole items only.
    ASSERT_EQ(fseek_TFS(file, 0, kFsSeekSet), 0);
    EXPECT_EQ(fread_TFS(buffer, 2, 2, file), 1u);
    errno = 0;
    EXPECT_EQ(fread_TFS(nullptr, 1, 1, file), 0u);
    EXPECT_EQ(errno, err::kInvalid);
    EXPECT_EQ(fseek_TFS(file, 0, 7), -1);
    EXPECT_EQ(errno, err::kInvalid);
    EXPECT_EQ(fclose_TFS(file), 0);
}

TEST_F(FsCore, StickyErrorsRefuseAllButClose)
{
    ASSERT_TRUE(writeFile("/tmp/sticky", "data"));
    FCB* file = fopen_TFS("/tmp/sticky", "rb");
    ASSERT_NE(file, nullptr);
    struct Case {
        std::uint32_t flags;
        int error;
    };
    const Case cases[] = {
        {kFsVolIoError, err::kIo},         {kFsVolCorrupt, err::kCorrupt},
        {kFsVolNoMemory, err::kNoMemory},  {kFsVolIoError | kFsVolCorrupt, err::kCorrupt},
        {kFsVolErrorMask, err::kNoMemory},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.error);
        VolumeFlag flag(tmp, c.flags);
        errno = 0;
        EXPECT_EQ(fopen_TFS("/tmp/sticky", "rb"), nullptr);
        EXPECT_EQ(errno, c.error);
        char byte = 0;
        EXPECT_EQ(fread_TFS(&byte, 1, 1, file), 0u);
        EXPECT_EQ(errno, c.error);
        EXPECT_NE(file->flags & kFcbError, 0u);
    }
    EXPECT_EQ(fclose_TFS(file), 0);

    // A failing driver records its errno on the volume.
    std::uint32_t flags = 0;
    errno = 0;
    EXPECT_EQ(FsErrnoFlags(&flags), -1);
    EXPECT_EQ(flags, kFsVolIoError);
    errno = err::kCorrupt;
    FsErrnoFlags(&flags);
    errno = err::kNoMemory;
    FsErrnoFlags(&flags);
    errno = err::kNoSpace;
    FsErrnoFlags(&flags);
    EXPECT_EQ(flags, kFsVolErrorMask);
    EXPECT_EQ(FsFlagsErrno(kFsVolReadOnly), -1);
    EXPECT_EQ(errno, err::kReadOnly);
}

TEST_F(FsCore, FlushOfEveryVolumeReportsTheReadOnlyOne)
{
    FCB* file = fopen_TFS("/tmp/flushed", "wb");
    ASSERT_NE(file, nullptr);
    ASSERT_EQ(CalFwrite("12345", 1, 5, file), 5u);
    {
        VolumeFlag readOnly(mountedVolume("fum"), kFsVolReadOnly);
        errno = 0;
        EXPECT_EQ(fflush_TFS(nullptr), -1);
        EXPECT_EQ(errno, err::kReadOnly);
        // The writable volume was synchronised all the same.
        EXPECT_NE(tmp->flags & kXfsVolClean, 0u);
    }
    errno = err::kRange;
    EXPECT_EQ(fflush_TFS(nullptr), 0);
    EXPECT_EQ(errno, err::kRange);
    EXPECT_EQ(fflush_TFS(file), 0);
    EXPECT_EQ(fclose_TFS(file), 0);
    EXPECT_EQ(readFile("/tmp/flushed"), "12345");
}

TEST_F(FsCore, HandlesOutliveTheirVolume)
{
    // Synced data survives the removal; the handle closes without error.
    FCB* synced = fopen_TFS("/fum/synced", "wb");
    ASSERT_NE(synced, nullptr);
    ASSERT_EQ(CalFwrite("kept", 1, 4, synced), 4u);
    ASSERT_EQ(fflush_TFS(synced), 0);
    FCB* listing = opendir_TFS("/fum");
    ASSERT_NE(listing, nullptr);
    ASSERT_EQ(XFSRemoveVolume("fum"), 0);
    EXPECT_EQ(mountedVolume("fum"), nullptr);

    errno = 0;
    char byte = 0;
    EXPECT_EQ(fread_TFS(&byte, 1, 1, synced), 0u);
    EXPECT_EQ(errno, err::kBadHandle);
    EXPECT_EQ(closedir_TFS(listing), 0);
    EXPECT_EQ(fclose_TFS(synced), 0);
    ASSERT_TRUE(mountRamVolume("fum"));
    EXPECT_EQ(readFile("/fum/synced"), "kept");

    // Writes the removal could not commit (the medium failed) make the close fail, and the
    // handle is free again.
    FCB* unsynced = fopen_TFS("/fum/unsynced", "wb");
    ASSERT_NE(unsynced, nullptr);
    ASSERT_EQ(CalFwrite("lost?", 1, 5, unsynced), 5u);
    mountedVolume("fum")->flags |= kFsVolIoError;
    XFSRemoveVolume("fum");
    ASSERT_EQ(mountedVolume("fum"), nullptr);
    errno = 0;
    EXPECT_EQ(fclose_TFS(unsynced), -1);
    EXPECT_EQ(errno, err::kIo);
    EXPECT_EQ(fclose_TFS(unsynced), -1);
    EXPECT_EQ(errno, err::kBadHandle);
    ASSERT_TRUE(mountRamVolume("fum"));
}

TEST_F(FsCore, ATaskCurrentDirectoryResolvesRelativePaths)
{
    ASSERT_EQ(mkdir_TFS("/tmp/cwd", kFsCreateMode), 0);
    ASSERT_TRUE(writeFile("/tmp/cwd/inside", "relative"));
    FCB* dir = opendir_TFS("/tmp/cwd");
    ASSERT_NE(dir, nullptr);
    const std::uint32_t entry = dir->startEntry;
    ASSERT_EQ(closedir_TFS(dir), 0);

    FsSaveCWD(tmp, entry);
    EXPECT_EQ(FsFindTaskById(tmp, entry), 1);
    EXPECT_EQ(readFile("inside"), "relative");
    EXPECT_EQ(readFile("./inside"), "relative");
    // An absolute path ignores the current directory.
    EXPECT_EQ(readFile("/tmp/cwd/inside"), "relative");
    FsSaveCWD(nullptr, 0);
    EXPECT_EQ(FsFindTaskById(tmp, entry), 0);

    // Unmounting a volume takes it away as a current directory.
    FsVolume* fum = mountedVolume("fum");
    FsSaveCWD(fum, 0);
    EXPECT_EQ(FsFindTaskById(fum, 0), 1);
    const std::uint32_t id = fum->id;
    ASSERT_EQ(XFSRemoveVolume("fum"), 0);
    // The volume comes back under the same id: a stale block would point at it again.
    ASSERT_TRUE(mountRamVolume("fum"));
    ASSERT_EQ(mountedVolume("fum")->id, id);
    FsVolume* cwd = tmp;
    std::uint32_t cwdEntry = 1;
    EXPECT_TRUE(FsReadCWD(&cwd, &cwdEntry));
    EXPECT_EQ(cwd, nullptr);
    errno = 0;
    // Without a current directory a lone name is looked up in the root.
    EXPECT_EQ(fopen_TFS("inside", "rb"), nullptr);
    EXPECT_EQ(errno, err::kNoEntry);
    EXPECT_EQ(fopen_TFS("cwd/inside", "rb"), nullptr);
    EXPECT_EQ(errno, err::kNoDevice);
}

}  // namespace

#include "fs/sd_driver.h"

namespace {

TEST(SdDriver, HostsAreRegisteredAndTheirSlotsChecked)
{
    startFileSystemOnce();
    // Whatever start-up registered, the table has room for kSdHostSlots hosts only.
    struct Slot {
        int present = 0;
    } slot;
    SdHostParams params;
    params.name = "sdtest";
    params.cardPresent = [](void* s) { return static_cast<Slot*>(s)->present; };
    params.context = &slot;
    ASSERT_EQ(SdAddHost(params), 0);
    errno = 0;
    EXPECT_EQ(SdAddHost(params), -1);
    EXPECT_EQ(errno, err::kExists);
    SdHostParams unnamed;
    EXPECT_EQ(SdAddHost(unnamed), -1);
    EXPECT_EQ(errno, err::kInvalid);
    SdHostParams other = params;
    other.name = "sdother";
    while (SdFindHost(other.name) == nullptr && SdAddHost(other) == 0)
        other.name = "sdthird";
    EXPECT_EQ(errno, err::kNoSpace);

    // An empty slot adds nothing; a card is seen and reported, never read.
    EXPECT_EQ(SdDriverModule(kFsModStart), 0);
    EXPECT_FALSE(SdCardSeen("sdtest"));
    slot.present = 1;
    testing::internal::CaptureStdout();
    EXPECT_EQ(SdDriverModule(kFsModStart), 0);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(SdCardSeen("sdtest"));
    EXPECT_NE(out.find("sdtest: card present"), std::string::npos) << out;
    EXPECT_EQ(FsFindVolume("sdtest"), nullptr);

    // The first pass empties the table again.
    EXPECT_EQ(SdDriverModule(kFsModInit), 0);
    EXPECT_EQ(SdFindHost("sdtest"), nullptr);
}

}  // namespace
