// The stack adapter over the real stack kit, with the raw interface as the kit's interface
// owner: frames handed to the stack, the kit's ioctl and report callbacks, the pools behind the
// kit's buffers and their statistics. No frame needs to cross the wire.
#include "keeping_logger.h"

#include <fieldbus/ll/netpkt/buf_helper.h>
#include <fieldbus/ll/netpkt/net_pkt_storage.h>
#include <fieldbus/tl/tcpip/NetworkInterface/network_interface_raw.h>
#include <fieldbus/tl/tcpip/adapter/target_adapter.h>
#include <fieldbus/tl/tcpip/port/tcpip_port.h>

#include <cal/eth/eth_link.h>
#include <cal/eth/phy_link.h>
#include <cal/kernel_services.h>

#include <netkit/netkit.h>

#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using cc::syslog::Level;
using fieldbus::ll::netpkt::NetPktStorage;
namespace adapter = fieldbus::tl::tcpip::adapter;

// Sums the buffers now taken from the kit's three pools; the tests use it to show that nothing has
// leaked.
std::uint32_t kitBuffersInUse()
{
    netkit::nbuf_pool_stats pools[netkit::kNbufPools]{};
    netkit::nbuf_get_stats(pools);
    return pools[0].in_use + pools[1].in_use + pools[2].in_use;
}

// Gives each test a fresh adapter and a raw interface on link X0. The members are built in the
// order of their declaration, and m_netif takes m_log, m_adapter and m_link, so it has to stay the
// last of them.
class AdapterTest : public testing::Test {
protected:
    AdapterTest()
        : m_log(std::make_shared<KeepingLogger>())
        , m_adapter(m_log)
        , m_link(cal::EthLinkFactory::getEthLink("X0"))
        , m_netif("X0", m_link, std::make_unique<cal::PhyLink>(m_link), m_log, m_adapter)
    {}

    // A failed init is fatal here, so the test body is skipped.
    void SetUp() override { ASSERT_TRUE(m_adapter.init("adapter-test", {})); }

    void TearDown() override
    {
        // The interface stops while its adapter is still initialised, and the buffers are counted
        // after both are down, so that one held by either shows up as a leak.
        m_netif.stop();
        m_adapter.deInit();
        EXPECT_EQ(kitBuffersInUse(), 0u);
    }

    void startInterface()
    {
        ASSERT_TRUE(m_netif.start({}));
        // Drops what the start logged, so that the tests can count lines and index them from their
        // own first action.
        m_log->lines.clear();
    }

    netkit::netif* kitInterface() { return m_adapter.kitInterface(m_netif.index()); }

    // A packet of `storage` holding a frame of `length` bytes of an unknown EtherType.
    static fieldbus::ll::netpkt::NetPktPtr frame(NetPktStorage& storage, std::uint32_t length)
    {
        // The frame is written into the packet's own memory, so `length` must not exceed the
        // capacity of the storage.
        auto packet = storage.allocate(0, fieldbus::ll::netpkt::kLinkTag);
        std::memset(packet->data(), 0xA5, length);
        // Bytes 12 and 13, after the two six-byte MAC addresses, hold the EtherType with its high
        // byte first: 0x88B5.
        packet->data()[12] = 0x88;
        packet->data()[13] = 0xB5;
        packet->assignFrame(packet->data(), length, 0, fieldbus::ll::netpkt::kLinkTag);
        return packet;
    }

    std::shared_ptr<KeepingLogger> m_log;
    adapter::TargetAdapter m_adapter;
    std::shared_ptr<cal::IEthLink> m_link;
    fieldbus::tl::tcpip::NetworkInterface::NetworkInterfaceRaw m_netif;
};

TEST_F(AdapterTest, CountsAndAcceptsARuntWithoutTheStack)
{
    startInterface();
    // A capacity the kit knows, so that the frame's length is the one thing out of the ordinary.
    NetPktStorage storage(taskGetNetbufSize(1536), 2, "runts", m_log, false);
    // One byte less than the 14-byte Ethernet header.
    auto packet = frame(storage, 13);
    EXPECT_TRUE(m_adapter.processPacket(m_netif.index(), packet));
    // True means the adapter has taken the packet, and the caller's pointer is left empty even
    // though the frame went nowhere.
    EXPECT_FALSE(packet);
    EXPECT_EQ(m_adapter.shortFrames(m_netif.index()), 1u);
    // Checked without a sleep: a runt's buffer is back in its pool by the time the call returns.
    EXPECT_EQ(storage.inUse(), 0);
}

TEST_F(AdapterTest, HandsAFrameToTheStackInItsOwnMemory)
{
    startInterface();
    NetPktStorage storage(taskGetNetbufSize(1536), 2, "received", m_log, true);
    auto packet = frame(storage, 60);
    EXPECT_TRUE(m_adapter.processPacket(m_netif.index(), packet));
    EXPECT_FALSE(packet);
    // The stack's task, more urgent than this one, drops the frame of an unknown type at once,
    // and its buffer goes back to the pool it came from.
    threadSleep(20);
    EXPECT_EQ(storage.inUse(), 0);
    EXPECT_EQ(m_adapter.shortFrames(m_netif.index()), 0u);
}

