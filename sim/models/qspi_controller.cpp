#include "qspi_controller.h"

#include "sim/fault.h"
#include "sim/model_clock.h"

#include <algorithm>
#include <cinttypes>

namespace sim {
namespace {

constexpr std::uint32_t kConfig = 0x00;
constexpr std::uint32_t kStatus = 0x04;
constexpr std::uint32_t kInterruptEnable = 0x08;
constexpr std::uint32_t kInterruptDisable = 0x0C;
constexpr std::uint32_t kInterruptMask = 0x10;
constexpr std::uint32_t kEnable = 0x14;
constexpr std::uint32_t kDelay = 0x18;
constexpr std::uint32_t kTxData0 = 0x1C;
constexpr std::uint32_t kRxData = 0x20;
constexpr std::uint32_t kTxThreshold = 0x28;
constexpr std::uint32_t kRxThreshold = 0x2C;
constexpr std::uint32_t kLoopback = 0x38;
constexpr std::uint32_t kTxData1 = 0x80;
constexpr std::uint32_t kTxData2 = 0x84;
constexpr std::uint32_t kTxData3 = 0x88;
constexpr std::uint32_t kLinearConfig = 0xA0;
constexpr std::uint32_t kModuleId = 0xFC;

constexpr std::uint32_t kConfigReset = 0x80020000;
constexpr std::uint32_t kLinearConfigReset = 0x07A002EB;
constexpr std::uint32_t kModuleIdValue = 0x01090101;

constexpr std::uint32_t kCfgFlashMode = 1u << 31;
constexpr std::uint32_t kCfgManualStartCommand = 1u << 16;
constexpr std::uint32_t kCfgManualStartEnable = 1u << 15;
constexpr std::uint32_t kCfgManualCs = 1u << 14;
constexpr std::uint32_t kCfgCsLevel = 1u << 10;   // 0: selected
constexpr std::uint32_t kCfgFifoWidth = 3u << 6;  // must read 11
constexpr std::uint32_t kCfgBaudShift = 3;
constexpr std::uint32_t kCfgBaudMask = 7u << kCfgBaudShift;
constexpr std::uint32_t kCfgPhase = 1u << 2;
constexpr std::uint32_t kCfgPolarity = 1u << 1;
constexpr std::uint32_t kCfgMaster = 1u << 0;

constexpr std::uint32_t kStTxUnderflow = 1u << 6;
constexpr std::uint32_t kStRxFull = 1u << 5;
constexpr std::uint32_t kStRxNotEmpty = 1u << 4;
constexpr std::uint32_t kStTxFull = 1u << 3;
constexpr std::uint32_t kStTxNotFull = 1u << 2;
constexpr std::uint32_t kStRxOverflow = 1u << 0;
constexpr std::uint32_t kStStickyBits = kStTxUnderflow | kStRxOverflow;
constexpr std::uint32_t kInterruptBits = 0x7D;

constexpr std::uint32_t kLinearMode = 1u << 31;
constexpr std::uint32_t kTwoMemories = 1u << 30;
constexpr std::uint32_t kSeparateBuses = 1u << 29;
constexpr std::uint32_t kUpperMemory = 1u << 28;

constexpr std::uint32_t kLoopbackUse = 1u << 5;
constexpr std::uint32_t kLoopbackDelayMask = 0x1F;

// SLCR.
constexpr std::uint32_t kAperClockControl = 0x12C;
constexpr std::uint32_t kQspiAperClock = 1u << 23;
constexpr std::uint32_t kQspiClockControl = 0x14C;
constexpr std::uint32_t kClockEnable = 1u << 0;
constexpr std::uint32_t kClockSourceShift = 4;
constexpr std::uint32_t kClockSourceMask = 3;
constexpr std::uint32_t kClockSourceIoPllMax = 1;  // 0x: IO PLL
constexpr std::uint32_t kClockDivisorShift = 8;
constexpr std::uint32_t kClockDivisorMask = 0x3F;
constexpr std::uint32_t kQspiResetControl = 0x230;
constexpr std::uint32_t kQspiResetBits = 3;
constexpr std::uint64_t kIoPllHz = 1000000000;
constexpr std::uint32_t kUnwiredClockControl = 0x0801;  // IO PLL / 8
// The chips on the card run quad reads up to about 100 MHz.
constexpr std::uint64_t kFastestChipClockHz = 104000000;

constexpr std::uint32_t kWordBytes = 4;
constexpr std::uint32_t kByteBits = 8;
constexpr std::uint64_t kClocksPerByte = 2;  // four data lines
constexpr std::uint32_t kByteMask = 0xFF;

template <typename Queue>
unsigned count(const Queue& queue)
{
    return static_cast<unsigned>(queue.size());
}

}  // namespace

QspiControllerModel::QspiControllerModel()
    : Model("QSPI", kBase, kSize)
{
    reset();
}

void QspiControllerModel::reset()
{
    m_config = kConfigReset;
    m_stickyStatus = 0;
    m_interruptMask = 0;
    m_enabled = 0;
    m_delay = 0;
    m_txThreshold = 1;
    m_rxThreshold = 1;
    m_loopback = 0;
    m_linearConfig = kLinearConfigReset;
    m_tx.clear();
    m_rx.clear();
    m_shiftEnd = 0;
    m_active = nullptr;
    m_selections = 0;
    for (NorFlash* chip : m_chips)
        if (chip != nullptr)
            chip->reset();
}

void QspiControllerModel::checkAccess() const
{
    if (!m_slcr)
        return;
    if ((m_slcr(kQspiResetControl) & kQspiResetBits) != 0)
        fault("QSPI controller accessed while held in reset");
    if ((m_slcr(kAperClockControl) & kQspiAperClock) == 0)
        fault("QSPI controller accessed with its bus clock off");
}

std::uint64_t QspiControllerModel::spiClockHz() const
{
    const std::uint32_t control = m_slcr ? m_slcr(kQspiClockControl) : kUnwiredClockControl;
    const std::uint32_t divisor = (control >> kClockDivisorShift) & kClockDivisorMask;
    if ((control & kClockEnable) == 0 || divisor == 0 ||
        ((control >> kClockSourceShift) & kClockSourceMask) > kClockSourceIoPllMax)
        return 0;
    const std::uint32_t baud = (m_config & kCfgBaudMask) >> kCfgBaudShift;
    return kIoPllHz / divisor / (2u << baud);
}

std::uint32_t QspiControllerModel::status() const
{
    std::uint32_t value = m_stickyStatus;
    if (m_rx.size() >= m_rxThreshold)
        value |= kStRxNotEmpty;
    if (m_rx.size() >= kFifoWords)
        value |= kStRxFull;
    if (m_tx.size() >= kFifoWords)
        value |= kStTxFull;
    if (m_tx.size() < m_txThreshold)
        value |= kStTxNotFull;
    return value;
}

std::uint32_t QspiControllerModel::read(std::uint32_t offset)
{
    checkAccess();
    catchUp();
    switch (offset) {
    case kConfig:
        return m_config;
    case kStatus:
        return status();
    case kInterruptMask:
        return m_interruptMask;
    case kEnable:
        return m_enabled;
    case kDelay:
        return m_delay;
    case kTxThreshold:
        return m_txThreshold;
    case kRxThreshold:
        return m_rxThreshold;
    case kLoopback:
        return m_loopback;
    case kLinearConfig:
        return m_linearConfig;
    case kModuleId:
        return kModuleIdValue;
    case kRxData: {
        if (m_rx.empty())
            fault("read of QSPI RXD (0x%08" PRIX32 ") with the RX FIFO empty", kBase + offset);
        const std::uint32_t word = m_rx.front();
        m_rx.pop_front();
        return word;
    }
    case kInterruptEnable:
    case kInterruptDisable:
        fault("read of 0x%08" PRIX32 ": QSPI interrupt enable and disable are write-only",
              kBase + offset);
    default:
        unknown("read", offset);
    }
}

void QspiControllerModel::write(std::uint32_t offset, std::uint32_t value)
{
    checkAccess();
    catchUp();
    switch (offset) {
    case kConfig:
        writeConfig(value);
        return;
    case kStatus:
        m_stickyStatus &= ~(value & kStStickyBits);
        return;
    case kInterruptEnable:
        m_interruptMask |= value & kInterruptBits;
        return;
    case kInterruptDisable:
        m_interruptMask &= ~(value & kInterruptBits);
        return;
    case kEnable:
        if ((value & 1) == 0 && (chipSelected() || !m_tx.empty() || !m_rx.empty()))
            fault("QSPI disabled with the chip selected or %u TX / %u RX words in flight",
                  count(m_tx), count(m_rx));
        m_enabled = value & 1;
        return;
    case kDelay:
        m_delay = value;
        return;
    case kTxData0:
        push(value, kWordBytes);
        return;
    case kTxData1:
        push(value, 1);
        return;
    case kTxData2:
        push(value, 2);
        return;
    case kTxData3:
        push(value, 3);
        return;
    case kTxThreshold:
    case kRxThreshold:
        if (value == 0 || value > kFifoWords)
            fault("QSPI FIFO threshold %" PRIu32 " at 0x%08" PRIX32 ": 1 to 63", value,
                  kBase + offset);
        (offset == kTxThreshold ? m_txThreshold : m_rxThreshold) = value;
        return;
    case kLoopback:
        m_loopback = value;
        return;
    case kLinearConfig:
        if (chipSelected() && ((value ^ m_linearConfig) & kUpperMemory) != 0)
            fault("QSPI upper-memory select changed while a chip is selected");
        m_linearConfig = value;
        return;
    default:
        unknown("write", offset);
    }
}

void QspiControllerModel::writeConfig(std::uint32_t value)
{
    value &= ~kCfgManualStartCommand;
    if ((value & kCfgManualStartEnable) != 0)
        fault("QSPI manual start is not used by this card (config 0x%08" PRIX32 ")", value);
    const bool selectNow = (value & kCfgManualCs) != 0 && (value & kCfgCsLevel) == 0;
    if (chipSelected() && selectNow && ((value ^ m_config) & ~kCfgCsLevel) != 0)
        fault("QSPI configuration changed from 0x%08" PRIX32 " to 0x%08" PRIX32
              " during a transfer",
              m_config, value);
    m_config = value;
    if (selectNow && !chipSelected())
        selectChip();
    else if (!selectNow && chipSelected())
        deselectChip();
}

void QspiControllerModel::selectChip()
{
    if (m_enabled == 0)
        fault("QSPI chip selected with the controller disabled");
    const std::uint32_t c = m_config;
    if ((c & kCfgFlashMode) == 0 || (c & kCfgMaster) == 0 || (c & kCfgFifoWidth) != kCfgFifoWidth ||
        ((c & kCfgPhase) != 0) != ((c & kCfgPolarity) != 0))
        fault("QSPI chip selected with config 0x%08" PRIX32
              ": not flash mode, master, 32-bit FIFO, CPOL = CPHA",
              c);
    if ((m_linearConfig & (kLinearMode | kSeparateBuses)) != 0)
        fault("QSPI chip selected with LQSPI_CFG 0x%08" PRIX32
              ": I/O mode on one shared bus expected",
              m_linearConfig);
    if ((m_linearConfig & kUpperMemory) != 0 && (m_linearConfig & kTwoMemories) == 0)
        fault("QSPI upper memory selected with only one memory configured");
    const std::uint64_t hz = spiClockHz();
    if (hz == 0 || hz > kFastestChipClockHz)
        fault("QSPI SPI clock of %" PRIu64
              " Hz: the reference clock is off or the chips cannot run so fast",
              hz);
    if ((m_loopback & kLoopbackUse) != 0 &&
        (((c & kCfgBaudMask) != 0) || (m_loopback & kLoopbackDelayMask) != 0))
        fault("QSPI loopback clock 0x%08" PRIX32 " is only for a divide-by-2 clock with no delay",
              m_loopback);
    NorFlash* chip = m_chips[(m_linearConfig & kUpperMemory) != 0 ? 1 : 0];
    if (chip == nullptr)
        fault("QSPI chip select %d has no chip", (m_linearConfig & kUpperMemory) != 0 ? 1 : 0);
    ++m_selections;
    m_active = chip;
    m_active->select();
}

void QspiControllerModel::deselectChip()
{
    if (!m_tx.empty() || !m_rx.empty())
        fault("QSPI chip deselected with %u TX words unsent and %u RX words undrained", count(m_tx),
              count(m_rx));
    m_active->deselect();
    m_active = nullptr;
}

void QspiControllerModel::push(std::uint32_t value, std::uint32_t bytes)
{
    if (m_enabled == 0 || !chipSelected())
        fault("QSPI TX write with the controller %s",
              m_enabled == 0 ? "disabled" : "not selecting a chip");
    if (bytes < kWordBytes && !m_tx.empty())
        fault("QSPI %" PRIu32 "-byte TX write before TX ran empty", bytes);
    if (!m_tx.empty() && m_tx.back().bytes < kWordBytes)
        fault("QSPI TX write before a %" PRIu32 "-byte word left the FIFO", m_tx.back().bytes);
    if (m_tx.size() + m_rx.size() >= kFifoWords)
        fault("QSPI TX write with %u TX and %u RX words in flight: at most 63", count(m_tx),
              count(m_rx));
    const std::uint64_t byteNs = kClocksPerByte * clock::kNanosPerSecond / spiClockHz();
    const std::uint64_t start = std::max(clock::now(), m_shiftEnd);
    m_shiftEnd = start + bytes * byteNs;
    m_tx.push_back({value, bytes, m_shiftEnd});
}

void QspiControllerModel::catchUp()
{
    const std::uint64_t now = clock::now();
    while (!m_tx.empty() && m_tx.front().doneAt <= now) {
        const TxWord word = m_tx.front();
        m_tx.pop_front();
        complete(word);
    }
}

void QspiControllerModel::complete(const TxWord& word)
{
    // Bytes leave from the low end; a short word's answer sits at the high end of RXD.
    std::uint32_t answer = 0;
    for (std::uint32_t i = 0; i < word.bytes; ++i) {
        const std::uint8_t out =
            static_cast<std::uint8_t>((word.value >> (kByteBits * i)) & kByteMask);
        const std::uint32_t in = m_active->exchange(out);
        answer |= in << (kByteBits * (kWordBytes - word.bytes + i));
    }
    if (m_rx.size() >= kFifoWords) {
        m_stickyStatus |= kStRxOverflow;
        fault("QSPI RX FIFO overflow: RX words were not drained");
    }
    m_rx.push_back(answer);
}

}  // namespace sim
