// Model of the 24C128 serial EEPROM (16 KiB) on the I2C bus: two address bytes, high first; a
// write fills the page buffer and wraps inside its 64-byte page; reads run on across pages and
// wrap at the end of the chip. The STOP after data bytes starts the 5 ms write cycle, during
// which the chip does not acknowledge its address. A completed page write reaches the backing
// store at once; each page write counts as one write of the run (a power cut tears the page).
#pragma once

#include "i2c_controller.h"

#include <array>
#include <cstdint>
#include <functional>
#include <vector>

namespace sim {

class Eeprom24c128 : public I2cDevice {
public:
    static constexpr std::uint32_t kCapacity = 0x4000;
    static constexpr std::uint32_t kPageSize = 64;
    static constexpr std::uint64_t kWriteCycleNs = 5000000;
    static constexpr std::uint8_t kBlank = 0xFF;

    struct PageWrite {
        std::uint16_t address;  // of the first byte written
        std::uint32_t length;   // bytes the master sent (more than a page wrap over it)
    };

    Eeprom24c128();

    // The backing store: `load` replaces the content (a short image leaves the rest blank);
    // `onStore` sees every completed page write, after the content has changed.
    void load(const std::vector<std::uint8_t>& image);
    void onStore(
        std::function<void(std::uint32_t offset, const std::uint8_t* bytes, std::uint32_t length)>
            store);
    // Power-up: the cells stay, the chip's state goes.
    void reset();

    const std::array<std::uint8_t, kCapacity>& content() const { return m_cells; }
    bool busy() const;
    const std::vector<PageWrite>& pageWrites() const { return m_log; }
    void clearPageWrites() { m_log.clear(); }
    std::uint32_t nackedWhileBusy() const { return m_nackedWhileBusy; }

    bool addressed(bool read) override;
    bool receive(std::uint8_t byte) override;
    std::uint8_t transmit() override;
    void stop() override;

private:
    void commit();
    void tearPage();

    std::array<std::uint8_t, kCapacity> m_cells{};
    std::uint16_t m_pointer = 0;
    std::uint64_t m_busyUntil = 0;

    // The write in progress.
    bool m_writing = false;
    std::uint32_t m_addressBytes = 0;
    std::uint16_t m_writeStart = 0;
    std::vector<std::uint8_t> m_pending;

    std::vector<PageWrite> m_log;
    std::uint32_t m_nackedWhileBusy = 0;
    std::function<void(std::uint32_t, const std::uint8_t*, std::uint32_t)> m_store;
};

}  // namespace sim
