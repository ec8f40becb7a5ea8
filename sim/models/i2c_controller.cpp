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

}  // namespace

void I2cControllerModel::attach(std::uint8_t address, I2cDevice& device)
{
    devices_[static_cast<std::uint8_t>(address & kAddressMask)] = &device;
}

void I2cControllerModel::connectRecoveryPins(GpioModel& gpio)
{
    gpio_ = &gpio;
    gpio.wireInput(kPinSclSense, [this] { return scl(); });
    gpio.wireInput(kPinSdaSense, [this] { return sda(); });
    gpio.onOutputChange([this] { gpioChanged(); });
    gpioChanged();
}

void I2cControllerModel::holdSdaLow(std::uint32_t pulses)
{
    sdaHeld_ = pulses != 0;
    sdaHeldPulses_ = pulses;
}

void I2cControllerModel::holdSclLow(bool held)
{
    sclHeld_ = held;
}

bool I2cControllerModel::gpioOwnsLines() const
{
    // 82 selects GPIO only when driven high; undriven, the select line is pulled to the controller.
    return gpio_ != nullptr && gpio_->driving(kPinLinesToGpio) && gpio_->latch(kPinLinesToGpio);
}

bool I2cControllerModel::scl() const
{
    if (sclHeld_)
        return false;
    if (gpioOwnsLines())
        return !gpio_->driving(kPinSclDrive) || gpio_->latch(kPinSclDrive);
    // The master stretches SCL while it waits under HOLD or on a full FIFO.
    return phase_ != Phase::Stalled && phase_ != Phase::HeldAfterReceive;
}

bool I2cControllerModel::sda() const
{
    return !sdaHeld_;
}

void I2cControllerModel::gpioChanged()
{
    const bool level = scl();
    if (gpioOwnsLines() && level && !gpioScl_) {
        ++recoveryPulses_;
        if (sdaHeld_ && sdaHeldPulses_ != kForever && --sdaHeldPulses_ == 0)
            sdaHeld_ = false;
    }
    gpioScl_ = level;
}

std::uint64_t I2cControllerModel::sclPeriodNs() const
{
    const std::uint64_t a = (control_ >> kCrDivAShift & kCrDivAMask) + 1;
    const std::uint64_t b = (control_ >> kCrDivBShift & kCrDivBMask) + 1;
    return kNanosPerSecond * kSclDivider * a * b / kInputClockHz;
}

void I2cControllerModel::resetRegisters()
{
    control_ = 0;
    isr_ = 0;
    mask_ = kIsrAll;
    transferSize_ = 0;
    address_ = 0;
    pause_ = 0;
    timeout_ = kTimeoutReset;
    txFifo_.clear();
    rxFifo_.clear();
    rxOverflow_ = false;
    phase_ = Phase::Idle;
    device_ = nullptr;
    deviceSelected_ = false;
}

I2cControllerModel::I2cControllerModel() : Model("i2c0", kBase, kSize) {}

void I2cControllerModel::reset()
{
    resetRegisters();
    inReset_ = false;
    sdaHeld_ = false;
    sclHeld_ = false;
    sdaHeldPulses_ = 0;
    recoveryPulses_ = 0;
    log_.clear();
}

void I2cControllerModel::wireReset(std::function<bool()> held)
{
    resetLine_ = std::move(held);
}

bool I2cControllerModel::heldInReset()
{
    const bool held = resetLine_ && resetLine_();
    if (held && !inReset_)
        resetRegisters();  // a device cut off mid-transfer is not told
    inReset_ = held;
    return held;
}

void I2cControllerModel::catchUp()
{
    const std::uint64_t now = clock::now();
    for (;;) {
        if (phase_ == Phase::Stalled || phase_ == Phase::HeldAfterReceive) {
            const std::uint64_t limit = (static_cast<std::uint64_t>(timeout_) + 1) * sclPeriodNs();
            if (!timeoutRaised_ && now - stalledSince_ > limit)
                stallTimedOut();
            return;
        }
        if (phase_ == Phase::Idle || now < nextAt_)
            return;
        step();
    }
}

