/*
 * Runs the bus lazily on the model clock: no event fires by itself, and a register access first
 * checks the reset line and then lets catchUp() finish the byte slot that has run out. A write of
 * the address register opens the address phase, and step() then moves through send or receive
 * slots, each ending at m_nextAt. When the FIFOs or HOLD stop the flow the phase parks in a
 * stalled state until a data, size, address or control access resumes or ends it. Attached devices
 * supply the acknowledges and bytes, and hear the length of each SDA low run.
 */
#include "i2c_controller.h"

#include "sim/model_clock.h"

#include <algorithm>

namespace sim {
namespace {

constexpr std::uint32_t kControl = 0x00;
constexpr std::uint32_t kStatus = 0x04;
constexpr std::uint32_t kAddress = 0x08;
constexpr std::uint32_t kData = 0x0C;
constexpr std::uint32_t kIsr = 0x10;
constexpr std::uint32_t kTransferSize = 0x14;
constexpr std::uint32_t kSlavePause = 0x18;
constexpr std::uint32_t kTimeout = 0x1C;
constexpr std::uint32_t kInterruptMask = 0x20;
constexpr std::uint32_t kInterruptEnable = 0x24;
constexpr std::uint32_t kInterruptDisable = 0x28;

constexpr std::uint32_t kCrDivAShift = 14;
constexpr std::uint32_t kCrDivAMask = 0x3;
constexpr std::uint32_t kCrDivBShift = 8;
constexpr std::uint32_t kCrDivBMask = 0x3F;
constexpr std::uint32_t kCrClrFifo = 1u << 6;
constexpr std::uint32_t kCrSlvMon = 1u << 5;
constexpr std::uint32_t kCrHold = 1u << 4;
constexpr std::uint32_t kCrMs = 1u << 1;
constexpr std::uint32_t kCrRw = 1u << 0;
constexpr std::uint32_t kCrWritable = 0xFFBF;  // CLR_FIFO clears itself

constexpr std::uint32_t kSrBusActive = 1u << 8;
constexpr std::uint32_t kSrRxOverflow = 1u << 7;
constexpr std::uint32_t kSrTxDataValid = 1u << 6;
constexpr std::uint32_t kSrRxDataValid = 1u << 5;

constexpr std::uint32_t kIsrArbLost = 1u << 9;
constexpr std::uint32_t kIsrRxUnderflow = 1u << 7;
constexpr std::uint32_t kIsrTxOverflow = 1u << 6;
constexpr std::uint32_t kIsrRxOverflow = 1u << 5;
constexpr std::uint32_t kIsrSlaveReady = 1u << 4;
constexpr std::uint32_t kIsrTimeout = 1u << 3;
constexpr std::uint32_t kIsrNack = 1u << 2;
constexpr std::uint32_t kIsrData = 1u << 1;
constexpr std::uint32_t kIsrComplete = 1u << 0;
// Bits 0 to 7 and 9; bit 8 carries no interrupt.
constexpr std::uint32_t kIsrAll = 0x2FF;

constexpr std::uint32_t kFifoDepth = 16;
constexpr std::uint32_t kDataThreshold = 14;
constexpr std::uint32_t kByteMask = 0xFF;
constexpr std::uint32_t kAddressMask = 0x7F;
constexpr std::uint32_t kPauseMask = 0xF;
constexpr std::uint32_t kTimeoutReset = 0x1F;
constexpr std::uint32_t kErratumSurplusBytes = 16;
constexpr std::uint32_t kErratumTransferSize = 0xFF;
constexpr std::uint64_t kSclDivider = 22;
constexpr std::uint64_t kNanosPerSecond = 1000000000;
constexpr std::uint32_t kForever = UINT32_MAX;
constexpr std::uint32_t kBitsPerSlot = 9;  // eight data bits and the acknowledge
constexpr std::uint32_t kNack = 1;         // SDA released in the acknowledge slot
constexpr std::uint32_t kReadInSlot =
    1u << 1;  // the R/W bit of the address byte, before the acknowledge

}  // namespace

void I2cControllerModel::attach(std::uint8_t address, I2cDevice& device)
{
    // The device is not owned and must stay alive while attached. A second attach to the same
    // address replaces the first.
    m_devices[static_cast<std::uint8_t>(address & kAddressMask)] = &device;
}

void I2cControllerModel::detach(std::uint8_t address)
{
    // Takes effect at the next address phase; a transfer under way keeps its m_device.
    m_devices.erase(static_cast<std::uint8_t>(address & kAddressMask));
}

void I2cControllerModel::connectRecoveryPins(GpioModel& gpio)
{
    // The callbacks capture this, so the model must live as long as the GPIO model can call them.
    m_gpio = &gpio;
    gpio.wireInput(kPinSclSense, [this] { return scl(); });
    gpio.wireInput(kPinSdaSense, [this] { return sda(); });
    gpio.onOutputChange([this] { gpioChanged(); });
    gpioChanged();
}

void I2cControllerModel::holdSdaLow(std::uint32_t pulses)
{
    // Zero pulses releases SDA at once.
    m_sdaHeld = pulses != 0;
    m_sdaHeldPulses = pulses;
}

void I2cControllerModel::holdSclLow(bool held)
{
    m_sclHeld = held;
}

bool I2cControllerModel::gpioOwnsLines() const
{
    // 82 selects GPIO only when driven high; undriven, the select line is pulled to the controller.
    return m_gpio != nullptr && m_gpio->driving(kPinLinesToGpio) && m_gpio->latch(kPinLinesToGpio);
}

// Follows m_phase as the last register access left it, since reading the line does not call
// catchUp().
bool I2cControllerModel::scl() const
{
    if (m_sclHeld)
        return false;
    if (gpioOwnsLines())
        return !m_gpio->driving(kPinSclDrive) || m_gpio->latch(kPinSclDrive);
    // The master stretches SCL while it waits under HOLD or on a full FIFO.
    return m_phase != Phase::Stalled && m_phase != Phase::HeldAfterReceive;
}

bool I2cControllerModel::sda() const
{
    // Traffic on the bus does not show here; only a device holding the line does.
    return !m_sdaHeld;
}

void I2cControllerModel::gpioChanged()
{
    const bool level = scl();
    // Runs after any GPIO write, so the stored level is needed to tell a rising edge from a line
    // that was already high. After holdSdaLow(9) the ninth rising edge brings the count to 0 and
    // frees SDA; while a device holds SCL low no edge is seen.
    if (gpioOwnsLines() && level && !m_gpioScl) {
        ++m_recoveryPulses;
        if (m_sdaHeld && m_sdaHeldPulses != kForever && --m_sdaHeldPulses == 0)
            m_sdaHeld = false;
    }
    m_gpioScl = level;
}

std::uint64_t I2cControllerModel::sclPeriodNs() const
{
    // Both divider fields are stored less one. A control value of 0x3100 gives a = 1 and b = 50,
    // so a period of 10153 ns; multiplying before dividing keeps the precision and fits easily in
    // 64 bits.
    const std::uint64_t a = (m_control >> kCrDivAShift & kCrDivAMask) + 1;
    const std::uint64_t b = (m_control >> kCrDivBShift & kCrDivBMask) + 1;
    return kNanosPerSecond * kSclDivider * a * b / kInputClockHz;
}

void I2cControllerModel::resetRegisters()
{
    // Attached devices, wiring, the log and the held lines are not touched, because the reset line
    // also comes through here.
    m_control = 0;
    m_isr = 0;
    m_mask = kIsrAll;
    m_transferSize = 0;
    m_address = 0;
    m_pause = 0;
    m_timeout = kTimeoutReset;
    m_txFifo.clear();
    m_rxFifo.clear();
    m_rxOverflow = false;
    m_phase = Phase::Idle;
    m_device = nullptr;
    m_deviceSelected = false;
}

I2cControllerModel::I2cControllerModel()
    : Model("i2c0", kBase, kSize)
{}

void I2cControllerModel::reset()
{
    resetRegisters();
    m_inReset = false;
    m_sdaHeld = false;
    m_sclHeld = false;
    m_sdaHeldPulses = 0;
    m_recoveryPulses = 0;
    m_sdaLowNs = 0;
    m_log.clear();
}

void I2cControllerModel::wireReset(std::function<bool()> held)
{
    m_resetLine = std::move(held);
}

bool I2cControllerModel::heldInReset()
{
    const bool held = m_resetLine && m_resetLine();
    // Clears the registers once, on entry to reset; later accesses while it is held find them
    // already cleared.
    if (held && !m_inReset)
        resetRegisters();  // a device cut off mid-transfer is not told
    m_inReset = held;
    return held;
}

void I2cControllerModel::catchUp()
{
    const std::uint64_t now = clock::now();
    for (;;) {
        if (m_phase == Phase::Stalled || m_phase == Phase::HeldAfterReceive) {
            // The limit is the register value plus one, in SCL periods: 0x1F with a 10153 ns
            // period allows 32 * 10153 = 324896 ns. It is raised once for each stall.
            const std::uint64_t limit = (static_cast<std::uint64_t>(m_timeout) + 1) * sclPeriodNs();
            if (!m_timeoutRaised && now - m_stalledSince > limit)
                stallTimedOut();
            return;
        }
        // A slot ends no earlier than m_nextAt. Data slots start at the later of the previous end
        // and the present, so a driver that polls late finds one more byte done, not a burst;
        // monitor probes do catch up in a row.
        if (m_phase == Phase::Idle || now < m_nextAt)
            return;
        step();
    }
}

void I2cControllerModel::stallTimedOut()
{
    // Besides preventing a second report, this flag stops a later data read from resuming the
    // receive.
    m_timeoutRaised = true;
    m_isr |= kIsrTimeout;
    const bool receiving = m_phase == Phase::HeldAfterReceive || m_stalledFrom == Phase::Receive;
    // The surplus bytes are taken from the device and dropped, which moves its read position on.
    // In HeldAfterReceive there is no m_device any more, so only the flags and the count change.
    if (receiving && (m_control & kCrHold)) {
        // The silicon clocks 16 more bytes in past the full FIFO and the count wraps.
        for (std::uint32_t i = 0; i < kErratumSurplusBytes; ++i)
            if (m_device != nullptr)
                (void)m_device->transmit();
        m_rxOverflow = true;
        m_isr |= kIsrRxOverflow;
        m_transferSize = kErratumTransferSize;
    }
}

void I2cControllerModel::stall()
{
    sdaRelease();  // the receiver lets SDA go after its acknowledge while SCL is held
    // Must be saved before the phase is overwritten: the data, control and timeout paths use it to
    // tell a stalled send from a stalled receive.
    m_stalledFrom = m_phase;
    m_phase = Phase::Stalled;
    m_stalledSince = clock::now();
    m_timeoutRaised = false;
    if (m_stalledFrom == Phase::Send)
        m_isr |= kIsrComplete;
}

void I2cControllerModel::sdaStart()
{
    // START pulls SDA low half a clock before SCL falls.
    sdaRelease();
    // Starts a new low run, which the zero bits that follow in sdaBits() lengthen.
    m_sdaLowNs = sclPeriodNs() / 2;
}

void I2cControllerModel::sdaBits(std::uint32_t bits, std::uint32_t count)
{
    // `count` bit times that end when the byte on the bus completes.
    const std::uint64_t period = sclPeriodNs();
    for (std::uint32_t i = 0; i < count; ++i) {
        if ((bits >> (count - 1 - i) & 1) == 0) {
            // The run is kept between calls, so zeros at the end of one byte join those at the
            // start of the next.
            m_sdaLowNs += period;
            continue;
        }
        if (m_sdaLowNs == 0)
            continue;
        // Bit i starts count - i periods before the end of the slot. m_nextAt must still be the
        // end of this byte, so callers send the bits before they schedule the next slot.
        const std::uint64_t risesAt = m_nextAt - (count - i) * period;
        const std::uint64_t low = m_sdaLowNs;
        m_sdaLowNs = 0;
        for (const auto& [address, device] : m_devices)
            device->sdaWasLow(low, risesAt);
    }
}

void I2cControllerModel::sdaRelease()
{
    if (m_sdaLowNs == 0)
        return;
    const std::uint64_t low = m_sdaLowNs;
    m_sdaLowNs = 0;
    for (const auto& [address, device] : m_devices)
        device->sdaWasLow(low, m_nextAt);
}

void I2cControllerModel::endTransfer(bool raiseComplete)
{
    // Devices hear of the low run before the addressed one gets its STOP.
    sdaRelease();
    if (m_device != nullptr && m_deviceSelected)
        m_device->stop();
    m_device = nullptr;
    m_deviceSelected = false;
    m_phase = Phase::Idle;
    if (raiseComplete)
        m_isr |= kIsrComplete;
}

void I2cControllerModel::nextSendSlot()
{
    // A byte leaves the FIFO when its slot starts, not when it ends, so the FIFO level does not
    // include the byte in flight.
    if (!m_txFifo.empty()) {
        m_inFlight = m_txFifo.front();
        m_txFifo.pop_front();
        m_phase = Phase::Send;
        m_nextAt = std::max(m_nextAt, clock::now()) + byteNs();
    } else if (m_control & kCrHold) {
        // Set before stall() so that m_stalledFrom becomes Send even when the address phase has
        // just ended with nothing queued.
        m_phase = Phase::Send;
        stall();
    } else {
        endTransfer(true);
    }
}

void I2cControllerModel::nextReceiveSlot()
{
    // Set before the stall for the same reason; a read of the data register then finds a stalled
    // receive and resumes it.
    m_phase = Phase::Receive;
    if (m_rxFifo.size() >= kFifoDepth)
        stall();
    else
        m_nextAt = std::max(m_nextAt, clock::now()) + byteNs();
}

void I2cControllerModel::step()
{
    switch (m_phase) {
    case Phase::Address:
    case Phase::Monitor: {
        const bool receive = (m_control & kCrRw) != 0;
        const auto found = m_devices.find(static_cast<std::uint8_t>(m_address));
        I2cDevice* device = found == m_devices.end() ? nullptr : found->second;
        const bool ack = device != nullptr && device->addressed(receive);
        if (m_phase == Phase::Monitor) {
            if (ack) {
                device->stop();
                m_phase = Phase::Idle;
                m_isr |= kIsrSlaveReady;
            } else {
                // A monitor probe without an answer is repeated after one byte time plus m_pause
                // more; with m_pause = 3 the next one ends four byte times later.
                m_nextAt += byteNs() * (1 + m_pause);
            }
            return;
        }
        m_log.push_back({static_cast<std::uint8_t>(m_address), receive, ack, {}});
        sdaStart();
        // Nine bits: address, direction, acknowledge. Address 0x50, read and acknowledged, gives
        // 0x142. Address 0 for a write that nobody acknowledges keeps SDA low for the half period
        // of START and eight bits, 8.5 periods in all, ended by the released acknowledge bit.
        sdaBits(m_address << 2 | (receive ? kReadInSlot : 0) | (ack ? 0 : kNack), kBitsPerSlot);
        // Ends with NACK and no COMP, and bytes already queued stay in the FIFO.
        if (!ack) {
            sdaRelease();
            m_deviceSelected = false;
            m_device = nullptr;
            m_phase = Phase::Idle;
            m_isr |= kIsrNack;
            return;
        }
        m_device = device;
        m_deviceSelected = true;
        if (receive) {
            // A receive of no bytes completes straight after the address, without asking the
            // device for data.
            if (m_transferSize == 0)
                endTransfer(true);
            else
                nextReceiveSlot();
        } else {
            nextSendSlot();
        }
        return;
    }
    case Phase::Send: {
        const bool ack = m_device != nullptr && m_device->receive(m_inFlight);
        m_log.back().data.push_back(m_inFlight);
        sdaBits(std::uint32_t{m_inFlight} << 1 | (ack ? 0 : kNack), kBitsPerSlot);
        if (!ack) {
            // A refused data byte ends the transfer with STOP and reports NACK alone.
            endTransfer(false);
            m_isr |= kIsrNack;
            return;
        }
        nextSendSlot();
        return;
    }
    case Phase::Receive: {
        // With no device driving it the line stays high, so the byte reads 0xFF.
        const std::uint8_t byte = m_device != nullptr ? m_device->transmit() : std::uint8_t{0xFF};
        m_rxFifo.push_back(byte);
        if (!m_log.empty())
            m_log.back().data.push_back(byte);
        // Equality raises DATA only as the level climbs to 14, not again for the bytes above it.
        if (m_rxFifo.size() == kDataThreshold)
            m_isr |= kIsrData;
        // Counted down before the bits go out, because the acknowledge depends on the new value:
        // from 3, the bytes are answered ACK, ACK, NACK.
        m_transferSize = (m_transferSize - 1) & kByteMask;
        sdaBits(std::uint32_t{byte} << 1 | (m_transferSize == 0 ? kNack : 0), kBitsPerSlot);
        if (m_transferSize == 0) {
            // The master NACKs the byte that brings the count to 0, HOLD or not.
            if (m_control & kCrHold) {
                // The bus stays held without COMP until HOLD is cleared, a new size is written or
                // a new address starts.
                m_phase = Phase::HeldAfterReceive;
                m_stalledSince = clock::now();
                m_timeoutRaised = false;
                if (m_device != nullptr)
                    m_device->stop();  // its read is over; the bus stays held
                // Cleared so that endTransfer() does not send a second STOP.
                m_device = nullptr;
            } else {
                endTransfer(true);
            }
            return;
        }
        nextReceiveSlot();
        return;
    }
    default:
        return;
    }
}

void I2cControllerModel::startTransfer(std::uint8_t address)
{
    catchUp();
    // An address written while the bus is held is a repeated START: the device gets no STOP in
    // between. The line check is skipped for it, as the controller itself is holding SCL low.
    const bool continuing = m_phase == Phase::Stalled || m_phase == Phase::HeldAfterReceive;
    // A line held low on an idle bus loses arbitration, and the address is not stored.
    if (!continuing && m_phase == Phase::Idle && (!scl() || !sda())) {
        m_isr |= kIsrArbLost;
        return;
    }
    m_address = address & kAddressMask;
    const bool monitor = (m_control & kCrSlvMon) != 0;
    if (!continuing) {
        m_device = nullptr;
        m_deviceSelected = false;
    }
    m_phase = monitor ? Phase::Monitor : Phase::Address;
    // One period for START, then the nine bits of the address byte.
    m_nextAt = clock::now() + sclPeriodNs() + byteNs();
}

std::uint32_t I2cControllerModel::read(std::uint32_t offset)
{
    // In reset, reads give the reset values and leave the bus alone.
    if (heldInReset())
        return offset == kInterruptMask ? kIsrAll : offset == kTimeout ? kTimeoutReset : 0;
    catchUp();
    switch (offset) {
    case kControl:
        return m_control;
    case kStatus: {
        std::uint32_t status = 0;
        // A line held low by a device or through GPIO counts as busy even when the controller is
        // idle.
        if (m_phase != Phase::Idle || !scl() || !sda())
            status |= kSrBusActive;
        if (m_rxOverflow)
            status |= kSrRxOverflow;
        if (!m_txFifo.empty())
            status |= kSrTxDataValid;
        if (!m_rxFifo.empty())
            status |= kSrRxDataValid;
        return status;
    }
    case kAddress:
        return m_address;
    case kData: {
        if (m_rxFifo.empty()) {
            m_isr |= kIsrRxUnderflow;
            return 0;
        }
        const std::uint8_t byte = m_rxFifo.front();
        m_rxFifo.pop_front();
        // One freed place is enough to go on with a receive that stopped on a full FIFO, unless
        // its timeout has already struck.
        if (m_phase == Phase::Stalled && m_stalledFrom == Phase::Receive && m_transferSize != 0 &&
            !m_timeoutRaised)
            nextReceiveSlot();
        return byte;
    }
    case kIsr:
        return m_isr;
    case kTransferSize:
        return (m_control & kCrRw) ? m_transferSize : static_cast<std::uint32_t>(m_txFifo.size());
    case kSlavePause:
        return m_pause;
    case kTimeout:
        return m_timeout;
    case kInterruptMask:
        return m_mask;
    case kInterruptEnable:
    case kInterruptDisable:
        return 0;
    default:
        unknown("read", offset);
    }
}

void I2cControllerModel::write(std::uint32_t offset, std::uint32_t value)
{
    if (heldInReset())
        return;
    catchUp();
    switch (offset) {
    case kControl: {
        // Taken before m_control is overwritten; the falling edge of HOLD is what ends a held
        // transfer.
        const bool holdWas = (m_control & kCrHold) != 0;
        m_control = value & kCrWritable;
        if (value & kCrClrFifo) {
            m_txFifo.clear();
            m_rxFifo.clear();
            m_rxOverflow = false;
            // Clearing the FIFOs keeps the count only for a master receive, where it is the number
            // of bytes still to come.
            if ((m_control & (kCrMs | kCrRw)) != (kCrMs | kCrRw))
                m_transferSize = 0;
        }
        const bool holdNow = (m_control & kCrHold) != 0;
        if (holdWas && !holdNow) {
            // COMP was raised when the send stalled; it is raised again here, so a driver that
            // cleared it sees the real end.
            if (m_phase == Phase::Stalled && m_stalledFrom == Phase::Send && m_txFifo.empty())
                endTransfer(true);
            else if (m_phase == Phase::HeldAfterReceive)
                endTransfer(false);  // no COMP for a receive that ended under HOLD
        }
        if (m_phase == Phase::Monitor && !(m_control & kCrSlvMon))
            m_phase = Phase::Idle;
        return;
    }
    case kAddress:
        startTransfer(static_cast<std::uint8_t>(value));
        return;
    case kData:
        // The byte is dropped when the direction is receive or 16 bytes are already waiting.
        if ((m_control & kCrRw) || m_txFifo.size() >= kFifoDepth) {
            m_isr |= kIsrTxOverflow;
            return;
        }
        m_txFifo.push_back(static_cast<std::uint8_t>(value));
        if (m_phase == Phase::Stalled && m_stalledFrom == Phase::Send) {
            m_phase = Phase::Send;
            // The stalled slot ended in the past, so the new byte is timed from now; it goes
            // straight from the FIFO into flight.
            m_nextAt = clock::now();
            nextSendSlot();
        }
        return;
    case kIsr:
        // Writing a 1 clears that flag: 0x1 clears COMP and leaves the others.
        m_isr &= ~(value & kIsrAll);
        return;
    case kTransferSize:
        // In the send direction the write has no effect, as the register then shows the FIFO
        // level.
        if (m_control & kCrRw) {
            m_transferSize = value & kByteMask;
            if (m_phase == Phase::HeldAfterReceive && m_transferSize != 0) {
                m_nextAt = clock::now();
                nextReceiveSlot();  // no device is sending any more: the line reads high
            }
        }
        return;
    case kSlavePause:
        m_pause = value & kPauseMask;
        return;
    case kTimeout:
        m_timeout = value & kByteMask;
        return;
    case kInterruptEnable:
        // A set mask bit means disabled, so enabling clears it.
        m_mask &= ~(value & kIsrAll);
        return;
    case kInterruptDisable:
        m_mask |= value & kIsrAll;
        return;
    case kStatus:
    case kInterruptMask:
        return;  // read-only
    default:
        unknown("write", offset);
    }
}

}  // namespace sim
