#include "devcfg.h"

#include <mbedtls/sha256.h>

#include <algorithm>
#include <array>
#include <cinttypes>
#include <cstring>
#include <string>

#include "bsp/reg.h"
#include "sim/fault.h"
#include "sim/run.h"

namespace sim {
namespace {

constexpr std::uint32_t kSize = 0x100;

constexpr std::uint32_t kCtrl = 0x00;
constexpr std::uint32_t kLock = 0x04;
constexpr std::uint32_t kIntStatus = 0x0C;
constexpr std::uint32_t kIntMask = 0x10;
constexpr std::uint32_t kStatus = 0x14;
constexpr std::uint32_t kDmaSource = 0x18;
constexpr std::uint32_t kDmaDestination = 0x1C;
constexpr std::uint32_t kSourceLength = 0x20;
constexpr std::uint32_t kDestinationLength = 0x24;
constexpr std::uint32_t kUnlock = 0x34;
constexpr std::uint32_t kMctrl = 0x80;
constexpr std::uint32_t kWriteCount = 0x88;
constexpr std::uint32_t kReadCount = 0x8C;

constexpr std::uint32_t kCtrlReset = 0x0C006000;  // PROG_B low: the logic is held in clear
constexpr std::uint32_t kCtrlPcapPr = 1u << 27;   // the PCAP, not the ICAP, configures the logic
constexpr std::uint32_t kCtrlPcapMode = 1u << 26;
constexpr std::uint32_t kCtrlSecEn = 1u << 7;  // read-only
// Written so, either locks the block down until power-on reset.
constexpr std::uint32_t kCtrlForceReset = 1u << 31;
constexpr std::uint32_t kCtrlAesEnable = 7u << 9;  // all three bits or none
constexpr std::uint32_t kIntMaskReset = 0xFFFFFFFF;
constexpr std::uint32_t kStatusPins = 0x00000820;  // the configuration pins' idle state
constexpr std::uint32_t kStatusQueueFull = 1u << 31;
constexpr std::uint32_t kStatusQueueEmpty = 1u << 30;
constexpr unsigned kStatusDoneCountShift = 28;
constexpr std::uint32_t kDoneCountMax = 3;
constexpr std::uint32_t kUnlockKey = 0x757BDF0D;
constexpr std::uint32_t kLengthMask = 0x07FFFFFF;  // 32-bit words
constexpr std::uint32_t kMctrlReset = 0x30800100;  // silicon version 3, bit 23, PL powered
constexpr std::uint32_t kMctrlLoopback = 1u << 4;

// DMA source bits 1:0.
constexpr std::uint32_t kSourceFlags = 0x3;
constexpr std::uint32_t kSourceLast = 0x1;
constexpr std::uint32_t kSourceReservedFlag = 0x2;

constexpr std::uint32_t kSlcrLevelShifters = 0x900;
constexpr std::uint32_t kLevelShiftersToLogic = 0xA;
constexpr std::uint32_t kLevelShiftersBoth = 0xF;

constexpr std::uint32_t kBytesPerWord = 4;

// LOCK bit → the CTRL bits it freezes.
struct LockField {
    std::uint32_t lockBit;
    std::uint32_t ctrlBits;
};
constexpr LockField kLockFields[] = {
    {1u << 4, 1u << 12},   // AES_FUSE
    {1u << 3, 0x7u << 9},  // AES_EN
    {1u << 2, 1u << 8},    // SEU_EN
    {1u << 1, 1u << 7},    // SEC_EN
    {1u << 0, 0x7Fu},      // debug enables
};
constexpr std::uint32_t kLockMask = 0x1F;

}  // namespace

// SHA-256 over one stream's bytes, in the order the logic receives them.
class Devcfg::StreamDigest {
public:
    StreamDigest() { mbedtls_sha256_init(&m_context); }
    ~StreamDigest() { mbedtls_sha256_free(&m_context); }
    StreamDigest(const StreamDigest&) = delete;
    StreamDigest& operator=(const StreamDigest&) = delete;

