// The start chain runs the SoC's global timer (the kernel's clock, and lwIP's) before anything
// reads it; a test program that lists this file does so before its first case.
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
