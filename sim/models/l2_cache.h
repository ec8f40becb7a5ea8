// The PL310 L2 cache controller (0xF8F02000): 512 KiB, 8 ways, 32-byte lines. Operations by way
// run in the background: the way bits read back set until they finish, and starting another
// maintenance operation or a sync before then stops the run. The auxiliary control register may
// only be written while the cache is off. Data is not modelled, only the protocol.
#pragma once

#include <cstdint>

#include "sim/model.h"
#include "sim/model_clock.h"

namespace sim {

class L2Cache final : public Model {
public:
    static constexpr std::uint32_t kWays = 8;
    static constexpr std::uint32_t kAllWays = (1u << kWays) - 1;
    // Time one way takes to invalidate or clean (2048 lines).
    static constexpr clock::Nanos kWayTime = 20000;

    L2Cache();
    std::uint32_t read(std::uint32_t offset) override;
    void write(std::uint32_t offset, std::uint32_t value) override;
    void reset() override;

    bool enabled() const { return (m_control & 1u) != 0; }
    std::uint32_t syncs() const { return m_syncs; }
    std::uint32_t lineOperations() const { return m_lineOperations; }
    std::uint32_t wayOperations() const { return m_wayOperations; }

private:
    bool wayOperationBusy() const;
    void requireIdle(std::uint32_t offset) const;
    void startWayOperation(std::uint32_t offset, std::uint32_t ways);

    std::uint32_t m_control = 0;
    std::uint32_t m_auxControl = 0;
    std::uint32_t m_tagLatency = 0;
    std::uint32_t m_dataLatency = 0;
    std::uint32_t m_prefetch = 0;
    std::uint32_t m_power = 0;
    std::uint32_t m_wayOffset = 0;  // register of the running way operation
    std::uint32_t m_wayMask = 0;
    clock::Nanos m_wayDone = 0;
    std::uint32_t m_syncs = 0;
    std::uint32_t m_lineOperations = 0;
    std::uint32_t m_wayOperations = 0;
};

}  // namespace sim
