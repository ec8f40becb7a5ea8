#include "eeprom_24c128.h"

#include "sim/model_clock.h"
#include "sim/run.h"

#include <algorithm>

namespace sim {
namespace {

constexpr std::uint16_t kAddressMask = Eeprom24c128::kCapacity - 1;
constexpr std::uint16_t kPageMask = Eeprom24c128::kPageSize - 1;
constexpr std::uint32_t kAddressBytes = 2;
constexpr std::uint32_t kByteShift = 8;

}  // namespace

Eeprom24c128::Eeprom24c128()
{
    m_cells.fill(kBlank);
}

void Eeprom24c128::load(const std::vector<std::uint8_t>& image)
{
    m_cells.fill(kBlank);
    std::copy_n(image.begin(), std::min<std::size_t>(image.size(), kCapacity), m_cells.begin());
}

void Eeprom24c128::onStore(
    std::function<void(std::uint32_t, const std::uint8_t*, std::uint32_t)> store)
{
    m_store = std::move(store);
}

void Eeprom24c128::reset()
{
    // Power-up keeps the cells; only the chip's state is lost.
    m_pointer = 0;
    m_busyUntil = 0;
    m_writing = false;
    m_addressBytes = 0;
    m_pending.clear();
    m_log.clear();
    m_nackedWhileBusy = 0;
}

void Eeprom24c128::tearPage()
{
    const std::uint16_t page = m_writeStart & static_cast<std::uint16_t>(~kPageMask & kAddressMask);
    for (std::uint32_t column = 0; column < kPageSize; ++column)
        m_cells[page + column] = static_cast<std::uint8_t>(random()());
    if (m_store)
        m_store(page, m_cells.data() + page, kPageSize);
}

bool Eeprom24c128::busy() const
{
    return clock::now() < m_busyUntil;
}

bool Eeprom24c128::addressed(bool read)
{
    if (busy()) {
        ++m_nackedWhileBusy;
        return false;
    }
    // A START before the STOP abandons a write: nothing is programmed.
    m_pending.clear();
    m_writing = !read;
    m_addressBytes = 0;
    return true;
}

bool Eeprom24c128::receive(std::uint8_t byte)
{
    if (!m_writing)
        return false;
    if (m_addressBytes < kAddressBytes) {
        m_pointer = static_cast<std::uint16_t>(((m_pointer << kByteShift) | byte) & kAddressMask);
        if (++m_addressBytes == kAddressBytes)
            m_writeStart = m_pointer;
        return true;
    }
    m_pending.push_back(byte);
    return true;
}

std::uint8_t Eeprom24c128::transmit()
{
    const std::uint8_t byte = m_cells[m_pointer];
    m_pointer = static_cast<std::uint16_t>((m_pointer + 1) & kAddressMask);
    return byte;
}

void Eeprom24c128::stop()
{
    if (m_writing && !m_pending.empty())
        commit();
    m_writing = false;
    m_pending.clear();
}

void Eeprom24c128::commit()
{
    if (writeBegins()) {
        // The cells of a page being programmed when the power fails keep no defined value.
        tearPage();
        endRun(RunEnd::PowerCut);
    }
    const std::uint16_t page = m_writeStart & static_cast<std::uint16_t>(~kPageMask & kAddressMask);
    // Only the last page's worth of bytes survives a longer write: the buffer wraps over itself.
    std::array<std::uint8_t, kPageSize> buffer{};
    std::array<bool, kPageSize> touched{};
    for (std::size_t i = 0; i < m_pending.size(); ++i) {
        const std::uint32_t column = (m_writeStart + i) & kPageMask;
        buffer[column] = m_pending[i];
        touched[column] = true;
    }
    for (std::uint32_t column = 0; column < kPageSize; ++column)
        if (touched[column])
            m_cells[page + column] = buffer[column];
    m_pointer = static_cast<std::uint16_t>(page | ((m_writeStart + m_pending.size()) & kPageMask));
    m_log.push_back({m_writeStart, static_cast<std::uint32_t>(m_pending.size())});
    m_busyUntil = clock::now() + kWriteCycleNs;
    if (m_store)
        m_store(page, m_cells.data() + page, kPageSize);
}

}  // namespace sim
