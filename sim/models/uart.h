// UART 0 (0xE0000000) as the console driver uses it: 64-byte transmit FIFO drained at the
// programmed baud rate through the transmitter's shift register. A byte written while the FIFO
// is full stops the run, so a driver that does not wait for room is caught. Transmitted bytes go
// to the sink unchanged (standard output unless a test collects them).
#pragma once

#include <cstdint>
#include <cstdio>
#include <deque>
#include <functional>

#include "sim/model.h"
#include "sim/model_clock.h"

namespace sim {

class Uart final : public Model {
public:
    using Sink = std::function<void(std::uint8_t)>;
    static constexpr std::uint32_t kFifoDepth = 64;

    Uart();
    std::uint32_t read(std::uint32_t offset) override;
    void write(std::uint32_t offset, std::uint32_t value) override;
    void reset() override;

    // Where transmitted bytes go; an empty sink restores standard output.
    void setSink(Sink sink);
    // The stream that the default sink writes to (standard output unless changed).
    static void setConsole(std::FILE* stream);
    // Writes out what the host has buffered.
    static void flushOutput();

private:
    bool transmitting() const;
    clock::Nanos byteTime() const;
    void startNext();
    void finishByte();

    Sink m_sink;
    std::uint32_t m_control = 0;
    std::uint32_t m_mode = 0;
    std::uint32_t m_clockDivisor = 0;
    std::uint32_t m_baudDivider = 0;
    std::deque<std::uint8_t> m_fifo;
    bool m_shifting = false;
    std::uint8_t m_shiftByte = 0;
    clock::EventId m_event = 0;
};

}  // namespace sim
