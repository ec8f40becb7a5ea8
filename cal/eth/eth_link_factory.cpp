#include <cal/eth/eth_link.h>
#include <cal/eth/eth_link_cmd.h>
#include <cal/eth/eth_link_common.h>
#include <cal/eth/eth_link_impl.h>

#include <cc/shell/command_registry.h>

#include <stdexcept>

namespace cal {
namespace {

constexpr const char* kInterfaceX0 = "X0";
constexpr std::uint16_t kController0 = 0;
constexpr std::uint32_t kSinglePort = 1;
constexpr const char* kCommandPrefix = "ethLink ";

std::shared_ptr<IEthLink> build(const std::string& name)
{
    auto common = std::make_shared<EthLinkCommon>(kSinglePort);
    if (cc::shell::commandRegistry != nullptr) {
        // The command reaches the offsets through a weak reference, so that a registration the
        // shell outlives does not keep the link's part alive, nor touch it once it is gone.
        std::weak_ptr<EthLinkCommon> weak = common;
        auto command = std::make_shared<EthLinkCmd>(
            [weak](std::uint32_t operation, std::uint32_t port, std::uint32_t key,
                   std::uint64_t value) {
                const std::shared_ptr<EthLinkCommon> target = weak.lock();
                return target && target->update(operation, port, key, value);
            },
            common->multiPort());
        common->command =
            cc::shell::commandRegistry->registerCommand(kCommandPrefix + name, command);
    }
    return std::make_shared<EthLink>(kController0, name, std::move(common), true);
}

}  // namespace

// One link per interface for as long as anyone holds it: a second caller shares the first one's.
std::shared_ptr<IEthLink> EthLinkFactory::getEthLink(const std::string& name)
{
    if (name != kInterfaceX0)
        throw std::invalid_argument("Unknown Ethernet Interface");
    static std::weak_ptr<IEthLink> current;
    std::shared_ptr<IEthLink> link = current.lock();
    if (!link) {
        link = build(name);
        current = link;
    }
    return link;
}

}  // namespace cal
