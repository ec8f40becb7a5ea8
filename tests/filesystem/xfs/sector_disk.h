// A sector device in RAM under an XFS volume: counts transfers, can lose power after a given
// number of sector writes (every later write fails and changes nothing), and can fail reads.
#pragma once

#include "fs/fs_core.h"
#include "fs/xfs.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

struct SectorDisk {
    std::vector<std::uint8_t> bytes;
    std::uint32_t sectorSize = 512;
    std::uint64_t writes = 0;  // sector writes done
    std::uint64_t cutAfter = UINT64_MAX;
    bool failReads = false;

    explicit SectorDisk(std::uint32_t sectors, std::uint8_t fill = 0)
        : bytes(std::size_t{sectors} * 512, fill)
    {}
    std::uint32_t sectors() const { return static_cast<std::uint32_t>(bytes.size() / sectorSize); }

    static int write(const void* buffer, std::uint32_t first, std::uint32_t count, void* handle)
    {
        auto* d = static_cast<SectorDisk*>(handle);
        if (std::uint64_t{first} + count > d->sectors())
            return -1;
        for (std::uint32_t i = 0; i < count; ++i) {
            if (d->writes >= d->cutAfter)
                return -1;
            ++d->writes;
            std::memcpy(d->bytes.data() + std::size_t{first + i} * d->sectorSize,
                        static_cast<const std::uint8_t*>(buffer) + std::size_t{i} * d->sectorSize,
                        d->sectorSize);
        }
        return 0;
    }
    static int read(void* buffer, std::uint32_t first, std::uint32_t count, void* handle)
    {
        auto* d = static_cast<SectorDisk*>(handle);
        if (d->failReads || std::uint64_t{first} + count > d->sectors())
            return -1;
        std::memcpy(buffer, d->bytes.data() + std::size_t{first} * d->sectorSize,
                    std::size_t{count} * d->sectorSize);
        return 0;
    }
};

inline void startFileSystem()
{
    static bool started = false;
    if (started)
        return;
    started = true;
    FsCallModules(kFsModInit);
    FsCallModules(kFsModStart);
}

// A new name per volume: volumes stay added for the rest of the program.
inline std::string freshVolumeName()
{
    static int counter = 0;
    return "xv" + std::to_string(counter++);
}

inline XfsAddVolParams paramsFor(SectorDisk& disk, const std::string& name, std::uint32_t flags = 0)
{
    XfsAddVolParams p;
    p.pageWrite = SectorDisk::write;
    p.pageRead = SectorDisk::read;
    p.name = name.c_str();
    p.flags = flags;
    p.seed = 7;
    p.sectorCount = disk.sectors();
    p.sectorSize = disk.sectorSize;
    p.handle = &disk;
    return p;
}

// Adds a volume named `name` on the disk (without mounting it); null with errno on failure.
inline FsVolume* addVolume(SectorDisk& disk, const std::string& name, std::uint32_t flags = 0)
{
    startFileSystem();
    const XfsAddVolParams p = paramsFor(disk, name, flags);
    return XfsAddVol(p);
}

inline int formatVolume(FsVolume* v)
{
    return v->request(v, kFsVolFormat);
}
inline int unmountVolume(FsVolume* v)
{
    return v->request(v, kFsVolUnmount);
}
