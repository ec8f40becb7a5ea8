// Format, mount, commit and their failures on a RAM sector device: power cuts at every sector
// write, damaged and random images, the older superblock layout, corrupt-volume marking.
#include "fs_handle.h"
#include "sector_disk.h"
#include "xfs_volume.h"

#include "cal/cal_file.h"
#include "cal/error_numbers.h"

#include <algorithm>
#include <cerrno>
#include <functional>
#include <random>

namespace {

// Registers a volume on a disk it doesn't own and undoes that at the end of the scope, so the disk
// must be declared first. Mounting is left to the test. Pass false for `format` when the disk
// already holds an image, which formatting would replace.
struct Mounted {
    SectorDisk& disk;
    std::string name = freshVolumeName();
    FsVolume* volume = nullptr;

    explicit Mounted(SectorDisk& d, bool format = true)
        : disk(d)
    {
        volume = addVolume(disk, name);
        // Neither a failed add nor a failed format is reported here; tests notice by the null
        // volume or by a failing mount.
        if (volume != nullptr && format)
            formatVolume(volume);
    }
    ~Mounted()
    {
        if (volume == nullptr)
            return;
        // Tests that unmount on their own skip this; the release is needed either way.
        if (volume->mounted)
            unmountVolume(volume);
        FsLockGuard hold(FsGlobalLockObj());
        FsVolumeRelease(volume);
    }
    // A copy would release the same volume a second time.
    Mounted(const Mounted&) = delete;
    Mounted& operator=(const Mounted&) = delete;
    int mount() { return mount_TFS(name.c_str()); }
    std::string path(const std::string& rest) const { return "/" + name + "/" + rest; }
    XfsVolume* xfs() const { return XfsAsVolume(volume); }
};

bool put(const std::string& path, const std::string& content)
{
    FCB* f = CalFopen(path.c_str(), "w");
    if (f == nullptr)
        return false;
    // The file is closed even after a short write, because the close is evaluated before the
    // count. True means that both the full content and the close succeeded.
    const std::size_t n = CalFwrite(content.data(), 1, content.size(), f);
    return CalFclose(f) == 0 && n == content.size();
}

std::string get(const std::string& path)
{
    FCB* f = CalFopen(path.c_str(), "r");
    // A failed open of whatever cause reads as "<missing>", while an empty file gives an empty
    // string, so the two can be told apart.
    if (f == nullptr)
        return "<missing>";
    std::string s;
    char buffer[300];
    std::size_t n = 0;
    while ((n = CalFread(buffer, 1, sizeof buffer, f)) > 0)
        s.append(buffer, n);
    CalFclose(f);
    return s;
}

TEST(XfsVolume, FreshFormatLeavesAllButThreeBlocksFree)
{
    SectorDisk disk(600);
    Mounted m(disk);
    ASSERT_NE(m.volume, nullptr);
    ASSERT_EQ(m.mount(), 0);
    EXPECT_EQ(XfsCheckVol(m.volume), 0);
    std::uint32_t words[kFsStatWords];
    ASSERT_EQ(m.volume->request(m.volume, kFsVolStatistics, words), 0);
    EXPECT_EQ(words[kFsStatKind], 6u);
    EXPECT_EQ(words[kFsStatBlockSize], 512u);
    // The three used blocks are 0, 1 and 2, which hold the file, name and entry tables checked
    // below; the free list therefore starts at 3.
    EXPECT_EQ(words[kFsStatFreeBlocks], words[kFsStatBlocks] - 3);
    // The superblocks: sequence 1 (state 3) then 2 and 3 at the format's commit, so copy A is
    // newest and clean.
    const XfsGeometry& g = m.xfs()->geo;
    const auto a = XfsValidSuperblock({disk.bytes.data() + g.superA() * 512, 512}, g.superA(), g);
    ASSERT_TRUE(a);
    EXPECT_EQ(a->state, kXfsStateClean);
    EXPECT_EQ(a->freeHead, 3u);
    EXPECT_EQ(a->fileTable, 0u);
    EXPECT_EQ(a->nameTable, 1u);
    EXPECT_EQ(a->entryTable, 2u);
    // Mounting again is the core's 17; a blank disk is unformatted, 22.
    EXPECT_EQ(m.mount(), -1);
    EXPECT_EQ(errno, cal::err::kExists);
    SectorDisk blank(600);
    // Not formatted, so the disk is mounted as it was created.
    Mounted b(blank, false);
    EXPECT_EQ(b.mount(), -1);
    EXPECT_EQ(errno, cal::err::kInvalid);
}

TEST(XfsVolume, NamesUpToTheBlockLimit)
{
    SectorDisk disk(600);
    Mounted m(disk);
    ASSERT_EQ(m.mount(), 0);
    // 497 characters is the longest name a 512-byte block allows; one more, 498, must be refused.
    const std::string longest(512 - 15, 'n');
    EXPECT_TRUE(put(m.path(longest), "x"));
    EXPECT_EQ(get(m.path(longest)), "x");
    EXPECT_EQ(CalFopen(m.path(longest + "n").c_str(), "w"), nullptr);
    EXPECT_EQ(errno, cal::err::kNameTooLong);
    EXPECT_EQ(XfsCheckVol(m.volume), 0);
}

TEST(XfsVolume, DoubleFreeMarksTheVolumeCorrupt)
{
    SectorDisk disk(600);
    Mounted m(disk);
    ASSERT_EQ(m.mount(), 0);
    // Gives the open at the end a file that exists, so that its failure can come just from the
    // corrupt mark.
    ASSERT_TRUE(put(m.path("f"), std::string(2000, 'q')));
    XfsVolume* v = m.xfs();
    // allocate and freeBlock are called directly and need the lock held. The guard is declared
    // after `m`, so it lets go before the destructor unmounts.
    FsLockGuard hold(v->lock);
    const std::int64_t block = v->allocate(true);
    ASSERT_GE(block, 0);
    // The first free is legal and must succeed; the same block again is what sets the mark.
    ASSERT_EQ(v->freeBlock(block), 0);
    errno = 0;
    EXPECT_EQ(v->freeBlock(block), -1);
    EXPECT_EQ(errno, cal::err::kCorrupt);
    EXPECT_NE(v->flags & kFsVolCorrupt, 0u);
    // Every later request on the volume fails the same way until it is mounted again.
    EXPECT_EQ(CalFopen(m.path("f").c_str(), "r"), nullptr);
    EXPECT_EQ(errno, cal::err::kCorrupt);
}

// Runs `change` on a copy of `image` that loses power after `cut` sector writes, then mounts
// what is left: the volume must mount, pass the check and hold one of the expected states.
void expectOldOrNew(const SectorDisk& image, std::uint64_t cut,
                    const std::function<void(Mounted&)>& change,
                    const std::function<int(Mounted&)>& whichState)
{
    // A copy, so that the next cut starts from the same image.
    SectorDisk disk = image;
    disk.writes = 0;
    Mounted before(disk, false);
    ASSERT_EQ(before.mount(), 0);
    // Set after the mount has succeeded, so the power fails during the change, the sync or the
    // unmount.
    disk.cutAfter = cut;
    // Results are ignored from here to the unmount, since each of these steps may fail once the
    // power is gone.
    change(before);
    before.volume->request(before.volume, kFsVolSync);
    unmountVolume(before.volume);
    // The first volume is still registered on `disk`, so the surviving bytes are copied to a disk
    // of their own, where writes work again.
    SectorDisk after = disk;
    after.cutAfter = UINT64_MAX;
    Mounted again(after, false);
    ASSERT_EQ(again.mount(), 0) << "cut after " << cut << " writes, errno " << errno;
    EXPECT_EQ(XfsCheckVol(again.volume), 0);
    // A negative state means a mix that no commit produced.
    EXPECT_GE(whichState(again), 0) << "cut after " << cut;
    unmountVolume(again.volume);
}

// Cuts the power at every sector write of a change of three steps, each of which commits.
void sweepPowerCuts(std::uint32_t sectors, std::size_t oldSize, std::size_t newSize,
                    bool allowPrefix)
{
    // The inner scope ends before the image is copied, so its volume is released and the files are
    // committed by the checked unmount.
    SectorDisk image(sectors);
    {
        Mounted m(image);
        ASSERT_EQ(m.mount(), 0);
        ASSERT_EQ(CalMkdir(m.path("d").c_str(), 448), 0);
        ASSERT_TRUE(put(m.path("d/keep"), std::string(1500, 'k')));
        ASSERT_TRUE(put(m.path("d/f"), std::string(oldSize, 'o')));
        ASSERT_EQ(unmountVolume(m.volume), 0);
    }
    const std::string fresh(newSize, 'n');
    // Returns nothing and checks nothing, because it also runs on disks that lose power midway.
    auto change = [&](Mounted& m) {
        put(m.path("d/f"), fresh);
        CalRemove(m.path("d/keep").c_str());
        put(m.path("d/g"), "new file");
    };
    // Closing a written file commits, so every prefix of the change is a committed state:
    // 0 the old state, 3 the new one, -1 anything else.
    auto state = [&](Mounted& m) {
        // With "d/f" gone altogether, get() returns "<missing>", which matches none of the states
        // and ends as -1.
        const std::string f = get(m.path("d/f"));
        const bool keep = get(m.path("d/keep")) == std::string(1500, 'k');
        const std::string g = get(m.path("d/g"));
        if (f == std::string(oldSize, 'o') && keep && g == "<missing>")
            return 0;
        if (f == fresh && keep && g == "<missing>")
            return 1;
        // A rewrite longer than the reusable space commits halfway: a prefix of the new content.
        if (allowPrefix && f.size() < fresh.size() && fresh.compare(0, f.size(), f) == 0 && keep &&
            g == "<missing>")
            return 1;
        if (f == fresh && !keep && g == "<missing>")
            return 2;
        if (f == fresh && !keep && g == "new file")
            return 3;
        return -1;
    };
    // How many writes the whole change takes.
    SectorDisk probe = image;
    // A run without a cut measures the change: the commits it makes and, after the unmount, its
    // sector writes.
    std::uint32_t commits = 0;
    {
        Mounted m(probe, false);
        ASSERT_EQ(m.mount(), 0);
        // Reset after the mount, so that the mount's own writes aren't counted.
        probe.writes = 0;
        const std::uint32_t before = m.xfs()->commits;
        change(m);
        m.volume->request(m.volume, kFsVolSync);
        commits = m.xfs()->commits - before;
        // Without a cut the change must reach its final state; otherwise the sweep would prove
        // nothing.
        ASSERT_EQ(state(m), 3);
        unmountVolume(m.volume);
    }
    // Each close of a written file commits; the removal rides on the next commit.
    EXPECT_GE(commits, allowPrefix ? 3u : 2u);
    const std::uint64_t total = probe.writes;
    // Keeps the sweep from passing on a handful of cuts if the writes were no longer counted.
    ASSERT_GT(total, 20u);
    // Both ends are included: 0 lets no write through, and `total` lets through as many as the
    // whole change took.
    for (std::uint64_t cut = 0; cut <= total; ++cut)
        expectOldOrNew(image, cut, change, state);
}

TEST(XfsVolume, PowerCutAtEverySectorWriteKeepsTheLastOrTheNextCommit)
{
    sweepPowerCuts(400, 3000, 5000, false);
}

TEST(XfsVolume, PowerCutsOnANearlyFullVolumeWhoseWriteMustCommitHalfway)
{
    // The new content needs more blocks than are reusable before the old ones are committed free.
    sweepPowerCuts(70, 30 * 512, 35 * 512, true);
}

TEST(XfsVolume, InterruptedFormatReadsAsUnformatted)
{
    SectorDisk disk(400);
    Mounted m(disk, false);
    // Power goes after three sector writes, before the format is through, and the format has to
    // report it.
    disk.cutAfter = 3;
    EXPECT_NE(formatVolume(m.volume), 0);
    SectorDisk left = disk;
    left.cutAfter = UINT64_MAX;
    // Mounts what the cut left behind, on a copy that can be written again.
    Mounted again(left, false);
    EXPECT_EQ(again.mount(), -1);
    EXPECT_EQ(errno, cal::err::kInvalid);
    // Formatting it again makes it usable.
    ASSERT_EQ(formatVolume(again.volume), 0);
    ASSERT_EQ(again.mount(), 0);
    EXPECT_EQ(XfsCheckVol(again.volume), 0);
}

TEST(XfsVolume, DamagedOrRandomImagesFailCleanly)
{
    // A fixed seed, so a failing round comes back with the same damage on the next run.
    std::mt19937 random(1234);
    // Random bytes: never a valid superblock, so unformatted.
    for (int round = 0; round < 5; ++round) {
        SectorDisk disk(300);
        for (auto& b : disk.bytes)
            b = static_cast<std::uint8_t>(random());
        Mounted m(disk, false);
        EXPECT_EQ(m.mount(), -1);
        EXPECT_EQ(errno, cal::err::kInvalid);
    }
    // A good image with damage in its metadata: mounting gives an error or a sound volume.
    SectorDisk image(300);
    {
        Mounted m(image);
        ASSERT_EQ(m.mount(), 0);
        ASSERT_EQ(CalMkdir(m.path("d").c_str(), 448), 0);
        // Sizes run from 1 to 3501 bytes, so the files take from one to seven blocks.
        for (int i = 0; i < 6; ++i)
            ASSERT_TRUE(put(m.path("d/f" + std::to_string(i)), std::string(700 * i + 1, 'a' + i)));
        ASSERT_EQ(unmountVolume(m.volume), 0);
    }
    int mounted = 0;
    for (int round = 0; round < 300; ++round) {
        SectorDisk disk = image;
        XfsGeometry g;
        // Worked out from the disk's size alone, because the sectors to damage must be known
        // before anything is mounted.
        ASSERT_EQ(XfsComputeGeometry(512, 0, disk.sectors(), 1, g), 0);
        // Damage the chain table, the superblocks or the first table blocks.
        const std::uint32_t sectors[] = {
            g.superA(),       g.committedChain(),
            g.workingChain(), g.superB(),
            g.dataSector,     g.dataSector + 1,
            g.dataSector + 2, g.dataSector + 3 + static_cast<std::uint32_t>(random() % 20)};
        const std::uint32_t sector = sectors[random() % std::size(sectors)];
        const int flips = 1 + static_cast<int>(random() % 4);
        // One to four single bits are flipped. Two flips can hit the same bit and cancel out, so a
        // round may leave the image unharmed.
        for (int f = 0; f < flips; ++f)
            disk.bytes[std::size_t{sector} * 512 + random() % 512] ^=
                static_cast<std::uint8_t>(1u << (random() % 8));
        Mounted m(disk, false);
        if (m.mount() != 0) {
            // A refused mount is a good outcome, but just with one of these two errors.
            EXPECT_TRUE(errno == cal::err::kInvalid || errno == cal::err::kCorrupt) << errno;
            continue;
        }
        ++mounted;
        EXPECT_EQ(XfsCheckVol(m.volume), 0);
        FCB* dir = CalOpenDir(m.path("d").c_str());
        // The directory may fail to open on a damaged volume. If it opens, its files are read to
        // the end to exercise their block chains; the content isn't compared.
        if (dir != nullptr) {
            while (FsDirEntry* e = CalReadDir(dir, nullptr))
                get(m.path(std::string("d/") + e->name));
            CalCloseDir(dir);
        }
        unmountVolume(m.volume);
    }
    // If no round mounted, the checks on a mounted volume would have been skipped throughout.
    EXPECT_GT(mounted, 0);
}

TEST(XfsVolume, OlderLayoutMountsAndMovesToTheCurrentOne)
{
    SectorDisk disk(400);
    XfsGeometry g;
    {
        Mounted m(disk);
        ASSERT_EQ(m.mount(), 0);
        ASSERT_TRUE(put(m.path("old"), "from before"));
        // Copied while the volume is mounted, since the offsets are needed after it is gone.
        g = m.xfs()->geo;
        ASSERT_EQ(unmountVolume(m.volume), 0);
    }
    // Rewrite the newest superblock in the older layout at F and drop copy B.
    auto a = XfsValidSuperblock({disk.bytes.data() + g.superA() * 512, 512}, g.superA(), g);
    auto b = XfsValidSuperblock({disk.bytes.data() + g.superB() * 512, 512}, g.superB(), g);
    XfsSuperblock sb = *XfsChooseSuperblock(a, b);
    // Must be set before encode, which writes the superblock over copy A's sector.
    sb.version = kXfsOldLayoutVersion;
    sb.encode({disk.bytes.data() + g.superA() * 512, 512});
    // With copy B zeroed, the older layout is the sole superblock the mount can find.
    std::fill_n(disk.bytes.begin() + g.superB() * 512, 512, 0);
    Mounted m(disk, false);
    ASSERT_EQ(m.mount(), 0);
    EXPECT_EQ(get(m.path("old")), "from before");
    // The mounted volume already counts as current; the file written next makes a commit that
    // brings this to the disk.
    EXPECT_EQ(m.xfs()->version, kXfsVersion);
    ASSERT_TRUE(put(m.path("new"), "after"));
    ASSERT_EQ(unmountVolume(m.volume), 0);
    a = XfsValidSuperblock({disk.bytes.data() + g.superA() * 512, 512}, g.superA(), g);
    b = XfsValidSuperblock({disk.bytes.data() + g.superB() * 512, 512}, g.superB(), g);
    // One valid copy is enough, and the choice below needs at least one to return something.
    ASSERT_TRUE(a || b);
    EXPECT_EQ(XfsChooseSuperblock(a, b)->version, kXfsVersion);
    Mounted again(disk, false);
    ASSERT_EQ(again.mount(), 0);
    EXPECT_EQ(get(again.path("new")), "after");
}

}  // namespace

