// A received Ethernet frame, both ways it enters: through the simulated MAC's port and the
// Ethernet link driver to the raw interface's recovery magic-packet check, as before the stack
// runs; and into the stack kit on an open interface, as the transport hands frames over once it
// runs. The MAC passes frames of 14 to 1518 bytes; the kit answers what it must on the loop.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include <bsp/timers.h>
#include <fieldbus/tl/tcpip/NetworkInterface/network_interface_raw.h>
#include <fieldbus/tl/tcpip/adapter/target_adapter.h>

#include "frame_loop.h"
#include "keeping_logger.h"
#include "wire_fixture.h"

namespace {

using fieldbus::tl::tcpip::NetworkInterface::NetworkInterfaceRaw;

constexpr std::size_t kShortestFrame = 14;
constexpr cal::eth::eth_addr kMac{{0x00, 0x00, 0x1B, 0x00, 0x00, 0x01}};

// Swallows the interface's lines: a fuzzing run would keep millions.
class QuietLogger final : public cc::syslog::ILogger {
public:
    cc::syslog::Level getLevel() const override { return cc::syslog::Level::level0; }
    std::uint32_t getMaxMessageSize() const override { return 1000; }
    void setTimeProvider(cc::syslog::TimeSource) override {}
    const std::string& name() const override { return m_name; }
    void setLevel(cc::syslog::Level) override {}
    cc::syslog::LineLogger logAt(cc::syslog::Level) override
    {
        return cc::syslog::LineLogger(new cc::syslog::LogMsg, [](std::string) {});
    }

private:
    std::string m_name = "fuzz";
};

struct Port {
    Port()
    {
        bsp::timers::globalTimerStart();
        if (!netif.initializeEthLink(kMac))
            std::abort();
        wire::waitForLink();
        wire::sent();
        frameloop::loop().open();
    }
    std::shared_ptr<QuietLogger> log = std::make_shared<QuietLogger>();
    fieldbus::tl::tcpip::adapter::TargetAdapter adapter{log};
    std::shared_ptr<cal::IEthLink> link = cal::EthLinkFactory::getEthLink("X0");
    NetworkInterfaceRaw netif{"X0", link, std::make_unique<cal::PhyLink>(link), log, adapter};
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // Never destroyed: the kit and the frame loop's pool hold its packets to the end of the run.
    static Port& p = *new Port;
    if (size < kShortestFrame)
        return 0;
    const std::size_t length = std::min(size, frameloop::kFrameMax);
    wire::deliver(wire::Frame(data, data + length));
    wire::passMs(1);
    p.netif.lookForMagicPkt();
    wire::sent();

    frameloop::loop().inject(data, length);
    frameloop::sleep_ms(1);
    frameloop::loop().take();
    return 0;
}
