#include "uart.h"

#include <cinttypes>
#include <cstdio>

#include "sim/fault.h"

namespace sim {
namespace {

constexpr std::uint32_t kBase = 0xE0000000;
constexpr std::uint32_t kSize = 0x1000;

constexpr std::uint32_t kControl = 0x00;
constexpr std::uint32_t kMode = 0x04;
constexpr std::uint32_t kClockDivisor = 0x18;
constexpr std::uint32_t kStatus = 0x2C;
constexpr std::uint32_t kFifo = 0x30;
constexpr std::uint32_t kBaudDivider = 0x34;

constexpr std::uint32_t kControlReset = 0x128;
constexpr std::uint32_t kClockDivisorReset = 0x28B;
constexpr std::uint32_t kBaudDividerReset = 0xF;

[[maybe_unused]] constexpr std::uint32_t kRxReset = 1u << 0;
constexpr std::uint32_t kTxReset = 1u << 1;
constexpr std::uint32_t kRxEnable = 1u << 2;
constexpr std::uint32_t kRxDisable = 1u << 3;
constexpr std::uint32_t kTxEnable = 1u << 4;
constexpr std::uint32_t kTxDisable = 1u << 5;
constexpr std::uint32_t kStopBreak = 1u << 8;
constexpr std::uint32_t kControlBits = kRxEnable | kRxDisable | kTxEnable | kTxDisable | kStopBreak;

constexpr std::uint32_t kModeClockDiv8 = 1u << 0;
constexpr std::uint32_t kModeBits = 0x3FF;

constexpr std::uint32_t kRxEmpty = 1u << 1;
constexpr std::uint32_t kTxEmpty = 1u << 3;
constexpr std::uint32_t kTxFull = 1u << 4;
constexpr std::uint32_t kTxActive = 1u << 11;

constexpr std::uint32_t kClockDivisorMask = 0xFFFF;
constexpr std::uint32_t kBaudDividerMin = 4;
constexpr std::uint32_t kBaudDividerMax = 255;
constexpr std::uint32_t kFifoDataMask = 0xFF;

constexpr std::uint64_t kReferenceClockHz = 100000000;
constexpr std::uint64_t kBitsPerFrame = 10;  // start, eight data bits, stop

std::FILE* g_console = nullptr;

std::FILE* console()
{
    return g_console != nullptr ? g_console : stdout;
}

}  // namespace

Uart::Uart()
    : Model("UART 0", kBase, kSize)
{
    reset();
}

void Uart::reset()
{
    if (m_shifting)
        clock::cancel(m_event);
    m_control = kControlReset;
    m_mode = 0;
    m_clockDivisor = kClockDivisorReset;
    m_baudDivider = kBaudDividerReset;
    m_fifo.clear();
    m_shifting = false;
}

void Uart::setSink(Sink sink)
{
    m_sink = std::move(sink);
}

void Uart::setConsole(std::FILE* stream)
{
    g_console = stream;
}

void Uart::flushOutput()
{
    std::fflush(console());
}

bool Uart::transmitting() const
{
    // Disable overrides enable; a clock divisor of 0 stops the baud clock.
    return (m_control & kTxEnable) != 0 && (m_control & kTxDisable) == 0 && m_clockDivisor != 0;
}

clock::Nanos Uart::byteTime() const
{
    std::uint64_t referenceDivisor = (m_mode & kModeClockDiv8) != 0 ? 8 : 1;
    std::uint64_t ticksPerBit = referenceDivisor * m_clockDivisor * (m_baudDivider + 1);
    return kBitsPerFrame * ticksPerBit * clock::kNanosPerSecond / kReferenceClockHz;
}

void Uart::startNext()
{
    if (m_shifting || m_fifo.empty() || !transmitting())
        return;
    m_shiftByte = m_fifo.front();
    m_fifo.pop_front();
    m_shifting = true;
    m_event = clock::schedule(clock::now() + byteTime(), [this] { finishByte(); });
}

void Uart::finishByte()
{
    m_shifting = false;
    if (m_sink) {
        m_sink(m_shiftByte);
    } else {
        std::fputc(m_shiftByte, console());
        if (m_shiftByte == '\n')
            std::fflush(console());
    }
    startNext();
}

std::uint32_t Uart::read(std::uint32_t offset)
{
    switch (offset) {
    case kControl:
        return m_control;
    case kMode:
        return m_mode;
    case kClockDivisor:
        return m_clockDivisor;
    case kBaudDivider:
        return m_baudDivider;
    case kStatus: {
        // The receiver is not connected: its FIFO is always empty.
        std::uint32_t status = kRxEmpty;
        if (m_fifo.empty())
            status |= kTxEmpty;
        if (m_fifo.size() >= kFifoDepth)
            status |= kTxFull;
        if (m_shifting)
            status |= kTxActive;
        return status;
    }
    case kFifo:
        fault("read of 0x%08" PRIX32 ": the receive FIFO of UART 0 is empty", kBase + offset);
    default:
        unknown("read", offset);
    }
}

void Uart::write(std::uint32_t offset, std::uint32_t value)
{
    switch (offset) {
    case kControl:
        if ((value & kTxReset) != 0) {
            if (m_shifting)
                clock::cancel(m_event);
            m_shifting = false;
            m_fifo.clear();
        }
        // The reset bits clear themselves.
        m_control = value & kControlBits;
        startNext();
        return;
    case kMode:
        if ((value & ~kModeBits) != 0)
            fault("write of 0x%08" PRIX32 " to 0x%08" PRIX32 ": reserved bits of UART 0's mode",
                  value, kBase + offset);
        m_mode = value;
        return;
    case kClockDivisor:
        m_clockDivisor = value & kClockDivisorMask;
        startNext();
        return;
    case kBaudDivider:
        if (value < kBaudDividerMin || value > kBaudDividerMax)
            fault("write of %" PRIu32 " to 0x%08" PRIX32 ": UART 0's baud divider must be 4..255",
                  value, kBase + offset);
        m_baudDivider = value;
        return;
    case kFifo:
        if (m_fifo.size() >= kFifoDepth)
            fault("write of 0x%08" PRIX32
                  ": UART 0's transmit FIFO is full (the driver did not wait)",
                  kBase + offset);
        m_fifo.push_back(std::uint8_t(value & kFifoDataMask));
        startNext();
        return;
    default:
        unknown("write", offset);
    }
}

}  // namespace sim
