// Library times: calendar fields to milliseconds, their text, and "now" from the uptime.
#include <gtest/gtest.h>

#include "flash0.h"
#include "qorv/datetime.h"
#include "qorv/error.h"

namespace {

namespace dt = qorv::datetime;

TEST(LibraryTime, FieldsConvertAsUtcWithTheSpecialYears)
{
    EXPECT_EQ(dt::from_fields(2020, 2, 11, 7, 21, 27), 1581405687000ULL);
    EXPECT_EQ(dt::from_fields(1970, 1, 1, 0, 0, 0), 0ULL);
    EXPECT_EQ(dt::from_fields(2099, 12, 31, 23, 59, 59), 4102444799000ULL);
    EXPECT_EQ(dt::from_fields(9999, 12, 31, 23, 59, 59), dt::never_ms);
    EXPECT_EQ(dt::from_fields(0, 0, 0, 0, 0, 0), 0ULL);
    // Any day up to 31 is taken and carried: 2021 has no 30th of February.
    EXPECT_EQ(dt::from_fields(2021, 2, 30, 0, 0, 0), dt::from_fields(2021, 3, 2, 0, 0, 0));
    // Unsigned milliseconds cannot go before 1970: the earliest time stands in.
    EXPECT_EQ(dt::from_fields(1950, 6, 1, 0, 0, 0), 0ULL);
}

TEST(LibraryTime, FieldsOutOfRangeAreLoggedAndThrown)
{
    qorv::set_logger(nullptr, keepMessage, qorv::log_info);
    delivered().clear();
    const int bad[][6] = {
        {2020, 13, 1, 0, 0, 0}, {2020, 0, 1, 0, 0, 0},  {2020, 1, 32, 0, 0, 0},
        {2020, 1, 1, 24, 0, 0}, {2020, 1, 1, 0, 60, 0}, {2020, 1, 1, 0, 0, 60},
        {1899, 1, 1, 0, 0, 0},  {2100, 1, 1, 0, 0, 0},
    };
    for (const auto& f : bad)
        EXPECT_THROW(dt::from_fields(f[0], f[1], f[2], f[3], f[4], f[5]), qorv::error)
            << f[0] << "-" << f[1];
    EXPECT_EQ(deliveredWith(qorv::log_error, "Invalid timestamp '2020-13-01T00:00:00'").size(), 1u);
}

TEST(LibraryTime, TextIsWholeSecondsInUtc)
{
    EXPECT_EQ(dt::to_string(0), "1970-01-01T00:00:00+0000");
    EXPECT_EQ(dt::to_string(1581405687517ULL), "2020-02-11T07:21:27+0000");
    EXPECT_EQ(dt::to_string(dt::never_ms), "2201-01-01T00:00:00+0000");
    EXPECT_EQ(dt::to_string(951782400000ULL), "2000-02-29T00:00:00+0000");
}

TEST(LibraryTime, NowIsTheFixedInstantPlusTheUptimeAndClampBounds)
{
    const std::uint64_t now = dt::time_now();
    EXPECT_GE(now, dt::epoch_of_now_ms);
    EXPECT_LT(now, dt::epoch_of_now_ms + 3600 * 1000ULL);
    EXPECT_EQ(dt::clamp(5, 10, 20), 10u);
    EXPECT_EQ(dt::clamp(25, 10, 20), 20u);
    EXPECT_EQ(dt::clamp(15, 10, 20), 15u);
}

}  // namespace
