// The registry a shell front end installs. Components register their commands only while
// `commandRegistry` is set; the boot loader installs none, so by default no command is built.
// A registration lasts as long as the caller keeps the pointer the registry returns.
#pragma once

#include <cc/shell/command.h>

#include <memory>
#include <string>

namespace cc::shell {

class ICommandRegistry {
public:
    virtual ~ICommandRegistry() = default;

    virtual std::shared_ptr<ICommand> registerCommand(const std::string& name,
                                                      std::shared_ptr<ICommand> command) = 0;
};

// Owned: deleted at program exit (see registerCommandRegistryCleanup). Null unless a shell
// installs a registry.
extern ICommandRegistry* commandRegistry;

// Registers, once however often it is called, the exit handler that deletes the installed
// registry. Called before main.
void registerCommandRegistryCleanup();

}  // namespace cc::shell
