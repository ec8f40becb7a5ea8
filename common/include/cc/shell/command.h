// A diagnostic command that a component offers to a shell.
#pragma once

#include <cc/shell/command_arguments.h>
#include <cc/shell/shell_view.h>

#include <string>
#include <vector>

namespace cc::shell {

class ICommand {
public:
    virtual ~ICommand() = default;

    virtual void execute(const CommandArguments& arguments, IShellView& view, IShellMenu* menu) = 0;
    // Appends completion suggestions for the arguments typed so far.
    virtual void argumentAssistance(const CommandArguments& arguments,
                                    std::vector<std::string>& suggestions) = 0;
    virtual std::string shortDescription() = 0;
    virtual std::string help() = 0;
};

}  // namespace cc::shell
