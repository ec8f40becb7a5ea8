#include "card_file.h"

#include "semihosting.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <string>

namespace sim {
namespace {

constexpr std::size_t kPathSize = 512;
constexpr std::size_t kBlankChunk = 256;
constexpr int kNoHandle = -1;

bool cardPath(const char* name, std::string& path)
{
    std::array<char, kPathSize> directory{};
    if (!semihosting::commandLine(directory.data(), directory.size()) || directory[0] == '\0')
        return false;
    path = std::string(directory.data()) + "/" + name;
    return true;
}

bool createBlank(const std::string& path, std::uint32_t size, std::uint8_t blank)
{
    const int handle = semihosting::open(path.c_str(), "wb");
    if (handle < 0)
        return false;
    std::array<std::uint8_t, kBlankChunk> chunk;
    chunk.fill(blank);
    bool written = true;
    for (std::uint32_t left = size; left > 0 && written;) {
        const std::uint32_t n = std::min<std::uint32_t>(left, chunk.size());
        written = semihosting::write(handle, chunk.data(), n) == static_cast<std::int32_t>(n);
        left -= n;
    }
    semihosting::close(handle);
    return written;
}

}  // namespace

bool readCardText(const char* name, std::string& text)
{
    std::string path;
    if (!cardPath(name, path))
        return false;
    const int handle = semihosting::open(path.c_str(), "rb");
    if (handle < 0)
        return false;
    const std::int32_t length = semihosting::length(handle);
    bool read = length >= 0;
    if (read) {
        text.assign(static_cast<std::size_t>(length), '\0');
        read = length == 0 || semihosting::read(handle, text.data(), text.size()) == length;
    }
    semihosting::close(handle);
    return read;
}

CardFile::CardFile(const char* name, std::uint32_t size, std::uint8_t blank)
    : m_blank(blank)
{
    std::string path;
    if (!cardPath(name, path))
        return;
    int handle = semihosting::open(path.c_str(), "r+b");
    if (handle < 0 && createBlank(path, size, blank))
        handle = semihosting::open(path.c_str(), "r+b");
    if (handle < 0) {
        semihosting::write0(("card: cannot open " + path + "\n").c_str());
        return;
    }
    m_handle = handle;
}

void CardFile::readInto(std::span<std::uint8_t> cells)
{
    std::fill(cells.begin(), cells.end(), m_blank);
    if (m_handle == kNoHandle)
        return;
    // A shorter file leaves the rest blank; its missing bytes appear with the first store there.
    const std::int32_t length = semihosting::length(m_handle);
    const std::uint32_t wanted =
        length > 0 ? std::min<std::uint32_t>(static_cast<std::uint32_t>(length), cells.size()) : 0;
    if (wanted > 0 && (semihosting::seek(m_handle, 0) != 0 ||
                       semihosting::read(m_handle, cells.data(), wanted) < 0))
        std::fill(cells.begin(), cells.end(), m_blank);
}

CardFile::~CardFile()
{
    if (m_handle != kNoHandle)
        semihosting::close(m_handle);
}

void CardFile::store(std::uint32_t offset, const std::uint8_t* bytes, std::uint32_t length)
{
    if (m_handle == kNoHandle)
        return;
    if (semihosting::seek(m_handle, offset) != 0 ||
        semihosting::write(m_handle, bytes, length) != static_cast<std::int32_t>(length))
        semihosting::write0("card: a store did not reach its file\n");
}

}  // namespace sim
