// The run report (--report): how the run ended, the entry of a hand-off, the card's time and the
// counters of the run, as one JSON object.
#pragma once

#include <cstdint>
#include <string>

#include "sim/run.h"

namespace sim {

std::string reportJson(RunEnd end, std::uint32_t entry, std::uint64_t timeMs,
                       const RunStats& stats);

}  // namespace sim
