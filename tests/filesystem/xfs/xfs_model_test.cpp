// A long random run of file and directory operations on a small volume kept nearly full, with
// remounts, against a plain in-memory model; the volume's own check must pass after every step.
// XFS_MODEL_STEPS and XFS_MODEL_SEED set a longer or another run.
#include "sector_disk.h"
#include "xfs_volume.h"

#include "cal/cal_file.h"
#include "cal/error_numbers.h"

#include <cerrno>
#include <cstdlib>
#include <map>
#include <random>
#include <set>

namespace {

// A variable that is set wins even when it holds no digits: strtoull then yields 0, not the
// fallback.
std::uint64_t envOr(const char* name, std::uint64_t fallback)
{
    const char* text = std::getenv(name);
    return text != nullptr ? std::strtoull(text, nullptr, 10) : fallback;
}

// Paths have no leading slash and the volume's root is the empty string, which is why dirs starts
// with one entry. A path is a file or a directory, not both; step() keeps it so by testing dirs
// before it adds a file and taken() before it adds a directory.
struct Model {
    std::map<std::string, std::string> files;  // path below the volume -> content
    std::set<std::string> dirs{""};

    // "n1/n22" gives "n1"; a path without a slash lies in the root and gives "". The root
    // therefore counts as its own parent, which the loops over dirs have to allow for.
    static std::string parentOf(const std::string& p)
    {
        const auto slash = p.rfind('/');
        return slash == std::string::npos ? "" : p.substr(0, slash);
    }
    bool emptyDir(const std::string& d) const
    {
        for (const auto& [f, c] : files)
            if (parentOf(f) == d)
                return false;
        // Without the test for the empty path the root would be found as its own child and could
        // not count as empty.
        for (const std::string& s : dirs)
            if (!s.empty() && s != d && parentOf(s) == d)
                return false;
        return true;
    }
    std::set<std::string> namesIn(const std::string& d) const
    {
        std::set<std::string> names;
        // The extra 1 drops the slash: for d "n1", "n1/n22" becomes "n22". In the root there is no
        // prefix to cut.
        auto leaf = [&](const std::string& p) { return d.empty() ? p : p.substr(d.size() + 1); };
        for (const auto& [f, c] : files)
            if (parentOf(f) == d)
                names.insert(leaf(f));
        for (const std::string& s : dirs)
            if (!s.empty() && parentOf(s) == d)
                names.insert(leaf(s));
        return names;
    }
};

class XfsModelRun {
public:
    explicit XfsModelRun(std::uint32_t seed)
        : random(seed)
    {}

    SectorDisk disk{160};
    std::string name = freshVolumeName();
    FsVolume* volume = nullptr;
    Model model;
    std::mt19937 random;
    int noSpace = 0;

    std::string full(const std::string& p) const { return "/" + name + (p.empty() ? "" : "/" + p); }
    // Gives 0 to n - 1. n must not be 0, so callers make sure a container has entries before they
    // draw from it.
    std::uint32_t pick(std::uint32_t n) { return static_cast<std::uint32_t>(random() % n); }
    // Seven consecutive characters repeat from a random capital, so misplaced blocks tend to show.
    // The highest is 'Z' + 6 and none is zero, which keeps written data distinct from the zeros
    // that fill a gap.
    std::string content(std::size_t n)
    {
        std::string s(n, 0);
        const char base = static_cast<char>('A' + pick(26));
        for (std::size_t i = 0; i < n; ++i)
            s[i] = static_cast<char>(base + i % 7);
        return s;
    }
    // Needs a container that isn't empty. Map elements have a `first`, so their key is returned;
    // set elements are returned themselves. Both containers are ordered, so the same seed and
    // history draw the same path.
    template <typename Set>
    std::string any(const Set& s)
    {
        auto it = s.begin();
        std::advance(it, pick(static_cast<std::uint32_t>(s.size())));
        if constexpr (requires { it->first; })
            return it->first;
        else
            return *it;
    }
    // With just 40 names for a directory, new paths often hit existing ones, which brings on
    // rewrites, refused directories and renames onto a file.
    std::string newPath()
    {
        const std::string dir = any(model.dirs);
        return (dir.empty() ? "" : dir + "/") + "n" + std::to_string(pick(40));
    }
    bool taken(const std::string& p) const
    {
        return model.files.count(p) != 0 || model.dirs.count(p) != 0;
    }

