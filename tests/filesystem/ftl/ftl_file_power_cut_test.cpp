// Power cuts under a file workload: files created, overwritten, renamed and deleted on an XFS
// volume over the translation layer, each step synced. A rename cut part-way must leave the file
// under exactly one of its two names, with its content whole. Every program and erase of the run
// is cut in turn (torn from the run's seed), in a child process; a second child mounts what the
// cut left, checks the volume and compares every file with the state before and after the step
// being synced.
//
// The ctest run takes a seeded sample of the cut points. The full sweep:
//     PBOOT_FTL_SWEEP=full build/host/tests/filesystem/ftl/ftl_layer_test
//     --gtest_filter='FtlFilePowerCut.*'
#include "flash_region.h"

#include "cal/cal_file.h"
#include "cal/error_numbers.h"
#include "fs/fs_core.h"
#include "fs/xfs.h"
#include "host_card.h"
#include "sim/run.h"

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <string>

namespace {

using namespace ftltest;

constexpr std::uint32_t kBlocks = 10;
constexpr std::uint32_t kSteps = 120;
constexpr std::uint32_t kSampleCuts = 24;
constexpr std::size_t kModelBytes = 64 * 1024;
constexpr int kChildCut = 12;
constexpr int kChildDone = 0;
constexpr int kChildFailed = 3;
constexpr const char* kVolume = "cutvol";
// XFS's handle request that renames (path, new path) relative to the handle's start entry.
constexpr int kXfsRename = 11;

using Files = std::map<std::string, std::string>;

struct Shared {
    char before[kModelBytes];  // the files as of the last finished sync
    char after[kModelBytes];   // the files once the step in progress is synced
    std::uint64_t writes;
    std::uint32_t formatted;  // the first format had finished: the volume must mount
    char failure[256];
    std::uint8_t image[kBlocks * kBlockBytes];
};

Shared* g_shared = nullptr;

void store(char* out, const Files& files)
{
    std::string text;
    for (const auto& [name, data] : files)
        text += name + '\n' + std::to_string(data.size()) + '\n' + data;
    if (text.size() >= kModelBytes)
        std::abort();
    std::memcpy(out, text.c_str(), text.size() + 1);
}

Files load(const char* in)
{
    Files files;
    std::string text(in);
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t nl = text.find('\n', at);
        const std::size_t nl2 = text.find('\n', nl + 1);
        const std::string name = text.substr(at, nl - at);
        const std::size_t size = std::stoul(text.substr(nl + 1, nl2 - nl - 1));
        files[name] = text.substr(nl2 + 1, size);
        at = nl2 + 1 + size;
    }
    return files;
}

[[noreturn]] void leave(int status)
{
    std::memcpy(g_shared->image, sim::hostCard().nor0.content().data() + kBase,
                sizeof g_shared->image);
    g_shared->writes = sim::stats().writes;
    _exit(status);
}

void cutHandler(sim::RunEnd end)
{
    leave(end == sim::RunEnd::PowerCut ? kChildCut : kChildFailed);
}

[[noreturn]] void childFails(const std::string& what)
{
    std::snprintf(g_shared->failure, sizeof g_shared->failure, "%s (errno %d)", what.c_str(),
                  errno);
    leave(kChildFailed);
}

std::string path(const std::string& name)
{
    return std::string("/") + kVolume + "/" + name;
}

// Adds the volume on the region and mounts it; formats it first when `formatBlank`.
void mountVolume(FlashRegion& region, bool formatBlank)
{
    FsCallModules(kFsModInit);
    FsCallModules(kFsModStart);
    if (FtlNorAddVolWith(region.params(kBlocks), kVolume) != 0)
        childFails("adding the volume failed");
    if (mount_TFS(kVolume) == 0)
        return;
    FsVolume* volume = FsFindVolume(kVolume);
    if (!formatBlank || volume == nullptr || volume->request(volume, kFsVolFormat) != 0 ||
        mount_TFS(kVolume) != 0)
        childFails("mount failed");
}

void writeFile(const std::string& name, const std::string& data)
{
    FCB* f = CalFopen(path(name).c_str(), "w");
    if (f == nullptr)
        childFails("open of " + name + " failed");
    if (CalFwrite(data.data(), 1, data.size(), f) != data.size())
        childFails("write of " + name + " failed");
    if (CalFclose(f) != 0)
        childFails("close of " + name + " failed");
}

// Renames through the root's handle, the way the core hands a rename to the driver.
void renameFile(const std::string& from, const std::string& to)
{
    FCB* root = CalOpenDir(path("").c_str());
    if (root == nullptr || root->request == nullptr)
        childFails("the root cannot be opened for a rename");
    const int result =
        root->request(root, kXfsRename, from.c_str(), static_cast<std::uint32_t>(from.size()),
                      to.c_str(), static_cast<std::uint32_t>(to.size()));
    CalCloseDir(root);
    if (result != 0)
        childFails("rename of " + from + " to " + to + " failed");
}

