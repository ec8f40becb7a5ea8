// Register-level model of the SoC's GPIO block: four banks, masked data writes, output latch,
// pin levels, direction and output enable. A pin drives its latch only as an output with its
// driver on; other pins read what the board puts on them (a pull-up unless something is wired).
// MIO 7 and 8 cannot be inputs and read 0.
#pragma once

#include "sim/model.h"

#include <array>
#include <cstdint>
#include <functional>
#include <vector>

namespace sim {

class GpioModel final : public Model {
public:
    static constexpr std::uint32_t kBase = 0xE000A000;
    static constexpr std::uint32_t kSize = 0x1000;
    static constexpr std::uint32_t kPinCount = 118;

    GpioModel();

    // Register accesses at an offset from kBase.
    std::uint32_t read(std::uint32_t offset) override;
    void write(std::uint32_t offset, std::uint32_t value) override;
    void reset() override;

    // The board side of a pin.
    bool driving(std::uint32_t pin) const;
    bool latch(std::uint32_t pin) const;
    bool level(std::uint32_t pin) const;
    void wireInput(std::uint32_t pin, std::function<bool()> level);
    // Called after every register write that may have changed what a pin drives; every listener
    // added is called, in the order added.
    void onOutputChange(std::function<void()> listener);

private:
    static constexpr std::uint32_t kBanks = 4;

    std::array<std::uint32_t, kBanks> m_data{};
    std::array<std::uint32_t, kBanks> m_dirm{};
    std::array<std::uint32_t, kBanks> m_oen{};
    std::array<std::uint32_t, kBanks> m_intMask{};
    std::array<std::function<bool()>, kPinCount> m_inputs{};
    std::vector<std::function<void()>> m_outputListeners;
};

}  // namespace sim
