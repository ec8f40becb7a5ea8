#include <new>

#include "cal/crash/crash_flash_handler.h"
#include "cc/byte_order.h"

namespace cal::cpudriver {
namespace {

constexpr std::size_t kVersionOffset = 0;
constexpr std::size_t kSequenceOffset = 2;
constexpr std::size_t kLengthOffset = 4;
constexpr std::size_t kFlagsOffset = 8;

}  // namespace

std::array<std::uint8_t, CrashDumpHeader::kSize> CrashDumpHeader::encode() const
{
    std::array<std::uint8_t, kSize> bytes{};
    cc::storeLe16(&bytes[kVersionOffset], version);
    cc::storeLe16(&bytes[kSequenceOffset], sequence);
    cc::storeLe32(&bytes[kLengthOffset], length);
    bytes[kFlagsOffset] = flags;
    return bytes;
}

CrashDumpHeader CrashDumpHeader::decode(const std::array<std::uint8_t, kSize>& bytes)
{
    return {cc::loadLe16(&bytes[kVersionOffset]), cc::loadLe16(&bytes[kSequenceOffset]),
            cc::loadLe32(&bytes[kLengthOffset]), bytes[kFlagsOffset]};
}

std::uint16_t CrashDumpHeader::nextSequence(std::uint16_t previous)
{
    return previous >= kLastSequence ? 1 : static_cast<std::uint16_t>(previous + 1);
}

CrashFlashHandler::Writer::Writer(fs::CrashFs& crashFs, std::pmr::memory_resource& fileResource,
                                  std::pmr::memory_resource& bufferResource)
    : m_crashFs(crashFs)
    , m_fileResource(fileResource)
    , m_bufferResource(bufferResource)
{
    m_begin = static_cast<char*>(m_bufferResource.allocate(kBufferSize, 1));
    m_fill = m_begin;
    m_end = m_begin + kBufferSize;
}

CrashFlashHandler::Writer::~Writer()
{
    dropFile();
}

void CrashFlashHandler::Writer::fail(const char* text)
{
    if (m_error == nullptr)
        m_error = text;
}

void CrashFlashHandler::Writer::dropFile()
{
    if (m_file)
        m_file->close();
    m_file.reset();
}

bool CrashFlashHandler::Writer::init()
{
    if (m_headerWritten)
        return m_file != nullptr;
    m_headerWritten = true;  // one attempt only: a failed init is not retried at every flush
    m_file = m_crashFs.open();

    std::array<std::uint8_t, CrashDumpHeader::kSize> old{};
    const bool readOk = m_file && m_file->isOpen() && m_file->seek(0) == 0 &&
                        m_file->read(&old[kVersionOffset], 2, 1) == 1 &&
                        m_file->read(&old[kSequenceOffset], 2, 1) == 1 &&
                        m_file->read(&old[kLengthOffset], 4, 1) == 1 &&
                        m_file->read(&old[kFlagsOffset], 1, 1) == 1;
    CrashDumpHeader previous = CrashDumpHeader::decode(old);
    if (readOk && !previous.erased()) {
        if ((previous.flags & CrashDumpHeader::kFlagNotRead) != 0) {
            dropFile();
            fail("Earlier crashdump not read. Skipping overwrite");
            return false;
        }
        if (m_file->erase() != 0) {
            dropFile();
            fail("cannot erase earlier read");
            return false;
        }
    } else {
        previous = CrashDumpHeader{};
        previous.sequence = 0;
        if (!m_file || !m_file->isOpen() || m_file->erase() != 0) {
            dropFile();
            fail("cannot erase on new init");
            return false;
        }
    }

    m_header = CrashDumpHeader{};
    m_header.sequence = CrashDumpHeader::nextSequence(previous.sequence);
    const std::array<std::uint8_t, CrashDumpHeader::kSize> bytes = m_header.encode();
    const bool written = m_file->seek(0) == 0 && m_file->write(&bytes[kVersionOffset], 2, 1) == 1 &&
                         m_file->write(&bytes[kSequenceOffset], 2, 1) == 1 &&
                         m_file->write(&bytes[kLengthOffset], 4, 1) == 1 &&
                         m_file->write(&bytes[kFlagsOffset], 1, 1) == 1;
    if (!written) {
        dropFile();
        fail("Header write failed");
        return false;
    }
    m_header.length = 0;  // the running length; the header in flash says "open" until close
    return true;
}

void CrashFlashHandler::Writer::flush()
{
    if (m_fill == m_begin)
        return;
    if (init()) {
        const auto count = static_cast<std::size_t>(m_fill - m_begin);
        m_header.length += static_cast<std::uint32_t>(m_file->write(m_begin, 1, count));
    }
    m_fill = m_begin;
}

void CrashFlashHandler::Writer::put(char c)
{
    if (m_begin == nullptr)
        return;
    *m_fill++ = c;
    if (m_fill == m_end)
        flush();
}

bool CrashFlashHandler::Writer::close()
{
    init();
    flush();
    if (!m_file)
        return false;
    m_header.flags = static_cast<std::uint8_t>(m_header.flags & ~CrashDumpHeader::kFlagIncomplete);
    const std::array<std::uint8_t, CrashDumpHeader::kSize> bytes = m_header.encode();
    if (m_file->seek(CrashDumpHeader::kLengthOffset) != 0 ||
        m_file->write(&bytes[kLengthOffset], 4, 1) != 1 ||
        m_file->write(&bytes[kFlagsOffset], 1, 1) != 1)
        fail("CompleteWrite error");
    const bool closed = m_file->close() == 0;
    if (!closed)
        fail("close error");
    m_file.reset();
    return closed;
}

}  // namespace cal::cpudriver