TEST_F(AdapterTest, RefusesAPacketWhoseCapacityIsNoKitBufferSize)
{
    startInterface();
    // 1000 bytes is none of the kit's small, medium and large sizes, while the 60-byte frame
    // itself is the same as in the accepted case.
    NetPktStorage storage(1000, 2, "odd", m_log, false);
    auto packet = frame(storage, 60);
    EXPECT_FALSE(m_adapter.processPacket(m_netif.index(), packet));
    const auto lines = m_log->find("Packet capacity error: ");
    // Fatal, because the next lines index the first entry.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].text, "Packet capacity error: 1000. Should be netbufs S/M/L size");
    EXPECT_EQ(lines[0].level, Level::level5);
    // The refusal leaves no kit buffer taken.
    EXPECT_EQ(kitBuffersInUse(), 0u);
}

TEST_F(AdapterTest, AnswersIoctlCommandsByNumber)
{
    startInterface();
    // Commands 4 to 36 are answered with -1, whereas a number outside the known range throws; 37
    // is the first one past it.
    for (int command = 4; command <= 36; ++command)
        EXPECT_EQ(adapter::niIoctl(kitInterface(), command, nullptr), -1) << command;
    for (int command : {37, 1000, -1})
        EXPECT_THROW(adapter::niIoctl(kitInterface(), command, nullptr), std::invalid_argument)
            << command;

    const std::uint8_t group[4] = {224, 0, 0, 251};
    EXPECT_EQ(adapter::niIoctl(kitInterface(), netkit::kIoctlJoinGroup, group), 0);
    EXPECT_EQ(adapter::niIoctl(kitInterface(), netkit::kIoctlLeaveGroup, group), 0);
    EXPECT_EQ(adapter::niIoctl(kitInterface(), netkit::kIoctlJoinGroupRecord, group), -1);
    // One such line in all, so the 33 commands refused in the loop did not each log it.
    EXPECT_EQ(m_log->find("X0: invalid network interface control cmd").size(), 1u);

    // The kit's own entry lets no exception through.
    EXPECT_EQ(kitInterface()->ioctl(kitInterface(), 37, nullptr), -1);
    // Logged once, although four calls used an unknown number: the three direct ones threw
    // instead.
    EXPECT_EQ(m_log->find("Unknown network interface ioctl command").size(), 1u);
}

TEST_F(AdapterTest, TurnsKitReportsIntoInterfaceEvents)
{
    startInterface();
    struct ReportCase {
        int report;
        const char* line;
    };
    // Reports and events are numbered differently. Reports up to 13 keep their number, 14 is the
    // extended address, 15 becomes event 14, and 16 and 0 both end as event 15.
    const ReportCase cases[] = {
        {1, "X0: Network interface is up"},
        {2, "X0: Network interface is down"},
        {3, "X0: Network interface has restarted"},
        {4, "X0: Network interface up: Auto ip acquired, ACD started"},
        {5, "X0: Network interface auto ip is down"},
        {6, "X0: Network interface PHY is up"},
        {7, "X0: Network interface PHY is down"},
        {8, "X0: Network interface Administrative is down"},
        {9, "X0: Duplicate IP address"},
        {10, "X0: Local IPV6 address"},
        {11, "X0: Global IPV6 address"},
        {12, "X0: Global IPV6 address down"},
        {13, "X0: undefined NetworkInterface event 13"},
        {14, "X0: Global IPv6 extended address"},
        {15, "X0: undefined NetworkInterface event 14"},
        {16, "X0: undefined NetworkInterface event 15"},
        {0, "X0: undefined NetworkInterface event 15"},
    };
    for (const ReportCase& c : cases) {
        // Cleared for each case, so that lines[0] is the first line this report caused.
        m_log->lines.clear();
        adapter::niReport(kitInterface(), c.report);
        ASSERT_FALSE(m_log->lines.empty()) << c.report;
        EXPECT_EQ(m_log->lines[0].text, c.line) << c.report;
    }

    // A zeroed interface that no adapter has set up, so there is no adapter to find from it.
    netkit::netif orphan{};
    EXPECT_THROW(adapter::niReport(&orphan, 1), std::invalid_argument);
    EXPECT_THROW(adapter::getNetworkAdapter(&orphan), std::invalid_argument);
}

TEST_F(AdapterTest, RefusesToTransmitAnEmptyOrHeadlessBuffer)
{
    startInterface();
    netkit::nbuf empty{};
    // Caught by hand rather than with EXPECT_THROW, since the message is checked as well as the
    // type.
    try {
        adapter::transmitFrame(kitInterface(), &empty, nullptr, nullptr);
        ADD_FAILURE() << "sent an empty buffer";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Trying to transmit empty packet");
    }

    netkit::nbuf* headless = netkit::nbuf_get(100);
    ASSERT_NE(headless, nullptr);
    // Leaves 13 bytes in front of the data, one too few for the 14-byte Ethernet header; the
    // length of 40 gets it past the check for an empty packet.
    headless->offset = 13;
    headless->length = 40;
    try {
        adapter::transmitFrame(kitInterface(), headless, nullptr, nullptr);
        ADD_FAILURE() << "sent a buffer without room for its header";
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "Invalid buffer for transmit");
    }
    // A refused buffer still belongs to the caller; without this, the count in TearDown would not
    // be zero.
    netkit::nbuf_free(headless);
}