// Runs in the child: the workload from a blank chip, cut at write `cut`.
[[noreturn]] void runWorkload(std::uint64_t cut, std::uint64_t seed)
{
    FlashRegion region;
    sim::setRunEndHandler(cutHandler);
    sim::seedRandom(seed);
    sim::setCutPowerAt(cut);
    Files files;
    store(g_shared->before, files);
    store(g_shared->after, files);
    g_shared->formatted = 0;
    mountVolume(region, true);
    g_shared->formatted = 1;
    std::mt19937 rng(11);
    for (std::uint32_t step = 0; step < kSteps; ++step) {
        Files next = files;
        const std::uint32_t kind = rng() % 10;
        const std::string name = "f" + std::to_string(rng() % 14);
        if (kind < 6 || files.empty()) {
            std::string data(1 + rng() % 2500, '\0');
            for (std::size_t i = 0; i < data.size(); ++i)
                data[i] = static_cast<char>('a' + (step + i * 7) % 26);
            next[name] = data;
            store(g_shared->after, next);
            writeFile(name, data);
        } else if (kind < 8) {
            // Onto a free name or over another file, which the rename replaces.
            auto from = files.begin();
            std::advance(from, rng() % files.size());
            const std::string source = from->first;
            if (name != source) {
                next[name] = next[source];
                next.erase(source);
            }
            store(g_shared->after, next);
            renameFile(source, name);
        } else {
            auto victim = files.begin();
            std::advance(victim, rng() % files.size());
            next.erase(victim->first);
            store(g_shared->after, next);
            if (CalRemove(path(victim->first).c_str()) != 0)
                childFails("remove failed");
        }
        if (CalSyncVolume(path("").c_str()) != 0)
            childFails("sync failed");
        files = next;
        store(g_shared->before, files);
    }
    leave(kChildDone);
}

Files readAll()
{
    Files files;
    FCB* dir = CalOpenDir(path("").c_str());
    if (dir == nullptr)
        childFails("the root cannot be listed");
    std::vector<std::string> names;
    while (FsDirEntry* e = CalReadDir(dir, nullptr))
        if (std::strcmp(e->name, ".") != 0 && std::strcmp(e->name, "..") != 0)
            names.emplace_back(e->name);
    CalCloseDir(dir);
    for (const std::string& name : names) {
        FCB* f = CalFopen(path(name).c_str(), "r");
        if (f == nullptr)
            childFails("listed file " + name + " cannot be opened");
        std::string data;
        char buffer[512];
        std::size_t n = 0;
        while ((n = CalFread(buffer, 1, sizeof buffer, f)) > 0)
            data.append(buffer, n);
        CalFclose(f);
        files[name] = data;
    }
    return files;
}

// Runs in the child: mounts the image the cut left and compares.
[[noreturn]] void checkImage(std::uint64_t, std::uint64_t)
{
    FlashRegion region;
    region.load(g_shared->image, kBlocks);
    mountVolume(region, g_shared->formatted == 0);
    FsVolume* volume = FsFindVolume(kVolume);
    if (XfsCheckVol(volume) != 0)
        childFails("the volume check fails");
    const Files found = readAll();
    if (found != load(g_shared->before) && found != load(g_shared->after))
        childFails("the files match neither the committed state nor the one being committed");
    // And it goes on working.
    writeFile("after-the-cut", "still writable");
    if (CalSyncVolume(path("").c_str()) != 0)
        childFails("sync after the cut failed");
    leave(kChildDone);
}

int inChild(void (*body)(std::uint64_t, std::uint64_t), std::uint64_t cut, std::uint64_t seed)
{
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0)
        body(cut, seed);
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class FtlFilePowerCut : public testing::Test {
protected:
    void SetUp() override
    {
        void* memory = mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE,
                            MAP_SHARED | MAP_ANONYMOUS, -1, 0);
        ASSERT_NE(memory, MAP_FAILED);
        g_shared = static_cast<Shared*>(memory);
    }
    void TearDown() override { munmap(g_shared, sizeof(Shared)); }
};

TEST_F(FtlFilePowerCut, EveryCutLeavesAMountableVolumeWithTheCommittedFiles)
{
    g_shared->failure[0] = '\0';
    ASSERT_EQ(inChild(runWorkload, 0, 1), kChildDone) << g_shared->failure;
    const std::uint64_t total = g_shared->writes;
    ASSERT_GT(total, 3000u);
    ASSERT_EQ(inChild(checkImage, 0, 0), kChildDone) << "uncut: " << g_shared->failure;

    const char* sweep = std::getenv("PBOOT_FTL_SWEEP");
    std::vector<std::uint64_t> cuts;
    if (sweep != nullptr && std::string(sweep) == "full") {
        for (std::uint64_t n = 1; n <= total; ++n)
            cuts.push_back(n);
    } else {
        std::mt19937_64 pick(20240602);
        for (std::uint32_t i = 0; i < kSampleCuts; ++i)
            cuts.push_back(1 + pick() % total);
        std::sort(cuts.begin(), cuts.end());
    }
    for (std::uint64_t cut : shardOf(cuts)) {
        g_shared->failure[0] = '\0';
        ASSERT_EQ(inChild(runWorkload, cut, cut), kChildCut)
            << "cut at write " << cut << ": " << g_shared->failure;
        ASSERT_EQ(inChild(checkImage, 0, 0), kChildDone)
            << "cut at write " << cut << ": " << g_shared->failure;
    }
}

// A second volume of the same name is refused by XFS; the layer built for it is released once.
[[noreturn]] void addTwice(std::uint64_t, std::uint64_t)
{
    FlashRegion region;
    mountVolume(region, true);
    if (FtlNorAddVolWith(region.params(kBlocks), kVolume) != -1 || errno != cal::err::kExists)
        childFails("the second add was not refused with 17");
    leave(kChildDone);
}

TEST_F(FtlFilePowerCut, ASecondVolumeOfTheSameNameIsRefused)
{
    g_shared->failure[0] = '\0';
    EXPECT_EQ(inChild(addTwice, 0, 0), kChildDone) << g_shared->failure;
}

}  // namespace
