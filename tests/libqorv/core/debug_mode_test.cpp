// A run with the "debug" marker present: every library line reaches the sink as a warning, the
// detail lines included. Nothing logged before a sink is installed is delivered later.
#include <gtest/gtest.h>

#include "flash0.h"
#include "qorv/files.h"

namespace {

TEST(DebugMode, EveryLineArrivesAsAWarningOnceTheMarkerIsPresent)
{
    mountFlash0Once();
    // Logged before any sink, and before the switch is first asked.
    ASSERT_EQ(CalMkdir("/flash0/keystore", 0777), 0);
    qorv::writefile("/flash0/keystore/debug", "", 0);
    qorv_log_message(qorv::log_error, "early.cpp", 1, "before the sink");

    qorv::set_logger(nullptr, keepMessage, qorv::log_info);
    qorv_log_message(qorv::log_error, "a.cpp", 2, "failed");
    qorv_log_message(qorv::log_detail, "a.cpp", 3, "traced");

    ASSERT_EQ(delivered().size(), 2u);
    EXPECT_EQ(delivered()[0].type, qorv::log_warning);
    EXPECT_EQ(delivered()[0].text, "a.cpp(2): failed");
    EXPECT_EQ(delivered()[1].type, qorv::log_warning);
    EXPECT_EQ(delivered()[1].text, "a.cpp(3): traced");
}

}  // namespace
