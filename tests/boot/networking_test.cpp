// The Ethernet link as start-up opens it: without a board MAC address the card takes the default
// one, which the MAC's address filter then holds; stopping a stack that never ran only logs. A
// stack that cannot start keeps the networking thread's starter waiting for its whole time-out.
#include <gtest/gtest.h>

#include <string>
#include <system_error>
#include <vector>

#include "boot_card.h"
#include "bsp/reg.h"
#include "cal/kernel_services.h"
#include "cc/syslog/null_logger.h"
#include "netkit/netkit.h"
#include "networking.h"
#include "networking_thread.h"
#include "recovery.h"
#include "rtos/kernel.h"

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

using NetworkingThreadStart = BootCard;

// The thread only logs a start that throws and never signals: its starter waits the whole 10 s
// and throws the time-out. Here the kit's mDNS responder has no service left for the recovery
// announcement.
TEST_F(NetworkingThreadStart, StackThatThrowsTimesTheStarterOut)
{
    pboot::Recovery recovery(cc::syslog::NullLogger::instance());
    ASSERT_TRUE(pboot::startEthLink(recovery.stack()));
    ASSERT_EQ(netkit::module_request(netkit::kModuleStart, nullptr), 0);
    std::vector<void*> taken;
    while (void* service = netkit::mdns_srv_register(nullptr, 0, "MDNS_INSTANCE_NAME",
                                                     "_taken._tcp", nullptr, 1))
        taken.push_back(service);
    ASSERT_EQ(taken.size(), static_cast<std::size_t>(netkit::kMdnsServicesMax));

    {
        pboot::NetworkingThread networking(recovery.stack());
        const rtos::Tick before = rtos::tickCount();
        try {
            networking.startAndWaitTillInitialized(pboot::FallbackReason::FlashLoadFailed);
            ADD_FAILURE() << "the start did not fail";
        } catch (const std::system_error& e) {
            EXPECT_EQ(e.code().value(), kCalTimeout);
            EXPECT_EQ(
                std::string(e.what()).rfind("Timeout while waiting for network to initialize!", 0),
                0u)
                << e.what();
        }
        EXPECT_GE(rtos::tickCount() - before, pboot::NetworkingThread::kStartTimeoutTicks);
        EXPECT_TRUE(logged(
            "PBOOT - Thread run failed TcpIpStack::start -- mDNS service(s) failed to start"));
        EXPECT_FALSE(logged("Network started"));
    }
    EXPECT_TRUE(logged("PBOOT - NetworkingThread semaphore not signaled"));
    EXPECT_TRUE(logged("PBOOT - NetworkingThread object destroyed"));

    for (void* service : taken)
        EXPECT_EQ(netkit::mdns_srv_unregister(service), 0);
    pboot::stopTcpIpStack(recovery.stack());
}

}  // namespace
