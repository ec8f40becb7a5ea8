// The special-function-register command group. This card exposes no such registers to the
// shell, so the command only says so.
#pragma once

#include <cc/shell/command.h>

namespace cc::shell {

class SfrCommand final : public ICommand {
public:
    static constexpr const char* kName = "sfr";
    static constexpr const char* kDisabledText =
        "Command group \"sfr\" disabled, no Special Function Registers are available.";
    static constexpr const char* kDescription = "Special Function Register access";

    void execute(const CommandArguments& arguments, IShellView& view, IShellMenu* menu) override;
    void argumentAssistance(const CommandArguments& arguments,
                            std::vector<std::string>& suggestions) override;
    std::string shortDescription() override { return kDescription; }
    std::string help() override { return kDescription; }
};

}  // namespace cc::shell
