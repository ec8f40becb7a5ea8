// pboot-sim's command line. Its names and meanings are an interface that scripts outside the
// repository rely on: add to it, never rename.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace sim {

struct Options {
    std::string card;
    std::optional<std::string> tap;
    std::optional<double> speed;
    std::optional<double> timeLimitSeconds;
    std::uint64_t cutPowerAt = 0;  // 0: never
    std::uint64_t seed = 0;
    std::optional<std::string> reportFile;
    std::optional<std::string> ramFile;
    bool help = false;
};

// Parses the arguments after the program name; on a usage error returns nothing and sets `error`.
std::optional<Options> parseOptions(const std::vector<std::string>& args, std::string& error);

extern const char* const kUsage;

}  // namespace sim