void I2cControllerModel::stallTimedOut()
{
    timeoutRaised_ = true;
    isr_ |= kIsrTimeout;
    const bool receiving = phase_ == Phase::HeldAfterReceive || stalledFrom_ == Phase::Receive;
    if (receiving && (control_ & kCrHold)) {
        // The silicon clocks 16 more bytes in past the full FIFO and the count wraps.
        for (std::uint32_t i = 0; i < kErratumSurplusBytes; ++i)
            if (device_ != nullptr)
                (void)device_->transmit();
        rxOverflow_ = true;
        isr_ |= kIsrRxOverflow;
        transferSize_ = kErratumTransferSize;
    }
}

void I2cControllerModel::stall()
{
    stalledFrom_ = phase_;
    phase_ = Phase::Stalled;
    stalledSince_ = clock::now();
    timeoutRaised_ = false;
    if (stalledFrom_ == Phase::Send)
        isr_ |= kIsrComplete;
}

void I2cControllerModel::endTransfer(bool raiseComplete)
{
    if (device_ != nullptr && deviceSelected_)
        device_->stop();
    device_ = nullptr;
    deviceSelected_ = false;
    phase_ = Phase::Idle;
    if (raiseComplete)
        isr_ |= kIsrComplete;
}

void I2cControllerModel::nextSendSlot()
{
    if (!txFifo_.empty()) {
        inFlight_ = txFifo_.front();
        txFifo_.pop_front();
        phase_ = Phase::Send;
        nextAt_ = std::max(nextAt_, clock::now()) + byteNs();
    } else if (control_ & kCrHold) {
        phase_ = Phase::Send;
        stall();
    } else {
        endTransfer(true);
    }
}

void I2cControllerModel::nextReceiveSlot()
{
    phase_ = Phase::Receive;
    if (rxFifo_.size() >= kFifoDepth)
        stall();
    else
        nextAt_ = std::max(nextAt_, clock::now()) + byteNs();
}

