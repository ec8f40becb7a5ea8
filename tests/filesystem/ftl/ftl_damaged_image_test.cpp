// Damaged and foreign flash images under the translation layer and the XFS volume over it:
// random bytes, a formatted volume with bits flipped in its block headers and map pages, a
// volume whose tail was erased, and chips of all zeros and all ones. Opening the layer and
// mounting the volume may fail or find nothing formatted, but never crash or hang, and a layer
// that does open must answer every read and keep what it accepts. Each image is mounted in a
// child process under an alarm, so a crash or a hang fails its row instead of the program.
#include "flash_region.h"

#include "block_header.h"
#include "ftl_geometry.h"

#include "cal/cal_file.h"
#include "fs/fs_core.h"
#include "fs/xfs.h"
#include "host_card.h"
#include "sim/run.h"

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <exception>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace ftltest;

constexpr std::uint32_t kBlocks = 10;
constexpr std::uint32_t kImageBytes = kBlocks * kBlockBytes;
constexpr const char* kVolume = "dmgvol";
constexpr std::uint32_t kFiles = 6;
// Generous for a debug build under the address sanitizer; a mount takes well under a second.
constexpr unsigned kChildSeconds = 120;
constexpr int kChildDone = 0;
constexpr int kChildFailed = 3;
constexpr std::uint32_t kProbeSector = 0;
constexpr std::uint32_t kProbeVersion = 0xD00D;

// What the child reports back.
enum class Mount : std::uint32_t { Refused, Opened };

struct Shared {
    Mount layer;  // the bare layer refused the image or opened on it
    std::uint32_t volumeMounted;
    std::uint32_t volumeChecked;  // XfsCheckVol passed on the mounted volume
    char failure[256];
    std::uint8_t image[kImageBytes];
};

Shared* g_shared = nullptr;

[[noreturn]] void childFails(const std::string& what)
{
    std::snprintf(g_shared->failure, sizeof g_shared->failure, "%s (errno %d)", what.c_str(),
                  errno);
    _exit(kChildFailed);
}

void endHandler(sim::RunEnd end)
{
    childFails(std::string("the run ended: ") + sim::endName(end));
}

std::string path(const std::string& name)
{
    return std::string("/") + kVolume + "/" + name;
}

void startFileSystem()
{
    FsCallModules(kFsModInit);
    FsCallModules(kFsModStart);
}

// Runs in the child: a formatted volume with a few synced files, left in the shared image.
void buildVolume()
{
    FlashRegion region;
    sim::setRunEndHandler(endHandler);
    startFileSystem();
    if (FtlNorAddVolWith(region.params(kBlocks), kVolume) != 0)
        childFails("adding the volume failed");
    FsVolume* volume = FsFindVolume(kVolume);
    if (volume == nullptr || volume->request(volume, kFsVolFormat) != 0 || mount_TFS(kVolume) != 0)
        childFails("format of the blank volume failed");
    for (std::uint32_t i = 0; i < kFiles; ++i) {
        const std::string data(700 + 900 * i, static_cast<char>('a' + i));
        FCB* f = CalFopen(path("f" + std::to_string(i)).c_str(), "w");
        if (f == nullptr || CalFwrite(data.data(), 1, data.size(), f) != data.size() ||
            CalFclose(f) != 0)
            childFails("writing a file failed");
        if (CalSyncVolume(path("").c_str()) != 0)
            childFails("sync failed");
    }
    std::memcpy(g_shared->image, sim::hostCard().nor0.content().data() + kBase, kImageBytes);
}

// The bare layer on the image: refused with an error, or open and answering.
void probeLayer(FlashRegion& region)
{
    region.load(g_shared->image, kBlocks);
    errno = 0;
    Layer layer = region.open(kBlocks);
    if (!layer) {
        if (errno == 0)
            childFails("the layer refused the image without an error");
        g_shared->layer = Mount::Refused;
        return;
    }
    g_shared->layer = Mount::Opened;
    const std::int32_t sectors = FtlrReport(layer.state, kFtlrSectorCount);
    if (sectors <= 0)
        childFails("an open layer offers no sectors");
    std::uint8_t data[kSector];
    for (std::int32_t s = 0; s < sectors; ++s)
        if (FtlNorReadPages(data, static_cast<std::uint32_t>(s), 1, layer.state) != 0 && errno == 0)
            childFails("a read failed without an error, sector " + std::to_string(s));
    // What it accepts and flushes, it gives back.
    if (writeSector(layer.state, kProbeSector, kProbeVersion) == 0 &&
        FtlrReport(layer.state, kFtlrFlush) == 0 &&
        readVersion(layer.state, kProbeSector) != kProbeVersion)
        childFails("a flushed write does not read back");
}

