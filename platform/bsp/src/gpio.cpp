#include "bsp/gpio.h"

#include "bsp/reg.h"

namespace bsp::gpio {
namespace {

constexpr PhysAddr kBase = 0xE000A000;
constexpr std::uint32_t kBanks = 4;

// Bank b holds MIO 0-31, MIO 32-53, EMIO 0-31 (pins 54-85), EMIO 32-63 (pins 86-117).
constexpr std::uint32_t kBankFirstPin[kBanks] = {0, 32, 54, 86};

constexpr PhysAddr maskDataLsw(std::uint32_t bank)
{
    return kBase + 0x000 + 8 * bank;
}
constexpr PhysAddr maskDataMsw(std::uint32_t bank)
{
    return kBase + 0x004 + 8 * bank;
}
constexpr PhysAddr dataRo(std::uint32_t bank)
{
    return kBase + 0x060 + 4 * bank;
}
constexpr PhysAddr dirm(std::uint32_t bank)
{
    return kBase + 0x204 + 0x40 * bank;
}
constexpr PhysAddr oen(std::uint32_t bank)
{
    return kBase + 0x208 + 0x40 * bank;
}

// In MASK_DATA writes, a 0 in the upper half lets the matching data bit change.
constexpr std::uint32_t kMaskKeepAll = 0xFFFF0000u;
constexpr std::uint32_t kHalfBits = 16;

struct PinPlace {
    std::uint32_t bank;
    std::uint32_t bit;
};

PinPlace place(std::uint32_t pin)
{
    std::uint32_t bank = kBanks - 1;
    while (pin < kBankFirstPin[bank])
        --bank;
    return {bank, pin - kBankFirstPin[bank]};
}

void setRegBit(PhysAddr address, std::uint32_t bit, bool on)
{
    const std::uint32_t value = readReg(address);
    writeReg(address, on ? value | (1u << bit) : value & ~(1u << bit));
}

}  // namespace

void init()
{
    for (std::uint32_t bank = 0; bank < kBanks; ++bank) {
        writeReg(oen(bank), 0);
        writeReg(dirm(bank), 0);
    }
}

void setDirection(std::uint32_t pin, bool output)
{
    if (pin >= kPinCount)
        return;
    const PinPlace p = place(pin);
    setRegBit(dirm(p.bank), p.bit, output);
}

void setOutputEnable(std::uint32_t pin, bool enabled)
{
    if (pin >= kPinCount)
        return;
    const PinPlace p = place(pin);
    setRegBit(oen(p.bank), p.bit, enabled);
}

void writePin(std::uint32_t pin, bool high)
{
    if (pin >= kPinCount)
        return;
    const PinPlace p = place(pin);
    const std::uint32_t half = p.bit % kHalfBits;
    const PhysAddr reg = p.bit < kHalfBits ? maskDataLsw(p.bank) : maskDataMsw(p.bank);
    const std::uint32_t keepOthers = kMaskKeepAll & ~(1u << (half + kHalfBits));
    writeReg(reg, keepOthers | (high ? 1u << half : 0u));
}

bool readPin(std::uint32_t pin)
{
    if (pin >= kPinCount)
        return false;
    const PinPlace p = place(pin);
    return (readReg(dataRo(p.bank)) >> p.bit & 1u) != 0;
}

}  // namespace bsp::gpio
