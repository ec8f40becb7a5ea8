// The Ethernet link as start-up opens it: without a board MAC address the card takes the default
// one, which the MAC's address filter then holds; stopping a stack that never ran only logs.
#include <gtest/gtest.h>

#include "boot_card.h"
#include "bsp/reg.h"
#include "cc/syslog/null_logger.h"
#include "networking.h"
#include "recovery.h"

namespace {

// The MAC's first specific address: octets 0-3 in the low word, 4-5 in the high word.
constexpr bsp::PhysAddr kGemAddressLow = 0xE000B088;
constexpr bsp::PhysAddr kGemAddressHigh = 0xE000B08C;
constexpr std::uint32_t kAddressHighOctets = 0xFFFF;

using StartEthLink = BootCard;

TEST_F(StartEthLink, BoardWithoutMacAddressUsesTheDefault)
{
    pboot::Recovery recovery(cc::syslog::NullLogger::instance());
    ASSERT_TRUE(pboot::startEthLink(recovery.stack()));
    EXPECT_TRUE(logged("PBOOT - Setting default mac!"));
    // 00:00:1B:00:00:01
    EXPECT_EQ(bsp::readReg(kGemAddressLow), 0x001B0000u);
    EXPECT_EQ(bsp::readReg(kGemAddressHigh) & kAddressHighOctets, 0x0100u);

    pboot::stopTcpIpStack(recovery.stack());
    EXPECT_TRUE(logged("PBOOT - Stopping tcpIpStack"));
    EXPECT_FALSE(logged("Exception tcpIpStack stop!"));
}

}  // namespace
