// The MAC's PHY maintenance register (offset 0x34 of Ethernet MAC 0). A write shifts one
// Clause 22 management frame out on MDIO: 31:30 start (01), 29:28 operation (10 read, 01 write),
// 27:23 PHY address, 22:18 register, 17:16 turnaround (10), 15:0 data. Reading the register gives
// the word last written, with the 16 bits a read clocked in. The MAC sends whatever word it is
// given; a PHY answers only a well-formed frame, so a malformed one reaches nobody and a read
// finds the line pulled up. The decoding is shared by every owner of the register: here the QEMU
// image, where it is the one register of QEMU's MAC that our models take over, and the
// simulator's MAC model.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include "mdio.h"
#include "sim/model.h"

namespace sim {

struct MdioFrame {
    bool read;
    std::uint32_t phy;
    std::uint32_t reg;
    std::uint16_t data;
};

// The frame a word carries, or nothing when the word is not a Clause 22 read or write.
std::optional<MdioFrame> decodeMdioFrame(std::uint32_t word);

// Shifts `word` out on `bus` and returns what the register reads afterwards.
std::uint32_t mdioShift(const MdioBus& bus, std::uint32_t word);

class PhyMaintenanceModel final : public Model {
public:
    static constexpr std::uint32_t kBase = 0xE000B034;

    explicit PhyMaintenanceModel(const MdioBus& bus);

    std::uint32_t read(std::uint32_t offset) override;
    void write(std::uint32_t offset, std::uint32_t value) override;
    void reset() override;

    // The MAC's management port enable (network control bit 4). Without it MDC does not run and
    // MDIO floats: no frame reaches a PHY.
    void wireEnable(std::function<bool()> enabled);

    // Words that no PHY could take for a frame, since power-on.
    std::uint32_t malformedFrames() const { return m_malformed; }

private:
    const MdioBus& m_bus;
    std::function<bool()> m_enabled;
    std::uint32_t m_value = 0;
    std::uint32_t m_malformed = 0;
};

}  // namespace sim
