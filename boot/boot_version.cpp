#include "boot_version.h"

#include <cerrno>
#include <cstring>

#include "cal/error_numbers.h"
#include "fs/fs_core.h"
#include "open_file.h"
#include "pboot/logging.h"

namespace pboot {
namespace {

// A file larger than this is not a record of ours.
constexpr std::size_t kReadBufferSize = 1024;

}  // namespace

// Made once with `lzma_alone e IN OUT -d23` from the text above.
const std::array<std::uint8_t, 130> kBootVersionRecord = {
    0x5D, 0x00, 0x00, 0x80, 0x00, 0xA6, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x2D,
    0xE8, 0x04, 0x89, 0xA6, 0x13, 0x71, 0xAC, 0x28, 0x19, 0x8C, 0xBE, 0x87, 0xBA, 0x75, 0xB7,
    0x47, 0x54, 0xBF, 0xCB, 0xA1, 0x3A, 0x93, 0x4A, 0x46, 0x89, 0xB5, 0xE3, 0x5F, 0xB7, 0xA2,
    0xE2, 0xD9, 0x10, 0x4A, 0xC9, 0x47, 0x71, 0xF1, 0x7D, 0xE0, 0xDB, 0x3A, 0x5F, 0x75, 0x59,
    0x03, 0x12, 0xE9, 0xC7, 0xD3, 0x09, 0x38, 0xDD, 0x92, 0x9C, 0x84, 0x04, 0xA1, 0x98, 0x07,
    0x00, 0xF2, 0x21, 0x16, 0x08, 0x6E, 0xB6, 0xDF, 0x5C, 0xBE, 0x36, 0xCE, 0x57, 0x0B, 0x81,
    0x59, 0x48, 0x2B, 0xDB, 0x2A, 0xBE, 0xA7, 0x39, 0x99, 0xBF, 0x18, 0x77, 0x07, 0x3A, 0xF7,
    0xD5, 0x86, 0x0F, 0x12, 0x7A, 0x8B, 0x4A, 0x5D, 0x22, 0x43, 0xEB, 0xAF, 0xAD, 0x83, 0x0C,
    0x47, 0xDC, 0x57, 0x95, 0x1D, 0xC7, 0x25, 0x52, 0x2C, 0x00,
};

BootVersionStatus getBootVersionFileStatus()
{
    const char* path = kBootVersionPath;
    if (!regularFileExists(path)) {
        if (errno == cal::err::kNoEntry) {
            logWithPrefix(kLogPrefix, "Boot version file does not exist at %s", path);
            return BootVersionStatus::Absent;
        }
        logWithPrefix(kLogPrefix, "Error %d testing if file %s exists", errno, path);
        return BootVersionStatus::Unreadable;
    }
    OpenFile file(path, "rb");
    if (!file) {
        logWithPrefix(kLogPrefix, "Error %d opening file %s for reading", errno, path);
        return BootVersionStatus::Unreadable;
    }
    const BootVersionStatus status = [&] {
        FsStat info{};
        if (stat_TFS(path, &info) != 0) {
            logWithPrefix(kLogPrefix, "Error %d getting size of file %s", errno, path);
            return BootVersionStatus::Unreadable;
        }
        if (info.size > kReadBufferSize) {
            logWithPrefix(kLogPrefix, "Error: file %s size %lu exceeds buffer size %lu", path,
                          static_cast<unsigned long>(info.size),
                          static_cast<unsigned long>(kReadBufferSize));
            return BootVersionStatus::Unreadable;
        }
        std::uint8_t buffer[kReadBufferSize] = {};
        const std::size_t read = CalFread(buffer, 1, info.size, file.get());
        if ((file.get()->flags & kFcbError) != 0) {
            logWithPrefix(kLogPrefix, "Error %d while reading file %s", errno, path);
            return BootVersionStatus::Unreadable;
        }
        if (read == kBootVersionRecord.size() &&
            std::memcmp(buffer, kBootVersionRecord.data(), read) == 0)
            return BootVersionStatus::Current;
        logWithPrefix(kLogPrefix, "Info: File %s does not match PBoot binary", path);
        return BootVersionStatus::Differs;
    }();
    if (file.close() != 0)
        logWithPrefix(kLogPrefix, "Warning: file %s failed to close properly, errno %d", path,
                      errno);
    return status;
}

void rewriteBootVersionFile()
{
    const char* path = kBootVersionPath;
    OpenFile file(path, "wb");
    if (!file) {
        logWithPrefix(kLogPrefix, "Error opening file %s for writing, errno %d", path, errno);
        return;
    }
    const std::size_t written =
        CalFwrite(kBootVersionRecord.data(), 1, kBootVersionRecord.size(), file.get());
    if (written != kBootVersionRecord.size())
        logWithPrefix(kLogPrefix, "Error writing to file %s: wrote only %lu of %lu bytes", path,
                      static_cast<unsigned long>(written),
                      static_cast<unsigned long>(kBootVersionRecord.size()));
    else if (CalFflush(file.get()) != 0)
        logWithPrefix(kLogPrefix, "Error flushing file %s, errno %d", path, errno);
    else
        logWithPrefix(kLogPrefix, "Successfully wrote %s", path);
    if (file.close() != 0)
        logWithPrefix(kLogPrefix, "Warning: file %s failed to close properly, errno %d", path,
                      errno);
}

}  // namespace pboot
