// A register-level model of one device: a window of the physical address space that the bus
// routes to it. Offsets are relative to the window's base; every access is one aligned 32-bit
// word. A model stops the run (sim::fault) on an offset or access it does not understand.
#pragma once

#include <cstdint>

namespace sim {

class Model {
public:
    Model(const char* name, std::uint32_t base, std::uint32_t size)
        : m_name(name)
        , m_base(base)
        , m_size(size)
    {}
    virtual ~Model() = default;
    Model(const Model&) = delete;
    Model& operator=(const Model&) = delete;

    const char* name() const { return m_name; }
    std::uint32_t base() const { return m_base; }
    std::uint32_t size() const { return m_size; }
    bool holds(std::uint32_t address) const { return address - m_base < m_size; }

    virtual std::uint32_t read(std::uint32_t offset) = 0;
    virtual void write(std::uint32_t offset, std::uint32_t value) = 0;
    // Back to the power-on state.
    virtual void reset() = 0;

    // Stops the run for an offset this model does not implement.
    [[noreturn]] void unknown(const char* access, std::uint32_t offset) const;

private:
    const char* m_name;
    std::uint32_t m_base;
    std::uint32_t m_size;
};

// The interrupt controller's inputs, as the device models drive them.
class IrqInput {
public:
    virtual ~IrqInput() = default;
    virtual void setLine(std::uint32_t id, bool level) = 0;
};

}  // namespace sim