void I2cControllerModel::step()
{
    switch (phase_) {
    case Phase::Address:
    case Phase::Monitor: {
        const bool receive = (control_ & kCrRw) != 0;
        const auto found = devices_.find(static_cast<std::uint8_t>(address_));
        I2cDevice* device = found == devices_.end() ? nullptr : found->second;
        const bool ack = device != nullptr && device->addressed(receive);
        if (phase_ == Phase::Monitor) {
            if (ack) {
                device->stop();
                phase_ = Phase::Idle;
                isr_ |= kIsrSlaveReady;
            } else {
                nextAt_ += byteNs() * (1 + pause_);
            }
            return;
        }
        log_.push_back({static_cast<std::uint8_t>(address_), receive, ack, {}});
        if (!ack) {
            deviceSelected_ = false;
            device_ = nullptr;
            phase_ = Phase::Idle;
            isr_ |= kIsrNack;
            return;
        }
        device_ = device;
        deviceSelected_ = true;
        if (receive) {
            if (transferSize_ == 0)
                endTransfer(true);
            else
                nextReceiveSlot();
        } else {
            nextSendSlot();
        }
        return;
    }
    case Phase::Send: {
        const bool ack = device_ != nullptr && device_->receive(inFlight_);
        log_.back().data.push_back(inFlight_);
        if (!ack) {
            endTransfer(false);
            isr_ |= kIsrNack;
            return;
        }
        nextSendSlot();
        return;
    }
    case Phase::Receive: {
        const std::uint8_t byte = device_ != nullptr ? device_->transmit() : std::uint8_t{0xFF};
        rxFifo_.push_back(byte);
        if (!log_.empty())
            log_.back().data.push_back(byte);
        if (rxFifo_.size() == kDataThreshold)
            isr_ |= kIsrData;
        transferSize_ = (transferSize_ - 1) & kByteMask;
        if (transferSize_ == 0) {
            // The master NACKs the byte that brings the count to 0, HOLD or not.
            if (control_ & kCrHold) {
                phase_ = Phase::HeldAfterReceive;
                stalledSince_ = clock::now();
                timeoutRaised_ = false;
                if (device_ != nullptr)
                    device_->stop();  // its read is over; the bus stays held
                device_ = nullptr;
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
    const bool continuing = phase_ == Phase::Stalled || phase_ == Phase::HeldAfterReceive;
    if (!continuing && phase_ == Phase::Idle && (!scl() || !sda())) {
        isr_ |= kIsrArbLost;
        return;
    }
    address_ = address & kAddressMask;
    const bool monitor = (control_ & kCrSlvMon) != 0;
    if (!continuing) {
        device_ = nullptr;
        deviceSelected_ = false;
    }
    phase_ = monitor ? Phase::Monitor : Phase::Address;
    nextAt_ = clock::now() + sclPeriodNs() + byteNs();
}

std::uint32_t I2cControllerModel::read(std::uint32_t offset)
{
    if (heldInReset())
        return offset == kInterruptMask ? kIsrAll : offset == kTimeout ? kTimeoutReset : 0;
    catchUp();
    switch (offset) {
    case kControl: return control_;
    case kStatus: {
        std::uint32_t status = 0;
        if (phase_ != Phase::Idle || !scl() || !sda())
            status |= kSrBusActive;
        if (rxOverflow_)
            status |= kSrRxOverflow;
        if (!txFifo_.empty())
            status |= kSrTxDataValid;
        if (!rxFifo_.empty())
            status |= kSrRxDataValid;
        return status;
    }
    case kAddress: return address_;
    case kData: {
        if (rxFifo_.empty()) {
            isr_ |= kIsrRxUnderflow;
            return 0;
        }
        const std::uint8_t byte = rxFifo_.front();
        rxFifo_.pop_front();
        if (phase_ == Phase::Stalled && stalledFrom_ == Phase::Receive && transferSize_ != 0 &&
            !timeoutRaised_)
            nextReceiveSlot();
        return byte;
    }
    case kIsr: return isr_;
    case kTransferSize:
        return (control_ & kCrRw) ? transferSize_ : static_cast<std::uint32_t>(txFifo_.size());
    case kSlavePause: return pause_;
    case kTimeout: return timeout_;
    case kInterruptMask: return mask_;
    case kInterruptEnable:
    case kInterruptDisable: return 0;
    default: unknown("read", offset);
    }
}

void I2cControllerModel::write(std::uint32_t offset, std::uint32_t value)
{
    if (heldInReset())
        return;
    catchUp();
    switch (offset) {
    case kControl: {
        const bool holdWas = (control_ & kCrHold) != 0;
        control_ = value & kCrWritable;
        if (value & kCrClrFifo) {
            txFifo_.clear();
            rxFifo_.clear();
            rxOverflow_ = false;
            if ((control_ & (kCrMs | kCrRw)) != (kCrMs | kCrRw))
                transferSize_ = 0;
        }
        const bool holdNow = (control_ & kCrHold) != 0;
        if (holdWas && !holdNow) {
            if (phase_ == Phase::Stalled && stalledFrom_ == Phase::Send && txFifo_.empty())
                endTransfer(true);
            else if (phase_ == Phase::HeldAfterReceive)
                endTransfer(false);  // no COMP for a receive that ended under HOLD
        }
        if (phase_ == Phase::Monitor && !(control_ & kCrSlvMon))
            phase_ = Phase::Idle;
        return;
    }
    case kAddress: startTransfer(static_cast<std::uint8_t>(value)); return;
    case kData:
        if ((control_ & kCrRw) || txFifo_.size() >= kFifoDepth) {
            isr_ |= kIsrTxOverflow;
            return;
        }
        txFifo_.push_back(static_cast<std::uint8_t>(value));
        if (phase_ == Phase::Stalled && stalledFrom_ == Phase::Send) {
            phase_ = Phase::Send;
            nextAt_ = clock::now();
            nextSendSlot();
        }
        return;
    case kIsr: isr_ &= ~(value & kIsrAll); return;
    case kTransferSize:
        if (control_ & kCrRw) {
            transferSize_ = value & kByteMask;
            if (phase_ == Phase::HeldAfterReceive && transferSize_ != 0) {
                nextAt_ = clock::now();
                nextReceiveSlot();  // no device is sending any more: the line reads high
            }
        }
        return;
    case kSlavePause: pause_ = value & kPauseMask; return;
    case kTimeout: timeout_ = value & kByteMask; return;
    case kInterruptEnable: mask_ &= ~(value & kIsrAll); return;
    case kInterruptDisable: mask_ |= value & kIsrAll; return;
    case kStatus:
    case kInterruptMask: return;  // read-only
    default: unknown("write", offset);
    }
}

}  // namespace sim
