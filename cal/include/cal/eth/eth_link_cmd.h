// The shell command "ethLink <interface>": lets a tester add offsets to an Ethernet link's
// diagnostic counters by name and reset them, to try what the network side makes of counts the
// hardware does not produce on the bench.
#pragma once

#include <cc/shell/command.h>

#include <array>
#include <cstdint>
#include <functional>
#include <string_view>

namespace cal {

class EthLinkCmd final : public cc::shell::ICommand {
public:
    // (operation, port, counter key, value) -> accepted; see EthLinkCommon::update.
    using UpdateFunction =
        std::function<bool(std::uint32_t, std::uint32_t, std::uint32_t, std::uint64_t)>;

    struct CounterName {
        std::string_view name;
        std::uint32_t key;
    };
    static constexpr std::uint32_t kNamedCounters = 28;
    static const std::array<CounterName, kNamedCounters>& counterNames();

    EthLinkCmd(UpdateFunction update, bool multiPort);

    void execute(const cc::shell::CommandArguments& arguments, cc::shell::IShellView& view,
                 cc::shell::IShellMenu* menu) override;
    void argumentAssistance(const cc::shell::CommandArguments& arguments,
                            std::vector<std::string>& suggestions) override;
    std::string shortDescription() override;
    std::string help() override;

private:
    UpdateFunction m_update;
    bool m_multiPort;
};

}  // namespace cal
