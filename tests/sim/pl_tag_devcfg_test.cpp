// The logic's tag core and the device-configuration block as a driver meets them on the bus.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "host_card.h"
#include "hostcpu/machine.h"
#include "sim/bus.h"
#include "sim/fault.h"

namespace {

// A type of its own, so that EXPECT_THROW(..., ModelFault) accepts just what throwFault raised and
// not some other runtime_error.
struct ModelFault : std::runtime_error {
    using std::runtime_error::runtime_error;
};
void throwFault(const std::string& message)
{
    // Unwinds out of the bus access to the EXPECT_THROW around it, so that the test carries on
    // after a refused access.
    throw ModelFault(message);
}

constexpr std::uint32_t kTagStatus = 0x43C00000, kTagData = 0x43C00004;
constexpr std::uint32_t kCtrl = 0xF8007000, kLock = 0xF8007004, kIntStatus = 0xF800700C;
constexpr std::uint32_t kStatus = 0xF8007014, kUnlock = 0xF8007034;

class IdentityModels : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Installed before the power-up, so that a fault raised during that also becomes an
        // exception.
        sim::setFaultHandler(throwFault);
        sim::powerOn();
    }
    void TearDown() override
    {
        // The fuses and the tag belong to the one host card that the tests share, and power-on
        // does not restore the JTAG fuse, so each setter is undone here.
        sim::hostCard().plTag.setFuseProgrammed(true);
        sim::hostCard().plTag.setTag(sim::PlTag::kDefaultTag);
        sim::hostCard().devcfg.setJtagDisabled(false);
    }
};

TEST_F(IdentityModels, PlTagIsReadyAfterPowerUpAndGivesBigEndianHalves)
{
    sim::hostCard().plTag.setTag({0x01, 0x02, 0x03, 0x04, 0xA5, 0xB6, 0xC7, 0xD8});
    EXPECT_EQ(sim::busRead(kTagStatus), 0u);
    EXPECT_THROW(sim::busRead(kTagData), ModelFault) << "no tag before it is ready";
    // Readiness follows the card's clock, which this call moves on.
    hostcpu::spend(sim::PlTag::kReadyAfterNs);
    EXPECT_EQ(sim::busRead(kTagStatus), sim::PlTag::kStatusReady);
    // Successive reads of the one address give bytes 0 to 3, then 4 to 7, the lowest byte on top:
    // 01 02 03 04 reads as 0x01020304.
    EXPECT_EQ(sim::busRead(kTagData), 0x01020304u);
    EXPECT_EQ(sim::busRead(kTagData), 0xA5B6C7D8u);
    EXPECT_EQ(sim::busRead(kTagStatus), sim::PlTag::kStatusReady);
    EXPECT_EQ(sim::busRead(kTagData), 0x01020304u) << "the status read starts the pair again";
    EXPECT_THROW(sim::busWrite(kTagStatus, 1), ModelFault);
    EXPECT_THROW(sim::busRead(kTagStatus + 8), ModelFault);
}

TEST_F(IdentityModels, PlTagWithoutProgrammedFusesSaysSoAndNeverGetsReady)
{
    sim::hostCard().plTag.setFuseProgrammed(false);
    // Ten times the usual delay, so the missing tag cannot be a matter of waiting too briefly.
    hostcpu::spend(10 * sim::PlTag::kReadyAfterNs);
    EXPECT_EQ(sim::busRead(kTagStatus), sim::PlTag::kStatusFuseNotSet);
    EXPECT_THROW(sim::busRead(kTagData), ModelFault);
}

TEST_F(IdentityModels, DevcfgStatusCarriesTheJtagFuseAndLockFreezesCtrl)
{
    EXPECT_EQ(sim::busRead(kStatus), 0x40000820u);
    EXPECT_EQ(sim::busRead(kCtrl), 0x0C006000u);
    sim::hostCard().devcfg.setJtagDisabled(true);
    // The fuse shows as bit 1: 0x820 becomes 0x822.
    EXPECT_EQ(sim::busRead(kStatus), 0x40000822u);
    sim::busWrite(kStatus, 0);
    EXPECT_EQ(sim::busRead(kStatus), 0x40000822u) << "read-only";

    // LOCK bit 0 freezes the debug enables, bit 3 AES_EN; LOCK itself only sets.
    sim::busWrite(kCtrl, 0x0C006000 | 0x7F);
    sim::busWrite(kLock, 0x09);
    sim::busWrite(kLock, 0);
    EXPECT_EQ(sim::busRead(kLock), 0x09u);
    // Unlocked, this would clear bits 0 to 6 and set bits 9 to 11; with both groups frozen, CTRL
    // keeps the 0x7F written before the lock.
    sim::busWrite(kCtrl, 0x0C006000 | 0x0E00);
    EXPECT_EQ(sim::busRead(kCtrl), 0x0C006000u | 0x7F);
    sim::powerOn();
    EXPECT_EQ(sim::busRead(kLock), 0u) << "until power-on reset";
    EXPECT_EQ(sim::busRead(kStatus), 0x40000822u) << "a fuse outlives the reset";

    sim::busWrite(kIntStatus, 0xFFFFFFFF);
    EXPECT_EQ(sim::busRead(kIntStatus), 0u);
    EXPECT_THROW(sim::busRead(0xF8007008), ModelFault) << "a register this model does not carry";
    EXPECT_THROW(sim::busWrite(0xF8007024, 1), ModelFault) << "a DMA that is no PCAP write";
    // Kept as the last step, since the status reads 0 from here on.
    sim::busWrite(kUnlock, 0x12345678);
    EXPECT_EQ(sim::busRead(kStatus), 0u) << "a wrong unlock shuts the block";
}

}  // namespace
