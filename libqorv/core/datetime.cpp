#include "qorv/datetime.h"

#include <algorithm>
#include <cstdio>

#include "qorv/error.h"
#include "qorv/osa.h"

namespace qorv::datetime {
namespace {

constexpr std::uint64_t kMsPerSecond = 1000;
constexpr std::int64_t kSecondsPerDay = 86400;
constexpr int kNeverYear = 9999;
constexpr int kFirstYear = 1900;
constexpr int kEndYear = 2100;

// Days since 1970-01-01 of a proleptic Gregorian date.
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d)
{
    y -= m <= 2 ? 1 : 0;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

struct civil {
    std::int64_t year;
    unsigned month;
    unsigned day;
};

civil civil_from_days(std::int64_t z)
{
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const auto doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    const unsigned day = doy - (153 * mp + 2) / 5 + 1;
    const unsigned month = mp < 10 ? mp + 3 : mp - 9;
    return {static_cast<std::int64_t>(yoe) + era * 400 + (month <= 2 ? 1 : 0), month, day};
}

}  // namespace

std::uint64_t time_now()
{
    return osa_time_ms() + epoch_of_now_ms;
}

std::string to_string(std::uint64_t ms)
{
    const auto seconds = static_cast<std::int64_t>(ms / kMsPerSecond);
    const std::int64_t day_seconds = seconds % kSecondsPerDay;
    const civil date = civil_from_days(seconds / kSecondsPerDay);
    char text[64];
    std::snprintf(text, sizeof text, "%04ld-%02u-%02uT%02ld:%02ld:%02ld+0000",
                  static_cast<long>(date.year), date.month, date.day,
                  static_cast<long>(day_seconds / 3600), static_cast<long>(day_seconds / 60 % 60),
                  static_cast<long>(day_seconds % 60));
    return text;
}

std::uint64_t from_fields(int year, int month, int day, int hour, int minute, int second)
{
    if (year == kNeverYear)
        return never_ms;
    if (year == 0)
        return 0;
    if (year < kFirstYear || year >= kEndYear || month < 1 || month > 12 || day < 0 || day > 31 ||
        hour < 0 || hour > 23 || minute < 0 || minute >= 60 || second < 0 || second >= 60)
        QORV_THROW("Invalid timestamp '%04d-%02d-%02dT%02d:%02d:%02d'", year, month, day, hour,
                   minute, second);
    const std::int64_t seconds =
        (days_from_civil(year, static_cast<unsigned>(month), 1) + day - 1) * kSecondsPerDay +
        hour * 3600 + minute * 60 + second;
    // Unsigned milliseconds cannot hold a date before 1970; the earliest time stands for it rather
    // than a wrapped value far in the future.
    if (seconds < 0)
        return 0;
    return static_cast<std::uint64_t>(seconds) * kMsPerSecond;
}

std::uint64_t clamp(std::uint64_t t, std::uint64_t lo, std::uint64_t hi)
{
    return std::min(std::max(t, lo), hi);
}

}  // namespace qorv::datetime