TEST(StackAdapter, ShowsThePacketPoolsOnceAndKeepsNoCallback)
{
    auto log = std::make_shared<KeepingLogger>();
    adapter::TargetAdapter stack(log);
    std::vector<std::string> names;
    // The callback gets each pool as a void pointer, and the list below fixes both the order and
    // that each is shown once.
    ASSERT_TRUE(stack.init("adapter-test", [&names](void* pool) {
        names.push_back(static_cast<NetPktStorage*>(pool)->name());
    }));
    EXPECT_EQ(names, (std::vector<std::string>{"TargetAdapter:memoryless", "BufHelper:smallSize",
                                               "BufHelper:mediumSize", "BufHelper:largeSize"}));
    // Indices are handed out from 0, so 0 and 1 are valid below and 2 is not.
    EXPECT_EQ(stack.registerNetworkInterface(), 0);
    EXPECT_EQ(stack.registerNetworkInterface(), 1);
    // 255 characters are the longest name accepted.
    EXPECT_TRUE(stack.setFirstName(1, std::string(255, 'n')));
    EXPECT_FALSE(stack.setFirstName(1, std::string(256, 'n')));
    EXPECT_FALSE(stack.setSecondName(2, "none"));
    EXPECT_EQ(stack.timeSyncState(), adapter::kNoSntpClient);
    EXPECT_EQ(stack.sntpClientState(), adapter::kNoSntpClient);
    EXPECT_TRUE(stack.deInit());
}

TEST(StackAdapter, RegistersTheServiceUnderItsInstanceName)
{
    auto log = std::make_shared<KeepingLogger>();
    adapter::TargetAdapter stack(log);
    ASSERT_TRUE(stack.init("adapter-test", {}));
    // TXT data in DNS form: a length byte, here 3, and then that many characters, "v=1", with no
    // terminator.
    const unsigned char txt[] = {3, 'v', '=', '1'};
    void* service = stack.mdnsStart(txt, "Card 7", "_tarsel._tcp", "", 2020);
    EXPECT_NE(service, nullptr);
    char instance[32] = {};
    // The name is read back from the non-volatile store, where mdnsStart put it; the size passed
    // leaves the last zero byte as terminator.
    ASSERT_EQ(NvReadStr(kTcpipMdnsInstanceName, instance, sizeof instance - 1), 0);
    EXPECT_STREQ(instance, "Card 7");
    // The same call with another protocol label yields no service.
    EXPECT_EQ(stack.mdnsStart(txt, "Card 7", "_tarsel._sctp", "", 2020), nullptr);
    stack.mdnsStop(service);
    EXPECT_TRUE(stack.deInit());
}

// Gathers the printer's output character by character, so that the whole report can be compared as
// one string.
class Collect final : public cal::cpudriver::ExitInfoPrinter::IPutc {
public:
    void putc(char c) override { text += c; }
    std::string text;
};

TEST(StackAdapter, PrintsTheBufferStatistics)
{
    auto log = std::make_shared<KeepingLogger>();
    adapter::TargetAdapter stack(log);
    // 2000 bytes come from the medium pool, so its row shows one buffer in use while the report is
    // printed.
    netkit::nbuf* held = netkit::nbuf_get(2000);
    ASSERT_NE(held, nullptr);
    Collect out;
    cal::cpudriver::ExitInfoPrinter printer(out);
    stack.printBufferStatistics(printer);
    netkit::nbuf_free(held);

    // Read after the buffer was freed, so the current figures differ by one from those printed;
    // the minimum free and maximum in use are extremes that freeing does not undo.
    netkit::nbuf_pool_stats pools[netkit::kNbufPools]{};
    netkit::nbuf_get_stats(pools);
    const netkit::socket_usage sockets = netkit::get_socket_usage();
    std::string expected =
        "Display buffer use statistics\r\nBufferName\tSize\tFree(min)\tIn Use(max)\r\n";
    for (int i = 0; i < netkit::kNbufPools; ++i) {
        // Puts the held buffer back into the sums for pool 1: if 10 are free now, the report said
        // 9 free and 1 in use.
        const std::uint32_t inUse = i == 1 ? 1 : 0;
        expected += "\t" + std::string(pools[i].name) + "\t" + std::to_string(pools[i].size) +
                    "\t" + std::to_string(pools[i].free - inUse) + "(" +
                    std::to_string(pools[i].min_free) + ")\t" + std::to_string(inUse) + "(" +
                    std::to_string(pools[i].max_in_use) + ")\r\n";
    }
    expected += "Socket usage: total: " + std::to_string(sockets.total) +
                ", free: " + std::to_string(sockets.free) +
                ", in use: " + std::to_string(sockets.in_use) + "\r\n";
    EXPECT_EQ(out.text, expected);
}

}  // namespace
