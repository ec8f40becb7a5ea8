// What an Ethernet link shares with its diagnostic command: the offsets a tester adds to the
// link's counters, one block of 56 per port (one port for "X0"; cpu, 1 and 2 on a multi-port
// interface), and the command's registration with the shell. The offsets are plain words: the
// command and the counter readers meet only in a shell session's tests.
#pragma once

#include <cc/shell/command.h>

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

namespace cal {

class EthLinkCommon {
public:
    static constexpr std::uint32_t kCounterKeys = 56;
    static constexpr std::uint32_t kMultiPortCount = 3;

    enum Operation : std::uint32_t {
        kAddOffset = 0,
        kResetOffset = 1,
        kResetAllOffsets = 2,
    };

    // `ports` is 1, or kMultiPortCount for an interface with the ports cpu, 1 and 2.
    explicit EthLinkCommon(std::uint32_t ports);

    bool multiPort() const { return m_offsets.size() > 1; }

    // The command's update function. Refuses (false) unknown operations and ports, port 2 of a
    // single-port interface and, for kAddOffset and kResetOffset, keys above 55.
    bool update(std::uint32_t operation, std::uint32_t port, std::uint32_t key,
                std::uint64_t value);
    // The offset of a counter for a port as the link reports it: port 1 is port 0's block on a
    // single-port interface; 0 for anything update would refuse.
    std::uint64_t offset(std::uint32_t port, std::uint32_t key) const;

    // Kept for as long as the command should stay registered.
    std::shared_ptr<cc::shell::ICommand> command;

private:
    using Block = std::array<std::uint64_t, kCounterKeys>;

    Block* block(std::uint32_t port);
    const Block* block(std::uint32_t port) const;

    std::vector<Block> m_offsets;
};

}  // namespace cal
