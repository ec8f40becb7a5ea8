// The boot application's side of the library's flash boot: the fixed manifest path, the entry
// address, and each bitstream handed on to the logic's loader.
#pragma once

#include <functional>

#include "qorv/storage.h"

namespace pboot {

inline constexpr const char* kFlashManifestPath = "/flash0/META/Tolmar.mf";

// True when the library loaded and verified every component and set `entry`; a library
// exception is logged and counts as a failed load.
bool loadImagesFromFlash(qorv::storage& storage, unsigned long*& entry,
                         const std::function<void(unsigned)>& progress);

}  // namespace pboot