namespace {

std::string lockName(FsVolume* v)
{
    return static_cast<const FsHandleRecord*>(v->lock->handle)->name;
}

// For volumes added without Mounted, which would otherwise stay registered.
void release(FsVolume* v)
{
    FsLockGuard hold(FsGlobalLockObj());
    FsVolumeRelease(v);
}

TEST(XfsVolume, OwnLocksAreNumberedAndTheCounterWraps)
{
    SectorDisk disk(100);
    FsVolume* first = addVolume(disk, "lockA");
    FsVolume* second = addVolume(disk, "lockB");
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    // Skips the four characters of "XFS_". Other tests may have added volumes before, so the
    // starting number is read, not assumed.
    const int n = std::stoi(lockName(first).substr(4));
    // Padded to four digits: 7 gives "XFS_0007".
    EXPECT_EQ(lockName(first),
              "XFS_" + std::string(4 - std::to_string(n).size(), '0') + std::to_string(n));
    EXPECT_EQ(std::stoi(lockName(second).substr(4)), (n + 1) % 10000);
    // The same name twice is refused.
    EXPECT_EQ(addVolume(disk, "lockA"), nullptr);
    EXPECT_EQ(errno, cal::err::kExists);
    release(first);
    release(second);
    // The first two volumes took n and n + 1, and the refused add must not have used up a number.
    // For n = 7 the loop spends 9 to 9998, which leaves 9999 for the next volume and 0 for the one
    // after it.
    for (int counter = (n + 2) % 10000; counter != 9999; counter = (counter + 1) % 10000) {
        FsVolume* v = addVolume(disk, "lockC");
        ASSERT_NE(v, nullptr);
        // Released in each round, so that the same name can be added again.
        release(v);
    }
    FsVolume* last = addVolume(disk, "lockC");
    FsVolume* wrapped = addVolume(disk, "lockD");
    EXPECT_EQ(lockName(last), "XFS_9999");
    EXPECT_EQ(lockName(wrapped), "XFS_0000");
    release(last);
    release(wrapped);
}

TEST(XfsVolume, AddRefusesBadParameters)
{
    SectorDisk disk(100);
    // Each case spoils one field of parameters that are otherwise good, so the error can be put
    // down to that field.
    struct Case {
        const char* what;
        std::function<void(XfsAddVolParams&)> spoil;
        int error;
    };
    const Case cases[] = {
        {"no name", [](XfsAddVolParams& p) { p.name = nullptr; }, cal::err::kInvalid},
        {"an unknown flag", [](XfsAddVolParams& p) { p.flags = 0x4; }, cal::err::kInvalid},
        {"a sector size not a multiple of 32", [](XfsAddVolParams& p) { p.sectorSize = 500; },
         cal::err::kInvalid},
        {"fewer than 9 blocks", [](XfsAddVolParams& p) { p.sectorCount = 10; }, cal::err::kNoSpace},
    };
    const std::string name = freshVolumeName();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Built anew for each case, so that no earlier damage carries over. The name can be reused
        // because a refused add must leave nothing registered.
        XfsAddVolParams p = paramsFor(disk, name);
        c.spoil(p);
        errno = 0;
        EXPECT_EQ(XfsAddVol(p), nullptr);
        EXPECT_EQ(errno, c.error);
    }
}

