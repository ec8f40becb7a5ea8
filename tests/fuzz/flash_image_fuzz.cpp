// A corrupted flash volume: a genuine image of 8 blocks, formatted and filled by the product's
// translation layer and XFS on the NOR model, is damaged as the input says and mounted again
// through the same drivers; a volume that mounts is checked and walked, every file read to its end.
// Mounting may fail or find nothing formatted, but never crash, hang or touch memory it does not
// own.
//
// Input: records of a block (modulo kBlocks), a 16-bit little-endian offset in it, a length
// byte and that many bytes, each XORed over the image there.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "cal/cal_file.h"
#include "flash_region.h"
#include "fs/fs_core.h"
#include "fs/volumes.h"
#include "fs/xfs.h"
#include "host_card.h"

namespace {

using ftltest::kBase;
using ftltest::kBlockBytes;

constexpr std::uint32_t kBlocks = 8;
constexpr const char* kVolume = "fuzzvol";
constexpr std::uint32_t kFiles = 6;
constexpr std::size_t kRecordHeader = 4;
constexpr std::uint32_t kDirectoryMode = 0777;

std::string path(const std::string& name)
{
    return std::string("/") + kVolume + "/" + name;
}

struct Volume {
    Volume()
    {
        FsCallModules(kFsModInit);
        FsCallModules(kFsModStart);
        params = region.params(kBlocks);
        if (FtlNorAddVolWith(params, kVolume) != 0)
            std::abort();
        FsVolume* volume = FsFindVolume(kVolume);
        if (volume == nullptr || volume->request(volume, kFsVolFormat) != 0 ||
            mount_TFS(kVolume) != 0)
            std::abort();
        if (CalMkdir(path("dir").c_str(), kDirectoryMode) != 0)
            std::abort();
        for (std::uint32_t i = 0; i < kFiles; ++i) {
            const std::string data(700 + 900 * i, static_cast<char>('a' + i));
            const std::string name = (i % 2 == 0 ? "f" : "dir/f") + std::to_string(i);
            FCB* f = CalFopen(path(name).c_str(), "w");
            if (f == nullptr || CalFwrite(data.data(), 1, data.size(), f) != data.size() ||
                CalFclose(f) != 0 || CalSyncVolume(path("").c_str()) != 0)
                std::abort();
        }
        if (XFSRemoveVolume(kVolume) != 0)
            std::abort();
        image = region.image(kBlocks);
    }
    ftltest::FlashRegion region;
    FtlNorParams params;
    std::vector<std::uint8_t> image;
};

void walk(const std::string& directory, int depth)
{
    FCB* dir = CalOpenDir(path(directory).c_str());
    if (dir == nullptr)
        return;
    std::vector<std::string> names;
    while (FsDirEntry* e = CalReadDir(dir, nullptr))
        names.emplace_back(e->name);
    CalCloseDir(dir);
    char buffer[ftltest::kSector];
    for (const std::string& name : names) {
        if (name == "." || name == "..")
            continue;
        const std::string entry = directory.empty() ? name : directory + "/" + name;
        if (FCB* f = CalFopen(path(entry).c_str(), "r")) {
            while (CalFread(buffer, 1, sizeof buffer, f) > 0) {}
            CalFclose(f);
        } else if (depth < 4) {
            walk(entry, depth + 1);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // Never destroyed: the file system's state outlives the run.
    static Volume& v = *new Volume;
    std::vector<std::uint8_t> image = v.image;
    for (std::size_t at = 0; at + kRecordHeader <= size;) {
        const std::uint32_t block = data[at] % kBlocks;
        const std::uint32_t offset = data[at + 1] | data[at + 2] << 8;
        const std::size_t length = data[at + 3];
        at += kRecordHeader;
        for (std::size_t i = 0; i < length && at < size; ++i, ++at)
            image[block * kBlockBytes + (offset + i) % kBlockBytes] ^= data[at];
    }
    v.region.load(image.data(), kBlocks);
    if (FtlNorAddVolWith(v.params, kVolume) != 0)
        return 0;
    if (mount_TFS(kVolume) == 0) {
        XfsCheckVol(FsFindVolume(kVolume));
        walk("", 0);
    }
    XFSRemoveVolume(kVolume);
    return 0;
}
