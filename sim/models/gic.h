// The Cortex-A9 interrupt controller as core 0 sees it: the distributor (0xF8F01000) and the CPU
// interface (0xF8F00100), 96 interrupt ids. Priorities keep their top five bits. The IRQ output
// is asserted while an enabled, pending id that targets core 0 beats both the priority mask and
// the running priority; acknowledging makes it active, end of interrupt retires it.
#pragma once

#include <array>
#include <cstdint>

#include "sim/model.h"

namespace sim {

inline constexpr std::uint32_t kGicIds = 96;
inline constexpr std::uint32_t kGicSpurious = 1023;

class Gic;

class GicCpuInterface final : public Model {
public:
    explicit GicCpuInterface(Gic& gic);
    std::uint32_t read(std::uint32_t offset) override;
    void write(std::uint32_t offset, std::uint32_t value) override;
    void reset() override;

private:
    Gic& m_gic;
};

class Gic final : public Model, public IrqInput {
public:
    Gic();

    // The distributor's registers.
    std::uint32_t read(std::uint32_t offset) override;
    void write(std::uint32_t offset, std::uint32_t value) override;
    void reset() override;

    // A device's interrupt output.
    void setLine(std::uint32_t id, bool level) override;

    GicCpuInterface& cpuInterface() { return m_cpu; }
    bool irqAsserted() const { return m_irqOut; }

private:
    friend class GicCpuInterface;

    std::uint32_t cpuRead(std::uint32_t offset);
    void cpuWrite(std::uint32_t offset, std::uint32_t value);

    bool edgeTriggered(std::uint32_t id) const;
    std::uint32_t runningPriority() const;
    // The id that acknowledge would return now, or kGicSpurious.
    std::uint32_t highestPending() const;
    void update();

    GicCpuInterface m_cpu;

    bool m_distributorOn = false;
    bool m_cpuOn = false;
    std::uint32_t m_priorityMask = 0;
    std::uint32_t m_binaryPoint = 0;
    std::array<bool, kGicIds> m_enabled{};
    std::array<bool, kGicIds> m_pending{};
    std::array<bool, kGicIds> m_active{};
    std::array<bool, kGicIds> m_line{};
    std::array<std::uint8_t, kGicIds> m_priority{};
    std::array<std::uint8_t, kGicIds> m_target{};
    std::array<std::uint32_t, kGicIds / 16> m_config{};
    // Ids in the order they were acknowledged; the running priority is the newest one's.
    std::array<std::uint32_t, kGicIds> m_activeStack{};
    std::uint32_t m_activeDepth = 0;
    bool m_irqOut = false;
};

}  // namespace sim
