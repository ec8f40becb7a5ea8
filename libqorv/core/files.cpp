#include "qorv/files.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "cal/cal_file.h"
#include "qorv/error.h"

namespace qorv {
namespace {

constexpr std::size_t kConsolePiece = 1024;
constexpr const char* kVolumeRoot = "/flash0";
constexpr std::uint32_t kDirectoryMode = 0777;
constexpr int kNotBelowVolume = 2;  // ENOENT: the path names no directory of the volume

// Closes a Cal file on every path out of a scope, unless the owner closed it and checked.
class cal_file {
public:
    cal_file(const char* path, const char* mode)
        : m_file(CalFopen(path, mode))
    {}
    ~cal_file()
    {
        if (m_file != nullptr)
            CalFclose(m_file);
    }
    cal_file(const cal_file&) = delete;
    cal_file& operator=(const cal_file&) = delete;

    FCB* get() const { return m_file; }
    explicit operator bool() const { return m_file != nullptr; }
    int close()
    {
        FCB* file = m_file;
        m_file = nullptr;
        return CalFclose(file);
    }

private:
    FCB* m_file;
};

std::vector<std::uint8_t> read_console()
{
    std::vector<std::uint8_t> data;
    std::size_t got = 0;
    do {
        const std::size_t start = data.size();
        data.resize(start + kConsolePiece);
        got = std::fread(data.data() + start, 1, kConsolePiece, stdin);
        data.resize(start + got);
    } while (got == kConsolePiece);
    return data;
}

void write_console(const void* data, unsigned len)
{
    const auto* text = static_cast<const char*>(data);
    std::printf("%.*s", static_cast<int>(len), text);
    if (len == 0 || text[len - 1] != '\n')
        std::printf("\n");
    std::fflush(stdout);
}

}  // namespace

std::vector<std::uint8_t> readfile(const char* path)
{
    if (std::strcmp(path, standard_io_path) == 0)
        return read_console();
    cal_file file(path, "rb");
    if (!file)
        QORV_THROW("failed to open '%s' for reading", path);
    if (CalFseek(file.get(), 0, SEEK_END) != 0)
        QORV_THROW("fseek to end of file failed!");
    const long size = CalFtell(file.get());
    if (size < 0)
        QORV_THROW("ftell failed!");
    if (CalFseek(file.get(), 0, SEEK_SET) != 0)
        QORV_THROW("fseek to start of file failed!");
    std::vector<std::uint8_t> data(static_cast<std::size_t>(size));
    if (CalFread(data.data(), 1, data.size(), file.get()) != data.size())
        QORV_THROW("Could not read the entirety of the file %s", path);
    return data;
}

void writefile(const char* path, const void* data, unsigned len)
{
    if (std::strcmp(path, standard_io_path) == 0) {
        write_console(data, len);
        return;
    }
    cal_file file(path, "wb");
    if (!file)
        QORV_THROW("failed to open '%s' for writing", path);
    const std::size_t written = len == 0 ? 0 : CalFwrite(data, 1, len, file.get());
    if (written != len)
        QORV_THROW("Couldn't write all data to '%s' (%u > %u)", path, len,
                   static_cast<unsigned>(written));
    // The data reaches the volume only at the flush and the close; a failure there loses it.
    if (CalFflush(file.get()) != 0)
        QORV_THROW("Couldn't flush '%s' (%s)", path, std::strerror(errno));
    if (file.close() != 0)
        QORV_THROW("Couldn't close '%s' (%s)", path, std::strerror(errno));
}

void writefile(const char* path, const std::vector<std::uint8_t>& data)
{
    writefile(path, data.data(), static_cast<unsigned>(data.size()));
}

bool file_exists(const std::string& path)
{
    return static_cast<bool>(cal_file(path.c_str(), "rb"));
}

int mkdir_for_path(const char* path)
{
    QORV_LOG(log_detail, "%s: %s", "mkdir_for_path", path);
    if (std::strcmp(path, kVolumeRoot) == 0) {
        QORV_LOG(log_detail, "Root exists always");
        return 0;
    }
    const char* slash = std::strrchr(path, '/');
    if (slash == nullptr)
        return 0;
    const std::string parent(path, static_cast<std::size_t>(slash - path));
    if (parent.empty()) {
        QORV_LOG(log_warning, "'%s' is not in '%s'", path, kVolumeRoot);
        return kNotBelowVolume;
    }
    QORV_LOG(log_detail, "Testing '%s'", parent.c_str());
    if (CalAccess(parent.c_str()) == 0) {
        QORV_LOG(log_detail, "'%s' exists", parent.c_str());
        return 0;
    }
    QORV_LOG(log_detail, "Try to make '%s'", parent.c_str());
    int result = mkdir_for_path(parent.c_str());
    if (result == 0)
        result = CalMkdir(parent.c_str(), kDirectoryMode);
    if (result != 0)
        QORV_LOG(log_error, "failed to create directory '%s' (%s)", parent.c_str(),
                 std::strerror(errno));
    return result;
}

}  // namespace qorv
