// The simulated card under a fuzz target, powered up once per run: the models on, the file
// system's modules started, the library's log swallowed (a refused input logs its reason, and
// at fuzzing rates the console would be the bottleneck) and, where a target needs it, flash0
// formatted and mounted on the NOR model. A model fault is a finding: it aborts.
// The flash image is written only after a successful format, so a kept image is always one.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "cal/qspi/volume_table.h"
#include "fs/fs_core.h"
#include "fs/volumes.h"
#include "host_card.h"
#include "qorv/log.h"

namespace fuzz_card {

inline void swallow(std::shared_ptr<void>, qorv::log_msg_type, const char*)
{}

inline void powerUp()
{
    static bool powered = false;
    if (powered)
        return;
    sim::powerOn();
    FsCallModules(kFsModInit);
    FsCallModules(kFsModStart);
    qorv::set_logger(nullptr, swallow, qorv::log_error);
    powered = true;
}

// Formatting flash0 writes most of the chip through the controller model, which takes a
// sanitized build many seconds: the chip as the first format left it is kept beside the targets
// and loaded by later runs, whose mount then finds it formatted.
inline std::string formattedChipPath()
{
    std::error_code error;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
    return (error ? std::filesystem::path(".") : self.parent_path()) / "flash0-formatted.bin";
}

// True when flash0 is mounted; the first call formats the blank chip or loads the kept one.
inline bool mountFlash0()
{
    static int created = -1;
    powerUp();
    if (created == 0)
        return true;
    sim::NorFlash& chip = sim::hostCard().nor0;
    chip.fit(*sim::norPartByName("w25q128"));
    const std::string kept = formattedChipPath();
    std::vector<std::uint8_t> image(chip.content().size());
    std::ifstream in(kept, std::ios::binary);
    const bool loaded = in.read(reinterpret_cast<char*>(image.data()),
                                static_cast<std::streamsize>(image.size())) &&
                        in.peek() == std::ifstream::traits_type::eof();
    if (loaded)
        chip.load(image);
    const VolumeNameRecord record{"flash0"};
    created = XFSCreateFlashVolume(&record);
    if (created == 0 && !loaded) {
        // Another target may be writing the same file: each writes its own and renames it.
        const std::string mine = kept + "." + std::to_string(getpid());
        std::ofstream(mine, std::ios::binary)
            .write(reinterpret_cast<const char*>(chip.content().data()),
                   static_cast<std::streamsize>(chip.content().size()));
        std::filesystem::rename(mine, kept);
    }
    return created == 0;
}

}  // namespace fuzz_card
