// Ethernet MAC 0 (0xE000B000, IRQ 54) with its DMA: descriptor rings in card memory, the address
// and hash filter, checksum offload both ways, the statistics that clear on read and the PHY
// maintenance register onto the MDIO bus. Its other side is an EthernetPort: frames leave as
// `transmitted()` and come in through `receive(frame)`, each taking its wire time at the speed the
// PHY's link runs at. A frame crosses only when the link is up and the MAC runs at the link's
// speed from the right transmit clock, as RGMII needs; otherwise it is lost on the wire.
//
// Frames on the port carry no FCS: the MAC adds it on the way out (unless a descriptor says the
// software did), and a sender pads short frames as a real peer's MAC does. A received frame that
// finds no free buffer is dropped ("drop if no buffer") or waits in the packet buffer, which
// overruns when full. A management frame takes 64 MDC clocks; writing the PHY maintenance
// register before it ends, or with MDC above 2.5 MHz, stops the run, as does any access while
// the SLCR holds the MAC in reset or its bus clock is off.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <vector>

#include "mdio.h"
#include "phy_clause22.h"
#include "sim/model.h"
#include "sim/model_clock.h"

namespace sim {

using EthernetFrame = std::vector<std::uint8_t>;

class Gem;

// The cable end of the MAC.
class EthernetPort {
public:
    // Frames the MAC has put on the wire since the last call, oldest first.
    std::vector<EthernetFrame> transmitted();
    // A frame from the far end. It arrives after its wire time, behind the frames before it.
    void receive(EthernetFrame frame);
    // Called after each frame the MAC puts on the wire.
    void onTransmit(std::function<void()> listener) { m_listener = std::move(listener); }

private:
    friend class Gem;
    explicit EthernetPort(Gem& gem)
        : m_gem(gem)
    {}
    void deliver(EthernetFrame frame);

    Gem& m_gem;
    std::deque<EthernetFrame> m_out;
    std::function<void()> m_listener;
};

class Gem final : public Model {
public:
    static constexpr std::uint32_t kBase = 0xE000B000;
    static constexpr std::uint32_t kIrq = 54;
    static constexpr std::uint32_t kModuleId = 0x00020118;
    // The Ethernet header's 14 bytes and a 1500-byte payload, or 1536 with "allow 1536 bytes".
    static constexpr std::uint32_t kMaxFrame = 1514;
    static constexpr std::uint32_t kMaxFrame1536 = 1536;
    static constexpr std::uint32_t kMinFrame = 60;
    static constexpr std::uint32_t kFcsBytes = 4;
    // The MDIO clock of at most 2.5 MHz, from CPU_1x.
    static constexpr std::uint64_t kCpu1xHz = 108333333;
    static constexpr std::uint64_t kMaxMdcHz = 2500000;

    Gem(IrqInput& irq, std::function<std::uint32_t(std::uint32_t offset)> slcrValue);

    std::uint32_t read(std::uint32_t offset) override;
    void write(std::uint32_t offset, std::uint32_t value) override;
    void reset() override;

    EthernetPort& port() { return m_port; }
    MdioBus& mdio() { return m_mdio; }
    // The PHY whose link the frames cross, or none (no cable at all).
    void connectPhy(Clause22Phy* phy) { m_phy = phy; }

    // The hash filter's bucket of an address: the XOR of the eight 6-bit groups of the 48 bits,
    // first octet least significant.
    static std::uint32_t hashIndex(const std::uint8_t* address);

    // Frames dropped for want of a receive buffer since power-on.
    std::uint64_t droppedForNoBuffer() const { return m_noBufferDrops; }

private:
    friend class EthernetPort;
    struct Frame {
        EthernetFrame bytes;
        bool garbled = false;  // lost on the wire: no link, or the MAC not at the link's speed
    };
    struct Held {
        EthernetFrame bytes;       // with the FCS unless it is stripped
        std::uint32_t status;      // the last descriptor's match and checksum bits
        std::uint32_t wireLength;  // with the FCS, as the statistics count it
    };

    void checkAccess() const;
    std::uint32_t readStatistic(std::uint32_t offset);
    void count(std::uint32_t offset, std::uint32_t n);
    void countOctets(std::uint32_t lowOffset, std::uint32_t n);
    void writeControl(std::uint32_t value);
    void writeMaintenance(std::uint32_t value);
    bool mdioIdle() const;
    void raise(std::uint32_t bits);
    void updateIrq();

    // Card memory that the DMA reaches.
    std::uint8_t* memory(std::uint32_t address, std::uint32_t length);
    std::uint32_t word(std::uint32_t address);
    void putWord(std::uint32_t address, std::uint32_t value);

    // Transmit side.
    void startTransmit();
    void transmitNext();
    void finishTransmit();
    void stopTransmit();
    std::uint32_t txPacketMemory() const;
    void countTransmitted(const EthernetFrame& frame);

    // Receive side: a frame from the port starts on the wire, then reaches the MAC.
    void arrive(Frame frame);
    void arrive(Frame frame, bool loopedBack);
    void scheduleRetry();
    void storeHeldFrames();
    bool store(const Held& frame);
    std::optional<std::uint32_t> filter(const EthernetFrame& frame) const;
    std::uint32_t checkChecksums(const EthernetFrame& frame, bool& drop);
    void countReceived(const Held& frame);

    // The wire.
    std::uint32_t macSpeedMbps() const;
    std::uint32_t linkSpeedMbps();
    bool linkCarries(bool transmit);
    clock::Nanos wireTime(std::size_t bytes);

    IrqInput& m_irq;
    std::function<std::uint32_t(std::uint32_t)> m_slcr;
    EthernetPort m_port{*this};
    MdioBus m_mdio;
    Clause22Phy* m_phy = nullptr;
    // Events of an earlier power-up find a newer generation and do nothing.
    std::uint64_t m_generation = 0;

    std::uint32_t m_control = 0;
    std::uint32_t m_config = 0;
    std::uint32_t m_dmaConfig = 0;
    std::uint32_t m_txStatus = 0;
    std::uint32_t m_rxStatus = 0;
    std::uint32_t m_isr = 0;
    std::uint32_t m_mask = 0;
    std::uint32_t m_maintenance = 0;         // with the data a read clocked in
    std::uint32_t m_maintenanceWritten = 0;  // as it reads while the frame shifts
    clock::Nanos m_mdioBusyUntil = 0;
    std::uint32_t m_rxBase = 0;
    std::uint32_t m_rxPointer = 0;
    std::uint32_t m_txBase = 0;
    std::uint32_t m_txPointer = 0;
    std::array<std::uint32_t, 2> m_hash{};
    std::array<std::uint32_t, 8> m_addresses{};
    std::array<bool, 4> m_addressOn{};
    // Registers the MAC only holds (pause quantum, type matches, wake-on-LAN, address mask).
    std::array<std::uint32_t, 0x100 / 4> m_plain{};
    std::array<std::uint32_t, (0x1B4 - 0x100) / 4> m_statistics{};

    bool m_txGo = false;
    bool m_txHalting = false;
    bool m_txInFlight = false;
    std::uint64_t m_txGeneration = 0;
    std::uint32_t m_txFirst = 0;
    std::uint32_t m_txNext = 0;
    Frame m_txFrame;

    clock::Nanos m_rxWireFreeAt = 0;
    std::deque<Held> m_held;  // in the receive packet buffer, waiting for a descriptor
    std::uint32_t m_heldBytes = 0;
    bool m_retryPending = false;
    std::uint64_t m_noBufferDrops = 0;
};

}  // namespace sim
