// Debug switches: marker files in the keystore directory, each answered once for the whole run.
#include <gtest/gtest.h>

#include "flash0.h"
#include "qorv/debug.h"
#include "qorv/error.h"
#include "qorv/files.h"

namespace {

constexpr std::uint32_t kDirectoryMode = 0777;

class DebugSwitch : public testing::Test {
protected:
    void SetUp() override
    {
        mountFlash0Once();
        qorv::set_logger(nullptr, keepMessage, qorv::log_info);
        ASSERT_EQ(qorv::mkdir_for_path("/flash0/keystore/marker"), 0);
        delivered().clear();
    }
    static void createMarker(const char* name)
    {
        const std::string path = std::string("/flash0/keystore/") + name;
        qorv::writefile(path.c_str(), "", 0);
    }
    static void removeMarker(const char* name)
    {
        ASSERT_EQ(CalRemove((std::string("/flash0/keystore/") + name).c_str()), 0);
    }
};

TEST_F(DebugSwitch, AMarkerFileTurnsItsSwitchOnAndTheFirstAnswerStaysForTheRun)
{
    createMarker("tracing");
    EXPECT_TRUE(qorv::debug("tracing"));
    removeMarker("tracing");
    EXPECT_TRUE(qorv::debug("tracing"));

    EXPECT_FALSE(qorv::debug("quiet"));
    createMarker("quiet");
    EXPECT_FALSE(qorv::debug("quiet"));
}

TEST_F(DebugSwitch, ADirectoryOfTheSwitchNameIsNoMarker)
{
    ASSERT_EQ(CalMkdir("/flash0/keystore/folder", kDirectoryMode), 0);
    EXPECT_FALSE(qorv::debug("folder"));
}

TEST_F(DebugSwitch, ANullNameIsLoggedAndThrown)
{
    EXPECT_THROW(qorv::debug(nullptr), qorv::error);
    EXPECT_EQ(deliveredWith(qorv::log_error, "Invalid debug-argument (null)").size(), 1u);
}

}  // namespace
