// Library times: unsigned 64-bit milliseconds since 1970-01-01T00:00:00Z, UTC. 0 means no time;
// never_ms stands for a time that never comes. The board has no clock: "now" is a fixed instant
// plus the uptime.
#pragma once

#include <cstdint>
#include <string>

namespace qorv::datetime {

inline constexpr std::uint64_t never_ms = 7289654400000ULL;         // 2201-01-01T00:00:00Z
inline constexpr std::uint64_t epoch_of_now_ms = 1581405687517ULL;  // 2020-02-11T07:21:27.517Z

std::uint64_t time_now();
// "%Y-%m-%dT%H:%M:%S%z" of the whole seconds, the zone always +0000.
std::string to_string(std::uint64_t ms);
// Year 9999 gives never_ms, year 0 gives 0; fields out of range are logged and thrown. Days up to
// 31 are taken in any month and carried into the next.
std::uint64_t from_fields(int year, int month, int day, int hour, int minute, int second);
std::uint64_t clamp(std::uint64_t t, std::uint64_t lo, std::uint64_t hi);

}  // namespace qorv::datetime