    // Lack of space is the one accepted reason for a failed open, and the model then keeps the old
    // content. Once the open succeeds the file exists, even if no byte can be written after it.
    void write(const std::string& p, const char* mode, std::size_t length)
    {
        const std::string data = content(length);
        errno = 0;
        FCB* f = CalFopen(full(p).c_str(), mode);
        if (f == nullptr) {
            ASSERT_EQ(errno, cal::err::kNoSpace) << p;
            ++noSpace;
            return;
        }
        std::string& m = model.files[p];
        if (mode[0] == 'w')
            m.clear();
        const std::size_t n = CalFwrite(data.data(), 1, data.size(), f);
        if (n != data.size())
            ++noSpace;
        // A short write is no failure here: the n bytes reported as written must be in the file,
        // and no others.
        m += data.substr(0, n);
        ASSERT_EQ(CalFclose(f), 0);
    }

    void overwrite(const std::string& p)
    {
        std::string& m = model.files[p];
        // Up to 599 bytes past the end, so some writes leave a gap behind the old content.
        const std::size_t at = pick(static_cast<std::uint32_t>(m.size() + 600));
        const std::string data = content(1 + pick(900));
        FCB* f = CalFopen(full(p).c_str(), "r+");
        ASSERT_NE(f, nullptr);
        ASSERT_EQ(CalFseek(f, static_cast<long>(at), 0), 0);
        errno = 0;
        const std::size_t n = CalFwrite(data.data(), 1, data.size(), f);
        if (n != data.size()) {
            ASSERT_EQ(errno, cal::err::kNoSpace);
            ++noSpace;
        }
        // With 100 bytes in the file, at 300 and n 50, the model grows to 300 with zeros, then to
        // 350, and the last 50 are replaced. If nothing was written the length stays 100, since a
        // seek alone doesn't extend a file. Growing first matters: replace() throws when its start
        // lies past the end.
        if (n > 0 || at <= m.size()) {
            if (at > m.size() && n > 0)
                m.resize(at, '\0');
            if (n > 0) {
                if (m.size() < at + n)
                    m.resize(at + n, '\0');
                m.replace(at, n, data.substr(0, n));
            }
        }
        ASSERT_EQ(CalFclose(f), 0);
    }

    void verify()
    {
        for (const auto& [p, c] : model.files) {
            FCB* f = CalFopen(full(p).c_str(), "r");
            ASSERT_NE(f, nullptr) << p;
            // Ten bytes more than expected, so that a file longer than the model's shows up as a
            // difference instead of being cut to fit.
            std::string back(c.size() + 10, 0);
            const std::size_t n = CalFread(back.data(), 1, back.size(), f);
            CalFclose(f);
            back.resize(n);
            ASSERT_EQ(back, c) << p;
        }
        for (const std::string& d : model.dirs) {
            std::set<std::string> listed;
            FCB* dir = CalOpenDir(full(d).c_str());
            ASSERT_NE(dir, nullptr) << d;
            while (FsDirEntry* e = CalReadDir(dir, nullptr))
                listed.insert(e->name);
            CalCloseDir(dir);
            // The names must match exactly, so a listing that includes "." or ".." fails too.
            ASSERT_EQ(listed, model.namesIn(d)) << d;
        }
    }

