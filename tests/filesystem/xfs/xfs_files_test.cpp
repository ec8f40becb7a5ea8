// File and directory operations through the core's calls and the Cal layer.
#include "sector_disk.h"
#include "xfs_volume.h"

#include "cal/cal_file.h"
#include "cal/error_numbers.h"

#include <algorithm>
#include <cerrno>
#include <functional>
#include <set>

namespace {

// Runs file and directory operations on a small volume that lives in RAM. Each test gets a disk of
// its own with a freshly formatted and mounted volume, and tearing down checks the volume's
// consistency before unmounting, so a test that damages the structure fails even if its own
// expectations hold. The helpers put, get and list go through the Cal calls with full paths, while
// some tests call the volume object or send requests directly to reach states that paths cannot
// produce. Where a test touches the volume's records directly it mostly takes the volume's lock
// first. Block counts are compared after a sync, because blocks given up earlier become free only
// at a commit.
class XfsFiles : public testing::Test {
protected:
    SectorDisk disk{500};
    std::string name = freshVolumeName();
    FsVolume* volume = nullptr;

    void SetUp() override
    {
        volume = addVolume(disk, name);
        ASSERT_NE(volume, nullptr);
        ASSERT_EQ(formatVolume(volume), 0);
        // Mounting needs the format before it: the disk starts as all zeros and holds no volume
        // yet.
        ASSERT_EQ(mount_TFS(name.c_str()), 0);
    }
    void TearDown() override
    {
        EXPECT_EQ(XfsCheckVol(volume), 0);
        unmountVolume(volume);
        // The release is done under the global lock, and only after the unmount is through with
        // the disk.
        FsLockGuard hold(FsGlobalLockObj());
        FsVolumeRelease(volume);
    }
    std::string path(const std::string& rest) const { return "/" + name + "/" + rest; }
    XfsVolume* xfs() const { return XfsAsVolume(volume); }

