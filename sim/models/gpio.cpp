/*
 * Decodes register offsets into per-bank words and derives pin levels from them on demand, so no
 * level is stored. Register accesses work on whole banks, while the board side names single pins,
 * which place() turns into a bank and a bit. Direction, output enable and latch together decide
 * what a pin drives; a pin that drives nothing takes its level from the function wired to it.
 * After a write has been stored, the output listeners run and query the pins themselves.
 */
#include "gpio.h"

namespace sim {
namespace {

// Running sum of kBankWidth, in ascending order as place() needs; the last bank ends at 86 + 32 =
// 118, which is kPinCount.
constexpr std::uint32_t kBankFirstPin[] = {0, 32, 54, 86};
constexpr std::uint32_t kBankWidth[] = {32, 22, 32, 32};

[[maybe_unused]] constexpr std::uint32_t kMaskDataBase = 0x000;  // + 8 * bank: LSW, MSW
constexpr std::uint32_t kMaskDataEnd = 0x020;
constexpr std::uint32_t kDataBase = 0x040;       // + 4 * bank
constexpr std::uint32_t kDataRoBase = 0x060;     // + 4 * bank
constexpr std::uint32_t kBankBlockBase = 0x204;  // + 0x40 * bank
constexpr std::uint32_t kBankBlockStride = 0x40;
constexpr std::uint32_t kDirm = 0x0;  // within a bank block, from kBankBlockBase
constexpr std::uint32_t kOen = 0x4;
constexpr std::uint32_t kIntMask = 0x8;
constexpr std::uint32_t kIntEnable = 0xC;
constexpr std::uint32_t kIntDisable = 0x10;
constexpr std::uint32_t kIntStatus = 0x14;
constexpr std::uint32_t kIntType = 0x18;
constexpr std::uint32_t kIntPolarity = 0x1C;
constexpr std::uint32_t kIntAny = 0x20;

constexpr std::uint32_t kOutputOnlyPins[] = {7, 8};

constexpr std::uint32_t kHalf = 16;
constexpr std::uint32_t kHalfMask = 0xFFFF;

std::uint32_t bankMask(std::uint32_t bank)
{
    // Shifting a 32-bit value by 32 is undefined, so full banks take the constant. Bank 1 gives (1
    // << 22) - 1 = 0x3FFFFF.
    return kBankWidth[bank] == 32 ? 0xFFFFFFFFu : (1u << kBankWidth[bank]) - 1;
}

struct Place {
    std::uint32_t bank;
    std::uint32_t bit;
};

Place place(std::uint32_t pin)
{
    // Searches down from the last bank; the entry 0 ends the loop at the latest. Pin 78 is below
    // 86 but not below 54, so it is bank 2, bit 24. Callers check kPinCount first, as a larger pin
    // would give a bit past the bank.
    std::uint32_t bank = 3;
    while (pin < kBankFirstPin[bank])
        --bank;
    return {bank, pin - kBankFirstPin[bank]};
}

}  // namespace

GpioModel::GpioModel()
    : Model("gpio", kBase, kSize)
{
    reset();
}

void GpioModel::reset()
{
    // Only register state is reset: wired inputs and listeners stay, and the listeners are not
    // called.
    m_data.fill(0);
    m_dirm.fill(0);
    m_oen.fill(0);
    m_intMask.fill(0xFFFFFFFFu);
}

bool GpioModel::driving(std::uint32_t pin) const
{
    if (pin >= kPinCount)
        return false;
    const Place p = place(pin);
    return (m_dirm[p.bank] & m_oen[p.bank] & 1u << p.bit) != 0;
}

bool GpioModel::latch(std::uint32_t pin) const
{
    if (pin >= kPinCount)
        return false;
    const Place p = place(pin);
    return (m_data[p.bank] >> p.bit & 1u) != 0;
}

bool GpioModel::level(std::uint32_t pin) const
{
    if (pin >= kPinCount)
        return false;
    // Driving is tested first, so pins 7 and 8 still read their latch when they are outputs.
    if (driving(pin))
        return latch(pin);
    for (std::uint32_t outputOnly : kOutputOnlyPins)
        if (pin == outputOnly)
            return false;
    return m_inputs[pin] ? m_inputs[pin]() : true;
}

void GpioModel::wireInput(std::uint32_t pin, std::function<bool()> source)
{
    // A second source for the same pin replaces the first.
    if (pin < kPinCount)
        m_inputs[pin] = std::move(source);
}

void GpioModel::onOutputChange(std::function<void()> listener)
{
    m_outputListeners.push_back(std::move(listener));
}

std::uint32_t GpioModel::read(std::uint32_t offset)
{
    if (offset < kMaskDataEnd)
        return 0;  // mask-data registers read 0
    if (offset >= kDataBase && offset < kDataBase + 4 * kBanks)
        return m_data[(offset - kDataBase) / 4];
    if (offset >= kDataRoBase && offset < kDataRoBase + 4 * kBanks) {
        const std::uint32_t bank = (offset - kDataRoBase) / 4;
        std::uint32_t levels = 0;
        // Goes through level() for each pin, so a read calls the wired input functions and sees
        // their present value.
        for (std::uint32_t bit = 0; bit < kBankWidth[bank]; ++bit)
            if (level(kBankFirstPin[bank] + bit))
                levels |= 1u << bit;
        return levels;
    }
    if (offset >= kBankBlockBase && offset < kBankBlockBase + kBankBlockStride * kBanks) {
        const std::uint32_t bank = (offset - kBankBlockBase) / kBankBlockStride;
        switch ((offset - kBankBlockBase) % kBankBlockStride) {
        case kDirm:
            return m_dirm[bank];
        case kOen:
            return m_oen[bank];
        case kIntMask:
            return m_intMask[bank];
        case kIntStatus:
        case kIntType:
        case kIntPolarity:
        case kIntAny:
            return 0;
        default:
            break;
        }
    }
    unknown("read", offset);
}

void GpioModel::write(std::uint32_t offset, std::uint32_t value)
{
    if (offset < kMaskDataEnd) {
        const std::uint32_t bank = offset / 8;
        const std::uint32_t shift = (offset % 8) != 0 ? kHalf : 0;
        // A 1 in the upper half protects its data bit. Writing 0xEFFF1000 to offset 0x14 selects
        // bank 2, upper half, and gives change = 0x1000, so only bit 28 (pin 82) is set.
        const std::uint32_t change = ~(value >> kHalf) & kHalfMask;
        const std::uint32_t bits = (value & kHalfMask) << shift;
        m_data[bank] =
            ((m_data[bank] & ~(change << shift)) | (bits & change << shift)) & bankMask(bank);
    } else if (offset >= kDataBase && offset < kDataBase + 4 * kBanks) {
        const std::uint32_t bank = (offset - kDataBase) / 4;
        m_data[bank] = value & bankMask(bank);
    } else if (offset >= kDataRoBase && offset < kDataRoBase + 4 * kBanks) {
        return;  // read-only
    } else if (offset >= kBankBlockBase && offset < kBankBlockBase + kBankBlockStride * kBanks) {
        const std::uint32_t bank = (offset - kBankBlockBase) / kBankBlockStride;
        switch ((offset - kBankBlockBase) % kBankBlockStride) {
        case kDirm:
            m_dirm[bank] = value & bankMask(bank);
            break;
        case kOen:
            m_oen[bank] = value & bankMask(bank);
            break;
        case kIntEnable:
            // A set mask bit means disabled, so enabling clears bits and disabling sets them.
            m_intMask[bank] &= ~value;
            break;
        case kIntDisable:
            m_intMask[bank] |= value & bankMask(bank);
            break;
        case kIntStatus:
        case kIntType:
        case kIntPolarity:
        case kIntAny:
            break;  // interrupts are not modelled beyond their registers
        default:
            unknown("write", offset);
        }
    } else {
        unknown("write", offset);
    }
    // Interrupt register writes get here too, so a listener must compare with its own last state
    // to find a real change.
    for (const std::function<void()>& listener : m_outputListeners)
        listener();
}

}  // namespace sim
