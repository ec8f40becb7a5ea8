// Failed network passes of the production test boot on the simulated card's Ethernet port: the
// test plays the boot server's host on the wire, broadcasting the beacon, answering ARP and
// refusing the TLS connection with a reset; flash0 holds no image either. Pass after pass must
// give back every thread, socket, packet and heap block it took.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>

#include <unistd.h>

#include "beacon_listener.h"
#include "cal/kernel_services.h"
#include "fieldbus/ll/netpkt/buf_helper.h"
#include "fieldbus/ll/netpkt/net_pkt_storage.h"
#include "host_card.h"
#include "keeping_logger.h"
#include "kit_holdings.h"
#include "netkit/netkit.h"
#include "netkit/socket.h"
#include "networking.h"
#include "production.h"
#include "runtime.h"
#include "session_card.h"
#include "wire_fixture.h"

namespace {

using kit_holdings::kitBuffersInUse;
using kit_holdings::nextDescriptor;
using kit_holdings::occurrences;

using fieldbus::tl::tcpip::facade::TcpIpStack;
using wire::Frame;

constexpr std::uint8_t kServerIp[4] = {169, 254, 7, 7};
constexpr std::uint16_t kServerPort = 30005;
constexpr std::uint16_t kEtherIpv4 = 0x0800;
constexpr std::uint16_t kEtherArp = 0x0806;
constexpr std::uint8_t kProtocolTcp = 6;
constexpr std::uint8_t kProtocolUdp = 17;
constexpr std::uint8_t kTcpSyn = 0x02;
constexpr std::uint8_t kTcpRstAck = 0x14;
constexpr std::int32_t kPassWaitMs = 120000;
constexpr std::int32_t kBeaconEveryMs = 200;
// The environment that the test's registration gives the program.
constexpr const char* kNoThreadCache = "GLIBC_TUNABLES=glibc.malloc.tcache_count=0";

std::uint16_t fold(std::uint32_t sum)
{
    while (sum > 0xFFFF)
        sum = (sum >> 16) + (sum & 0xFFFF);
    return static_cast<std::uint16_t>(sum);
}

Frame ipv4Frame(const std::uint8_t* dstMac, const std::uint8_t* dstIp, std::uint8_t protocol,
                std::size_t payload)
{
    Frame f(34 + payload, 0);
    std::memcpy(&f[0], dstMac, 6);
    std::memcpy(&f[6], wire::kPeerMac, 6);
    wire::put16(f, 12, kEtherIpv4);
    f[14] = 0x45;
    wire::put16(f, 16, static_cast<std::uint16_t>(20 + payload));
    f[22] = 64;
    f[23] = protocol;
    std::memcpy(&f[26], kServerIp, 4);
    std::memcpy(&f[30], dstIp, 4);
    wire::sealIpv4(f);
    return f;
}

// Broadcast from the server's host, UDP checksum 0 (none).
Frame beaconFrame(const std::string& text)
{
    const std::uint8_t everyone[4] = {255, 255, 255, 255};
    const std::uint8_t broadcastMac[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    Frame f = ipv4Frame(broadcastMac, everyone, kProtocolUdp, 8 + text.size());
    wire::put16(f, 34, 40000);
    wire::put16(f, 36, pboot::BootServerBeaconListener::kBeaconPort);
    wire::put16(f, 38, static_cast<std::uint16_t>(8 + text.size()));
    std::memcpy(&f[42], text.data(), text.size());
    return f;
}

bool isArpRequestForServer(const Frame& f)
{
    return f.size() >= 42 && wire::get16(f, 12) == kEtherArp && wire::get16(f, 20) == 1 &&
           std::memcmp(&f[38], kServerIp, 4) == 0;
}

Frame arpReply(const Frame& request)
{
    Frame f(42, 0);
    std::memcpy(&f[0], &request[6], 6);
    std::memcpy(&f[6], wire::kPeerMac, 6);
    wire::put16(f, 12, kEtherArp);
    wire::put16(f, 14, 1);
    wire::put16(f, 16, kEtherIpv4);
    f[18] = 6;
    f[19] = 4;
    wire::put16(f, 20, 2);
    std::memcpy(&f[22], wire::kPeerMac, 6);
    std::memcpy(&f[28], kServerIp, 4);
    std::memcpy(&f[32], &request[22], 10);  // the asker's MAC and address
    return f;
}

bool isSynToServer(const Frame& f)
{
    return f.size() >= 54 && wire::get16(f, 12) == kEtherIpv4 && f[23] == kProtocolTcp &&
           std::memcmp(&f[30], kServerIp, 4) == 0 && (f[47] & kTcpSyn) != 0;
}

// No one listens on the server's port: the connection is refused at once.
Frame resetFor(const Frame& syn)
{
    Frame f = ipv4Frame(&syn[6], &syn[26], kProtocolTcp, 20);
    wire::put16(f, 34, wire::get16(syn, 36));
    wire::put16(f, 36, wire::get16(syn, 34));
    const std::uint32_t ack =
        (static_cast<std::uint32_t>(wire::get16(syn, 38)) << 16 | wire::get16(syn, 40)) + 1;
    wire::put16(f, 42, static_cast<std::uint16_t>(ack >> 16));
    wire::put16(f, 44, static_cast<std::uint16_t>(ack));
    f[46] = 5 << 4;
    f[47] = kTcpRstAck;
    std::uint32_t sum = wire::get16(f, 26) + wire::get16(f, 28) + wire::get16(f, 30) +
                        wire::get16(f, 32) + kProtocolTcp + 20;
    for (std::size_t at = 34; at < 54; at += 2)
        sum += wire::get16(f, at);
    wire::put16(f, 50, static_cast<std::uint16_t>(~fold(sum)));
    return f;
}

int bridgeBuffersInUse()
{
    int inUse = 0;
    forEachBufHelperStorage([&inUse](void* pool) {
        inUse += static_cast<fieldbus::ll::netpkt::NetPktStorage*>(pool)->inUse();
    });
    return inUse;
}

class ProductionPass : public SessionCard {
protected:
    struct Pass {
        TcpIpStack* stack;
        qorv::storage* storage;
        std::atomic<bool> done{false};
        bool loaded = true;
    };

    static void passTask(void* argument)
    {
        auto* pass = static_cast<Pass*>(argument);
        unsigned long* entry = nullptr;
        pass->loaded = pboot::productionNetworkPass(*pass->stack, *pass->storage, entry);
        pass->done.store(true);
    }

    // One pass in a task of its own, the test being the server's host meanwhile.
    bool runPass(TcpIpStack& stack, qorv::storage& storage)
    {
        Pass pass{&stack, &storage};
        void* task = nullptr;
        if (threadCreateExt(&task, passTask, &pass, "Main Task", 5, 0x20000) != kCalOk)
            return false;
        for (std::int32_t waited = 0; waited < kPassWaitMs && !pass.done.load(); ++waited) {
            for (const Frame& f : wire::sent()) {
                if (isArpRequestForServer(f))
                    wire::deliver(arpReply(f));
                else if (isSynToServer(f))
                    wire::deliver(resetFor(f));
            }
            if (waited % kBeaconEveryMs == 0)
                wire::deliver(beaconFrame("PBootServer!" + std::to_string(kServerPort)));
            wire::passMs(1);
        }
        const bool done = pass.done.load();
        while (threadDelete(task, !done) == kCalTimeout)
            threadSleep(1);
        return done && !pass.loaded;
    }
};

TEST_F(ProductionPass, TwentyFailedPassesLeaveNothingBehind)
{
    constexpr int kPasses = 20;
    constexpr std::uint64_t kSmallestBlock = 16;  // the smallest chunk the allocator hands out
    constexpr std::size_t kConsoleRoom = 1 << 20;
    auto log = std::make_shared<KeepingLogger>();
    TcpIpStack stack("X0", log);
    qorv::storage storage("null", false);
    // The console text is kept in room taken before the heap is measured; the logger's lines and
    // the I2C model's record of the bus (each pass reads the EEPROM) are dropped before each pass
    // and figure, so that only what the passes keep shows.
    std::string console;
    console.reserve(kConsoleRoom);
    const std::string before = session_card::consoleText().value_or("");
    sim::hostCard().uart0.setSink([&console](std::uint8_t byte) {
        if (console.size() < console.capacity())
            console.push_back(static_cast<char>(byte));
    });
    // The sink must not outlive the text it writes into; a failure's report is in that text.
    struct SinkGuard {
        const std::string& text;
        ~SinkGuard()
        {
            sim::hostCard().uart0.setSink({});
            if (testing::Test::HasFailure()) {
                const std::string report = "console since the first pass:\n" + text + "\n";
                [[maybe_unused]] ssize_t ignored =
                    ::write(STDERR_FILENO, report.data(), report.size());
            }
        }
    } sinkGuard{console};
    const auto dropRecords = [&log] {
        std::vector<KeptLine>().swap(log->lines);
        sim::hostCard().i2c0.clearTransactions();
    };
    const auto heapInUse = [&dropRecords] {
        dropRecords();
        return cal::runtime::heapFigures().inUse;
    };
    ASSERT_TRUE(pboot::startEthLink(stack));
    wire::waitForLink();

    const int descriptor = nextDescriptor();
    const std::uint32_t kitBuffers = kitBuffersInUse();
    std::uint64_t heap = 0;
    for (int pass = 0; pass < kPasses; ++pass) {
        dropRecords();
        ASSERT_TRUE(runPass(stack, storage)) << "pass " << pass;
        EXPECT_FALSE(stack.running()) << "pass " << pass;
        EXPECT_EQ(bridgeBuffersInUse(), 0) << "pass " << pass;
        EXPECT_EQ(nextDescriptor(), descriptor) << "pass " << pass;
        EXPECT_EQ(kitBuffersInUse(), kitBuffers) << "pass " << pass;
        ASSERT_TRUE(pboot::startEthLink(stack));
        wire::waitForLink();
        // The first pass takes what the boot keeps for good.
        if (pass == 0)
            heap = heapInUse();
    }
    // A leak keeps at least one block a pass; the allocator's own accounting may move by less
    // than that as free chunks split and merge. The host allocator's thread cache counts the
    // chunks it holds as in use, so the test runs with that cache off.
    const std::uint64_t after = heapInUse();
    const std::uint64_t grown = after > heap ? after - heap : 0;
    EXPECT_LT(grown, kSmallestBlock * (kPasses - 1))
        << grown
        << " bytes more in use (the host allocator's thread cache must be off: " << kNoThreadCache
        << ")";
    session_card::consoleText();
    ASSERT_LT(console.size(), kConsoleRoom);
    const std::string out = before + console;
    EXPECT_EQ(occurrences(out, "PBOOT - Boot from network address 169.254.7.7:30005"),
              static_cast<std::size_t>(kPasses))
        << out;
    EXPECT_EQ(occurrences(out, "PBOOT - Exception occured in qorv::remote_boot"),
              static_cast<std::size_t>(kPasses))
        << out;
    EXPECT_EQ(occurrences(out, "PBOOT - NetworkingThread object destroyed"),
              static_cast<std::size_t>(kPasses));
    EXPECT_EQ(out.find("semaphore not signaled"), std::string::npos) << out;
    EXPECT_EQ(out.find("failed to"), std::string::npos) << out;
}

}  // namespace
