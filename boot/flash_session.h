// What one update client's connection works on: numbered handles over the virtual information
// files (served from memory) and over uploads below "/update/files" (written sequentially to
// flash0). The first upload of a session brings flash0 into a clean state first.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "about_data.h"
#include "cal/cal_file.h"
#include "cal/qspi/volume_table.h"

namespace pboot {

// Status values of the flash session (carried in the protocol's results).
inline constexpr int kStatusOk = 0;
inline constexpr int kStatusNotSupported = -2;
inline constexpr int kStatusFlashFailed = -5;
inline constexpr int kStatusWrongOffset = -6;
inline constexpr int kStatusNoHandle = -9;

class IFlashSession {
public:
    virtual ~IFlashSession() = default;
    virtual int handleFlashMountStatus() = 0;
    virtual int open(const std::string& path, int mode) = 0;
    virtual int close(int handle) = 0;
    virtual int pathCommand(const std::string& path) = 0;
    virtual int read(int handle, void* dst, unsigned count, int offset) = 0;
    virtual int write(int handle, const void* data, unsigned length, int offset) = 0;
    virtual int size(int handle) = 0;
};

class BlockEraseError : public std::runtime_error {
    using std::runtime_error::runtime_error;
};
class VolumeCreationError : public std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Creates `path` and its missing parents with `mode`; throws std::runtime_error.
void CalMkdirRecursive(const std::string& path, unsigned short mode);

class FlashSession final : public IFlashSession {
public:
    // Open modes that write; any other opens for reading.
    static constexpr int kModeWrite = 0x20;
    static constexpr int kModeWriteAlt = 0x29;
    // The ids that access requests may add in all; further ids are dropped. The access reply
    // lists each of them and must fit the 8192 bytes of file data that one request may read: an
    // element without texts takes 40 bytes (table, two empty strings, vector slot), so 128 of
    // them need 5 KiB and leave the rest for the texts of known elements.
    static constexpr std::size_t kMaxAccessIds = 128;

    explicit FlashSession(XFS_volume_mount_status_s& mountStatus);
    ~FlashSession() override;
    FlashSession(const FlashSession&) = delete;
    FlashSession& operator=(const FlashSession&) = delete;

    // Before the first upload: recreates flash0 when it is not mounted (its creation failed at
    // start-up, or it failed its mount check), then empties the old firmware's folders and the
    // loose files of its root. 0, or -5 when flash0 cannot be recreated; a failed clean-up throws.
    int handleFlashMountStatus() override;
    int open(const std::string& path, int mode) override;
    int close(int handle) override;
    int pathCommand(const std::string& path) override;
    int read(int handle, void* dst, unsigned count, int offset) override;
    int write(int handle, const void* data, unsigned length, int offset) override;
    int size(int handle) override;

    // Empties an existing folder and leaves it with its mode; failures are logged and skipped.
    void removeFolder(const std::string& path);

private:
    struct FileHandle {
        std::string path;
        FCB* file = nullptr;
        std::uint32_t position = 0;
        std::vector<unsigned char> content;
    };

    // The handle, or null with the error flag set (handle 0 is never found).
    FileHandle* find(int handle);
    int addHandle(FileHandle handle);
    bool isUpload(const std::string& path, const std::string& lower) const;
    // The flash path of an upload; the first upload that is not a manifest sets the upload base.
    std::string uploadTarget(const std::string& path, const std::string& lower);
    int openUpload(const std::string& path, const std::string& lower);
    // Appends the ids of a written access request, at most kMaxAccessIds in all.
    void addAccessIds(const void* data, unsigned length);
    // A virtual file's content, built afresh by its path; a sink's stays as it is.
    void buildContent(const std::string& path, std::vector<unsigned char>& content);
    // Format, or erase and create; throws when flash0 cannot be rebuilt.
    void recreateFlash0();
    // Removes the loose files in the root of flash0 but the kept ones; throws on failure.
    void removeRootFiles();

    std::set<std::string> m_virtualFiles;
    std::vector<unsigned long> m_accessIds;
    std::map<int, FileHandle> m_handles;
    int m_nextHandle = 1;
    AboutDataProvider m_about;
    bool m_uploadStarted = false;
    bool m_errorFlag = false;
    XFS_volume_mount_status_s& m_mountStatus;
    std::string m_uploadBase;
};

}  // namespace pboot
