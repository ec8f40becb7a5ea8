// The system level control registers (0xF8000000) the product touches. Writes are dropped while
// the block is locked (the unlock key opens it, the lock key closes it). A write of the system
// reset bit restarts the card.
#pragma once

#include <cstdint>
#include <functional>
#include <map>

#include "sim/model.h"

namespace sim {

class Slcr final : public Model {
public:
    Slcr();
    std::uint32_t read(std::uint32_t offset) override;
    void write(std::uint32_t offset, std::uint32_t value) override;
    void reset() override;

    bool locked() const { return m_locked; }
    std::uint32_t droppedWrites() const { return m_droppedWrites; }
    // The present content of a register; 0 for one the model does not hold.
    std::uint32_t value(std::uint32_t offset) const;
    // Called after every accepted register write.
    void onWrite(std::function<void()> listener) { m_writeListener = std::move(listener); }

private:
    bool m_locked = true;
    std::uint32_t m_droppedWrites = 0;
    std::map<std::uint32_t, std::uint32_t> m_registers;
    std::function<void()> m_writeListener;
};

}  // namespace sim
