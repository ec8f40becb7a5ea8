#include "flash_session.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstring>

#include <flatbuffers/flatbuffers.h>

#include "cal/error_numbers.h"
#include "datamodel/file_kind.h"
#include "fs/fs_core.h"
#include "fs/volumes.h"
#include "info_files_generated.h"
#include "pboot/build_settings.h"
#include "pboot/logging.h"

namespace pboot {
namespace {

// The device protocol's version as the update client reads it from "/protocol/version"; the
// build identifier goes with it but is not served there.
struct ProtocolVersionRecord {
    std::uint16_t major;
    std::uint16_t minor;
    std::uint16_t patch;
    std::uint16_t build;
    const char* label;
    const char* buildId;
};
constexpr ProtocolVersionRecord kProtocolVersion{1, 41, 0, 0, "", settings::kBuildId};

constexpr std::uint16_t kHmiState = 255;
enum UpdateState : std::uint16_t {
    kUpdateStarted = 1,
    kUpdateFailed = 3,
};

constexpr const char* kVolumeName = "flash0";
constexpr const char* kFlashRoot = "/flash0/";
constexpr const char* kUploadPrefix = "/update/files";
constexpr const char* kPackageFile = "package.json";
constexpr const char* kManifestMark = "meta/tolmar.";
constexpr const char* kRootManifestMark = "/update/files/meta/tolmar.";
constexpr const char* kManifestFolder = "/flash0/META/";
constexpr const char* kAccessFile = "/manifest/access";
constexpr unsigned short kUploadDirectoryMode = 0777;

// Shorter writes to "/manifest/access" cannot hold a request and are ignored.
constexpr unsigned kMinimumAccessRequest = 16;

// The folders whose contents an upload replaces, in the order they are emptied. Some are a root
// and a folder joined as they stand, double slash included.
const std::array<std::string, 14> kUploadFolders = {
    "/flash0/dataModels/dynamic",
    "/flash0/dataModels/firmware",
    "/flash0/dataModels/release",
    std::string("/flash0/") + "appl",
    std::string("/flash0/") + "dataModels/application",
    std::string("/flash0/") + "/dataModels/custom",
    std::string("/flash1/") + "appl",
    std::string("/flash1/") + "dataModels/application",
    std::string("/flash1/") + "/dataModels/custom",
    "/flash0/META",
    "/flash0/nodes",
    "/flash0/dataModels/nodes",
    "/flash0/dataModels/fakeNodes",
    "/flash1/pluginOptions",
};
// Loose files in the root of flash0 that an upload keeps.
constexpr std::array<const char*, 1> kKeptRootFiles = {"customlogging.txt"};

// The virtual files and the content each is built as.
enum class Content {
    ProtocolVersion,
    HmiStatus,
    AboutDetailed,
    AboutStandard,
    Access,
    Update,
    None,  // a sink handle: its content stays as it is
};
struct VirtualFile {
    const char* name;
    Content content;
};
constexpr std::array<VirtualFile, 11> kVirtualFiles = {{
    {"/protocol/version", Content::ProtocolVersion},
    {"/status/hmi.ver", Content::ProtocolVersion},
    {"/hmi/status", Content::HmiStatus},
    {"/hmi/status.bin", Content::HmiStatus},
    {"/manifest/detailed", Content::AboutDetailed},
    {"/manifest/aboutDetailed.stat", Content::AboutDetailed},
    {"/manifest/standard", Content::AboutStandard},
    {"/manifest/about.stat", Content::AboutStandard},
    {kAccessFile, Content::Access},
    {"/update/status", Content::Update},
    {"/update/update.stat", Content::Update},
}};

std::string lowerCase(const std::string& text)
{
    std::string lower = text;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return lower;
}

bool contains(const std::string& text, const char* part)
{
    return text.find(part) != std::string::npos;
}

bool startsWith(const std::string& text, const char* prefix)
{
    return text.rfind(prefix, 0) == 0;
}

// The part after the last `separator`, or the whole text when there is none.
std::string after(const std::string& text, char separator)
{
    const std::size_t at = text.rfind(separator);
    return at == std::string::npos ? text : text.substr(at + 1);
}

bool flash0Mounted()
{
    FsLockGuard global(FsGlobalLockObj());
    return FsFindMounted(kVolumeName, std::strlen(kVolumeName)) != nullptr;
}

bool acceptsEverything(const std::pair<const unsigned long, InfoElem>&)
{
    return true;
}

bool inStandardGroup(const std::pair<const unsigned long, InfoElem>& item)
{
    const std::vector<std::uint8_t>& groups = item.second.groups;
    return std::find(groups.begin(), groups.end(), kGroupStandardAbout) != groups.end();
}

template <class Build>
void build(std::vector<unsigned char>& out, Build&& fill)
{
    flatbuffers::FlatBufferBuilder builder;
    builder.Finish(fill(builder));
    out.assign(builder.GetBufferPointer(), builder.GetBufferPointer() + builder.GetSize());
}

}  // namespace

void CalMkdirRecursive(const std::string& path, unsigned short mode)
{
    const std::size_t last = path.rfind('/');
    if (path.empty() || last == std::string::npos)
        return;
    if (CalAccess(path.c_str()) == 0)
        return;
    if (errno == cal::err::kNoEntry) {
        CalMkdirRecursive(path.substr(0, last), mode);
        if (CalMkdir(path.c_str(), mode) == 0)
            return;
    }
    throw std::runtime_error("CalMkdirRecursive(): CalMkdir failed while trying to create " + path +
                             ", errno " + std::to_string(errno));
}

FlashSession::FlashSession(XFS_volume_mount_status_s& mountStatus)
    : m_mountStatus(mountStatus)
{
    for (const VirtualFile& file : kVirtualFiles)
        m_virtualFiles.insert(file.name);
    m_about.load();
}

FlashSession::~FlashSession()
{
    for (auto& [number, handle] : m_handles)
        if (handle.file != nullptr)
            CalFclose(handle.file);
}

FlashSession::FileHandle* FlashSession::find(int handle)
{
    const auto found = handle == 0 ? m_handles.end() : m_handles.find(handle);
    if (found == m_handles.end()) {
        m_errorFlag = true;
        return nullptr;
    }
    return &found->second;
}

int FlashSession::addHandle(FileHandle handle)
{
    const int number = m_nextHandle++;
    m_handles.emplace(number, std::move(handle));
    return number;
}

bool FlashSession::isUpload(const std::string& path, const std::string& lower) const
{
    if (contains(path, kPackageFile) || contains(lower, kRootManifestMark))
        return false;
    if (contains(lower, kManifestMark) && !m_uploadBase.empty() &&
        !contains(path, m_uploadBase.c_str()))
        return false;
    return startsWith(lower, kUploadPrefix);
}

std::string FlashSession::uploadTarget(const std::string& path, const std::string& lower)
{
    const std::string basename = after(path, '/');
    if (contains(lower, kManifestMark))
        return kManifestFolder + basename;
    if (m_uploadBase.empty())
        m_uploadBase = path.substr(0, path.rfind('/') + 1);
    // Data-model files go to the firmware's data-model folder.
    if (dataModel::fileKindOf(path))
        return std::string(dataModel::firmwareFolder) + "/" + basename;
    return kFlashRoot + basename;
}

int FlashSession::openUpload(const std::string& path, const std::string& lower)
{
    if (!m_uploadStarted) {
        if (const int prepared = handleFlashMountStatus(); prepared != kStatusOk) {
            m_errorFlag = true;
            return prepared;
        }
        m_uploadStarted = true;
    }
    const std::string target = uploadTarget(path, lower);
    const std::string directory = target.substr(0, target.rfind('/'));
    if (CalAccess(directory.c_str()) == -1)
        CalMkdirRecursive(directory, kUploadDirectoryMode);
    FCB* file = CalFopen(target.c_str(), "w");
    if (file == nullptr) {
        m_errorFlag = true;
        return kStatusNoHandle;
    }
    return addHandle({target, file, 0, {}});
}

int FlashSession::open(const std::string& path, int mode)
{
    const std::string lower = lowerCase(path);
    const bool writing = mode == kModeWrite || mode == kModeWriteAlt;
    if (writing && isUpload(path, lower))
        return openUpload(path, lower);
    if (m_virtualFiles.count(path) != 0 || writing)
        return addHandle({path, nullptr, 0, {}});
    return kStatusNotSupported;
}

int FlashSession::close(int handle)
{
    FileHandle* found = find(handle);
    if (found == nullptr)
        return kStatusNoHandle;
    int result = kStatusOk;
    if (found->file != nullptr && CalFclose(found->file) != 0) {
        m_errorFlag = true;
        result = kStatusFlashFailed;
    }
    m_handles.erase(handle);
    return result;
}

int FlashSession::pathCommand(const std::string&)
{
    return kStatusNotSupported;
}

int FlashSession::read(int handle, void* dst, unsigned count, int offset)
{
    const FileHandle* found = find(handle);
    if (found == nullptr)
        return kStatusNoHandle;
    // In 64 bits, so that no offset and count a client sends can wrap past the end.
    if (offset < 0 || std::uint64_t(offset) + count > found->content.size())
        return 0;
    std::memcpy(dst, found->content.data() + offset, count);
    return static_cast<int>(count);
}

int FlashSession::write(int handle, const void* data, unsigned length, int offset)
{
    FileHandle* found = find(handle);
    if (found == nullptr)
        return kStatusNoHandle;
    if (found->file == nullptr) {
        if (found->path == kAccessFile)
            addAccessIds(data, length);
        return static_cast<int>(length);
    }
    if (static_cast<std::uint32_t>(offset) != found->position) {
        m_errorFlag = true;
        return kStatusWrongOffset;
    }
    const std::size_t written = CalFwrite(data, 1, length, found->file);
    if (written == length) {
        found->position += static_cast<std::uint32_t>(written);
        return static_cast<int>(written);
    }
    // A full volume or a failing chip; what was written stays on the volume.
    m_errorFlag = true;
    CalFclose(found->file);
    m_handles.erase(handle);
    return kStatusFlashFailed;
}

void FlashSession::addAccessIds(const void* data, unsigned length)
{
    if (length < kMinimumAccessRequest)
        return;
    // The verifier reads only inside the written bytes; the copy gives the scalars their
    // alignment whatever the request frame gave the data.
    const std::vector<std::uint8_t> bytes(static_cast<const std::uint8_t*>(data),
                                          static_cast<const std::uint8_t*>(data) + length);
    flatbuffers::Verifier verifier(bytes.data(), bytes.size());
    if (!verifier.VerifyBuffer<info::AccessRequest>(nullptr)) {
        logWithPrefix(kLogPrefix, "Ignoring an access request that is not well formed (%u bytes)",
                      length);
        return;
    }
    const auto* ranges = flatbuffers::GetRoot<info::AccessRequest>(bytes.data())->ranges();
    if (ranges == nullptr)
        return;
    for (const info::IdRange* range : *ranges) {
        // 64 bits, so that a range ending at the largest id ends too.
        for (std::uint64_t id = range->first(); id <= range->last(); ++id) {
            if (m_accessIds.size() >= kMaxAccessIds)
                return;
            m_accessIds.push_back(static_cast<unsigned long>(id));
        }
    }
}

int FlashSession::size(int handle)
{
    FileHandle* found = find(handle);
    if (found == nullptr)
        return kStatusNoHandle;
    if (found->file != nullptr)
        return 0;
    buildContent(found->path, found->content);
    return static_cast<int>(found->content.size());
}

void FlashSession::buildContent(const std::string& path, std::vector<unsigned char>& content)
{
    const auto file = std::find_if(kVirtualFiles.begin(), kVirtualFiles.end(),
                                   [&](const VirtualFile& f) { return path == f.name; });
    // A sink handle whose path begins like the access file answers like it.
    const Content kind = file != kVirtualFiles.end()     ? file->content
                         : startsWith(path, kAccessFile) ? Content::Access
                                                         : Content::None;
    switch (kind) {
    case Content::ProtocolVersion:
        build(content, [](flatbuffers::FlatBufferBuilder& b) {
            const auto label = b.CreateString(kProtocolVersion.label);
            info::ProtocolVersionBuilder version(b);
            version.add_major(kProtocolVersion.major);
            version.add_minor(kProtocolVersion.minor);
            version.add_patch(kProtocolVersion.patch);
            version.add_label(label);
            version.add_build(kProtocolVersion.build);
            return version.Finish();
        });
        break;
    case Content::HmiStatus:
        build(content, [this](flatbuffers::FlatBufferBuilder& b) {
            info::HmiStatusBuilder status(b);
            status.add_state(kHmiState);
            if (m_uploadStarted)
                status.add_uploading(true);
            return status.Finish();
        });
        break;
    case Content::AboutDetailed:
        provideAboutImplementation(m_about.map(), content, acceptsEverything);
        break;
    case Content::AboutStandard:
        provideAboutImplementation(m_about.map(), content, inStandardGroup);
        break;
    case Content::Update:
        build(content, [this](flatbuffers::FlatBufferBuilder& b) {
            info::UpdateStatusBuilder status(b);
            if (m_errorFlag)
                status.add_state(kUpdateFailed);
            else if (m_uploadStarted)
                status.add_state(kUpdateStarted);
            return status.Finish();
        });
        m_uploadStarted = false;
        break;
    case Content::Access:
        m_about.provideAboutAccess(m_accessIds, content);
        break;
    case Content::None:
        break;
    }
}

int FlashSession::handleFlashMountStatus()
{
    // Recreated when start-up could not create it, and also when it is not mounted for any other
    // reason (a volume that failed its mount check leaves both status words 0): an upload into an
    // unmounted volume could only fail.
    if (m_mountStatus.creationFailed == 1 || !flash0Mounted()) {
        try {
            recreateFlash0();
        } catch (const std::exception& e) {
            logWithPrefix(kLogPrefix, "Exception - \"%s\" - caught. Returning error", e.what());
            return kStatusFlashFailed;
        }
    }
    for (const std::string& folder : kUploadFolders)
        removeFolder(folder);
    removeRootFiles();
    return kStatusOk;
}

void FlashSession::recreateFlash0()
{
    const VolumeNameRecord volume{kVolumeName};
    logWithPrefix(kLogPrefix, "flash0 volume is corrupted. Starting to recreate the volume.");
    logWithPrefix(kLogPrefix, "Trying to format flash0!");
    if (XFSFormatFlashVolume(&volume) == 0) {
        logWithPrefix(kLogPrefix, "Format succesful.");
    } else {
        logWithPrefix(kLogPrefix, "Could not format format flash0!");
        logWithPrefix(kLogPrefix, "Starting to erase flash0!");
        if (XFSEraseFlashVolume(&volume) != 0)
            throw BlockEraseError("Flash0 block erase failed");
        logWithPrefix(kLogPrefix, "Finished erasing flash0!");
        if (XFSCreateFlashVolume(&volume) != 0)
            throw VolumeCreationError("flash0 volume creation failed");
    }
    m_mountStatus.creationFailed = 0;
}

void FlashSession::removeRootFiles()
{
    FCB* directory = CalOpenDir(kFlashRoot);
    if (directory == nullptr)
        throw std::runtime_error(std::string("Unable to open ") + kFlashRoot);
    // Names first, removals after: the listing is not disturbed by its own removals.
    std::vector<std::string> doomed;
    FsStat status{};
    while (const FsDirEntry* entry = CalReadDir(directory, &status)) {
        if ((status.mode & kFsModeDirectory) != 0)
            continue;
        const bool kept =
            std::any_of(kKeptRootFiles.begin(), kKeptRootFiles.end(),
                        [&](const char* name) { return entry->name == std::string(name); });
        if (!kept)
            doomed.emplace_back(entry->name);
    }
    if (CalCloseDir(directory) != 0)
        throw std::runtime_error("Directory close failed " + std::to_string(errno));
    for (const std::string& name : doomed)
        if (CalRemove((kFlashRoot + name).c_str()) != 0)
            throw std::runtime_error("Failed to remove " + name + " error code " +
                                     std::to_string(errno));
}

void FlashSession::removeFolder(const std::string& path)
{
    if (CalAccess(path.c_str()) != 0)
        return;
    FsStat status{};
    if (CalStat(path.c_str(), &status) != 0) {
        logWithPrefix(kLogPrefix,
                      "FlashSession::removeFolder(): CalStat failed while trying to clean %s, "
                      "errno %d",
                      path.c_str(), errno);
        return;
    }
    if (CalRmdirRecursive(path.c_str()) != 0) {
        logWithPrefix(kLogPrefix,
                      "FlashSession::removeFolder(): CalRmdirRecursive failed while trying to "
                      "clean %s, errno %d",
                      path.c_str(), errno);
        return;
    }
    CalMkdirRecursive(path, status.mode);
}

}  // namespace pboot
