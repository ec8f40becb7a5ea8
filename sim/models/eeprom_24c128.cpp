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
    cells_.fill(kBlank);
}

void Eeprom24c128::load(const std::vector<std::uint8_t>& image)
{
    cells_.fill(kBlank);
    std::copy_n(image.begin(), std::min<std::size_t>(image.size(), kCapacity), cells_.begin());
}

void Eeprom24c128::onStore(std::function<void(std::uint32_t, const std::uint8_t*, std::uint32_t)> store)
{
    store_ = std::move(store);
}

void Eeprom24c128::reset()
{
    // Power-up keeps the cells; only the chip's state is lost.
    pointer_ = 0;
    busyUntil_ = 0;
    writing_ = false;
    addressBytes_ = 0;
    pending_.clear();
    log_.clear();
    nackedWhileBusy_ = 0;
}

void Eeprom24c128::tearPage()
{
    const std::uint16_t page = writeStart_ & static_cast<std::uint16_t>(~kPageMask & kAddressMask);
    for (std::uint32_t column = 0; column < kPageSize; ++column)
        cells_[page + column] = static_cast<std::uint8_t>(random()());
    if (store_)
        store_(page, cells_.data() + page, kPageSize);
}

bool Eeprom24c128::busy() const
{
    return clock::now() < busyUntil_;
}

bool Eeprom24c128::addressed(bool read)
{
    if (busy()) {
        ++nackedWhileBusy_;
        return false;
    }
    // A START before the STOP abandons a write: nothing is programmed.
    pending_.clear();
    writing_ = !read;
    addressBytes_ = 0;
    return true;
}

bool Eeprom24c128::receive(std::uint8_t byte)
{
    if (!writing_)
        return false;
    if (addressBytes_ < kAddressBytes) {
        pointer_ = static_cast<std::uint16_t>(((pointer_ << kByteShift) | byte) & kAddressMask);
        if (++addressBytes_ == kAddressBytes)
            writeStart_ = pointer_;
        return true;
    }
    pending_.push_back(byte);
    return true;
}

std::uint8_t Eeprom24c128::transmit()
{
    const std::uint8_t byte = cells_[pointer_];
    pointer_ = static_cast<std::uint16_t>((pointer_ + 1) & kAddressMask);
    return byte;
}

void Eeprom24c128::stop()
{
    if (writing_ && !pending_.empty())
        commit();
    writing_ = false;
    pending_.clear();
}

void Eeprom24c128::commit()
{
    if (writeBegins()) {
        // The cells of a page being programmed when the power fails keep no defined value.
        tearPage();
        endRun(RunEnd::PowerCut);
    }
    const std::uint16_t page = writeStart_ & static_cast<std::uint16_t>(~kPageMask & kAddressMask);
    // Only the last page's worth of bytes survives a longer write: the buffer wraps over itself.
    std::array<std::uint8_t, kPageSize> buffer{};
    std::array<bool, kPageSize> touched{};
    for (std::size_t i = 0; i < pending_.size(); ++i) {
        const std::uint32_t column = (writeStart_ + i) & kPageMask;
        buffer[column] = pending_[i];
        touched[column] = true;
    }
    for (std::uint32_t column = 0; column < kPageSize; ++column)
        if (touched[column])
            cells_[page + column] = buffer[column];
    pointer_ = static_cast<std::uint16_t>(page | ((writeStart_ + pending_.size()) & kPageMask));
    log_.push_back({writeStart_, static_cast<std::uint32_t>(pending_.size())});
    busyUntil_ = clock::now() + kWriteCycleNs;
    if (store_)
        store_(page, cells_.data() + page, kPageSize);
}

}  // namespace sim
