// The controller in I/O mode: one chip selection per transfer, driven by hand through the
// manual chip-select bit, with automatic start. Every TX word yields one RX word; the driver
// keeps at most the FIFO's 63 words in flight, drains every answer, and lets TX run empty
// around a 1-3 byte write.
#include "cal/qspi/qspi_controller.h"
#include "cal/qspi/flash_lock.h"

#include "cal/kernel_services.h"
#include "nor_internal.h"
#include "qspi_registers.h"

#include <array>

namespace cal::qspi {
namespace {

constexpr std::uint32_t kWordBytes = 4;
constexpr std::uint32_t kByteBits = 8;
constexpr std::uint32_t kByteMask = 0xFF;
// Status polls before a transfer is given up: far beyond a word's time on the bus.
constexpr std::uint32_t kStatusPolls = 100000;
constexpr std::uint32_t kMicrosPerTick = 1000;
constexpr std::uint64_t kMicrosPerSecond = 1000000;
constexpr std::uint32_t kBaudCodeMask = 7;
constexpr std::uint32_t kDivisorMask = 0x3F;
constexpr std::uint32_t kMegahertz = 1000000;
constexpr int kBadArgument = -1;

constexpr std::array<std::uint32_t, 5> kListedRates = {kClock133MHz, kClock108MHz, kClock90MHz,
                                                       kClock84MHz, kClock80MHz};

struct Controller {
    bool setUp = false;
    ControllerConfig config = kDefaultControllerConfig;
    std::array<ClockSetting, kListedRates.size()> settings{};
    ClockSetting applied{};
};

Controller& controller()
{
    static Controller instance;
    return instance;
}

ClockSetting settingFor(std::uint32_t hz)
{
    Controller& c = controller();
    for (std::size_t i = 0; i < kListedRates.size(); ++i)
        if (kListedRates[i] == hz)
            return c.settings[i];
    return computeClockSetting(hz, c.config);
}

void writeClockControl(std::uint32_t value)
{
    bsp::writeReg(reg::kSlcrUnlock, reg::kSlcrUnlockKey);
    bsp::writeReg(reg::kQspiClockControl, value);
    bsp::writeReg(reg::kSlcrLock, reg::kSlcrLockKey);
}

void apply(const ClockSetting& setting)
{
    Controller& c = controller();
    if (setting.clockControl != c.applied.clockControl)
        writeClockControl(setting.clockControl);
    if (setting.config != c.applied.config)
        bsp::writeReg(reg::kConfig, setting.config);
    c.applied = setting;
}

bool waitFor(std::uint32_t bit)
{
    for (std::uint32_t i = 0; i < kStatusPolls; ++i)
        if ((bsp::readReg(reg::kStatus) & bit) != 0)
            return true;
    return false;
}

std::uint32_t packWord(const std::uint8_t* bytes, std::uint32_t count)
{
    std::uint32_t word = 0;
    for (std::uint32_t i = 0; i < count; ++i)
        word |= static_cast<std::uint32_t>(bytes[i]) << (kByteBits * i);
    return word;
}

// A short word's answer sits at the high end of RXD.
void unpackAnswer(std::uint32_t word, std::uint8_t* bytes, std::uint32_t count)
{
    const std::uint32_t shift = kByteBits * (kWordBytes - count);
    for (std::uint32_t i = 0; i < count; ++i)
        bytes[i] = static_cast<std::uint8_t>((word >> (shift + kByteBits * i)) & kByteMask);
}

bsp::PhysAddr shortTxRegister(std::uint32_t count)
{
    switch (count) {
    case 1:
        return reg::kTxData1;
    case 2:
        return reg::kTxData2;
    case 3:
        return reg::kTxData3;
    default:
        return reg::kTxData0;
    }
}

// One selection of the chip: enable, pick the memory, apply the clock, lower CS; the RAII end
// raises CS and disables the controller.
class Selection {
public:
    Selection(std::uint32_t chipSelect, std::uint32_t hz)
    {
        bsp::writeReg(reg::kEnable, reg::kEnableOn);
        bsp::writeReg(reg::kLinearConfig,
                      reg::kLinearTwoMemories | (chipSelect != 0 ? reg::kLinearUpperMemory : 0));
        apply(settingFor(hz));
        bsp::writeReg(reg::kConfig, controller().applied.config & ~reg::kConfigCsLevel);
    }
    ~Selection()
    {
        bsp::writeReg(reg::kConfig, controller().applied.config | reg::kConfigCsLevel);
        bsp::writeReg(reg::kEnable, reg::kEnableOff);
    }
    Selection(const Selection&) = delete;
    Selection& operator=(const Selection&) = delete;
};

// A short word (1-3 bytes, or one whole word) with TX empty before and after it.
bool shortWord(const std::uint8_t* out, std::uint8_t* in, std::uint32_t count)
{
    if (!waitFor(reg::kStatusTxBelowThreshold))
        return false;
    bsp::writeReg(shortTxRegister(count), packWord(out, count));
    if (!waitFor(reg::kStatusRxNotEmpty))
        return false;
    const std::uint32_t answer = bsp::readReg(reg::kRxData);
    if (count == kWordBytes)
        unpackAnswer(answer, in, kWordBytes);
    else
        unpackAnswer(answer, in, count);
    return waitFor(reg::kStatusTxBelowThreshold);
}

}  // namespace

int ControllerPort::setUp(const ControllerConfig& config)
{
    Controller& c = controller();
    if (c.setUp)
        return 0;
    c.config = config;
    for (std::size_t i = 0; i < kListedRates.size(); ++i)
        c.settings[i] = computeClockSetting(kListedRates[i], config);
    const ClockSetting& fastest = c.settings[0];
    writeClockControl(fastest.clockControl);
    bsp::writeReg(reg::kConfig, fastest.config | reg::kConfigCsLevel);
    c.applied = fastest;
    bsp::writeReg(reg::kLinearConfig, reg::kLinearTwoMemories);
    bsp::writeReg(reg::kLoopbackDelay, reg::kLoopbackUse);
    const std::uint32_t divisor = (fastest.clockControl >> reg::kClockDivisorShift) & kDivisorMask;
    const std::uint32_t baudCode = (fastest.config >> reg::kConfigBaudShift) & kBaudCodeMask;
    flashPrint("QSPI Clock=%uMHz\n",
               static_cast<unsigned>(c.config.inputHz / kMegahertz / divisor / (2u << baudCode)));
    bsp::writeReg(reg::kRxThreshold, reg::kRxThresholdOne);
    bsp::writeReg(reg::kDelay, reg::kNoDelay);
    c.setUp = true;
    return 0;
}

int ControllerPort::lock()
{
    return flashLock();
}

int ControllerPort::unlock()
{
    return flashUnlock();
}

int ControllerPort::sleepMicros(std::uint32_t micros)
{
    if (inCrashMode()) {
        // Interrupts are off and no tick comes: wait on the free-running timer instead, so the
        // status polls stay as far apart as the budgets assume.
        const std::uint64_t end =
            getTickCount64() + std::uint64_t(micros) * getTickFrequency() / kMicrosPerSecond;
        while (getTickCount64() < end) {}
        return 0;
    }
    const std::uint32_t ticks = (micros + kMicrosPerTick - 1) / kMicrosPerTick;
    return threadSleep(static_cast<std::int32_t>(ticks)) == kCalOk ? 0 : kBadArgument;
}

int ControllerPort::transfer(const std::uint8_t* out, std::uint8_t* in, std::uint32_t count)
{
    if (out == nullptr || in == nullptr || count == 0 || count > kShortTransferMax ||
        !controller().setUp)
        return kTransferFailed;
    Selection selection(m_chipSelect, m_requestedHz);
    return shortWord(out, in, count) ? 0 : kTransferFailed;
}

int ControllerPort::transferBulk(std::uint8_t* data, std::uint32_t length)
{
    if (data == nullptr || length == 0 || !controller().setUp)
        return kTransferFailed;
    Selection selection(m_chipSelect, m_requestedHz);
    const std::uint32_t words = length / kWordBytes;
    std::uint32_t sent = 0;
    std::uint32_t received = 0;
    std::uint32_t idlePolls = 0;
    // Answers come back in place: RX word i replaces TX word i, which has left by then.
    while (received < words) {
        if (sent < words && sent - received < reg::kFifoWords) {
            bsp::writeReg(reg::kTxData0, packWord(data + kWordBytes * sent, kWordBytes));
            ++sent;
            continue;
        }
        if ((bsp::readReg(reg::kStatus) & reg::kStatusRxNotEmpty) == 0) {
            if (++idlePolls > kStatusPolls)
                return kTransferFailed;
            continue;
        }
        idlePolls = 0;
        unpackAnswer(bsp::readReg(reg::kRxData), data + kWordBytes * received, kWordBytes);
        ++received;
    }
    const std::uint32_t tail = length % kWordBytes;
    if (tail != 0) {
        std::uint8_t* last = data + kWordBytes * words;
        std::array<std::uint8_t, kWordBytes> answer{};
        if (!shortWord(last, answer.data(), tail))
            return kTransferFailed;
        for (std::uint32_t i = 0; i < tail; ++i)
            last[i] = answer[i];
    }
    return 0;
}

int ControllerPort::requestClock(std::uint32_t hz)
{
    if (hz == 0)
        return kBadArgument;
    m_requestedHz = hz;
    return 0;
}

int ControllerPort::setChipSelect(std::int32_t chipSelect)
{
    if (chipSelect != 0 && chipSelect != 1)
        return kBadArgument;
    m_chipSelect = static_cast<std::uint32_t>(chipSelect);
    return 0;
}

}  // namespace cal::qspi
