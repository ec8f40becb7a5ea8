#include <cal/eth/eth_link_impl.h>

#include <bsp/cache.h>
#include <bsp/cpu.h>
#include <bsp/gpio.h>
#include <bsp/reg.h>

#include <cc/syslog/callback_logger.h>

#include <initializer_list>
#include <new>
#include <stdexcept>

namespace cal {
namespace {

using bsp::EmacDescriptor;
using bsp::EmacDirection;
using bsp::EmacStatus;
using namespace bsp::emac;

constexpr std::uint32_t kDescriptorAlignment = 8;
constexpr std::uint32_t kCacheLine = 32;
// Frames of this length or less carry no Ethernet header worth handing up.
constexpr std::uint32_t kRuntFrame = 13;
constexpr std::uint32_t kEmptyPollsBeforeCheck = 10;
// Settling time around changes of the MAC's clocking and loopback.
constexpr std::uint32_t kSettleIterations = 100000;
// Polls of the transmit status for the transmitter to finish before it is stopped.
constexpr std::uint32_t kTxIdlePolls = 10000;
constexpr std::uint32_t kTxStatusFinished = 0x177;  // completion and error bits
constexpr std::uint32_t kRxStatusStuck = kRxStatusNoBuffer | kRxStatusOverrun | kRxStatusBusError;
constexpr std::uint32_t kBufferAddressControlBits = 3;  // receive word 0: wrap and ownership

constexpr std::uint32_t kRevisionWithClockDivisors = 2;

// The reference clock of each MAC in the system-level control registers.
constexpr bsp::PhysAddr kSlcrBase = 0xF8000000;
constexpr bsp::PhysAddr kSlcrLock = kSlcrBase + 0x004;
constexpr bsp::PhysAddr kSlcrUnlock = kSlcrBase + 0x008;
constexpr std::uint32_t kSlcrLockKey = 0x767B;
constexpr std::uint32_t kSlcrUnlockKey = 0xDF0D;
constexpr bsp::PhysAddr kGemClockControl[] = {kSlcrBase + 0x140, kSlcrBase + 0x144};
constexpr std::uint32_t kClockDivisor0Shift = 8;
constexpr std::uint32_t kClockDivisor1Shift = 20;
constexpr std::uint32_t kClockDivisorMask = 0x3F;
// From the 1 GHz I/O PLL: 125, 25 and 2.5 MHz for controller 0, whose first divisor is 8.
constexpr std::uint32_t kController0Divisor0 = 8;
constexpr std::uint32_t kController1Divisor0 = 1;

// Drives the service port's PHY (parameter 23).
constexpr std::uint32_t kServicePortPhyPin = 47;

constexpr std::uint32_t kDriverMaxMtu = bsp::Emac::kMaxMtu;
constexpr std::uint32_t kRingLengthAnswer = 65;

// The MAC's statistics registers, by offset from the controller base.
constexpr std::uint32_t kTxOctetsLow = 0x100;
constexpr std::uint32_t kTxFrames = 0x108;
constexpr std::uint32_t kTxBroadcast = 0x10C;
constexpr std::uint32_t kTxMulticast = 0x110;
constexpr std::uint32_t kTxUnderruns = 0x134;
constexpr std::uint32_t kTxSingleCollisions = 0x138;
constexpr std::uint32_t kTxMultipleCollisions = 0x13C;
constexpr std::uint32_t kTxExcessiveCollisions = 0x140;
constexpr std::uint32_t kTxLateCollisions = 0x144;
constexpr std::uint32_t kTxDeferred = 0x148;
constexpr std::uint32_t kTxCarrierSense = 0x14C;
constexpr std::uint32_t kRxOctetsLow = 0x150;
constexpr std::uint32_t kRxFrames = 0x158;
constexpr std::uint32_t kRxBroadcast = 0x15C;
constexpr std::uint32_t kRxMulticast = 0x160;
constexpr std::uint32_t kRxUndersize = 0x184;
constexpr std::uint32_t kRxOversize = 0x188;
constexpr std::uint32_t kRxJabbers = 0x18C;
constexpr std::uint32_t kRxFcsErrors = 0x190;
constexpr std::uint32_t kRxLengthErrors = 0x194;
constexpr std::uint32_t kRxSymbolErrors = 0x198;
constexpr std::uint32_t kRxAlignmentErrors = 0x19C;
constexpr std::uint32_t kRxResourceErrors = 0x1A0;
constexpr std::uint32_t kRxOverruns = 0x1A4;
constexpr std::uint32_t kRxErrorsFirst = 0x184;
constexpr std::uint32_t kRxErrorsLast = 0x1B0;

// Counter keys of readCounter; 0 to 27 carry the diagnostic command's names.
enum CounterKey : std::uint32_t {
    kRxOctetsKey = 0,
    kRxUnicastKey,
    kRxMulticastKey,
    kRxBroadcastKey,
    kRxNonUnicastKey,
    kRxAllKey,
    kRxDiscardedKey,
    kRxErrorsKey,
    kRxInternalErrorsKey,
    kRxAlignmentErrorsKey,
    kRxFcsErrorsKey,
    kRxOversizeErrorsKey,
    kRxSymbolErrorsKey,
    kTxOctetsKey,
    kTxUnicastKey,
    kTxMulticastKey,
    kTxBroadcastKey,
    kTxNonUnicastKey,
    kTxAllKey,
    kTxDiscardedKey,
    kTxErrorsKey,
    kTxInternalErrorsKey,
    kTxDeferredKey,
    kTxSingleCollisionKey,
    kTxMultiCollisionsKey,
    kTxLateCollisionsKey,
    kTxExcessiveCollisionsKey,
    kTxCarrierSenseErrorsKey,
    kAlwaysOneKey1,
    kAlwaysOneKey2,
    kPhyReadErrorsKey,
    kPhyWriteErrorsKey,
};

void settle()
{
    volatile std::uint32_t spins = 0;
    while (spins < kSettleIterations)
        spins = spins + 1;
}

std::uint32_t cacheLines(std::uint32_t bytes)
{
    return (bytes + kCacheLine - 1) / kCacheLine * kCacheLine;
}

std::uint64_t minusOrZero(std::uint64_t value, std::uint64_t less)
{
    // The totals are read one register after the other; a frame counted in between must not
    // make the difference wrap.
    return value > less ? value - less : 0;
}

}  // namespace

EthLink::EthLink(std::uint16_t controller, std::string name, std::shared_ptr<EthLinkCommon> common,
                 bool withMulticastMap)
    : m_common(std::move(common))
    , m_controller(controller)
    , m_name(std::move(name))
    , m_areas(kAreas.at(controller))
    , m_rxRingAddress(kUncachedWindow + m_areas.rxRing)
    , m_txRingAddress(kUncachedWindow + m_areas.txRing)
{
    if (withMulticastMap)
        m_multicast = std::make_unique<eth::EthAddressMap>(m_emac);
    const bsp::EmacConfig* config = bsp::emacLookupConfig(controller);
    if (config == nullptr || m_emac.initialize(*config) != EmacStatus::Ok)
        throw std::runtime_error("XEmacPs_CfgInitialize failed to intialize");
    m_txSlots.fill({});
    m_rxSlots.fill({});
}

EthLink::~EthLink()
{
    close();
}

// ---- opening and closing ---------------------------------------------------------------------

bool EthLink::configured() const
{
    return m_allocate && m_release && m_speed != 0 && m_macHighSet && m_macLowSet;
}

void EthLink::releaseSlots()
{
    for (RxSlot& slot : m_rxSlots) {
        if (slot.handle != nullptr)
            m_release(slot.handle);
        slot = {};
    }
    // A buffer queued with its keep flag still belongs to the caller.
    for (TxSlot& slot : m_txSlots) {
        if (slot.handle != nullptr && !slot.keep)
            m_release(slot.handle);
        slot = {};
    }
}

void EthLink::lendReceiveBuffers()
{
    for (RxSlot& slot : m_rxSlots) {
        void* handle = nullptr;
        unsigned char* data = nullptr;
        if (m_allocate(handle, data) == 0 || handle == nullptr || data == nullptr ||
            bsp::ptrToPhys(data) % sizeof(std::uint32_t) != 0) {
            // An address with its low bits set cannot go into a descriptor.
            if (handle != nullptr)
                m_release(handle);
            releaseSlots();
            throw std::bad_alloc();
        }
        slot = {handle, data};
    }
}

bool EthLink::armReceiveRing()
{
    bsp::EmacRing& ring = m_emac.rxRing();
    for (std::uint32_t i = 0; i < eth::kRingSize; ++i) {
        EmacDescriptor* descriptor = nullptr;
        if (ring.take(1, descriptor) != EmacStatus::Ok ||
            ring.give(1, descriptor) != EmacStatus::Ok)
            return false;
        const RxSlot& slot = m_rxSlots[ring.indexOf(descriptor)];
        bsp::cache::dcacheInvalidateRange(reinterpret_cast<std::uintptr_t>(slot.data),
                                          eth::kRxBufferSize);
        descriptor->word0 =
            bsp::ptrToPhys(slot.data) | (descriptor->word0 & kBufferAddressControlBits);
        bsp::cpu::dataMemoryBarrier();
        descriptor->word0 = descriptor->word0 & ~kRxOwnership;
    }
    return true;
}

// Controllers newer than revision 2 have priority queues: the ring becomes transmit queue 1,
// and the queues left over each get one terminated descriptor to stop at.
void EthLink::programQueues()
{
    m_emac.setQueueBase(EmacDirection::Receive, 0, m_rxRingAddress);
    if (m_emac.moduleRevision() <= kRevisionWithClockDivisors) {
        m_emac.setQueueBase(EmacDirection::Transmit, 0, m_txRingAddress);
        return;
    }
    auto* rxTerminator =
        static_cast<EmacDescriptor*>(bsp::physToPtr(kUncachedWindow + m_areas.rxTerminator));
    rxTerminator->word0 = kRxOwnership | kRxWrap;
    rxTerminator->word1 = 0;
    auto* txTerminator =
        static_cast<EmacDescriptor*>(bsp::physToPtr(kUncachedWindow + m_areas.txTerminator));
    txTerminator->word0 = 0;
    txTerminator->word1 = kTxUsed | kTxWrap;
    m_emac.setQueueBase(EmacDirection::Transmit, 1, m_txRingAddress);
    m_emac.setQueueBase(EmacDirection::Receive, 1, kUncachedWindow + m_areas.rxTerminator);
    m_emac.setQueueBase(EmacDirection::Transmit, 0, kUncachedWindow + m_areas.txTerminator);
}

void EthLink::programSpeed()
{
    if (m_emac.moduleRevision() == kRevisionWithClockDivisors) {
        std::uint32_t divisor1 = 0;
        switch (m_speed) {
        case 1000:
            divisor1 = 1;
            break;
        case 100:
            divisor1 = 5;
            break;
        case 10:
            divisor1 = 50;
            break;
        default:
            break;
        }
        std::uint32_t divisor0 = m_controller == 0 ? kController0Divisor0 : kController1Divisor0;
        if (divisor1 == 0)
            divisor0 = 0;
        const bsp::PhysAddr clock = kGemClockControl[m_controller];
        bsp::writeReg(kSlcrUnlock, kSlcrUnlockKey);
        const std::uint32_t others =
            bsp::readReg(clock) &
            ~(kClockDivisorMask << kClockDivisor0Shift | kClockDivisorMask << kClockDivisor1Shift);
        bsp::writeReg(clock,
                      others | divisor0 << kClockDivisor0Shift | divisor1 << kClockDivisor1Shift);
        bsp::writeReg(kSlcrLock, kSlcrLockKey);
    }
    m_emac.setOperatingSpeed(m_speed);
    settle();
}

bool EthLink::open()
{
    if (m_open)
        return true;
    if (!configured())
        return false;
    lendReceiveBuffers();

    const bool ready = [this] {
        if (m_emac.setMacAddress(m_mac) != EmacStatus::Ok)
            return false;
        if (m_multicast && m_emac.setOptions(bsp::kEmacMulticastHash) != EmacStatus::Ok)
            return false;
        m_emac.setMdcDivisor(bsp::EmacMdcDivisor::By224);
        programSpeed();
        m_emac.setDmaBurst(bsp::EmacBurst::Incr16);
        bsp::EmacRing& rx = m_emac.rxRing();
        bsp::EmacRing& tx = m_emac.txRing();
        if (rx.create(m_rxRingAddress, eth::kRingSize, kDescriptorAlignment,
                      EmacDirection::Receive) != EmacStatus::Ok ||
            rx.fill(EmacDescriptor{kRxOwnership, 0}) != EmacStatus::Ok ||
            tx.create(m_txRingAddress, eth::kRingSize, kDescriptorAlignment,
                      EmacDirection::Transmit) != EmacStatus::Ok ||
            tx.fill(EmacDescriptor{0, kTxUsed}) != EmacStatus::Ok)
            return false;
        if (!armReceiveRing())
            return false;
        programQueues();
        std::uint32_t options =
            bsp::kEmacFrame1536 | bsp::kEmacRxChecksumOffload | bsp::kEmacTxChecksumOffload;
        if (!m_multicast)
            options |= bsp::kEmacPromiscuous;
        return m_emac.setOptions(options) == EmacStatus::Ok;
    }();
    if (!ready) {
        // Nothing was lent for long: the buffers go back at once rather than at a close that a
        // link which never opened does not do.
        releaseSlots();
        return false;
    }
    m_emac.write(kTxStatus, m_emac.read(kTxStatus));
    m_firstOfFrame = nullptr;
    m_emptyPolls = 0;
    m_emac.start();
    m_open = true;
    return true;
}

void EthLink::waitTransmitterIdle()
{
    if (m_emac.txRing().hardwareCount() == 0)
        return;
    for (std::uint32_t i = 0; i < kTxIdlePolls; ++i) {
        const std::uint32_t status = m_emac.read(kTxStatus);
        if ((status & kTxStatusFinished) != 0 && (status & kTxStatusGo) == 0)
            return;
    }
}

bool EthLink::close()
{
    if (!m_open)
        return true;
    waitTransmitterIdle();
    m_emac.stop();
    releaseSlots();
    m_firstOfFrame = nullptr;
    m_open = false;
    return true;
}

// ---- hooks -----------------------------------------------------------------------------------

int EthLink::start()
{
    return 0;
}
int EthLink::stop()
{
    return -1;
}
int EthLink::suspend()
{
    return 0;
}
int EthLink::resume()
{
    return 0;
}
int EthLink::refresh()
{
    return 0;
}
int EthLink::service()
{
    return 0;
}
int EthLink::flushFilters()
{
    return 0;
}
int EthLink::refreshFilters()
{
    return 0;
}

// ---- parameters ------------------------------------------------------------------------------

bool EthLink::setParameter(Parameter key, std::uint32_t value)
{
    using P = eth::keys;
    const auto option = [this](std::uint32_t bit, bool on) {
        return (on ? m_emac.setOptions(bit) : m_emac.clearOptions(bit)) == EmacStatus::Ok;
    };
    switch (key) {
    case P::macHigh:
        m_mac[4] = static_cast<std::uint8_t>(value);
        m_mac[5] = static_cast<std::uint8_t>(value >> 8);
        m_macHighSet = true;
        return true;
    case P::macLow:
        for (std::uint32_t i = 0; i < 4; ++i)
            m_mac[i] = static_cast<std::uint8_t>(value >> (8 * i));
        m_macLowSet = true;
        return true;
    case P::localLoopback:
        setLocalLoopback(value >= 1);
        return true;
    case P::linkSpeed:
        m_speed = value;
        if (value == 10 || value == 100)
            programSpeed();
        return true;
    case P::fullDuplex:
        return option(bsp::kEmacFullDuplex, value != 0);
    case P::rxChecksumOffload:
        return option(bsp::kEmacRxChecksumOffload, value != 0);
    case P::txChecksumOffload:
        return option(bsp::kEmacTxChecksumOffload, value != 0);
    case P::clearStatistics:
        clearStatistics();
        return true;
    case P::servicePortPhy:
        bsp::gpio::setDirection(kServicePortPhyPin, true);
        bsp::gpio::setOutputEnable(kServicePortPhyPin, true);
        bsp::gpio::writePin(kServicePortPhyPin, value != 0);
        return true;
    default:
        return false;
    }
}

bool EthLink::getParameter(Parameter key, std::uint32_t* value)
{
    if (value == nullptr)
        return false;
    using P = eth::keys;
    eth::eth_addr address;
    address.bytes = m_mac;
    switch (key) {
    case P::macHigh:
        *value = address.high();
        return true;
    case P::macLow:
        *value = address.low();
        return true;
    case P::linkSpeed:
        *value = m_speed;
        return true;
    case P::maxMtu:
        *value = kDriverMaxMtu;
        return true;
    case P::rxChecksumOffload:
        *value = (m_emac.options() & bsp::kEmacRxChecksumOffload) != 0 ? 1 : 0;
        return true;
    case P::txChecksumOffload:
        *value = (m_emac.options() & bsp::kEmacTxChecksumOffload) != 0 ? 1 : 0;
        return true;
    case P::ringLength:
        *value = kRingLengthAnswer;
        return true;
    case P::rxBufferSize:
        *value = eth::kRxBufferSize;
        return true;
    default:
        return false;
    }
}

bool EthLink::getDiagnostic(Diagnostic, DiagnosticValue*)
{
    return false;
}

bool EthLink::setPortParameter(eth::PortNumber port, eth::keys::parameter key, std::uint32_t value)
{
    return (port == eth::kPortCpu || port == eth::kPort1) && setParameter(key, value);
}

bool EthLink::getPortParameter(eth::PortNumber port, eth::keys::parameter key, std::uint32_t* value)
{
    return (port == eth::kPortCpu || port == eth::kPort1) && getParameter(key, value);
}

// Loopback changes with the receiver and the transmitter off. Turning the transmitter off
// rewinds the MAC to the ring's base, so the ring starts over there too.
void EthLink::setLocalLoopback(bool on)
{
    const std::uint32_t running =
        m_emac.read(kNetworkControl) & (kControlRxEnable | kControlTxEnable);
    if (m_open)
        waitTransmitterIdle();
    settle();
    std::uint32_t control = m_emac.read(kNetworkControl) & ~(kControlRxEnable | kControlTxEnable);
    m_emac.write(kNetworkControl, control);
    control = on ? control | kControlLocalLoopback : control & ~kControlLocalLoopback;
    m_emac.write(kNetworkControl, control);
    if (m_open)
        restartTransmitRing();
    m_emac.write(kNetworkControl, control | running);
    settle();
}

// ---- receive ---------------------------------------------------------------------------------

void EthLink::resetReceiverIfStuck()
{
    const std::uint32_t status = m_emac.read(kRxStatus);
    if ((status & kRxStatusStuck) == 0)
        return;
    cc::syslog::CallbackLogger::instance()->logAt(cc::syslog::Level::level4)
        << "Reset " << m_name << " RX - possible lock-up " << status;
    m_emac.write(kRxStatus, status);
    const std::uint32_t control = m_emac.read(kNetworkControl);
    m_emac.write(kNetworkControl, control & ~kControlRxEnable);
    m_emac.write(kNetworkControl, control | kControlRxEnable);
}

bool EthLink::acceptGroup(const std::uint8_t* frame) const
{
    eth::eth_addr destination;
    for (std::uint32_t i = 0; i < destination.bytes.size(); ++i)
        destination.bytes[i] = frame[i];
    if (!m_multicast || !destination.isGroup() || destination.isBroadcast())
        return true;
    return m_multicast->contains(destination);
}

int EthLink::receive(void*& handle, std::uint8_t*& data, eth::PortNumber& port, std::uint32_t& aux)
{
    port = eth::kPort1;
    aux = 0;
    handle = nullptr;
    data = nullptr;
    if (!m_open)
        return -1;
    void* spareHandle = nullptr;
    unsigned char* spareData = nullptr;
    if (m_allocate(spareHandle, spareData) == 0 || spareHandle == nullptr)
        return 0;
    if (spareData == nullptr || bsp::ptrToPhys(spareData) % sizeof(std::uint32_t) != 0) {
        m_release(spareHandle);
        return 0;
    }

    bsp::EmacRing& ring = m_emac.rxRing();
    EmacDescriptor* filled = nullptr;
    if (ring.collect(1, filled) == 0) {
        m_release(spareHandle);
        if (++m_emptyPolls > kEmptyPollsBeforeCheck) {
            resetReceiverIfStuck();
            m_emptyPolls = 0;
        }
        return 0;
    }

    const std::uint32_t status = filled->word1;
    RxSlot& slot = m_rxSlots[ring.indexOf(filled)];
    void* frameHandle = slot.handle;
    std::uint8_t* frame = slot.data;
    slot = {};
    ring.release(1, filled);

    EmacDescriptor* fresh = nullptr;
    ring.take(1, fresh);
    ring.give(1, fresh);
    fresh->word1 = 0;
    fresh->word0 = bsp::ptrToPhys(spareData) | (fresh->word0 & kBufferAddressControlBits);
    m_rxSlots[ring.indexOf(fresh)] = {spareHandle, spareData};
    bsp::cpu::dataMemoryBarrier();
    fresh->word0 = fresh->word0 & ~kRxOwnership;

    // A frame longer than one buffer arrives in pieces; no piece is a frame to hand up, and the
    // length in the last one would reach past its buffer.
    const bool whole =
        (status & (kRxStartOfFrame | kRxEndOfFrame)) == (kRxStartOfFrame | kRxEndOfFrame);
    std::uint32_t length = status & kRxLengthMask;
    if (!whole || length > eth::kRxBufferSize)
        length = 0;
    bsp::cache::dcacheInvalidateRange(reinterpret_cast<std::uintptr_t>(frame), cacheLines(length));

    if (length <= kRuntFrame) {
        m_release(frameHandle);
        ++m_rxDiscarded;
        return 0;
    }
    m_emptyPolls = 0;
    if (!acceptGroup(frame)) {
        m_release(frameHandle);
        ++m_rxDiscarded;
        return 0;
    }
    handle = frameHandle;
    data = frame;
    return static_cast<int>(length);
}

void EthLink::configureMemoryCallbacks(eth::AllocateBuffer allocate, eth::ReleaseBuffer release)
{
    m_allocate = std::move(allocate);
    m_release = std::move(release);
}

// ---- transmit --------------------------------------------------------------------------------

bool EthLink::setupTxDescriptor(void* handle, std::uint8_t* data, std::uint32_t length,
                                std::uint32_t flags, eth::PortNumber port, std::uint8_t tag,
                                bool keep, EmacDescriptor*& descriptor)
{
    if ((port != eth::kPortCpu && port != eth::kPort1) || tag != eth::kNoTag)
        return false;
    // A length the descriptor's 14 bits cannot hold would go out cut short.
    if (data == nullptr || length == 0 || length > kTxLengthMask)
        return false;
    bsp::EmacRing& ring = m_emac.txRing();
    EmacDescriptor* next = ring.nextFree();
    if (next == nullptr || m_txSlots[ring.indexOf(next)].handle != nullptr)
        return false;
    if (ring.take(1, descriptor) != EmacStatus::Ok)
        return false;
    bsp::cache::dcacheCleanRange(reinterpret_cast<std::uintptr_t>(data), length);
    descriptor->word0 = bsp::ptrToPhys(data);
    std::uint32_t control = (descriptor->word1 & ~kTxLengthMask) | length;
    if ((flags & eth::kFrameLastBuffer) != 0)
        control |= kTxLast;
    descriptor->word1 = control;
    m_txSlots[ring.indexOf(descriptor)] = {handle, data, keep};
    return true;
}

bool EthLink::enqueueFrame(void* handle, std::uint8_t* data, std::uint32_t length,
                           std::uint32_t flags, eth::PortNumber port, std::uint8_t tag, bool keep)
{
    bsp::EmacRing& ring = m_emac.txRing();
    EmacDescriptor* descriptor = nullptr;
    if (!m_open || ring.freeCount() == 0 ||
        !setupTxDescriptor(handle, data, length, flags, port, tag, keep, descriptor)) {
        ++m_txDiscarded;
        return false;
    }
    // The MAC must not start on a frame before its last buffer is queued: the first
    // descriptor stays used until then, and is released last.
    if (flags == eth::kFrameFirstBuffer) {
        m_firstOfFrame = descriptor;
    } else {
        descriptor->word1 = descriptor->word1 & ~kTxUsed;
        if ((flags & eth::kFrameLastBuffer) != 0 && m_firstOfFrame != nullptr) {
            bsp::cpu::dataMemoryBarrier();
            m_firstOfFrame->word1 = m_firstOfFrame->word1 & ~kTxUsed;
            m_firstOfFrame = nullptr;
        }
    }
    bsp::cpu::dataSyncBarrier();
    ring.give(1, descriptor);
    return true;
}

void EthLink::startTransmit()
{
    if (m_emac.txRing().hardwareCount() == 0)
        return;
    m_emac.write(kTxStatus, m_emac.read(kTxStatus));
    m_emac.write(kNetworkControl, m_emac.read(kNetworkControl) | kControlStartTx);
}

bool EthLink::transmit(void* handle, std::uint8_t* data, std::uint32_t length, std::uint32_t flags,
                       eth::PortNumber port, std::uint8_t tag, bool keep)
{
    const bool queued = enqueueFrame(handle, data, length, flags, port, tag, keep);
    if ((flags & eth::kFrameLastBuffer) != 0)
        startTransmit();
    return queued;
}

unsigned EthLink::reclaimTxBuffers(eth::ReclaimList& out)
{
    bsp::EmacRing& ring = m_emac.txRing();
    EmacDescriptor* first = nullptr;
    const std::uint32_t sent = ring.collect(eth::kRingSize, first);
    unsigned count = 0;
    EmacDescriptor* descriptor = first;
    for (std::uint32_t i = 0; i < sent; ++i, descriptor = ring.next(descriptor)) {
        const std::uint32_t index = ring.indexOf(descriptor);
        descriptor->word0 = 0;
        descriptor->word1 = kTxUsed | (index + 1 == ring.count() ? kTxWrap : 0);
        TxSlot& slot = m_txSlots[index];
        if (slot.handle != nullptr && !slot.keep)
            out[count++] = {slot.handle, nullptr};
        slot = {};
    }
    if (sent != 0)
        ring.release(sent, first);
    return count;
}

// Only while the transmitter is off: buffers it has sent go back through the release callback,
// and when nothing is left with it the ring starts over at its base, where the MAC now is.
void EthLink::restartTransmitRing()
{
    eth::ReclaimList sent;
    const unsigned count = reclaimTxBuffers(sent);
    for (unsigned i = 0; i < count; ++i)
        m_release(sent[i].handle);
    bsp::EmacRing& ring = m_emac.txRing();
    if (ring.hardwareCount() != 0 || ring.freeCount() != ring.count())
        return;
    m_firstOfFrame = nullptr;
    ring.create(m_txRingAddress, eth::kRingSize, kDescriptorAlignment, EmacDirection::Transmit);
    ring.fill(EmacDescriptor{0, kTxUsed});
}

// ---- counters --------------------------------------------------------------------------------

std::uint64_t EthLink::total(std::uint32_t offset)
{
    std::atomic<std::uint64_t>& sum = m_statistics[(offset - kStatisticsFirst) / 4];
    return sum += m_emac.read(offset);
}

// The octet counters are 48 bits: the low word, then the high word.
std::uint64_t EthLink::octets(std::uint32_t lowOffset)
{
    const std::uint64_t low = m_emac.read(lowOffset);
    const std::uint64_t high = m_emac.read(lowOffset + 4);
    return m_statistics[(lowOffset - kStatisticsFirst) / 4] += high << 32 | low;
}

void EthLink::clearStatistics()
{
    m_emac.write(kNetworkControl, m_emac.read(kNetworkControl) | kControlClearStatistics);
    for (std::atomic<std::uint64_t>& sum : m_statistics)
        sum = 0;
    m_rxDiscarded = 0;
    m_txDiscarded = 0;
}

bool EthLink::hardwareCounter(std::uint32_t key, std::uint64_t& value)
{
    const auto sum = [this](std::initializer_list<std::uint32_t> offsets) {
        std::uint64_t s = 0;
        for (std::uint32_t offset : offsets)
            s += total(offset);
        return s;
    };
    switch (key) {
    case kRxOctetsKey:
        value = octets(kRxOctetsLow);
        break;
    case kRxUnicastKey: {
        const std::uint64_t all = total(kRxFrames);
        value = minusOrZero(all, sum({kRxBroadcast, kRxMulticast}));
        break;
    }
    case kRxMulticastKey:
        value = total(kRxMulticast);
        break;
    case kRxBroadcastKey:
        value = total(kRxBroadcast);
        break;
    case kRxNonUnicastKey:
        value = sum({kRxBroadcast, kRxMulticast});
        break;
    case kRxAllKey:
        value = total(kRxFrames);
        break;
    case kRxDiscardedKey:
        value = m_rxDiscarded;
        break;
    case kRxErrorsKey:
        value = 0;
        for (std::uint32_t offset = kRxErrorsFirst; offset <= kRxErrorsLast; offset += 4)
            value += total(offset);
        break;
    case kRxInternalErrorsKey:
        value = sum({kRxUndersize, kRxJabbers, kRxLengthErrors, kRxSymbolErrors, kRxResourceErrors,
                     kRxOverruns});
        break;
    case kRxAlignmentErrorsKey:
        value = total(kRxAlignmentErrors);
        break;
    case kRxFcsErrorsKey:
        value = total(kRxFcsErrors);
        break;
    case kRxOversizeErrorsKey:
        value = total(kRxOversize);
        break;
    case kRxSymbolErrorsKey:
        value = total(kRxSymbolErrors);
        break;
    case kTxOctetsKey:
        value = octets(kTxOctetsLow);
        break;
    case kTxUnicastKey: {
        const std::uint64_t all = total(kTxFrames);
        value = minusOrZero(all, sum({kTxBroadcast, kTxMulticast}));
        break;
    }
    case kTxMulticastKey:
        value = total(kTxMulticast);
        break;
    case kTxBroadcastKey:
        value = total(kTxBroadcast);
        break;
    case kTxNonUnicastKey:
        value = sum({kTxBroadcast, kTxMulticast});
        break;
    case kTxAllKey:
        value = total(kTxFrames);
        break;
    case kTxDiscardedKey:
        value = m_txDiscarded;
        break;
    case kTxErrorsKey:
        value = sum({kTxUnderruns, kTxExcessiveCollisions, kTxLateCollisions});
        break;
    case kTxInternalErrorsKey:
        value = total(kTxUnderruns);
        break;
    case kTxDeferredKey:
        value = total(kTxDeferred);
        break;
    case kTxSingleCollisionKey:
        value = total(kTxSingleCollisions);
        break;
    case kTxMultiCollisionsKey:
        value = total(kTxMultipleCollisions);
        break;
    case kTxLateCollisionsKey:
        value = total(kTxLateCollisions);
        break;
    case kTxExcessiveCollisionsKey:
        value = total(kTxExcessiveCollisions);
        break;
    case kTxCarrierSenseErrorsKey:
        value = total(kTxCarrierSense);
        break;
    case kAlwaysOneKey1:
    case kAlwaysOneKey2:
        value = 1;
        break;
    case kPhyReadErrorsKey:
        value = m_phyReadErrors;
        break;
    case kPhyWriteErrorsKey:
        value = m_phyWriteErrors;
        break;
    default:
        return false;
    }
    return true;
}

bool EthLink::readCounter(std::uint32_t key, std::uint64_t* value)
{
    return updateCounters(key, eth::kPortCpu, value);
}

bool EthLink::updateCounters(std::uint32_t key, eth::PortNumber port, std::uint64_t* value)
{
    if (value == nullptr)
        return false;
    const bool multiPort = m_common && m_common->multiPort();
    if (port > eth::kPort2 || (port == eth::kPort2 && !multiPort))
        return false;
    std::uint64_t hardware = 0;
    if (!hardwareCounter(key, hardware))
        return false;
    // Port 2 of a multi-port interface has no MAC of its own here: only its offsets count.
    if (port == eth::kPort2)
        hardware = 0;
    *value = hardware + (m_common ? m_common->offset(port, key) : 0);
    return true;
}

// ---- multicast and MDIO ----------------------------------------------------------------------

bool EthLink::enableMulticastGroup(const eth::eth_addr& group)
{
    return m_multicast && m_multicast->add(group);
}

bool EthLink::disableMulticastGroup(const eth::eth_addr& group)
{
    return m_multicast && m_multicast->remove(group);
}

bool EthLink::phyWrite(std::uint32_t phyAddress, std::uint32_t reg, std::uint16_t value)
{
    if (m_emac.phyWrite(phyAddress, reg, value) == EmacStatus::Ok)
        return true;
    ++m_phyWriteErrors;
    return false;
}

bool EthLink::phyRead(std::uint32_t phyAddress, std::uint32_t reg, std::uint16_t* value)
{
    if (value == nullptr)
        return false;
    if (m_emac.phyRead(phyAddress, reg, value) == EmacStatus::Ok)
        return true;
    ++m_phyReadErrors;
    return false;
}

}  // namespace cal
