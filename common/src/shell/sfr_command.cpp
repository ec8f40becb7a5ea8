#include <cc/shell/sfr_command.h>

namespace cc::shell {

void SfrCommand::execute(const CommandArguments&, IShellView& view, IShellMenu*)
{
    view.printLine("%s", kDisabledText);
}

void SfrCommand::argumentAssistance(const CommandArguments&, std::vector<std::string>&)
{}

}  // namespace cc::shell