    // One draw picks the operation, but a branch whose precondition fails passes the draw on: 35
    // with no files ends up making a directory, and 75 with just the root becomes a rename, or a
    // remount if there are no files either. 95 to 99 do nothing.
    void step()
    {
        const std::uint32_t what = pick(100);
        if (what < 30) {
            const std::string p = model.files.empty() || pick(2) ? newPath() : any(model.files);
            // write() accepts no open error but lack of space, so a path that is a directory has
            // to be left out here.
            if (model.dirs.count(p) == 0)
                write(p, "w", pick(6000));
        } else if (what < 40 && !model.files.empty()) {
            write(any(model.files), "a", 1 + pick(700));
        } else if (what < 55 && !model.files.empty()) {
            overwrite(any(model.files));
        } else if (what < 63 && !model.files.empty()) {
            const std::string p = any(model.files);
            // Removal must work on a full volume as well; no errno is tolerated.
            ASSERT_EQ(CalRemove(full(p).c_str()), 0) << p << " errno " << errno;
            model.files.erase(p);
        } else if (what < 73) {
            const std::string p = newPath();
            // A directory has at most two slashes in its path, so three levels is the deepest,
            // with files one level below.
            if (taken(p) || std::count(p.begin(), p.end(), '/') > 2)
                return;
            errno = 0;
            if (CalMkdir(full(p).c_str(), 448) == 0) {
                model.dirs.insert(p);
            } else {
                ASSERT_EQ(errno, cal::err::kNoSpace);
                ++noSpace;
            }
        } else if (what < 78 && model.dirs.size() > 1) {
            const std::string d = any(model.dirs);
            if (d.empty())
                return;
            errno = 0;
            const int result = rmdir_TFS(full(d).c_str());
            // The model decides which answer is right. A refused removal leaves the directory in
            // both.
            if (model.emptyDir(d)) {
                ASSERT_EQ(result, 0) << d;
                model.dirs.erase(d);
            } else {
                ASSERT_EQ(result, -1);
                ASSERT_EQ(errno, 90);
            }
        } else if (what < 92 && !model.files.empty()) {
            const std::string from = any(model.files);
            const std::string to = newPath();
            // The target may be an existing file, which the rename replaces, or the source itself.
            if (model.dirs.count(to) != 0)
                return;
            XfsVolume* v = XfsAsVolume(volume);
            // Lookup and rename are called on the volume directly, so the lock is taken here and
            // held to the end of the branch.
            FsLockGuard hold(v->lock);
            // Walks down from directory 0, the root, and leaves the last component as the leaf:
            // "n1/n2/n5" looks up "n1", then "n2" inside it, and stops with "n5". Names go in as
            // pointer and length, so the slash needs no terminator.
            auto locate = [&](const std::string& p, std::uint32_t& dir, std::string& leaf) {
                dir = 0;
                std::string rest = p;
                for (auto slash = rest.find('/'); slash != std::string::npos;
                     slash = rest.find('/')) {
                    const std::int64_t e =
                        v->lookup(dir, rest.data(), static_cast<std::uint32_t>(slash));
                    ASSERT_GE(e, 0);
                    dir = static_cast<std::uint32_t>(e);
                    rest = rest.substr(slash + 1);
                }
                leaf = rest;
            };
            std::uint32_t fromDir = 0, toDir = 0;
            std::string fromLeaf, toLeaf;
            locate(from, fromDir, fromLeaf);
            locate(to, toDir, toLeaf);
            errno = 0;
            const int result =
                v->rename(fromDir, fromLeaf.data(), static_cast<std::uint32_t>(fromLeaf.size()),
                          toDir, toLeaf.data(), static_cast<std::uint32_t>(toLeaf.size()));
            if (result != 0) {
                ASSERT_EQ(errno, cal::err::kNoSpace);
                ++noSpace;
                return;
            }
            // The copy comes before the erase because both paths can be the same; the file is then
            // taken out and put back with its content intact.
            const std::string c = model.files[from];
            model.files.erase(from);
            model.files[to] = c;
        } else if (what < 95) {
            ASSERT_EQ(unmountVolume(volume), 0);
            ASSERT_EQ(mount_TFS(name.c_str()), 0) << errno;
            // Right after the mount, so the content is compared with what the volume kept across
            // the unmount.
            verify();
        }
    }
};

// Takes just the flags and the three name cache settings from `extra`; the rest comes from
// paramsFor. The offset gives the two tests different runs from one base seed.
void runModel(const XfsAddVolParams& extra, std::uint32_t seedOffset)
{
    const std::uint64_t steps = envOr("XFS_MODEL_STEPS", 4000);
    XfsModelRun run(static_cast<std::uint32_t>(envOr("XFS_MODEL_SEED", 20261229) + seedOffset));
    startFileSystem();
    XfsAddVolParams p = paramsFor(run.disk, run.name, extra.flags);
    p.nameCacheMin = extra.nameCacheMin;
    p.nameCacheMax = extra.nameCacheMax;
    p.nameCacheBuckets = extra.nameCacheBuckets;
    run.volume = XfsAddVol(p);
    ASSERT_NE(run.volume, nullptr);
    ASSERT_EQ(formatVolume(run.volume), 0);
    ASSERT_EQ(mount_TFS(run.name.c_str()), 0);
    for (std::uint64_t i = 0; i < steps; ++i) {
        SCOPED_TRACE(i);
        run.step();
        // A failed ASSERT leaves just the function it stands in, so without this the run would go
        // on with a model that no longer matches.
        ASSERT_FALSE(testing::Test::HasFatalFailure());
        ASSERT_EQ(XfsCheckVol(run.volume), 0) << "after step " << i;
    }
    run.verify();
    // The volume was full often enough for the run to mean something.
    EXPECT_GT(run.noSpace, 10);
    ASSERT_EQ(unmountVolume(run.volume), 0);
    FsLockGuard hold(FsGlobalLockObj());
    // The disk is a member of `run` and outlives this release.
    FsVolumeRelease(run.volume);
}

TEST(XfsModel, RandomOperationsAgreeWithTheModelThroughRemounts)
{
    runModel({}, 0);
}

TEST(XfsModel, TheNameCacheNeverChangesAnAnswer)
{
    // Directories of two entries or more are cached, two at a time, so tables are built,
    // kept up to date, evicted and rebuilt all through the run.
    XfsAddVolParams cached;
    cached.flags = kXfsAddNameCache;
    cached.nameCacheMin = 2;
    cached.nameCacheMax = 0xFFFFFFFF;
    cached.nameCacheBuckets = 2;
    runModel(cached, 1);
}

}  // namespace
