// The boot loader's record of its own identity on flash0, "/flash0/bootVersion.lson", which the
// device firmware and the update tools read. The record is built in, in its stored (compressed)
// form, and the file must equal it byte for byte; start-up rewrites a file that does not.
#pragma once

#include <array>
#include <cstdint>

namespace pboot {

inline constexpr const char* kBootVersionPath = "/flash0/bootVersion.lson";

// The data-model file in its LZMA-alone form (properties 0x5D, dictionary 8 MiB, the size of
// the 166-byte text, no end marker):
// [[["Manifest","Dynamic",[["1.1.1",410189108,[],"Schema Version"],
//   ["PbootSerial",410139111,[],"Boot Firmware Name"],["5.36.8",410139112,[],"Boot Firmware
//   Version"]]]]]
extern const std::array<std::uint8_t, 130> kBootVersionRecord;

enum class BootVersionStatus : int {
    Current = 0,     // the file equals the built-in record
    Absent = 1,      // no file (a directory of that name counts as none)
    Differs = 2,     // the file exists and differs
    Unreadable = 3,  // the file could not be examined
};

BootVersionStatus getBootVersionFileStatus();
// Writes the built-in record over the file; every failure is logged and nothing else happens.
void rewriteBootVersionFile();

}  // namespace pboot