    void restart() { check(mbedtls_sha256_starts(&m_context, 0)); }
    void add(const std::uint8_t* bytes, std::size_t size)
    {
        check(mbedtls_sha256_update(&m_context, bytes, size));
    }
    void finish(std::array<std::uint8_t, 32>& digest)
    {
        check(mbedtls_sha256_finish(&m_context, digest.data()));
    }

private:
    static void check(int result)
    {
        if (result != 0)
            fault("devcfg: SHA-256 of a bitstream failed (%d)", result);
    }

    mbedtls_sha256_context m_context;
};

Devcfg::Devcfg()
    : Model("devcfg", kBase, kSize)
    , m_digest(std::make_unique<StreamDigest>())
{
    reset();
}

Devcfg::~Devcfg() = default;

void Devcfg::reset()
{
    m_initFallAt = kNever;
    m_initRiseAt = kNever;
    m_commandEndsAt = kNever;
    m_doneAt = kNever;
    m_shut = false;
    m_ctrl = kCtrlReset;
    m_lock = 0;
    m_intStatus = 0;
    m_intMask = kIntMaskReset;
    m_dmaSource = 0;
    m_dmaDestination = 0;
    m_sourceLength = 0;
    m_mctrl = kMctrlReset;
    m_doneCount = 0;
    m_readWords = 0;
    m_writtenWords = 0;
    m_logic = Logic::Clearing;
    m_init = false;
    m_syncSeen = false;
    m_queueFirst = 0;
    m_queued = 0;
}

std::uint32_t Devcfg::frozenCtrlBits() const
{
    std::uint32_t frozen = kCtrlSecEn;
    for (const LockField& field : kLockFields)
        if (m_lock & field.lockBit)
            frozen |= field.ctrlBits;
    return frozen;
}

std::uint32_t Devcfg::status() const
{
    std::uint32_t value = kStatusPins | m_doneCount << kStatusDoneCountShift;
    if (m_queued == 0)
        value |= kStatusQueueEmpty;
    if (m_queued == kQueueDepth)
        value |= kStatusQueueFull;
    if (m_init)
        value |= kStatusPcfgInit;
    if (m_jtagDisabled)
        value |= kStatusJtagDisabled;
    return value;
}

std::uint32_t Devcfg::read(std::uint32_t offset)
{
    if (m_shut)
        return 0;
    advance();
    switch (offset) {
    case kCtrl:
        return m_ctrl;
    case kLock:
        return m_lock;
    case kIntStatus:
        return m_intStatus;
    case kIntMask:
        return m_intMask;
    case kStatus:
        return status();
    case kDmaSource:
        return m_dmaSource;
    case kDmaDestination:
        return m_dmaDestination;
    case kSourceLength:
        return m_sourceLength;
    case kDestinationLength:
    case kUnlock:  // write-only
        return 0;
    case kMctrl:
        return m_mctrl;
    case kWriteCount:
        return m_writtenWords;
    case kReadCount:
        return m_readWords;
    default:
        unknown("read", offset);
    }
}

void Devcfg::write(std::uint32_t offset, std::uint32_t value)
{
    if (m_shut)
        return;
    advance();
    switch (offset) {
    case kCtrl:
        writeCtrl(value);
        return;
    case kLock:
        m_lock |= value & kLockMask;
        return;  // set-only until power-on reset
    case kIntStatus:
        m_intStatus &= ~value;
        return;
    case kIntMask:
        m_intMask = value;
        return;
    case kStatus:
        // Only the count of unacknowledged DMA commands takes a write: 1s clear it.
        m_doneCount &= ~(value >> kStatusDoneCountShift) & kDoneCountMax;
        return;
    case kDmaSource:
        m_dmaSource = value;
        return;
    case kDmaDestination:
        m_dmaDestination = value;
        return;
    case kSourceLength:
        m_sourceLength = value & kLengthMask;
        return;
    case kDestinationLength:
        queueCommand(value & kLengthMask, clock::now());
        return;
    case kUnlock:
        if (value != kUnlockKey)
            m_shut = true;  // until reset
        return;
    case kMctrl:
        m_mctrl = (m_mctrl & ~kMctrlLoopback) | (value & kMctrlLoopback);
        return;
    case kWriteCount:
    case kReadCount:
        fault("write of 0x%08" PRIX32 ": the DMA word counts are read-only", kBase + offset);
    default:
        unknown("write", offset);
    }
}

// --- Time ---------------------------------------------------------------------------------------

void Devcfg::advance()
{
    const clock::Nanos now = clock::now();
    for (;;) {
        const clock::Nanos next = std::min({m_initFallAt, m_initRiseAt, m_commandEndsAt, m_doneAt});
        if (next > now)
            return;
        if (next == m_initFallAt)
            initFalls();
        else if (next == m_initRiseAt)
            initRises();
        else if (next == m_commandEndsAt)
            completeCommand(next);
        else
            logicDone();
    }
}

// --- The logic's clear ------------------------------------------------------------------------

void Devcfg::writeCtrl(std::uint32_t value)
{
    const std::uint32_t frozen = frozenCtrlBits();
    const std::uint32_t next = (m_ctrl & frozen) | (value & ~frozen);
    const std::uint32_t aes = next & kCtrlAesEnable;
    if ((next & kCtrlForceReset) != 0 || (aes != 0 && aes != kCtrlAesEnable)) {
        m_shut = true;  // as after a wrong unlock key: a driver has to read-modify-write CTRL
        return;
    }
    const bool wasHigh = (m_ctrl & kCtrlProgB) != 0;
    m_ctrl = next;
    const bool high = (m_ctrl & kCtrlProgB) != 0;
    if (wasHigh && !high)
        progBFalls(clock::now());
    else if (!wasHigh && high)
        progBRises(clock::now());
}

void Devcfg::progBFalls(clock::Nanos now)
{
    // The logic forgets its configuration and any stream it is taking.
    m_initRiseAt = kNever;
    m_doneAt = kNever;
    m_logic = Logic::Clearing;
    if (m_init && m_initFallAt == kNever)
        m_initFallAt = now + kInitFallNs;
}

void Devcfg::progBRises(clock::Nanos now)
{
    // Housekeeping starts once PCFG_INIT is down: even a short pulse clears the whole logic.
    const clock::Nanos start = m_initFallAt != kNever ? std::max(now, m_initFallAt) : now;
    m_initRiseAt = start + kHousekeepingNs;
}

void Devcfg::initFalls()
{
    m_initFallAt = kNever;
    m_init = false;
    m_intStatus |= kIntInitFell;
}

void Devcfg::initRises()
{
    m_initRiseAt = kNever;
    m_init = true;
    m_intStatus |= kIntInitRose;
    m_logic = Logic::Waiting;
}

// --- DMA commands -----------------------------------------------------------------------------

void Devcfg::queueCommand(std::uint32_t destinationLength, clock::Nanos now)
{
    const std::uint32_t address = m_dmaSource & ~kSourceFlags;
    if (m_dmaDestination != kPcapAddress || m_dmaSource == kPcapAddress)
        fault("devcfg: DMA from 0x%08" PRIX32 " to 0x%08" PRIX32
              ": only writes to the PCAP (0xFFFFFFFF) are modelled",
              m_dmaSource, m_dmaDestination);
    if (m_queued == kQueueDepth) {
        m_intStatus |= kIntQueueOverflow;
        return;
    }
    if (destinationLength != 0 && destinationLength != m_sourceLength) {
        m_intStatus |= kIntLengthError;
        return;
    }
    if (m_sourceLength == 0 || (m_dmaSource & kSourceReservedFlag) != 0) {
        m_intStatus |= kIntCommandError;
        return;
    }
    const std::uint64_t bytes = std::uint64_t{m_sourceLength} * kBytesPerWord;
    const auto* first = static_cast<const std::uint8_t*>(bsp::physToPtr(address));
    if (address + bytes - 1 > 0xFFFFFFFFu ||
        static_cast<const std::uint8_t*>(
            bsp::physToPtr(static_cast<std::uint32_t>(address + bytes - 1))) != first + bytes - 1)
        fault("devcfg: DMA of %" PRIu32 " words at 0x%08" PRIX32 " leaves card memory",
              m_sourceLength, address);
    m_queue[(m_queueFirst + m_queued) % kQueueDepth] = Command{m_dmaSource, m_sourceLength};
    ++m_queued;
    if (m_commandEndsAt == kNever)
        startNextCommand(now);
}

void Devcfg::startNextCommand(clock::Nanos at)
{
    while (m_queued != 0 && m_commandEndsAt == kNever) {
        const Command& command = m_queue[m_queueFirst];
        if ((m_ctrl & (kCtrlPcapPr | kCtrlPcapMode)) != (kCtrlPcapPr | kCtrlPcapMode) ||
            (m_mctrl & kMctrlLoopback) != 0)
            fault("devcfg: a DMA command at 0x%08" PRIX32 " with CTRL 0x%08" PRIX32
                  " and MCTRL 0x%08" PRIX32
                  ": only the PCAP configuring the logic, without loopback, is modelled",
                  command.source, m_ctrl, m_mctrl);
        if (m_logic == Logic::Waiting) {
            m_logic = Logic::Receiving;
            m_syncSeen = false;
            m_digest->restart();
        }
        if (!m_init || m_logic != Logic::Receiving) {
            // The PCAP has nowhere to put the words: the command fails and moves nothing.
            m_intStatus |= kIntCommandError;
            m_queueFirst = (m_queueFirst + 1) % kQueueDepth;
            --m_queued;
            continue;
        }
        m_commandEndsAt = at + command.words * kNanosPerWord;
    }
}

void Devcfg::completeCommand(clock::Nanos at)
{
    m_commandEndsAt = kNever;
    const Command command = m_queue[m_queueFirst];
    m_queueFirst = (m_queueFirst + 1) % kQueueDepth;
    --m_queued;

    const std::size_t bytes = std::size_t{command.words} * kBytesPerWord;
    const auto* data =
        static_cast<const std::uint8_t*>(bsp::physToPtr(command.source & ~kSourceFlags));
    if (m_logic == Logic::Receiving) {
        m_digest->add(data, bytes);
        for (std::size_t offset = 0; offset < bytes && !m_syncSeen; offset += kBytesPerWord) {
            std::uint32_t word;
            std::memcpy(&word, data + offset, sizeof word);
            m_syncSeen = word == kSyncWord;
        }
    }
    m_readWords += command.words;
    m_writtenWords += command.words;
    m_doneCount = std::min(m_doneCount + 1, kDoneCountMax);
    m_intStatus |= kIntDmaDone;
    if ((command.source & kSourceFlags) == kSourceLast) {
        m_intStatus |= kIntDmaPcapDone;
        if (m_logic == Logic::Receiving) {
            const std::uint32_t shifters = m_slcr ? m_slcr(kSlcrLevelShifters) : 0;
            endStream(m_syncSeen &&
                          (shifters == kLevelShiftersToLogic || shifters == kLevelShiftersBoth),
                      at);
        }
    }
    startNextCommand(at);
}

void Devcfg::endStream(bool taken, clock::Nanos at)
{
    m_logic = Logic::Ignoring;
    m_digest->finish(m_streamSha256);
    if (taken)
        m_doneAt = at + kStartupNs;
}

void Devcfg::logicDone()
{
    m_doneAt = kNever;
    m_logic = Logic::Configured;
    m_intStatus |= kIntPcfgDone;
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    for (std::uint8_t byte : m_streamSha256) {
        text += kDigits[byte >> 4];
        text += kDigits[byte & 0xF];
    }
    stats().bitstreams.push_back(text);
}

}  // namespace sim
