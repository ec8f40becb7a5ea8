// Register-level model of the SoC's quad-SPI controller in I/O mode, with the NOR chips on its
// two chip selects (LQSPI_CFG bit 28 picks the upper one while two memories are configured).
// Strict about the protocol as the silicon needs it: manual chip select and automatic start, a
// 63-word FIFO each way, every TX word yields one RX word that must be drained before the chip
// is deselected, at most 63 words in flight, TX empty before and after a 1-3 byte write, no
// clock change in the middle of a transfer. Words shift at two SPI clocks a byte (four lines).
#pragma once

#include "nor_flash.h"
#include "sim/model.h"

#include <cstdint>
#include <deque>
#include <functional>

namespace sim {

class QspiControllerModel final : public Model {
public:
    static constexpr std::uint32_t kBase = 0xE000D000;
    static constexpr std::uint32_t kSize = 0x1000;
    static constexpr std::uint32_t kFifoWords = 63;
    static constexpr std::uint32_t kChipSelects = 2;

    QspiControllerModel();

    std::uint32_t read(std::uint32_t offset) override;
    void write(std::uint32_t offset, std::uint32_t value) override;
    void reset() override;

    void attach(std::uint32_t chipSelect, NorFlash& chip) { m_chips[chipSelect] = &chip; }
    // The SLCR registers that feed the controller (bus clock gate, reference clock, reset),
    // looked at on every access. Unwired, the controller runs from a 125 MHz reference.
    void wireSlcr(std::function<std::uint32_t(std::uint32_t offset)> slcrValue)
    {
        m_slcr = std::move(slcrValue);
    }

    // The SPI clock of the present setting, in Hz.
    std::uint64_t spiClockHz() const;
    // Chip selections so far.
    std::uint32_t selections() const { return m_selections; }

private:
    struct TxWord {
        std::uint32_t value;
        std::uint32_t bytes;
        std::uint64_t doneAt;
    };

    void checkAccess() const;
    void catchUp();
    void complete(const TxWord& word);
    void push(std::uint32_t value, std::uint32_t bytes);
    void writeConfig(std::uint32_t value);
    void selectChip();
    void deselectChip();
    bool chipSelected() const { return m_active != nullptr; }
    std::uint32_t status() const;

    std::uint32_t m_config = 0;
    std::uint32_t m_stickyStatus = 0;
    std::uint32_t m_interruptMask = 0;
    std::uint32_t m_enabled = 0;
    std::uint32_t m_delay = 0;
    std::uint32_t m_txThreshold = 1;
    std::uint32_t m_rxThreshold = 1;
    std::uint32_t m_loopback = 0;
    std::uint32_t m_linearConfig = 0;

    std::deque<TxWord> m_tx;
    std::deque<std::uint32_t> m_rx;
    std::uint64_t m_shiftEnd = 0;
    NorFlash* m_active = nullptr;
    NorFlash* m_chips[kChipSelects] = {};
    std::uint32_t m_selections = 0;
    std::function<std::uint32_t(std::uint32_t)> m_slcr;
};

}  // namespace sim
