#include "polled_link.h"

#include "frame_loop.h"
#include "networking_thread.h"

#include "bsp/emac.h"
#include "bsp/reg.h"
#include "cal/eth/eth_link.h"
#include "cal/kernel_services.h"
#include "sim/model_clock.h"

#include <netkit/netkit.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace polledlink {
namespace {

using frameloop::Frame;
using frameloop::loop;
using sim::clock::Nanos;

// "Networking Thread": its platform priority and pause; the host's frames need more stack than
// the card's 0x4000 bytes.
constexpr std::uint8_t kPollPriority = 3;
constexpr std::int32_t kPollPauseTicks = 1;
constexpr std::uint32_t kPollStackBytes = 0x10000;
constexpr unsigned kFramesPerPoll = pboot::NetworkingThread::kFramesPerPoll;
constexpr std::uint32_t kStopWaitTicks = 1000;

// The link as the card sets it up, and what every frame costs on the wire beyond its bytes:
// preamble and start delimiter, the frame check sequence and the gap to the next frame. A frame
// shorter than the minimum is padded to it.
constexpr std::uint64_t kLinkBitsPerSecond = 100'000'000;
constexpr std::uint64_t kWireOverheadBytes = 8 + 4 + 12;
constexpr std::uint64_t kMinimumFrameBytes = 60;

constexpr std::size_t kEthernetHeader = 14;
constexpr std::uint16_t kEtherTypeIpv4 = 0x0800;
constexpr std::uint8_t kProtocolTcp = 6;
constexpr std::size_t kIpv4Protocol = 9;
constexpr std::size_t kIpv4Source = 12;
constexpr std::size_t kIpv4Destination = 16;
constexpr std::size_t kIpv4MinimumHeader = 20;
constexpr std::size_t kTcpDestinationPort = 2;

constexpr unsigned kRingFrames = cal::eth::kRingSize;
constexpr std::uint32_t kMacDevice = 0;

struct Arrival {
    Frame frame;
    Nanos at;  // when its last bit is in the ring
};

// The ring and the counts are touched by the kit's task (transmit, stack lock held) and by the
// polling task under the same lock.
Arrival g_ring[kRingFrames];
unsigned g_first = 0;
unsigned g_waiting = 0;
Nanos g_wireFree = 0;
Counts g_counts;
std::uint16_t g_serverPort = 0;
netkit::transmit_callback g_loopTransmit = nullptr;

void* g_thread = nullptr;
void* g_stopped = nullptr;
volatile bool g_stop = false;

// Filled and emptied by the polling task alone.
Frame g_batch[kFramesPerPoll];

// The MAC driver's register traffic that the loop leaves out: the link reads the receiver's
// status on every receive pass and the transmitter's for every frame it sends. Besides its own
// cost, it tells the simulator that the processor is not spinning on the timer while the stack
// reads the clock between its messages.
void readMacStatus(std::uint32_t offset)
{
    static const bsp::EmacConfig* mac = bsp::emacLookupConfig(kMacDevice);
    static_cast<void>(bsp::readReg(mac->base + offset));
}

std::uint16_t be16(const std::uint8_t* p)
{
    return static_cast<std::uint16_t>(p[0] << 8 | p[1]);
}

void put16(std::uint8_t* p, std::uint16_t v)
{
    p[0] = static_cast<std::uint8_t>(v >> 8);
    p[1] = static_cast<std::uint8_t>(v);
}

// An IPv4 TCP segment to the peer's address and the server's port: after the loop's swap it is
// one the card's server receives.
bool toServer(const netkit::nbuf& frame, const std::uint8_t* packet)
{
    if (frame.ethertype != kEtherTypeIpv4 || frame.length < kIpv4MinimumHeader ||
        packet[kIpv4Protocol] != kProtocolTcp ||
        std::memcmp(packet + kIpv4Destination, &frameloop::kPeerIp, 4) != 0)
        return false;
    const std::size_t header = (packet[0] & 0x0fu) * 4u;
    return header >= kIpv4MinimumHeader && frame.length >= header + 4 &&
           be16(packet + header + kTcpDestinationPort) == g_serverPort;
}

Nanos wireTime(std::size_t bytes)
{
    const std::uint64_t onWire =
        std::max<std::uint64_t>(bytes, kMinimumFrameBytes) + kWireOverheadBytes;
    return onWire * 8 * sim::clock::kNanosPerSecond / kLinkBitsPerSecond;
}

// The kit's transmit callback while the link is started (stack lock held).
int transmit(netkit::netif* interface, netkit::nbuf* frame, const std::uint8_t* destination,
             const std::uint8_t* source)
{
    const std::uint8_t* packet = frame->data + frame->offset;
    if (!toServer(*frame, packet)) {
        // The card's own frame, through its MAC.
        readMacStatus(bsp::emac::kTxStatus);
        return g_loopTransmit(interface, frame, destination, source);
    }
    const std::size_t length = kEthernetHeader + frame->length;
    if (g_waiting == kRingFrames || length > frameloop::kFrameMax) {
        ++g_counts.dropped;
        netkit::nbuf_free(frame);
        return 0;
    }
    // As the loop reflects it: from the peer to the card, the addresses swapped, so that the
    // checksums stay valid.
    Arrival& slot = g_ring[(g_first + g_waiting) % kRingFrames];
    std::uint8_t* bytes = slot.frame.bytes;
    std::memcpy(bytes, frameloop::kKitMac, 6);
    std::memcpy(bytes + 6, frameloop::kPeerMac, 6);
    put16(bytes + 12, frame->ethertype);
    std::memcpy(bytes + kEthernetHeader, packet, frame->length);
    std::memcpy(bytes + kEthernetHeader + kIpv4Source, packet + kIpv4Destination, 4);
    std::memcpy(bytes + kEthernetHeader + kIpv4Destination, packet + kIpv4Source, 4);
    slot.frame.length = length;
    g_wireFree = std::max(g_wireFree, sim::clock::now()) + wireTime(length);
    slot.at = g_wireFree;
    ++g_waiting;
    g_counts.mostWaiting = std::max(g_counts.mostWaiting, g_waiting);
    netkit::nbuf_free(frame);
    return 0;
}

// The frames that have arrived, at most one pass's worth, out of the ring.
unsigned takeArrived()
{
    netkit::tcpip_lock();
    const Nanos now = sim::clock::now();
    unsigned taken = 0;
    while (taken < kFramesPerPoll && g_waiting > 0 && g_ring[g_first].at <= now) {
        g_batch[taken++] = g_ring[g_first].frame;
        g_first = (g_first + 1) % kRingFrames;
        --g_waiting;
    }
    if (taken > 0)
        ++g_counts.busyPolls;
    if (taken == kFramesPerPoll && g_waiting > 0 && g_ring[g_first].at <= now)
        ++g_counts.fullPolls;
    g_counts.frames += taken;
    netkit::tcpip_unlock();
    return taken;
}

void pollTask(void*)
{
    while (!g_stop) {
        readMacStatus(bsp::emac::kRxStatus);
        const unsigned taken = takeArrived();
        for (unsigned i = 0; i < taken; ++i) {
            if (!loop().inject(g_batch[i].bytes, g_batch[i].length)) {
                netkit::tcpip_lock();
                ++g_counts.dropped;
                netkit::tcpip_unlock();
            }
        }
        threadWaitWake(kPollPauseTicks);
    }
    static_cast<void>(semaphoreSignal(g_stopped));
}

}  // namespace

