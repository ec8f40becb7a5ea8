// The crash dump writer: buffers what the crash path prints and writes it behind a header into
// the crash area. An unread earlier dump is never overwritten. Only the first failure is kept,
// as the error text reported at the end of the crash path.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory_resource>
#include <optional>

#include "cal/crash/crash_fs.h"

namespace cal::cpudriver {

// The header at offset 0 of the crash area, little-endian.
struct CrashDumpHeader {
    static constexpr std::size_t kSize = 9;
    static constexpr std::uint16_t kVersion = 1;
    static constexpr std::uint16_t kErased = 0xFFFF;
    static constexpr std::uint16_t kLastSequence = 0xFFFE;
    static constexpr std::uint32_t kLengthOpen = 0xFFFFFFFF;
    static constexpr std::uint8_t kFlagNotRead = 1u << 0;
    static constexpr std::uint8_t kFlagIncomplete = 1u << 1;
    static constexpr std::uint8_t kFlagsOpen = 0xFF;
    static constexpr std::uint32_t kLengthOffset = 4;

    std::uint16_t version = kVersion;
    std::uint16_t sequence = 0;
    std::uint32_t length = kLengthOpen;
    std::uint8_t flags = kFlagsOpen;

    std::array<std::uint8_t, kSize> encode() const;
    static CrashDumpHeader decode(const std::array<std::uint8_t, kSize>& bytes);
    bool erased() const { return version == kErased && sequence == kErased; }
    // One more than `previous`, 0xFFFE followed by 1.
    static std::uint16_t nextSequence(std::uint16_t previous);
};

class CrashFlashHandler {
public:
    class Writer {
    public:
        static constexpr std::size_t kBufferSize = 100;

        // `fileResource` holds the open file, `bufferResource` the byte buffer.
        Writer(fs::CrashFs& crashFs, std::pmr::memory_resource& fileResource,
               std::pmr::memory_resource& bufferResource);
        ~Writer();
        Writer(const Writer&) = delete;
        Writer& operator=(const Writer&) = delete;

        bool valid() const { return m_begin != nullptr; }
        bool init();
        void put(char c);
        bool close();
        const char* errorText() const { return m_error; }
        const CrashDumpHeader& header() const { return m_header; }

    private:
        void fail(const char* text);
        void dropFile();
        void flush();

        fs::CrashFs& m_crashFs;
        fs::CrashFs::File m_file;
        [[maybe_unused]] std::pmr::memory_resource& m_fileResource;
        std::pmr::memory_resource& m_bufferResource;
        char* m_begin = nullptr;
        char* m_fill = nullptr;
        char* m_end = nullptr;
        bool m_headerWritten = false;
        const char* m_error = nullptr;
        CrashDumpHeader m_header;
    };
};

// Creates the crash file system and the writer from the two crash memory resources (after
// resetting them); false when no writer could be made.
bool openCrashWriter();
// Closes the writer and reports its error status, then drops the writer and the file system.
void finishCrashWriter();

}  // namespace cal::cpudriver
