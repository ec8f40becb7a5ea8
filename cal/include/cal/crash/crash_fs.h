// The crash dump's storage: the raw crash-flash area of the boot flash, opened without the file
// system's locks or heap. Everything it builds comes from the memory resource it is given.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <memory_resource>

namespace cal::fs {

class CrashFs {
public:
    class FileImpl {
    public:
        virtual ~FileImpl() = default;
        virtual bool isOpen() const = 0;
        virtual int seek(std::int32_t offset) = 0;  // 0 or -1
        virtual std::size_t read(void* data, std::size_t size, std::size_t count) = 0;
        virtual std::size_t write(const void* data, std::size_t size, std::size_t count) = 0;
        virtual std::uint32_t size() const = 0;  // 0 when closed
        virtual std::uint32_t tell() const = 0;
        virtual bool eof() const = 0;
        virtual int erase() = 0;  // the whole area to 0xFF; 0 or -1
        virtual int close() = 0;
    };

    // A file that came from a memory resource and goes back to it.
    struct FileDeleter {
        std::pmr::memory_resource* resource = nullptr;
        void operator()(FileImpl* file) const;
    };
    using File = std::unique_ptr<FileImpl, FileDeleter>;

    virtual ~CrashFs() = default;
    virtual File open() = 0;
};

// The crash area of the boot flash: flash offset 0x220000, 0x40000 bytes.
class CrashFsBarebone final : public CrashFs {
public:
    static constexpr std::uint32_t kAreaStart = 0x220000;
    static constexpr std::uint32_t kAreaSize = 0x40000;

    explicit CrashFsBarebone(std::pmr::memory_resource& resource)
        : m_resource(resource)
    {}
    File open() override;

private:
    std::pmr::memory_resource& m_resource;
};

}  // namespace cal::fs
