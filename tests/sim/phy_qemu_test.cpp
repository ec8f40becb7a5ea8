// The card's PHY in the QEMU image, as the MAC driver reaches it: QEMU's own MAC keeps its
// management port enable and its MDIO-idle status, and the one register the register seam takes
// from it, the PHY maintenance register, carries the frames to the PHY model at address 1.
#include <gtest/gtest.h>

#include "bsp/reg.h"

namespace {

constexpr bsp::PhysAddr kNetworkControl = 0xE000B000, kNetworkStatus = 0xE000B008;
constexpr bsp::PhysAddr kPhyMaintenance = 0xE000B034;
constexpr std::uint32_t kMdioEnable = 1u << 4, kMdioIdle = 1u << 2;
constexpr std::uint32_t kReadFrame = 0x60020000;

std::uint16_t phyRead(std::uint32_t phy, std::uint32_t reg)
{
    EXPECT_NE(bsp::readReg(kNetworkStatus) & kMdioIdle, 0u);
    bsp::writeReg(kPhyMaintenance, kReadFrame | phy << 23 | reg << 18);
    EXPECT_NE(bsp::readReg(kNetworkStatus) & kMdioIdle, 0u);
    return static_cast<std::uint16_t>(bsp::readReg(kPhyMaintenance));
}

TEST(PhyInQemu, TheDefaultTiPhyAnswersAtAddressOneWhileTheManagementPortIsEnabled)
{
    const std::uint32_t control = bsp::readReg(kNetworkControl);
    bsp::writeReg(kNetworkControl, control & ~kMdioEnable);
    EXPECT_EQ(phyRead(1, 2), 0xFFFF) << "MDIO floats while the port is off";
    bsp::writeReg(kNetworkControl, control | kMdioEnable);
    EXPECT_EQ(phyRead(1, 2), 0x2000);
    EXPECT_EQ(phyRead(1, 3), 0xA240);
    EXPECT_EQ(phyRead(1, 1) & 0x1808, 0x1808);
    EXPECT_EQ(phyRead(2, 1), 0xFFFF);
    bsp::writeReg(kNetworkControl, control);
}

}  // namespace
