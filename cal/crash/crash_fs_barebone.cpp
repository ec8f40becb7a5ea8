// The crash file over the raw "crashflash" device. The device and its buffers come from the
// crash memory resource, and the flash device is a private copy of flash0's with erase logging
// off: the erase log lives in the EEPROM behind a kernel lock the crash path must not wait for.
#include <cstring>
#include <new>

#include "cal/crash/crash_fs.h"
#include "cal/qspi/nor_flash.h"
#include "cal/qspi/raw_flash_device.h"
#include "cal/qspi/volume_table.h"

namespace cal::fs {
namespace {

constexpr const char* kBootFlashVolume = "flash0";

std::pmr::memory_resource* g_resource = nullptr;

void* allocate(std::size_t size)
{
    return g_resource->allocate(size, alignof(std::max_align_t));
}

void* allocateZeroed(std::size_t count, std::size_t size)
{
    void* memory = allocate(count * size);
    std::memset(memory, 0, count * size);
    return memory;
}

void release(void*)
{}  // a monotonic resource frees everything at its reset

class CrashFsFlashFileBarebone final : public CrashFs::FileImpl {
public:
    explicit CrashFsFlashFileBarebone(qspi::RawFlashDevice* device)
        : m_device(device)
        , m_areaSize(device != nullptr ? device->size : 0)
    {
        if (m_device != nullptr)
            qspi::rawFlashOpen(*m_device, qspi::kOpenReadWrite);
    }
    ~CrashFsFlashFileBarebone() override { close(); }

    bool isOpen() const override { return m_device != nullptr; }
    int seek(std::int32_t offset) override
    {
        return m_device != nullptr && qspi::rawFlashSeek(*m_device, offset, qspi::kSeekSet) == 0
                   ? 0
                   : -1;
    }
    std::size_t read(void* data, std::size_t size, std::size_t count) override
    {
        return transfer(size, count, [&](std::int32_t bytes) {
            return qspi::rawFlashRead(*m_device, static_cast<std::uint8_t*>(data), bytes);
        });
    }
    std::size_t write(const void* data, std::size_t size, std::size_t count) override
    {
        return transfer(size, count, [&](std::int32_t bytes) {
            return qspi::rawFlashWrite(*m_device, static_cast<const std::uint8_t*>(data), bytes);
        });
    }
    std::uint32_t size() const override { return m_device != nullptr ? m_areaSize : 0; }
    std::uint32_t tell() const override { return m_device != nullptr ? m_device->position : 0; }
    bool eof() const override { return tell() >= size(); }
    int erase() override
    {
        if (seek(0) != 0)
            return -1;
        constexpr std::uint8_t kErased = 0xFF;
        for (std::uint32_t i = 0; i < m_areaSize; ++i)
            if (write(&kErased, 1, 1) != 1)
                return -1;
        return seek(0);
    }
    int close() override
    {
        if (m_device == nullptr)
            return 0;
        const int result = qspi::rawFlashClose(m_device);
        m_device = nullptr;
        return result == 0 ? 0 : -1;
    }

private:
    template <typename Transfer>
    std::size_t transfer(std::size_t size, std::size_t count, Transfer run)
    {
        if (m_device == nullptr || size == 0 || count > INT32_MAX / size)
            return 0;
        const std::int32_t done = run(static_cast<std::int32_t>(size * count));
        return done <= 0 ? 0 : static_cast<std::size_t>(done) / size;
    }

    qspi::RawFlashDevice* m_device;
    std::uint32_t m_areaSize;
};

}  // namespace

void CrashFs::FileDeleter::operator()(FileImpl* file) const
{
    file->~FileImpl();
    resource->deallocate(file, sizeof(CrashFsFlashFileBarebone), alignof(CrashFsFlashFileBarebone));
}

CrashFs::File CrashFsBarebone::open()
{
    g_resource = &m_resource;
    qspi::RawFlashDevice* device = nullptr;
    VolumeTableEntry* entry = findVolumeTableEntry(kBootFlashVolume);
    if (entry != nullptr && qspiNorDriverAttach(*entry) == 0 && entry->driverState != nullptr) {
        // Same controller port and chip, own transfer buffer, no erase logging.
        auto* flash =
            new (allocate(sizeof(qspi::FlashDevice))) qspi::FlashDevice(entry->driverState->device);
        flash->buffer = static_cast<std::uint8_t*>(allocate(qspi::kTransferBufferSize));
        // A crash before the file system set flash0 up finds the chip not yet identified.
        const qspi::ChipRecord* chosen = nullptr;
        if (flash->operations == nullptr && qspi::probe_flash_chip(*flash, &chosen) == 0 &&
            chosen != nullptr)
            qspi::adoptChipRecord(*flash, *chosen, false);
        flash->eraseLogging = false;
        device = qspi::bootflash_create(kAreaStart, kAreaSize, flash->operations, flash,
                                        entry->eraseBlockSize, allocate, allocateZeroed, release);
    }
    void* place =
        m_resource.allocate(sizeof(CrashFsFlashFileBarebone), alignof(CrashFsFlashFileBarebone));
    return File(new (place) CrashFsFlashFileBarebone(device), FileDeleter{&m_resource});
}

}  // namespace cal::fs
