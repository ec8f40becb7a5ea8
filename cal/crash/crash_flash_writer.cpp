#include <new>

#include "cal/crash/crash_flash_handler.h"

namespace cal::cpudriver {
namespace {

constexpr std::size_t kVersionOffset = 0;
constexpr std::size_t kSequenceOffset = 2;
constexpr std::size_t kLengthOffset = 4;
constexpr std::size_t kFlagsOffset = 8;

void put16(std::uint8_t* out, std::uint16_t value)
{
    out[0] = static_cast<std::uint8_t>(value);
    out[1] = static_cast<std::uint8_t>(value >> 8);
}

void put32(std::uint8_t* out, std::uint32_t value)
{
    for (std::size_t i = 0; i < 4; ++i)
        out[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

std::uint16_t get16(const std::uint8_t* in)
{
    return static_cast<std::uint16_t>(in[0] | in[1] << 8);
}

std::uint32_t get32(const std::uint8_t* in)
{
    return std::uint32_t(in[0]) | std::uint32_t(in[1]) << 8 | std::uint32_t(in[2]) << 16 |
           std::uint32_t(in[3]) << 24;
}

}  // namespace

std::array<std::uint8_t, CrashDumpHeader::kSize> CrashDumpHeader::encode() const
{
    std::array<std::uint8_t, kSize> bytes{};
    put16(&bytes[kVersionOffset], version);
    put16(&bytes[kSequenceOffset], sequence);
    put32(&bytes[kLengthOffset], length);
    bytes[kFlagsOffset] = flags;
    return bytes;
}

CrashDumpHeader CrashDumpHeader::decode(const std::array<std::uint8_t, kSize>& bytes)
{
    return {get16(&bytes[kVersionOffset]), get16(&bytes[kSequenceOffset]), get32(&bytes[kLengthOffset]),
            bytes[kFlagsOffset]};
}

std::uint16_t CrashDumpHeader::nextSequence(std::uint16_t previous)
{
    return previous >= kLastSequence ? 1 : static_cast<std::uint16_t>(previous + 1);
}

CrashFlashHandler::Writer::Writer(fs::CrashFs& crashFs, std::pmr::memory_resource& fileResource,
                                  std::pmr::memory_resource& bufferResource)
    : crashFs_(crashFs), fileResource_(fileResource), bufferResource_(bufferResource)
{
    begin_ = static_cast<char*>(bufferResource_.allocate(kBufferSize, 1));
    fill_ = begin_;
    end_ = begin_ + kBufferSize;
}

CrashFlashHandler::Writer::~Writer()
{
    dropFile();
}

void CrashFlashHandler::Writer::fail(const char* text)
{
    if (error_ == nullptr)
        error_ = text;
}

void CrashFlashHandler::Writer::dropFile()
{
    if (file_)
        file_->close();
    file_.reset();
}

bool CrashFlashHandler::Writer::init()
{
    if (headerWritten_)
        return file_ != nullptr;
    headerWritten_ = true;  // one attempt only: a failed init is not retried at every flush
    file_ = crashFs_.open();

    std::array<std::uint8_t, CrashDumpHeader::kSize> old{};
    const bool readOk = file_ && file_->isOpen() && file_->seek(0) == 0 &&
                        file_->read(&old[kVersionOffset], 2, 1) == 1 &&
                        file_->read(&old[kSequenceOffset], 2, 1) == 1 &&
                        file_->read(&old[kLengthOffset], 4, 1) == 1 &&
                        file_->read(&old[kFlagsOffset], 1, 1) == 1;
    CrashDumpHeader previous = CrashDumpHeader::decode(old);
    if (readOk && !previous.erased()) {
        if ((previous.flags & CrashDumpHeader::kFlagNotRead) != 0) {
            dropFile();
            fail("Earlier crashdump not read. Skipping overwrite");
            return false;
        }
        if (file_->erase() != 0) {
            dropFile();
            fail("cannot erase earlier read");
            return false;
        }
    } else {
        previous = CrashDumpHeader{};
        previous.sequence = 0;
        if (!file_ || !file_->isOpen() || file_->erase() != 0) {
            dropFile();
            fail("cannot erase on new init");
            return false;
        }
    }

    header_ = CrashDumpHeader{};
    header_.sequence = CrashDumpHeader::nextSequence(previous.sequence);
    const std::array<std::uint8_t, CrashDumpHeader::kSize> bytes = header_.encode();
    const bool written = file_->seek(0) == 0 && file_->write(&bytes[kVersionOffset], 2, 1) == 1 &&
                         file_->write(&bytes[kSequenceOffset], 2, 1) == 1 &&
                         file_->write(&bytes[kLengthOffset], 4, 1) == 1 &&
                         file_->write(&bytes[kFlagsOffset], 1, 1) == 1;
    if (!written) {
        dropFile();
        fail("Header write failed");
        return false;
    }
    header_.length = 0;  // the running length; the header in flash says "open" until close
    return true;
}

void CrashFlashHandler::Writer::flush()
{
    if (fill_ == begin_)
        return;
    if (init()) {
        const auto count = static_cast<std::size_t>(fill_ - begin_);
        header_.length += static_cast<std::uint32_t>(file_->write(begin_, 1, count));
    }
    fill_ = begin_;
}

void CrashFlashHandler::Writer::put(char c)
{
    if (begin_ == nullptr)
        return;
    *fill_++ = c;
    if (fill_ == end_)
        flush();
}

bool CrashFlashHandler::Writer::close()
{
    init();
    flush();
    if (!file_)
        return false;
    header_.flags = static_cast<std::uint8_t>(header_.flags & ~CrashDumpHeader::kFlagIncomplete);
    const std::array<std::uint8_t, CrashDumpHeader::kSize> bytes = header_.encode();
    if (file_->seek(CrashDumpHeader::kLengthOffset) != 0 || file_->write(&bytes[kLengthOffset], 4, 1) != 1 ||
        file_->write(&bytes[kFlagsOffset], 1, 1) != 1)
        fail("CompleteWrite error");
    const bool closed = file_->close() == 0;
    if (!closed)
        fail("close error");
    file_.reset();
    return closed;
}

}  // namespace cal::cpudriver
