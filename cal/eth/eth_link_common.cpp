#include <cal/eth/eth_link_common.h>

namespace cal {
namespace {

constexpr std::uint32_t kPortCpu = 0;
constexpr std::uint32_t kPort1 = 1;
constexpr std::uint32_t kPort2 = 2;

}  // namespace

EthLinkCommon::EthLinkCommon(std::uint32_t ports)
    : m_offsets(ports == kMultiPortCount ? kMultiPortCount : 1, Block{})
{}

EthLinkCommon::Block* EthLinkCommon::block(std::uint32_t port)
{
    return const_cast<Block*>(static_cast<const EthLinkCommon*>(this)->block(port));
}

const EthLinkCommon::Block* EthLinkCommon::block(std::uint32_t port) const
{
    switch (port) {
    case kPortCpu:
        return &m_offsets[0];
    case kPort1:
        return &m_offsets[multiPort() ? 1 : 0];
    case kPort2:
        return multiPort() ? &m_offsets[2] : nullptr;
    default:
        return nullptr;
    }
}

bool EthLinkCommon::update(std::uint32_t operation, std::uint32_t port, std::uint32_t key,
                           std::uint64_t value)
{
    Block* offsets = block(port);
    if (offsets == nullptr)
        return false;
    switch (operation) {
    case kAddOffset:
        if (key >= kCounterKeys)
            return false;
        (*offsets)[key] += value;
        return true;
    case kResetOffset:
        if (key >= kCounterKeys)
            return false;
        (*offsets)[key] = 0;
        return true;
    case kResetAllOffsets:
        offsets->fill(0);
        return true;
    default:
        return false;
    }
}

std::uint64_t EthLinkCommon::offset(std::uint32_t port, std::uint32_t key) const
{
    const Block* offsets = block(port);
    return offsets != nullptr && key < kCounterKeys ? (*offsets)[key] : 0;
}

}  // namespace cal