    bool put(const std::string& rest, const std::string& content, const char* mode = "w")
    {
        FCB* f = CalFopen(path(rest).c_str(), mode);
        if (f == nullptr)
            return false;
        const std::size_t n = CalFwrite(content.data(), 1, content.size(), f);
        // CalFclose comes first in the condition so that the handle is closed even after a short
        // write. A failed close counts as a failed put.
        return CalFclose(f) == 0 && n == content.size();
    }
    std::string get(const std::string& rest)
    {
        FCB* f = CalFopen(path(rest).c_str(), "r");
        // A missing file gives a marker string rather than a failure, so tests can also expect a
        // file to be gone.
        if (f == nullptr)
            return "<missing>";
        std::string s;
        // 700 is not a multiple of the 512-byte block, so reading a longer file makes reads start
        // in the middle of blocks and cross their borders.
        char buffer[700];
        std::size_t n = 0;
        while ((n = CalFread(buffer, 1, sizeof buffer, f)) > 0)
            s.append(buffer, n);
        CalFclose(f);
        return s;
    }
    std::set<std::string> list(const std::string& rest)
    {
        std::set<std::string> names;
        FCB* d = CalOpenDir(path(rest).c_str());
        // The marker keeps a directory that cannot be opened apart from an empty one, which gives
        // an empty set.
        if (d == nullptr)
            return {"<no directory>"};
        while (FsDirEntry* e = CalReadDir(d, nullptr))
            names.insert(e->name);
        CalCloseDir(d);
        return names;
    }
    std::uint32_t freeBlocks() const { return xfs()->freeCount; }
};

TEST_F(XfsFiles, WriteReadAppendAndOverwriteInPlace)
{
    // 1613 bytes: three full blocks and 77 bytes in a fourth.
    const std::string big(3 * 512 + 77, 'b');
    ASSERT_TRUE(put("f", big));
    EXPECT_EQ(get("f"), big);
    ASSERT_TRUE(put("f", "++", "a"));
    EXPECT_EQ(get("f"), big + "++");
    FCB* f = CalFopen(path("f").c_str(), "r+");
    ASSERT_NE(f, nullptr);
    // Four bytes from 510 put two at the end of the first block and two at the start of the
    // second, so the overwrite must follow the chain without changing the size.
    ASSERT_EQ(CalFseek(f, 510, 0), 0);
    ASSERT_EQ(CalFwrite("XYZW", 1, 4, f), 4u);
    EXPECT_EQ(CalFtell(f), 514);
    ASSERT_EQ(CalFclose(f), 0);
    std::string expected = big + "++";
    expected.replace(510, 4, "XYZW");
    EXPECT_EQ(get("f"), expected);
    FsStat st{};
    ASSERT_EQ(CalStat(path("f").c_str(), &st), 0);
    EXPECT_EQ(st.size, expected.size());
    EXPECT_EQ(st.links, 1u);
    EXPECT_EQ(st.mode, kFsCreateMode);
    // "w" truncates: the old blocks go back once committed.
    ASSERT_TRUE(put("f", "short"));
    EXPECT_EQ(get("f"), "short");
    ASSERT_EQ(volume->request(volume, kFsVolSync), 0);
    // A freshly formatted volume has three blocks in use, and the five bytes of "short" take one
    // more.
    EXPECT_EQ(freeBlocks(), xfs()->geo.blocks - 3 - 1);
}

TEST_F(XfsFiles, GapPastTheEndReadsAsZeros)
{
    // Leave old data in free blocks first, so a gap could show it.
    ASSERT_TRUE(put("old", std::string(4000, '\xAA')));
    ASSERT_EQ(CalRemove(path("old").c_str()), 0);
    // The commit makes the removed file's blocks free, so the next file can be given blocks still
    // full of 0xAA.
    ASSERT_EQ(volume->request(volume, kFsVolSync), 0);
    ASSERT_TRUE(put("g", "0123456789"));
    FCB* f = CalFopen(path("g").c_str(), "r+");
    ASSERT_NE(f, nullptr);
    // Whence 2 counts from the end: 10 + 1000 = 1010, so the one byte written there makes the size
    // 1011.
    ASSERT_EQ(CalFseek(f, 1000, 2), 0);
    ASSERT_EQ(CalFwrite("!", 1, 1, f), 1u);
    ASSERT_EQ(CalFclose(f), 0);
    const std::string g = get("g");
    ASSERT_EQ(g.size(), 1011u);
    EXPECT_EQ(g.substr(0, 10), "0123456789");
    EXPECT_EQ(g.substr(10, 1000), std::string(1000, '\0'));
    EXPECT_EQ(g[1010], '!');
}

TEST_F(XfsFiles, UnlinkedOpenFileKeepsItsDataUntilClosed)
{
    const std::string data(2000, 'u');
    ASSERT_TRUE(put("u", data));
    // Commit first, so that the count taken next is not raised later by blocks still waiting for a
    // commit.
    ASSERT_EQ(volume->request(volume, kFsVolSync), 0);
    const std::uint32_t before = freeBlocks();
    FCB* f = CalFopen(path("u").c_str(), "r");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(CalRemove(path("u").c_str()), 0);
    EXPECT_EQ(list(""), std::set<std::string>{});
    EXPECT_EQ(CalAccess(path("u").c_str()), -1);
    std::string back(data.size(), 0);
    EXPECT_EQ(CalFread(back.data(), 1, back.size(), f), data.size());
    EXPECT_EQ(back, data);
    EXPECT_EQ(XfsCheckVol(volume), 0);
    // The name is gone, but the open handle still holds the blocks, so none may be counted as free
    // yet.
    EXPECT_EQ(freeBlocks(), before);
    ASSERT_EQ(CalFclose(f), 0);
    // 2000 bytes fill three blocks (1536) and part of a fourth, and the last close gives back all
    // four.
    EXPECT_EQ(freeBlocks(), before + 4);
}

TEST_F(XfsFiles, RemovalWhileOpenIsFinishedAtTheNextMount)
{
    ASSERT_TRUE(put("p", std::string(1500, 'p')));
    FCB* f = CalFopen(path("p").c_str(), "r");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(CalRemove(path("p").c_str()), 0);
    // The sync puts the removal on the medium while the handle still keeps the file's data alive.
    ASSERT_EQ(volume->request(volume, kFsVolSync), 0);
    // The card stops here, the handle still open: the image holds the pending removal.
    SectorDisk copy = disk;
    // This close finishes the removal on the original disk only; the copy was taken before it and
    // still has the work to do.
    CalFclose(f);
    const std::string other = freshVolumeName();
    // The copy is not formatted: the mount has to work from the image as it was left.
    FsVolume* v = addVolume(copy, other);
    ASSERT_EQ(mount_TFS(other.c_str()), 0);
    EXPECT_EQ(XfsAsVolume(v)->pendingHead, kXfsNoIndex);
    // Three blocks in use is the state of an empty volume, so the 1500 bytes of "p" have been
    // given back.
    EXPECT_EQ(XfsAsVolume(v)->freeCount, XfsAsVolume(v)->geo.blocks - 3);
    EXPECT_EQ(XfsCheckVol(v), 0);
    // The fixture takes down only its own volume. This one works on the local copy, so it must be
    // unmounted and released before the copy goes out of scope.
    unmountVolume(v);
    FsLockGuard hold(FsGlobalLockObj());
    FsVolumeRelease(v);
}

TEST_F(XfsFiles, DirectoryRules)
{
    ASSERT_EQ(CalMkdir(path("d").c_str(), 448), 0);
    EXPECT_EQ(CalMkdir(path("d").c_str(), 448), -1);
    EXPECT_EQ(errno, cal::err::kExists);
    EXPECT_EQ(list("d"), std::set<std::string>{});
    ASSERT_TRUE(put("d/a", "1"));
    ASSERT_EQ(CalMkdir(path("d/sub").c_str(), 448), 0);
    EXPECT_EQ(list("d"), (std::set<std::string>{"a", "sub"}));
    EXPECT_EQ(list(""), std::set<std::string>{"d"});

    // Each refusal has to return -1 and set the given errno. The calls that open a file turn a
    // null handle into -1 so that they fit the same check.
    struct Refusal {
        const char* what;
        std::function<int()> call;
        int error;
    };
    const Refusal refusals[] = {
        {"rmdir of a non-empty directory", [&] { return rmdir_TFS(path("d").c_str()); }, 90},
        {"unlink of a directory", [&] { return unlink_TFS(path("d/sub").c_str()); },
         cal::err::kIsDirectory},
        {"rmdir of a file", [&] { return rmdir_TFS(path("d/a").c_str()); },
         cal::err::kNotDirectory},
        {"a file used as a directory", [&] { return CalMkdir(path("d/a/x").c_str(), 448); },
         cal::err::kNotDirectory},
        {"a missing directory on the way", [&] { return CalMkdir(path("none/x").c_str(), 448); },
         cal::err::kNoEntry},
        {"opening a directory for writing",
         [&] { return CalFopen(path("d").c_str(), "w") ? 0 : -1; }, cal::err::kIsDirectory},
        {"opening a missing file for reading",
         [&] { return CalFopen(path("d/zz").c_str(), "r") ? 0 : -1; }, cal::err::kNoEntry},
    };
    for (const Refusal& r : refusals) {
        SCOPED_TRACE(r.what);
        // Cleared before each call so that an error left by the previous case cannot pass for this
        // one.
        errno = 0;
        EXPECT_EQ(r.call(), -1);
        EXPECT_EQ(errno, r.error);
    }
    // A task's current directory cannot be removed.
    XfsVolume* v = xfs();
    std::uint32_t sub = 0;
    {
        FsLockGuard hold(v->lock);
        // A lookup gives an entry index, or a negative value on failure; the 64-bit result leaves
        // room for both, and the sign is checked before narrowing. Entry 0 is the root directory.
        const std::int64_t d = v->lookup(0, "d", 1);
        ASSERT_GE(d, 0);
        const std::int64_t s = v->lookup(static_cast<std::uint32_t>(d), "sub", 3);
        ASSERT_GE(s, 0);
        sub = static_cast<std::uint32_t>(s);
    }
    FsSaveCWD(volume, sub);
    EXPECT_EQ(rmdir_TFS(path("d/sub").c_str()), -1);
    EXPECT_EQ(errno, cal::err::kBusy);
    // The current directory has to be given up first, or the removal below would be refused as
    // busy again.
    FsSaveCWD(nullptr, 0);
    ASSERT_EQ(rmdir_TFS(path("d/sub").c_str()), 0);
    ASSERT_EQ(unlink_TFS(path("d/a").c_str()), 0);
    // This works only now that both entries of "d" are gone.
    ASSERT_EQ(rmdir_TFS(path("d").c_str()), 0);
    EXPECT_EQ(list(""), std::set<std::string>{});
}

TEST_F(XfsFiles, PermissionsOfTheDirectoryAndTheFile)
{
    // No bit for anyone: the directory cannot take a new name, the file cannot be read.
    ASSERT_EQ(CalMkdir(path("locked").c_str(), 0), 0);
    // Creating a file adds a name to the directory, so the directory's mode decides here, before
    // there is any file.
    EXPECT_EQ(CalFopen(path("locked/f").c_str(), "w"), nullptr);
    EXPECT_EQ(errno, cal::err::kPermission);
    ASSERT_TRUE(put("secret", "s"));
    {
        XfsVolume* v = xfs();
        FsLockGuard hold(v->lock);
        const std::int64_t e = v->lookup(0, "secret", 6);
        ASSERT_GE(e, 0);
        XfsEntryRecord entry;
        XfsFileRecord file;
        ASSERT_EQ(v->readEntry(static_cast<std::uint32_t>(e), entry), 0);
        ASSERT_EQ(v->readFile(entry.file, file), 0);
        // The name's entry leads to the file record, and the mode is kept there. Clearing it
        // directly gives a file that exists with content but grants nothing to anyone.
        file.mode = 0;
        ASSERT_EQ(v->writeFile(entry.file, file), 0);
    }
    EXPECT_EQ(CalFopen(path("secret").c_str(), "r"), nullptr);
    EXPECT_EQ(errno, cal::err::kPermission);
    // A second writer of one file is refused.
    FCB* w = CalFopen(path("two").c_str(), "w");
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(CalFopen(path("two").c_str(), "a"), nullptr);
    EXPECT_EQ(errno, cal::err::kPermission);
    // A reader is still let in while the writer has the file open.
    EXPECT_NE(CalFopen(path("two").c_str(), "r"), nullptr);
    CalFclose(w);
}

TEST_F(XfsFiles, RenameMovesReplacesAndKeepsSameNames)
{
    ASSERT_EQ(CalMkdir(path("x").c_str(), 448), 0);
    ASSERT_EQ(CalMkdir(path("x/y").c_str(), 448), 0);
    ASSERT_TRUE(put("a", "AAA"));
    ASSERT_TRUE(put("x/b", "BBB"));
    XfsVolume* v = xfs();
    // lookup and rename are called on the volume itself here, so the test holds the lock around
    // them. The checks through get and list further down run while it is held too.
    FsLockGuard hold(v->lock);
    const auto x = static_cast<std::uint32_t>(v->lookup(0, "x", 1));
    const auto y = static_cast<std::uint32_t>(v->lookup(x, "y", 1));
    // Renaming a name to itself succeeds and must not remove the file as if it were replacing
    // another one.
    EXPECT_EQ(v->rename(0, "a", 1, 0, "a", 1), 0);
    EXPECT_EQ(v->rename(0, "a", 1, x, "b", 1), 0);   // replaces x/b
    // Moving "y" below itself would cut it off from the root, with its parent chain running in a
    // circle.
    EXPECT_EQ(v->rename(x, "y", 1, y, "z", 1), -1);  // into itself
    EXPECT_EQ(errno, cal::err::kInvalid);
    EXPECT_EQ(v->rename(0, "gone", 4, 0, "q", 1), -1);
    EXPECT_EQ(errno, cal::err::kNoEntry);
    // A directory may change its parent as well as its name; "x" then holds only "b".
    EXPECT_EQ(v->rename(x, "y", 1, 0, "top", 3), 0);
    EXPECT_EQ(XfsCheckVol(volume), 0);
    EXPECT_EQ(get("x/b"), "AAA");
    EXPECT_EQ(get("a"), "<missing>");
    EXPECT_EQ(list(""), (std::set<std::string>{"x", "top"}));
    EXPECT_EQ(list("x"), std::set<std::string>{"b"});
}

TEST_F(XfsFiles, FullVolumeRefusesWithNoSpaceAndRecoversAfterARemoval)
{
    int files = 0;
    errno = 0;
    // Ends when a file cannot be opened or is written short. The counter is not raised in either
    // case, so files is the number of complete ones, and the partial one, if there is one, is not
    // read back below.
    for (;; ++files) {
        FCB* f = CalFopen(path("fill" + std::to_string(files)).c_str(), "w");
        if (f == nullptr)
            break;
        // The letter depends on the file number, so blocks shared by two neighbouring files would
        // show up: file 0 holds 'a', file 27 holds 'b' (27 % 26 = 1).
        const std::string chunk(4096, static_cast<char>('a' + files % 26));
        const std::size_t n = CalFwrite(chunk.data(), 1, chunk.size(), f);
        CalFclose(f);
        if (n != chunk.size())
            break;
    }
    // If the write was what failed, its error has to outlast the CalFclose that follows it.
    EXPECT_EQ(errno, cal::err::kNoSpace);
    EXPECT_LT(freeBlocks(), 11u);
    EXPECT_EQ(XfsCheckVol(volume), 0);
    // Every file that was completely written reads back.
    for (int i = 0; i < files; ++i)
        EXPECT_EQ(get("fill" + std::to_string(i)),
                  std::string(4096, static_cast<char>('a' + i % 26)));
    // The two files removed next must be among the complete ones. Each holds eight blocks, so
    // together they leave more than the eight that "after" needs for its data.
    ASSERT_GT(files, 2);
    ASSERT_EQ(CalRemove(path("fill0").c_str()), 0);
    ASSERT_EQ(CalRemove(path("fill1").c_str()), 0);
    EXPECT_TRUE(put("after", std::string(4096, 'z')));
    EXPECT_EQ(get("after"), std::string(4096, 'z'));
}

TEST_F(XfsFiles, SecondNamesWipingAndRecordFields)
{
    ASSERT_TRUE(put("a", std::string(700, 'a')));
    ASSERT_EQ(CalMkdir(path("d").c_str(), 448), 0);
    // A temporary handle placed on entry 0, the root, so the names in the requests below are taken
    // relative to the root directory.
    FCB root{};
    FsInitTempFCB(&root);
    root.volume = volume;
    root.startEntry = 0;
    // errno is cleared before each request, so a value seen afterwards comes from that request.
    // Names are passed with their lengths: "d/b" goes with 3.
    auto request = [&](int code, auto... args) {
        errno = 0;
        return xfs_fcb_ioctl(&root, code, args...);
    };
    constexpr int kLink = 8, kWipe = 13, kTimes = 20, kAttributes = 22;
    const std::uint32_t one = 1;
    EXPECT_EQ(request(kLink, "a", one, "d/b", 3u), 0);
    EXPECT_EQ(get("d/b"), std::string(700, 'a'));
    FsStat st{};
    ASSERT_EQ(CalStat(path("a").c_str(), &st), 0);
    EXPECT_EQ(st.links, 2u);
    EXPECT_EQ(request(kLink, "a", one, "d/b", 3u), -1);
    EXPECT_EQ(errno, cal::err::kExists);
    // Only files can have a second name; a directory is refused.
    EXPECT_EQ(request(kLink, "d", one, "e", one), -1);
    EXPECT_EQ(errno, 1);
    // Wiping needs the last name.
    EXPECT_EQ(request(kWipe, "a", one), -1);
    EXPECT_EQ(errno, cal::err::kInvalid);
    ASSERT_EQ(CalRemove(path("a").c_str()), 0);
    EXPECT_EQ(get("d/b"), std::string(700, 'a'));
    EXPECT_EQ(XfsCheckVol(volume), 0);
    // The block number has to be read before the wipe, because afterwards no name leads to the
    // file record any more.
    std::uint32_t first = 0;
    {
        FsLockGuard hold(xfs()->lock);
        XfsEntryRecord e;
        XfsFileRecord r;
        const std::int64_t d = xfs()->lookup(0, "d", 1);
        const std::int64_t b = xfs()->lookup(static_cast<std::uint32_t>(d), "b", 1);
        ASSERT_EQ(xfs()->readEntry(static_cast<std::uint32_t>(b), e), 0);
        ASSERT_EQ(xfs()->readFile(e.file, r), 0);
        first = static_cast<std::uint32_t>(r.first);
    }
    EXPECT_EQ(request(kWipe, "d/b", 3u), 0);
    EXPECT_EQ(get("d/b"), "<missing>");
    // Looks past the file system at the raw disk: block number to sector, sector times 512 to byte
    // offset.
    const std::uint8_t* data = disk.bytes.data() + std::size_t{xfs()->geo.blockSector(first)} * 512;
    // The whole first block must hold the fill byte, so the old 'a' bytes are overwritten and not
    // merely unlinked.
    EXPECT_EQ(std::count(data, data + 512, 0x2E), 512);

    // The attribute word changes under the mask only; the old word comes back.
    ASSERT_TRUE(put("f", "x"));
    std::uint32_t value = 0xFFFF;
    // Of 0xFFFF only the bits under the mask are taken, which stores 0x0F0, and value receives the
    // old word, 0. The next request has a full mask and so clears the word while returning 0x0F0.
    EXPECT_EQ(request(kAttributes, "f", one, &value, 0x0F0u), 0);
    EXPECT_EQ(value, 0u);
    value = 0;
    EXPECT_EQ(request(kAttributes, "f", one, &value, 0xFFFFFFFFu), 0);
    EXPECT_EQ(value, 0x0F0u);
    // The access time comes first, then the modification time.
    const std::uint32_t times[2] = {11, 22};
    EXPECT_EQ(request(kTimes, "f", one, times), 0);
    ASSERT_EQ(CalStat(path("f").c_str(), &st), 0);
    EXPECT_EQ(st.accessTime, 11u);
    EXPECT_EQ(st.modifyTime, 22u);

    // Mode and owner change only for the owner; once "f" is given away its mode is out of reach.
    constexpr int kMode = 1, kOwner = 2;
    constexpr std::uint32_t kModeBits = 0x1FF;
    // 0x1A4 is octal 644. The extra bit 0x2000 lies outside the permission bits and must not reach
    // the stored mode.
    EXPECT_EQ(request(kMode, "f", one, 0x2000u | 0x1A4u), 0);
    ASSERT_EQ(CalStat(path("f").c_str(), &st), 0);
    EXPECT_EQ(st.mode & (0x2000u | kModeBits), 0x1A4u);
    const std::uint16_t me = st.userId;
    // Adding 5 gives a different id even if the 16-bit value wraps around.
    const auto other = static_cast<std::uint16_t>(me + 5);
    EXPECT_EQ(request(kOwner, "f", one, std::uint32_t{other}, 6u), 0);
    ASSERT_EQ(CalStat(path("f").c_str(), &st), 0);
    EXPECT_EQ(st.userId, other);
    EXPECT_EQ(st.groupId, 6u);
    // Giving the file away cannot be undone by the former owner.
    EXPECT_EQ(request(kOwner, "f", one, std::uint32_t{me}, 6u), -1);
    EXPECT_EQ(errno, cal::err::kNotPermitted);
    EXPECT_EQ(request(kMode, "f", one, 0x1FFu), -1);
    EXPECT_EQ(errno, cal::err::kNotPermitted);
    EXPECT_EQ(request(kOwner, "gone", 4u, 0u, 0u), -1);
    EXPECT_EQ(errno, cal::err::kNoEntry);
    EXPECT_EQ(XfsCheckVol(volume), 0);
}

// Requests that work on handles and entries rather than on paths.
constexpr int kSortRequest = 14;
constexpr int kAddUserRequest = 25;
constexpr int kSetPositionRequest = 29;
constexpr int kEntryIndexRequest = 5;

TEST_F(XfsFiles, EntryIdsAreReusedOnceTheCounterRunsOut)
{
    ASSERT_TRUE(put("a", "1"));
    ASSERT_TRUE(put("b", "2"));
    ASSERT_TRUE(put("c", "3"));
    ASSERT_EQ(CalRemove(path("b").c_str()), 0);
    // Puts the counter at its end without creating billions of entries. From here on new ids have
    // to be found by searching for unused ones.
    xfs()->nextEntryId = kXfsNoIndex;
    ASSERT_TRUE(put("d", "4"));  // takes b's id, the first unused one
    ASSERT_TRUE(put("e", "5"));  // the next gap, past every id in use
    EXPECT_EQ(get("d"), "4");
    std::set<std::uint32_t> ids;
    std::uint32_t count = 0;
    for (const char* n : {"a", "c", "d", "e"}) {
        FCB* f = CalFopen(path(n).c_str(), "r");
        ASSERT_NE(f, nullptr);
        std::uint32_t index = 0;
        // The handle gives the index of its entry; the id is a separate number inside that entry's
        // record.
        ASSERT_EQ(xfs_fcb_ioctl(f, kEntryIndexRequest, &index), 0);
        XfsEntryRecord e;
        ASSERT_EQ(xfs()->readEntry(index, e), 0);
        ids.insert(e.id);
        ++count;
        CalFclose(f);
    }
    // The set drops duplicates, so equal sizes mean that no id was given out twice.
    EXPECT_EQ(ids.size(), count);
    EXPECT_EQ(ids.count(0), 0u);
    EXPECT_EQ(ids.count(2), 1u);  // a 1, b 2 (freed), c 3
}

TEST_F(XfsFiles, DirectReadsBypassTheCacheAndSeeUnflushedData)
{
    std::string content(3 * 512 + 40, 0);
    // The pattern repeats every 23 bytes, which does not divide 512, so a sector read from the
    // wrong place would not match.
    for (std::size_t i = 0; i < content.size(); ++i)
        content[i] = static_cast<char>('a' + i % 23);
    FCB* w = CalFopen(path("d").c_str(), "w");
    ASSERT_NE(w, nullptr);
    ASSERT_EQ(CalFwrite(content.data(), 1, content.size(), w),
              content.size());  // still in the cache
    FCB* r = CalFopen(path("d").c_str(), "r");
    ASSERT_NE(r, nullptr);
    r->flags |= kFcbDirect;
    // A direct read needs an aligned buffer. The read at buffer + 2 * 512 keeps the alignment, as
    // 1024 is a multiple of 32.
    alignas(32) char buffer[4 * 512] = {};
    const std::uint32_t lookups = XfsGetCounts(volume).cacheLookups;
    // The writer is still open, so these bytes must be right even though they were last seen in
    // the cache and the read goes around it.
    ASSERT_EQ(CalFread(buffer, 1, 2 * 512, r), 2u * 512);
    EXPECT_EQ(XfsGetCounts(volume).cacheLookups, lookups);  // whole aligned sectors: no cache
    // 600 bytes are asked for but 552 are left: one whole sector and a tail of 40 bytes.
    ASSERT_EQ(CalFread(buffer + 2 * 512, 1, 600, r), content.size() - 2 * 512);
    EXPECT_EQ(std::string(buffer, content.size()), content);
    // An unaligned buffer goes through the cache and still reads right.
    ASSERT_EQ(CalFseek(r, 0, kFsSeekSet), 0);
    char* odd = buffer + 1;
    ASSERT_EQ(CalFread(odd, 1, 3 * 512, r), 3u * 512);
    EXPECT_EQ(std::string(odd, 3 * 512), content.substr(0, 3 * 512));
    CalFclose(r);
    CalFclose(w);
}

TEST_F(XfsFiles, SetPositionFindsTheBlockFromTheChainAndChecksTheOffset)
{
    std::string content(3 * 512, 'x');
    content[2 * 512 + 5] = 'Q';
    ASSERT_TRUE(put("p", content));
    FCB* f = CalFopen(path("p").c_str(), "r");
    ASSERT_NE(f, nullptr);
    // Block 2 of the file at offset 5 is byte 1029, where the 'Q' was placed. The middle number is
    // the block the caller claims to be at.
    const XfsPosition bogus{2, 1, 5};  // block 1 is not this file's: it must not be used
    ASSERT_EQ(xfs_fcb_ioctl(f, kSetPositionRequest, &bogus), 0);
    char c = 0;
    ASSERT_EQ(CalFread(&c, 1, 1, f), 1u);
    EXPECT_EQ(c, 'Q');
    // Offsets within a block run from 0 to 511, so 512 is the first one to be refused.
    const XfsPosition past{0, -1, 512};
    errno = 0;
    EXPECT_EQ(xfs_fcb_ioctl(f, kSetPositionRequest, &past), -1);
    EXPECT_EQ(errno, cal::err::kInvalid);
    CalFclose(f);
}

int bySizeDescending(const FsStat* a, const FsStat* b)
{
    // A negative result puts a first, so the larger file leads. Comparing instead of subtracting
    // avoids wrap-around of unsigned sizes.
    return a->size == b->size ? 0 : (a->size > b->size ? -1 : 1);
}

TEST_F(XfsFiles, SortRelinksTheDirectoryAndPathNamesAnEntry)
{
    ASSERT_EQ(CalMkdir(path("s").c_str(), 0777), 0);
    // Creation order, its reverse and the order of the names all differ from the expected order by
    // size, so only a real sort can pass.
    const std::pair<const char*, std::size_t> files[] = {{"one", 1}, {"three", 3}, {"two", 2}};
    for (const auto& [file, size] : files)
        ASSERT_TRUE(put(std::string("s/") + file, std::string(size, 'z')));
    FCB* d = CalOpenDir(path("s").c_str());
    ASSERT_NE(d, nullptr);
    ASSERT_EQ(xfs_fcb_ioctl(d, kSortRequest, bySizeDescending), 0);
    std::vector<std::string> order;
    std::vector<std::uint32_t> entries;
    while (FsDirEntry* e = CalReadDir(d, nullptr)) {
        order.emplace_back(e->name);
        entries.push_back(e->entry);
    }
    CalCloseDir(d);
    EXPECT_EQ(order, (std::vector<std::string>{"three", "two", "one"}));
    char text[64];
    // After the sort, entries[1] is "two". The path is built from the entry index alone and starts
    // with the volume's name.
    ASSERT_EQ(xfs_vol_ioctl(volume, kFsVolEntryPath, entries[1], text, std::uint32_t{sizeof text}),
              0);
    EXPECT_EQ(std::string(text), "/" + name + "/s/two");
    errno = 0;
    // Four bytes cannot hold the path, and the request has to refuse rather than cut it short.
    EXPECT_EQ(xfs_vol_ioctl(volume, kFsVolEntryPath, entries[1], text, std::uint32_t{4}), -1);
    EXPECT_EQ(errno, cal::err::kRange);
    // The sort changes the links between entries, so a lookup by name must still find the file and
    // its data.
    EXPECT_EQ(get("s/three"), "zzz");
}

TEST_F(XfsFiles, AddedUserCountsOnTheVolume)
{
    FCB* f = CalFopen(path("u").c_str(), "w");
    ASSERT_NE(f, nullptr);
    FCB other{};
    const std::uint32_t users = volume->users;
    // Adds the second handle as another user of the open file, which also raises the volume's
    // count of users.
    ASSERT_EQ(xfs_fcb_ioctl(f, kAddUserRequest, &other), 0);
    EXPECT_EQ(volume->users, users + 1);
    errno = 0;
    EXPECT_EQ(xfs_fcb_ioctl(f, kAddUserRequest, nullptr), -1);
    EXPECT_EQ(errno, cal::err::kInvalid);
    CalFclose(f);
    FsLockGuard hold(FsGlobalLockObj());
    // The added handle is a local object, so it is unlinked by hand before it goes out of scope,
    // and the count is lowered to match. Both are done under the global lock.
    FsUnlinkFCB(&other);
    --volume->users;
}

TEST_F(XfsFiles, AvailableBlocksFollowTheCurrentFileRecordAndPendingEnd)
{
    ASSERT_TRUE(put("g", std::string(700, 'g')));
    ASSERT_EQ(xfs_vol_ioctl(volume, kFsVolSync), 0);
    std::uint32_t words[kFsStatWords];
    auto available = [&] {
        // EXPECT rather than ASSERT, because ASSERT returns without a value and cannot be used in
        // a function that has to return one.
        EXPECT_EQ(xfs_vol_ioctl(volume, kFsVolStatistics, words), 0);
        return words[kFsStatAvailable];
    };
    const auto base = [&] {
        // Signed 64-bit arithmetic, so that a nearly full volume gives a negative number instead
        // of wrapping around. One more block is taken off only when the result is positive: 10
        // becomes 9, while 0 and -3 stay.
        std::int64_t a = std::int64_t{xfs()->freeCount} - xfs()->freedCount - 8;
        return a > 0 ? a - 1 : a;
    };
    XfsFileRecord r;
    ASSERT_EQ(xfs()->readFile(1, r), 0);  // current, its block not shadowed since the commit
    xfs()->pendingEnd = -1;
    EXPECT_EQ(available(), base());
    xfs()->pendingEnd = 5;
    // A pending end costs one block against the same state without one.
    EXPECT_EQ(available(), base() - 1);
    // The record is written back unchanged; what matters is that its block is now shadowed, which
    // adds one to the result. base reads the counters afresh at each call, so blocks taken by the
    // write itself are already allowed for.
    ASSERT_EQ(xfs()->writeFile(1, r), 0);  // now shadowed
    xfs()->pendingEnd = -1;
    EXPECT_EQ(available(), base() + 1);
    xfs()->pendingEnd = 5;
    // The two effects are independent and cancel out: one more for the shadowed block, one less
    // for the pending end.
    EXPECT_EQ(available(), base());
    // Put back to none before TearDown checks and unmounts the volume, since 5 was only set by
    // hand.
    xfs()->pendingEnd = -1;
}

}  // namespace
