// Severity of a log line and the time source that stamps it. Levels 0 to 8 are line levels,
// higher is more severe; a logger keeps a line whose level is at or above its own.
#pragma once

#include <chrono>
#include <cstdint>

namespace cc::syslog {

enum class Level : std::int32_t {
    level0 = 0,
    level1 = 1,
    level2 = 2,
    level3 = 3,
    level4 = 4,
    level5 = 5,
    level6 = 6,
    level7 = 7,
    level8 = 8,
    off = 9,      // as a logger's level: keeps nothing
    notSet = 10,  // a settings object's answer for a name it has no level for
};

inline constexpr Level kHighestLineLevel = Level::level8;
inline constexpr Level kInitialLevel = Level::level4;

constexpr bool isLineLevel(Level level)
{
    return level >= Level::level0 && level <= kHighestLineLevel;
}

using Microseconds = std::chrono::duration<std::int64_t, std::micro>;
using TimeSource = Microseconds (*)();

}  // namespace cc::syslog