TEST(XfsVolume, DeletingClearsBothSuperblocksAndLeavesTheList)
{
    SectorDisk disk(300);
    const std::string name = freshVolumeName();
    FsVolume* v = addVolume(disk, name);
    ASSERT_NE(v, nullptr);
    ASSERT_EQ(formatVolume(v), 0);
    XfsGeometry g;
    ASSERT_EQ(XfsComputeGeometry(512, 0, disk.sectors(), 1, g), 0);
    // Both copies must be valid first, or finding zeros later would say nothing about the delete.
    EXPECT_TRUE(XfsValidSuperblock({disk.bytes.data() + g.superA() * 512, 512}, g.superA(), g));
    EXPECT_TRUE(XfsValidSuperblock({disk.bytes.data() + g.superB() * 512, 512}, g.superB(), g));
    // The request also takes the volume off the list, so `v` is neither used nor released after
    // it.
    ASSERT_EQ(v->request(v, kFsVolDelete), 0);
    // 512 zero bytes in a sector of 512 means that the whole sector was cleared.
    EXPECT_EQ(std::count(disk.bytes.begin() + g.superA() * 512,
                         disk.bytes.begin() + (g.superA() + 1) * 512, 0),
              512);
    EXPECT_EQ(std::count(disk.bytes.begin() + g.superB() * 512,
                         disk.bytes.begin() + (g.superB() + 1) * 512, 0),
              512);
    EXPECT_EQ(mount_TFS(name.c_str()), -1);
    // An unformatted volume that is still registered would give kInvalid; kNoEntry shows that the
    // name itself is gone.
    EXPECT_EQ(errno, cal::err::kNoEntry);
}

}  // namespace