void start(std::uint16_t serverPort)
{
    netkit::tcpip_lock();
    g_first = g_waiting = 0;
    g_wireFree = 0;
    g_counts = Counts{};
    g_serverPort = serverPort;
    g_loopTransmit = loop().interface().transmit;
    loop().interface().transmit = transmit;
    netkit::tcpip_unlock();

    g_stop = false;
    if (semaphoreCreate(&g_stopped, 0, "polled link stopped") != kCalOk ||
        threadCreateExt(&g_thread, pollTask, nullptr, "Networking Thread", kPollPriority,
                        kPollStackBytes) != kCalOk)
        throw std::runtime_error("cannot start the card's receive path");
}

void stop()
{
    g_stop = true;
    if (g_thread != nullptr) {
        static_cast<void>(semaphoreWait(g_stopped, kStopWaitTicks));
        static_cast<void>(threadDelete(g_thread, true));
        g_thread = nullptr;
    }
    if (g_stopped != nullptr) {
        static_cast<void>(semaphoreDelete(g_stopped));
        g_stopped = nullptr;
    }
    netkit::tcpip_lock();
    loop().interface().transmit = g_loopTransmit;
    netkit::tcpip_unlock();
}

Counts counts()
{
    netkit::tcpip_lock();
    const Counts now = g_counts;
    netkit::tcpip_unlock();
    return now;
}

}  // namespace polledlink
