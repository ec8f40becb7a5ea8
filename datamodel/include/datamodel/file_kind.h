// The kinds of data-model files, recognised by the exact, case-sensitive extension of a path.
// The boot loader reads the text ("json") and its LZMA-alone form ("lson"); the other kinds are
// only stored for the firmware.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace dataModel {

enum class FileKind : std::uint8_t {
    json,  // data-model text in array form
    lson,  // the same text in LZMA-alone form
    cson,
    pbdm,  // binary kinds
    lbdm,
    cbdm,
};

// Where uploaded data-model files are kept.
inline constexpr const char* firmwareFolder = "/flash0/dataModels/firmware";

// The kind named by the extension of the last path element; none for other files.
std::optional<FileKind> fileKindOf(std::string_view path);
// The boot loader reads this kind (it stores every kind).
bool isReadable(FileKind kind);

}  // namespace dataModel