// The XFS volume over the image: not mounted, or mounted and fully walkable.
void probeVolume(FlashRegion& region)
{
    region.load(g_shared->image, kBlocks);
    startFileSystem();
    if (FtlNorAddVolWith(region.params(kBlocks), kVolume) != 0 || mount_TFS(kVolume) != 0)
        return;
    g_shared->volumeMounted = 1;
    g_shared->volumeChecked = XfsCheckVol(FsFindVolume(kVolume)) == 0 ? 1 : 0;
    FCB* dir = CalOpenDir(path("").c_str());
    if (dir == nullptr)
        return;
    std::vector<std::string> names;
    while (FsDirEntry* e = CalReadDir(dir, nullptr))
        names.emplace_back(e->name);
    CalCloseDir(dir);
    char buffer[kSector];
    for (const std::string& name : names)
        if (FCB* f = CalFopen(path(name).c_str(), "r")) {
            while (CalFread(buffer, 1, sizeof buffer, f) > 0) {}
            CalFclose(f);
        }
}

void mountImage()
{
    FlashRegion region;
    sim::setRunEndHandler(endHandler);
    probeLayer(region);
    probeVolume(region);
}

// Runs `body` in a child under the alarm: kChildDone, kChildFailed, or -signal for a crash or a
// hang.
int inChild(void (*body)())
{
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        alarm(kChildSeconds);
        try {
            body();
        } catch (const std::exception& e) {
            childFails(std::string("exception: ") + e.what());
        } catch (...) {
            childFails("unknown exception");
        }
        _exit(kChildDone);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    if (WIFSIGNALED(status))
        return -WTERMSIG(status);
    return WIFEXITED(status) ? WEXITSTATUS(status) : kChildFailed;
}

std::uint32_t bigEndian(const std::uint8_t* p)
{
    return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}

using Image = std::vector<std::uint8_t>;

void flipBits(Image& image, std::uint32_t from, std::uint32_t bytes, std::uint32_t flips,
              std::mt19937& rng)
{
    for (std::uint32_t i = 0; i < flips; ++i)
        image[from + rng() % bytes] ^= static_cast<std::uint8_t>(1u << (rng() % 8));
}

// What the image must give, beyond neither crashing nor hanging.
enum class Expect { Anything, Unformatted };

struct Case {
    std::string name;
    Expect expect;
    std::function<Image(const Image& formatted, const ftl::Geometry& g)> make;
};

Image randomImage(std::uint32_t seed)
{
    std::mt19937 rng(seed);
    Image image(kImageBytes);
    for (auto& byte : image)
        byte = static_cast<std::uint8_t>(rng());
    return image;
}

// Random entries and sectors under headers that claim every block in use: the layer gets past
// the tag check and must survive what the entries say.
Image randomUnderValidHeaders(std::uint32_t seed, bool asMap)
{
    Image image = randomImage(seed);
    for (std::uint32_t b = 0; b < kBlocks; ++b) {
        std::uint8_t* h = image.data() + b * kBlockBytes;
        const std::uint32_t words[] = {ftl::kTagInUse, b,
                                       asMap && b % 2 == 0 ? b + 1 : ftl::kRoleData};
        for (std::uint32_t w = 0; w < 3; ++w)
            for (std::uint32_t k = 0; k < ftl::kWordBytes; ++k)
                h[w * ftl::kWordBytes + k] = static_cast<std::uint8_t>(words[w] >> (24 - 8 * k));
    }
    return image;
}

// The physical sectors holding map pages, as the in-use map blocks' entries name them.
std::vector<std::uint32_t> mapPageSectors(const Image& image, const ftl::Geometry& g)
{
    std::vector<std::uint32_t> sectors;
    for (std::uint32_t b = 0; b < g.blocks; ++b) {
        const std::uint8_t* h = image.data() + b * kBlockBytes;
        const ftl::BlockClass cls =
            ftl::classify(bigEndian(h + ftl::kTagOffset), bigEndian(h + ftl::kRoleOffset));
        if (cls != ftl::BlockClass::Map)
            continue;
        for (std::uint32_t j = 0; j < g.dataSectors; ++j)
            if (ftl::isMapEntry(bigEndian(h + ftl::kEntriesOffset + ftl::kWordBytes * j)))
                sectors.push_back(g.sector(b, j));
    }
    return sectors;
}

