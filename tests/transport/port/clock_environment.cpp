// The start chain runs the SoC's global timer before anything reads the clock; so do these
// tests, before their first case.
#include <bsp/timers.h>

#include <gtest/gtest.h>

namespace {

class GlobalTimer : public testing::Environment {
public:
    void SetUp() override { bsp::timers::globalTimerStart(); }
};

[[maybe_unused]] testing::Environment* const kGlobalTimer =
    testing::AddGlobalTestEnvironment(new GlobalTimer);

}  // namespace
