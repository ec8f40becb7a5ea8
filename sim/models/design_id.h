// The logic's design-ID block (0x43C1C2C0), read-only: word 0 is 0x54 << 8 | block version;
// version 2 carries four numbers in words 1-4, version 3 an id (word 1) and the build time of
// the logic in seconds since 1970 (word 2).
#pragma once

#include <array>
#include <cstdint>

#include "sim/model.h"

namespace sim {

class DesignId final : public Model {
public:
    static constexpr std::uint32_t kWords = 5;
    static constexpr std::uint32_t kSignature = 0x54;
    static constexpr std::uint32_t kDefaultVersion = 3;
    static constexpr std::uint32_t kDefaultId = 0x0001000A;
    static constexpr std::uint32_t kDefaultTimestamp = 1735732800;  // 2025-01-01 12:00:00 UTC

    using Content = std::array<std::uint32_t, kWords>;
    static Content defaultContent();

    DesignId();
    std::uint32_t read(std::uint32_t offset) override;
    void write(std::uint32_t offset, std::uint32_t value) override;
    void reset() override;

    // The content survives reset: it is the loaded logic's, not a register state.
    void setContent(const Content& content) { m_content = content; }

private:
    Content m_content;
};

}  // namespace sim