std::vector<Case> cases()
{
    std::vector<Case> table;
    table.push_back({"all ones", Expect::Unformatted,
                     [](const Image&, const ftl::Geometry&) { return Image(kImageBytes, 0xFF); }});
    table.push_back({"all zeros", Expect::Unformatted,
                     [](const Image&, const ftl::Geometry&) { return Image(kImageBytes, 0x00); }});
    for (std::uint32_t seed : {1u, 2u, 3u}) {
        table.push_back({"random bytes, seed " + std::to_string(seed), Expect::Unformatted,
                         [seed](const Image&, const ftl::Geometry&) { return randomImage(seed); }});
        table.push_back({"random data blocks, seed " + std::to_string(seed), Expect::Anything,
                         [seed](const Image&, const ftl::Geometry&) {
                             return randomUnderValidHeaders(seed, false);
                         }});
        table.push_back({"random map and data blocks, seed " + std::to_string(seed),
                         Expect::Anything, [seed](const Image&, const ftl::Geometry&) {
                             return randomUnderValidHeaders(seed, true);
                         }});
    }
    for (std::uint32_t seed : {11u, 12u, 13u, 14u}) {
        table.push_back({"bits flipped in block headers, seed " + std::to_string(seed),
                         Expect::Anything, [seed](const Image& formatted, const ftl::Geometry& g) {
                             Image image = formatted;
                             std::mt19937 rng(seed);
                             for (std::uint32_t b = 0; b < g.blocks; ++b)
                                 flipBits(image, b * kBlockBytes, g.headerSectors * kSector,
                                          1 + seed % 3, rng);
                             return image;
                         }});
        table.push_back({"bits flipped in map pages, seed " + std::to_string(seed),
                         Expect::Anything, [seed](const Image& formatted, const ftl::Geometry& g) {
                             Image image = formatted;
                             std::mt19937 rng(seed);
                             for (std::uint32_t s : mapPageSectors(formatted, g))
                                 flipBits(image, s * kSector, kSector, 4, rng);
                             return image;
                         }});
    }
    table.push_back({"bits flipped in the tag words", Expect::Anything,
                     [](const Image& formatted, const ftl::Geometry& g) {
                         Image image = formatted;
                         for (std::uint32_t b = 0; b < g.blocks; ++b)
                             image[b * kBlockBytes + ftl::kTagOffset + 3] ^=
                                 static_cast<std::uint8_t>(1u << (b % 8));
                         return image;
                     }});
    for (std::uint32_t keep : {kImageBytes / 2, 3 * kBlockBytes, kBlockBytes + kBlockBytes / 3}) {
        table.push_back({"tail erased after byte " + std::to_string(keep), Expect::Anything,
                         [keep](const Image& formatted, const ftl::Geometry&) {
                             Image image = formatted;
                             std::fill(image.begin() + keep, image.end(), std::uint8_t{0xFF});
                             return image;
                         }});
    }
    return table;
}

class FtlDamagedImage : public testing::Test {
protected:
    void SetUp() override
    {
        void* memory = mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE,
                            MAP_SHARED | MAP_ANONYMOUS, -1, 0);
        ASSERT_NE(memory, MAP_FAILED);
        g_shared = static_cast<Shared*>(memory);
        std::memset(static_cast<void*>(g_shared), 0, sizeof(Shared));
    }
    void TearDown() override { munmap(g_shared, sizeof(Shared)); }

    void reset() { std::memset(static_cast<void*>(g_shared), 0, offsetof(Shared, image)); }

    FlashRegion region;
};

TEST_F(FtlDamagedImage, NoImageCrashesOrHangsTheMount)
{
    ASSERT_EQ(inChild(buildVolume), kChildDone) << g_shared->failure;
    const Image formatted(g_shared->image, g_shared->image + kImageBytes);
    const FtlNorParams params = region.params(kBlocks);
    ftl::Geometry g;
    ASSERT_EQ(ftl::computeGeometry(params.eraseBlockSize, params.blockCount,
                                   params.overProvisionPercent, g),
              0);

    // The undamaged volume mounts and checks, so the rows below damage something that worked,
    // and it has map pages to damage.
    reset();
    ASSERT_EQ(inChild(mountImage), kChildDone) << g_shared->failure;
    ASSERT_EQ(g_shared->layer, Mount::Opened);
    ASSERT_EQ(g_shared->volumeMounted, 1u);
    ASSERT_EQ(g_shared->volumeChecked, 1u);
    ASSERT_FALSE(mapPageSectors(formatted, g).empty());

    for (const Case& c : cases()) {
        SCOPED_TRACE(c.name);
        const Image image = c.make(formatted, g);
        ASSERT_EQ(image.size(), kImageBytes);
        reset();
        std::memcpy(g_shared->image, image.data(), kImageBytes);
        const int status = inChild(mountImage);
        EXPECT_EQ(status, kChildDone) << (status < 0 ? "killed by signal " + std::to_string(-status)
                                                     : std::string(g_shared->failure));
        if (status == kChildDone && c.expect == Expect::Unformatted) {
            EXPECT_EQ(g_shared->layer, Mount::Opened)
                << "nothing formatted is a first use, not an error";
            EXPECT_EQ(g_shared->volumeMounted, 0u);
        }
    }
}

}  // namespace
