/*
 * Serves a file as the first stage of a chain. A path that cannot be opened leaves the object
 * without a handle and already at its end, so reading gives 0 bytes, while a null path throws. The
 * end is found by a read that delivers nothing, not by counting against the size.
 */
#include <cerrno>
#include <cstring>
#include <limits>

#include "cal/cal_file.h"
#include "qorv/error.h"
#include "qorv/stream.h"

namespace qorv::stream {

// The open file; closed on every path out of the reader.
struct filereader::file_handle {
    FCB* file = nullptr;

    file_handle() = default;
    ~file_handle()
    {
        if (file != nullptr)
            CalFclose(file);
    }
    file_handle(const file_handle&) = delete;
    file_handle& operator=(const file_handle&) = delete;
};

filereader::filereader(const char* path)
{
    if (path == nullptr)
        QORV_THROW("Invalid file streamer, null filename");
    auto handle = std::make_unique<file_handle>();
    handle->file = CalFopen(path, "rb");
    if (handle->file == nullptr) {
        // Callers learn this way that the file does not exist.
        QORV_LOG(log_detail, "Failed to open '%s' (%s)", path, std::strerror(errno));
        m_eof = true;
        return;
    }
    m_file = std::move(handle);
    QORV_LOG(log_detail, "Opened file '%s'", path);
    FsStat status{};
    // A failed stat, or a file of 2147483648 bytes or more, leaves m_size at its initial value;
    // reading does not depend on it.
    if (CalStat(path, &status) == 0 && status.size <= std::numeric_limits<std::int32_t>::max())
        m_size = static_cast<std::int32_t>(status.size);
    QORV_LOG(log_detail, "File size is %u", static_cast<unsigned>(m_size));
}

filereader::~filereader() = default;

std::uint32_t filereader::read(std::uint8_t* buf, std::uint32_t len)
{
    if (m_file == nullptr) {
        QORV_LOG(log_warning, "Trying to read non-existent file");
        m_eof = true;
        return 0;
    }
    if (m_eof || len == 0)
        return 0;
    const std::size_t got = CalFread(buf, 1, len, m_file->file);
    // A short count is passed on as it is. A count above len ends the stream too, so it never
    // reaches the caller as a length.
    if (got == 0 || got > len) {
        m_eof = true;
        return 0;
    }
    return static_cast<std::uint32_t>(got);
}

}  // namespace qorv::stream
