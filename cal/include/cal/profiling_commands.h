// The two memory commands a shell may offer: "profiling mem" (the memory map, region sizes and
// on-chip memory use) and "profiling heap" (heap statistics and the heap profiler). They hold no
// state; cal::Kernel registers them only when a command registry is installed.
#pragma once

#include <cc/shell/command.h>

#include <cstdint>
#include <string>
#include <vector>

namespace cal::kernel {

// One row of the on-chip memory table.
struct OcmStatistics {
    std::string name;
    std::uint32_t size = 0;
    std::string highWater;  // empty cells when not known
    std::string currentHigh;
};

class MemStatCmd final : public cc::shell::ICommand {
public:
    void execute(const cc::shell::CommandArguments& arguments, cc::shell::IShellView& view,
                 cc::shell::IShellMenu* menu) override;
    void argumentAssistance(const cc::shell::CommandArguments& arguments,
                            std::vector<std::string>& suggestions) override;
    std::string shortDescription() override;
    std::string help() override;
};

class MallocStatCmd final : public cc::shell::ICommand {
public:
    void execute(const cc::shell::CommandArguments& arguments, cc::shell::IShellView& view,
                 cc::shell::IShellMenu* menu) override;
    void argumentAssistance(const cc::shell::CommandArguments& arguments,
                            std::vector<std::string>& suggestions) override;
    std::string shortDescription() override;
    std::string help() override;
};

}  // namespace cal::kernel
