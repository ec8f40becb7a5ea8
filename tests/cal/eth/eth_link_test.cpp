// The Ethernet link over the simulated card's MAC and PHY: opening and closing with the network
// side's buffers, reception with its drops, transmission of whole and multi-buffer frames with
// their reclaim, the statistics totals, the parameters, the receiver's lock-up reset and MDIO.
#include "eth_bench.h"

#include <cal/eth/eth_address_map.h>

#include <cc/syslog/callback_logger.h>

#include <bsp/gpio.h>

namespace ethtest {
namespace {

using cal::eth::keys;

// Drives one EthLink through its public calls and compares the results with three witnesses: the
// lender's count of buffers, the MAC model's registers and the frames on the simulated wire.
// Buffers go from the lender into the descriptor rings and return through poll(), reclaim() or
// close(), and most tests end by checking that none is missing. The suites are aliases of the one
// EthBench fixture, so each test starts from a fresh power-up with the PHY's link already up.
// Where the MAC model would not produce a case by itself, a test edits the receive descriptor
// directly.
constexpr std::uint32_t kRing = cal::eth::kRingSize;
// The receive ring starts at the base of the uncached window, and the transmit ring follows
// 0x10000 higher.
constexpr bsp::PhysAddr kRxRing = cal::EthLink::kUncachedWindow;
// The low 13 bits of the status word hold the frame's length.
constexpr std::uint32_t kLengthBits = 0x1FFF;
constexpr std::uint32_t kStartOfFrame = 1u << 14;
constexpr std::uint32_t kEndOfFrame = 1u << 15;

// The receive descriptor's status word, as the MAC left it.
volatile std::uint32_t& rxStatusWord(std::uint32_t index)
{
    return *static_cast<volatile std::uint32_t*>(bsp::physToPtr(kRxRing + 8 * index + 4));
}

using EthLinkOpen = EthBench;

TEST_F(EthLinkOpen, RefusesUntilEveryPieceIsConfiguredAndLendsNothing)
{
    struct Case {
        const char* missing;
        bool callbacks, low, high, speed;
    };
    // Each row leaves out exactly one piece, so a refusal can be put down to that piece.
    const Case cases[] = {
        {"callbacks", false, true, true, true},
        {"MAC bytes 0-3", true, false, true, true},
        {"MAC bytes 4-5", true, true, false, true},
        {"speed", true, true, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.missing);
        // A new link for each row, or it would still hold the settings of the row before.
        makeLink();
        if (c.callbacks)
            link->configureMemoryCallbacks(lender.allocator(), lender.releaser());
        // The bench address 02:00:5E:10:20:30 with its first byte lowest: four bytes here, and
        // 20:30 as 0x3020 in the high part.
        if (c.low)
            link->setParameter(keys::macLow, 0x105E0002);
        if (c.high)
            link->setParameter(keys::macHigh, 0x3020);
        if (c.speed)
            link->setParameter(keys::linkSpeed, 100);
        EXPECT_FALSE(link->open());
        // The refusal has to come before the first loan, as a link that never opened has no close
        // to return buffers.
        EXPECT_EQ(lender.lends, 0u);
        EXPECT_FALSE(link->isOpen());
    }
}

TEST_F(EthLinkOpen, LendsOneBufferPerDescriptorAndTakesEachBackOnceAtClose)
{
    makeLink();
    configure();
    // The second round shows that a closed link can open again with its configuration kept.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        ASSERT_TRUE(link->open());
        EXPECT_TRUE(link->open());  // already open: nothing more is lent
        EXPECT_EQ(lender.outstanding(), kRing);
        EXPECT_TRUE(link->close());
        EXPECT_EQ(lender.outstanding(), 0u);
        // Closing a closed link succeeds and returns nothing twice; the lender would report a
        // second return.
        EXPECT_TRUE(link->close());
    }
    EXPECT_EQ(lender.lends, 2 * kRing);
    EXPECT_EQ(lender.returns, 2 * kRing);
    // A link destroyed while open gives its buffers back too.
    ASSERT_TRUE(link->open());
    link.reset();
    EXPECT_EQ(lender.outstanding(), 0u);
}

TEST_F(EthLinkOpen, ARefusedLoanThrowsAndReturnsWhatWasLent)
{
    makeLink();
    configure();
    // Nine loans succeed and the tenth is refused, part of the way through filling the receive
    // ring.
    lender.refuseAfter = 9;
    EXPECT_THROW(link->open(), std::bad_alloc);
    EXPECT_EQ(lender.lends, 9u);
    EXPECT_EQ(lender.outstanding(), 0u);
    EXPECT_FALSE(link->isOpen());
    lender.refuseAfter = -1;
    // The failed open leaves the link usable: the same object opens once buffers are available.
    EXPECT_TRUE(link->open());
}

TEST_F(EthLinkOpen, ProgramsTheControllerForTheConfiguredLink)
{
    openLink();
    EXPECT_EQ(macRegister(0x88), 0x105E0002u);  // our address, filter on
    EXPECT_EQ(macRegister(0x8C), 0x3020u);
    EXPECT_EQ(macRegister(0x18), kRxRing);
    EXPECT_EQ(macRegister(0x1C), kRxRing + 0x10000);
    const std::uint32_t config = macRegister(0x04);
    // The shift binds before the mask, so this reads bits 18 to 20.
    EXPECT_EQ(config >> 18 & 7, 7u) << "MDC divisor";
    EXPECT_NE(config & 1u << 0, 0u) << "100 Mbit/s";
    EXPECT_NE(config & 1u << 6, 0u) << "multicast hash";
    // With a map, the hash filter lets in the groups wanted; without one the link has to take
    // every frame, as the last check shows.
    EXPECT_EQ(config & 1u << 4, 0u) << "promiscuous with a map";
    EXPECT_EQ(config & (1u << 8 | 1u << 24), 1u << 8 | 1u << 24) << "1536 bytes, receive checksum";
    EXPECT_EQ(macRegister(0x10) & 0x1F, 16u) << "burst";
    EXPECT_NE(macRegister(0x10) & 1u << 11, 0u) << "transmit checksum";
    // The mask picks the clock's two divisors, 8 in bits 8 to 13 and 5 in bits 20 to 25. Together
    // they divide by 40, which gives 25 MHz from 1000 MHz.
    EXPECT_EQ(card().slcr.value(0x140) & 0x03F03F00, 0x00500800u) << "25 MHz reference clock";

    // makeLink() builds the new link before its assignment destroys the old one. Without this
    // reset the open link would be torn down after its successor was built on the same MAC.
    link.reset();
    openLink(false);
    EXPECT_NE(macRegister(0x04) & 1u << 4, 0u) << "promiscuous without a map";
}

using EthLinkReceive = EthBench;

TEST_F(EthLinkReceive, HandsUpFramesAndKeepsTheRingFull)
{
    openLink();
    EXPECT_EQ(poll().result, 0);
    EXPECT_EQ(lender.outstanding(), kRing) << "an empty poll returns its spare";
    // More frames than descriptors, one at a time: every slot is refilled in turn.
    for (std::uint32_t i = 0; i < kRing + 10; ++i) {
        const Bytes frame = frameTo(kOurMac, 60 + i, static_cast<std::uint8_t>(i));
        deliver(frame);
        const Received r = poll();
        ASSERT_EQ(r.result, static_cast<int>(frame.size())) << "frame " << i;
        ASSERT_EQ(r.bytes, frame) << "frame " << i;
        // The received buffer went back to the lender, and the spare took its place in the ring.
        ASSERT_EQ(lender.outstanding(), kRing);
    }
    EXPECT_EQ(counter(6), 0u);
    link->close();
    void* handle = nullptr;
    std::uint8_t* data = nullptr;
    cal::eth::PortNumber port = cal::eth::kPortCpu;
    std::uint32_t aux = 0;
    // A closed link answers -1, which a caller can tell from the 0 of an empty ring. The call is
    // made directly because poll() also checks the port and aux outputs.
    EXPECT_EQ(link->receive(handle, data, port, aux), -1) << "closed";
}

TEST_F(EthLinkReceive, WithoutASpareBufferLeavesTheFrameInTheRing)
{
    openLink();
    deliver(frameTo(kOurMac, 100));
    // The link needs a replacement buffer before it hands one up. With none to be had, the poll
    // answers 0 as if the ring were empty, and the same frame arrives on the next poll.
    lender.refuseAfter = 0;
    EXPECT_EQ(poll().result, 0);
    lender.refuseAfter = -1;
    EXPECT_EQ(poll().result, 100);
}

TEST_F(EthLinkReceive, DropsRuntsAndPiecesOfFramesAndCountsThem)
{
    openLink();
    struct Case {
        std::uint32_t length;
        std::uint32_t clearBits;  // start and end of frame
        bool handedUp;
    };
    // 14 bytes is an Ethernet header alone, two addresses and the type, and the shortest frame
    // handed up. 1540 is more than the 1536 bytes of a buffer, so handing it up would make the
    // reader run past the end.
    const Case cases[] = {
        {13, 0, false},
        {14, 0, true},
        {100, kEndOfFrame, false},     // the first piece of a longer frame
        {1540, kStartOfFrame, false},  // its last piece, whose length reaches past the buffer
    };
    std::uint32_t index = 0;
    std::uint64_t discarded = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.length);
        deliver(frameTo(kOurMac, 60));
        // A poll uses up one descriptor whether it hands the frame up or drops it, so case n sits
        // in descriptor n.
        volatile std::uint32_t& status = rxStatusWord(index++);
        // Swaps the length the MAC wrote for the case's own and clears the chosen frame marks; the
        // other bits stay as they were.
        status = (status & ~kLengthBits & ~c.clearBits) | c.length;
        const Received r = poll();
        EXPECT_EQ(r.result, c.handedUp ? static_cast<int>(c.length) : 0);
        if (!c.handedUp)
            ++discarded;
        EXPECT_EQ(counter(6), discarded);
        // A dropped frame must not cost the ring a buffer.
        EXPECT_EQ(lender.outstanding(), kRing);
    }
}

TEST_F(EthLinkReceive, MulticastFramesPassOnlyForJoinedGroups)
{
    openLink();
    const std::array<std::uint8_t, 6> joined{0x01, 0x00, 0x5E, 0x00, 0x00, 0xFB};
    // A group in the joined group's bucket: the MAC lets it through, the link must not.
    std::array<std::uint8_t, 6> sameBucket = joined;
    const std::uint32_t bucket = cal::eth::EthFilter::xEmacHash(address(joined));
    // Stops at last byte 0x28: 01:00:5E:00:01:28 hashes to 56, like the joined group.
    for (unsigned last = 0; last < 256; ++last) {
        sameBucket[4] = 1;
        sameBucket[5] = static_cast<std::uint8_t>(last);
        if (cal::eth::EthFilter::xEmacHash(address(sameBucket)) == bucket)
            break;
    }
    ASSERT_EQ(cal::eth::EthFilter::xEmacHash(address(sameBucket)), bucket);
    ASSERT_TRUE(link->enableMulticastGroup(address(joined)));

    struct Case {
        const char* what;
        std::array<std::uint8_t, 6> destination;
        bool handedUp;
        bool countedAsDiscarded;
    };
    // Only the group in the joined bucket is counted as discarded, since the MAC passes it and the
    // link drops it. The MAC itself filters the other two refused frames, so the link never sees
    // them.
    const Case cases[] = {
        {"joined group", joined, true, false},
        {"group in a joined bucket", sameBucket, false, true},
        {"group in another bucket", {0x01, 0x00, 0x5E, 0x00, 0x00, 0x01}, false, false},
        {"broadcast", kBroadcast, true, false},
        {"our address", kOurMac, true, false},
        {"another station", kPeerMac, false, false},
    };
    std::uint64_t discarded = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        deliver(frameTo(c.destination, 64));
        EXPECT_EQ(poll().result, c.handedUp ? 64 : 0);
        discarded += c.countedAsDiscarded ? 1 : 0;
        EXPECT_EQ(counter(6), discarded);
    }
    // No other group was joined in this bucket, so leaving clears its hash bit.
    ASSERT_TRUE(link->disableMulticastGroup(address(joined)));
    deliver(frameTo(joined, 64));
    EXPECT_EQ(poll().result, 0) << "a group left is filtered by the MAC again";
}

// After more than ten empty polls, a receiver that reports it ran out of buffers is restarted,
// once; the count of empty polls starts again after the check.
TEST_F(EthLinkReceive, ResetsAReceiverThatRanOutOfBuffers)
{
    std::vector<std::string> lines;
    cc::syslog::CallbackLogger::instance()->setCallback(
        [&lines](std::string line) { lines.push_back(std::move(line)); });
    openLink();
    // One frame more than there are descriptors: the last finds none free, which sets the status
    // bit checked next.
    for (std::uint32_t i = 0; i < kRing + 1; ++i)
        deliver(frameTo(kOurMac, 60));
    ASSERT_NE(macRegister(0x20) & 1u, 0u) << "the MAC saw no free buffer";
    // Also takes out the extra frame, which enters the ring once the first polls have freed
    // descriptors.
    for (std::uint32_t i = 0; i < kRing + 1; ++i) {
        ASSERT_EQ(poll().result, 60) << i;
        hostcpu::spend(kMillisecond);  // the held frame finds the descriptor handed back
    }
    // Read before the reset clears it, because the log line must quote this value.
    const std::uint32_t status = macRegister(0x20);
    // Ten empty polls are still within the limit; the eleventh, below, triggers the reset.
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(poll().result, 0);
    EXPECT_TRUE(lines.empty());
    EXPECT_EQ(poll().result, 0);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "Reset X0 RX - possible lock-up " + std::to_string(status));
    // The status bits clear when written with ones, so zero here shows that the link acknowledged
    // them.
    EXPECT_EQ(macRegister(0x20), 0u) << "status written back";
    // Eleven polls pass the limit again, but with no error reported there is no second reset.
    for (int i = 0; i < 11; ++i)
        poll();
    EXPECT_EQ(lines.size(), 1u) << "a clean status is left alone";
    deliver(frameTo(kOurMac, 80));
    EXPECT_EQ(poll().result, 80) << "the receiver runs again";
    // The logger outlives this test, and its callback refers to the local `lines`.
    cc::syslog::CallbackLogger::instance()->setCallback({});
}

using EthLinkTransmit = EthBench;

TEST_F(EthLinkTransmit, SendsFramesAndReclaimsEachBufferOnce)
{
    openLink();
    std::vector<Bytes> frames;
    // Three times round the ring, so each descriptor is used again after its reclaim.
    for (std::uint32_t i = 0; i < 3 * kRing; ++i) {
        frames.push_back(frameTo(kPeerMac, 60 + i % 100, static_cast<std::uint8_t>(i)));
        ASSERT_TRUE(send(frames.back())) << i;
        // Sent buffers keep their descriptors until they are reclaimed, so this has to happen
        // before the ring fills up.
        if (i % 50 == 49)
            reclaim();
    }
    reclaim();
    // A second reclaim finds nothing, so no buffer is handed back twice.
    EXPECT_EQ(reclaim(), 0u);
    EXPECT_EQ(lender.outstanding(), kRing) << "only the receive ring's buffers are out";
    EXPECT_EQ(card().gem.port().transmitted(), frames);
}

TEST_F(EthLinkTransmit, AMultiBufferFrameLeavesOnlyWhenItsLastBufferIsQueued)
{
    openLink();
    const Bytes frame = frameTo(kPeerMac, 300);
    // The frame is cut into pieces of 100, 150 and 50 bytes.
    const std::size_t cuts[] = {0, 100, 250, 300};
    const std::uint32_t flags[] = {cal::eth::kFrameFirstBuffer, cal::eth::kFrameMiddleBuffer,
                                   cal::eth::kFrameLastBuffer};
    for (int part = 0; part < 3; ++part) {
        const Bytes piece(frame.begin() + static_cast<long>(cuts[part]),
                          frame.begin() + static_cast<long>(cuts[part + 1]));
        auto [handle, data] = lender.packetWith(piece);
        ASSERT_TRUE(link->transmit(handle, data, static_cast<std::uint32_t>(piece.size()),
                                   flags[part], cal::eth::kPortCpu, cal::eth::kNoTag, false));
        link->startTransmit();  // a start before the last buffer sends nothing
        hostcpu::spend(kMillisecond);
        if (part < 2) {
            EXPECT_TRUE(card().gem.port().transmitted().empty()) << part;
            EXPECT_EQ(reclaim(), 0u) << "a frame still being queued is not sent";
        }
    }
    EXPECT_EQ(card().gem.port().transmitted(), std::vector<Bytes>{frame});
    // The three buffers come back together, once the whole frame has left.
    EXPECT_EQ(reclaim(), 3u);
}

TEST_F(EthLinkTransmit, KeptBuffersStayWithTheCaller)
{
    openLink();
    auto [handle, data] = lender.packetWith(frameTo(kPeerMac, 64));
    // The last-buffer flag alone is enough for a frame in one buffer. The final argument keeps the
    // buffer with the caller.
    ASSERT_TRUE(link->transmit(handle, data, 64, cal::eth::kFrameLastBuffer, cal::eth::kPort1,
                               cal::eth::kNoTag, true));
    hostcpu::spend(kMillisecond);
    // The frame has been sent, but a kept buffer is not reported by the reclaim.
    EXPECT_EQ(reclaim(), 0u);
    // Nor does a close give back a kept buffer still in the ring.
    auto [queued, queuedData] = lender.packetWith(frameTo(kPeerMac, 64));
    // Queued without a start, so the buffer is still in the ring when the link closes.
    ASSERT_TRUE(link->enqueueFrame(queued, queuedData, 64, cal::eth::kFrameLastBuffer,
                                   cal::eth::kPortCpu, cal::eth::kNoTag, true));
    link->close();
    // Had the link already returned either buffer, the lender would fail the test here.
    lender.giveBack(handle);
    lender.giveBack(queued);
    EXPECT_EQ(lender.outstanding(), 0u);
}

TEST_F(EthLinkTransmit, RefusedFramesAreCountedAsDiscarded)
{
    makeLink();
    configure();
    const Bytes frame = frameTo(kPeerMac, 64);
    auto [handle, data] = lender.packetWith(frame);
    // The handle and data pointer are copied into captures of their own, because a lambda could
    // not capture structured bindings before C++20.
    const auto enqueue = [&, h = handle, d = data](std::uint32_t length, cal::eth::PortNumber port,
                                                   std::uint8_t tag) {
        return link->enqueueFrame(h, d, length, cal::eth::kFrameLastBuffer, port, tag, false);
    };
    EXPECT_FALSE(enqueue(64, cal::eth::kPortCpu, cal::eth::kNoTag)) << "closed";
    ASSERT_TRUE(link->open());
    EXPECT_FALSE(enqueue(64, cal::eth::kPort2, cal::eth::kNoTag)) << "port 2";
    EXPECT_FALSE(enqueue(64, cal::eth::kPortCpu, 7)) << "tagged";
    EXPECT_FALSE(enqueue(0, cal::eth::kPortCpu, cal::eth::kNoTag)) << "empty";
    // 0x4000 is 16384, one more than 14 bits can hold.
    EXPECT_FALSE(enqueue(0x4000, cal::eth::kPortCpu, cal::eth::kNoTag)) << "too long for 14 bits";
    // The frame refused while the link was closed counts as well: one closed and four open make
    // five.
    EXPECT_EQ(counter(19), 5u);
    // A refused buffer stays with the caller, so the test returns it itself.
    lender.giveBack(handle);

    // A ring whose every descriptor waits for its reclaim takes no more.
    for (std::uint32_t i = 0; i < kRing; ++i)
        ASSERT_TRUE(send(frame)) << i;
    EXPECT_FALSE(send(frame));
    EXPECT_EQ(counter(19), 6u);
    EXPECT_EQ(reclaim(), kRing);
    EXPECT_TRUE(send(frame));
}

// The MAC's own loopback (parameter 2) sends frames back into the receiver. Switching it stops
// the transmitter, which starts again at its ring's base: frames keep going after it.
TEST_F(EthLinkTransmit, LocalLoopbackReturnsFramesAndLaterFramesStillLeave)
{
    openLink();
    // Moves the link's place in the transmit ring away from the base, where the transmitter starts
    // again after the switch. Without these frames, a link that failed to go back to the base as
    // well would still pass.
    for (int i = 0; i < 5; ++i)
        ASSERT_TRUE(send(frameTo(kPeerMac, 70)));
    ASSERT_TRUE(link->setParameter(keys::localLoopback, 1));
    // Addressed to the card itself, so that the receive filter lets it in.
    const Bytes looped = frameTo(kOurMac, 90);
    ASSERT_TRUE(send(looped));
    const Received r = poll();
    EXPECT_EQ(r.result, 90);
    EXPECT_EQ(r.bytes, looped);
    ASSERT_TRUE(link->setParameter(keys::localLoopback, 0));
    // Taking the list also empties it, so the comparison below sees only the frame sent after the
    // switch.
    card().gem.port().transmitted();
    const Bytes after = frameTo(kPeerMac, 80);
    ASSERT_TRUE(send(after));
    EXPECT_EQ(card().gem.port().transmitted(), std::vector<Bytes>{after});
    reclaim();
    link->close();
    EXPECT_EQ(lender.outstanding(), 0u);
}

using EthLinkCounters = EthBench;

TEST_F(EthLinkCounters, TotalsGrowAcrossReadsOfTheClearingRegisters)
{
    openLink();
    const std::array<std::uint8_t, 6> group{0x01, 0x00, 0x5E, 0x00, 0x00, 0xFB};
    ASSERT_TRUE(link->enableMulticastGroup(address(group)));
    std::uint64_t rxOctets = 0;
    const auto receiveFrom = [&](const std::array<std::uint8_t, 6>& to, std::size_t length) {
        deliver(frameTo(to, length));
        // A failed assertion leaves only this lambda, not the test.
        ASSERT_GT(poll().result, 0);
        rxOctets += length + 4;  // the MAC counts the FCS
    };
    receiveFrom(kOurMac, 100);
    receiveFrom(kBroadcast, 60);
    // Reading clears the MAC's registers, so this early read makes the later totals depend on what
    // the link has added up: 104 + 64 = 168 octets now, 446 after all four frames.
    EXPECT_EQ(counter(0), rxOctets);
    EXPECT_EQ(counter(5), 2u);
    receiveFrom(group, 70);
    receiveFrom(kOurMac, 200);
    ASSERT_TRUE(send(frameTo(kPeerMac, 100)));
    ASSERT_TRUE(send(frameTo(kBroadcast, 60)));
    ASSERT_TRUE(send(frameTo(group, 60)));

    struct Case {
        std::uint32_t key;
        std::uint64_t value;
    };
    const Case cases[] = {
        {0, rxOctets}, {1, 2},  {2, 1},
        {3, 1},        {4, 2},  {5, 4},
        {6, 0},        {7, 0},  {13, 104 + 64 + 64},
        {14, 1},       {15, 1}, {16, 1},
        {17, 2},       {18, 3}, {19, 0},
        {20, 0},       {28, 1}, {29, 1},
        {30, 0},       {31, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(counter(c.key), c.value) << "key " << c.key;
    std::uint64_t ignored = 0;
    // Key 31 is still answered above and 32 is refused, as is a null result pointer.
    EXPECT_FALSE(link->readCounter(32, &ignored));
    EXPECT_FALSE(link->readCounter(0, nullptr));

    ASSERT_TRUE(link->setParameter(keys::clearStatistics, 1));
    for (std::uint32_t key : {0u, 5u, 13u, 18u})
        EXPECT_EQ(counter(key), 0u) << key;
    reclaim();
}

TEST_F(EthLinkCounters, ErrorRegistersAddUpAsTheirKeysSay)
{
    openLink();
    // Frames the MAC refuses: over 1536 bytes (oversize), and with a broken TCP checksum while
    // the receive checksum offload drops it (no key of its own, but among all receive errors).
    deliver(frameTo(kOurMac, 1600));
    // Just the headers: 14 bytes of Ethernet, 20 of IP and 20 of TCP. The type becomes 0x0800 so
    // that the MAC treats the frame as IPv4.
    Bytes tcp = frameTo(kOurMac, 14 + 20 + 20);
    tcp[12] = 0x08;
    tcp[13] = 0x00;
    const std::uint8_t ip[20] = {0x45, 0,    0,  40, 0, 0, 0x40, 0, 64, 6,
                                 0x66, 0xCD, 10, 0,  0, 2, 10,   0, 0,  1};
    std::memcpy(&tcp[14], ip, sizeof ip);
    // A TCP header length of five 32-bit words, which ends exactly where the frame does.
    tcp[14 + 20 + 12] = 0x50;
    deliver(tcp);
    EXPECT_EQ(counter(11), 1u) << "oversize";
    // Both refused frames count here, while the oversize key above holds only the first.
    EXPECT_EQ(counter(7), 2u) << "all twelve receive error registers";
    EXPECT_EQ(counter(8), 0u) << "internal errors";
}

TEST_F(EthLinkCounters, PortsAndOffsets)
{
    auto common = std::make_shared<cal::EthLinkCommon>(1);
    link = std::make_unique<cal::EthLink>(0, "X0", common, true);
    ASSERT_TRUE(common->update(cal::EthLinkCommon::kAddOffset, 0, 7, 5));
    std::uint64_t value = 0;
    // The offset was put on port 0 and is read through port 1: one port means one shared block.
    EXPECT_TRUE(link->updateCounters(7, cal::eth::kPort1, &value));
    EXPECT_EQ(value, 5u) << "port 1 is port 0 on a single-port interface";
    EXPECT_FALSE(link->updateCounters(7, cal::eth::kPort2, &value));
    EXPECT_TRUE(link->readCounter(28, &value));
    EXPECT_EQ(value, 1u);

    auto ports = std::make_shared<cal::EthLinkCommon>(3);
    link = std::make_unique<cal::EthLink>(0, "X0", ports, true);
    ASSERT_TRUE(ports->update(cal::EthLinkCommon::kAddOffset, 2, 28, 4));
    ASSERT_TRUE(ports->update(cal::EthLinkCommon::kAddOffset, 1, 28, 9));
    EXPECT_TRUE(link->updateCounters(28, cal::eth::kPort2, &value));
    EXPECT_EQ(value, 4u) << "port 2 reports its offsets alone";
    EXPECT_TRUE(link->updateCounters(28, cal::eth::kPort1, &value));
    // Port 1 gives the hardware's count plus its own offset, 1 + 9 = 10.
    EXPECT_EQ(value, 10u);
    EXPECT_TRUE(link->readCounter(28, &value));
    // readCounter() does not include the offsets of port 1 or 2.
    EXPECT_EQ(value, 1u);
}

TEST(EthLinkCommonTest, UpdateSelectsBlocksAndRefusesWhatItMust)
{
    cal::EthLinkCommon single(1);
    struct Case {
        std::uint32_t operation, port, key;
        bool accepted;
    };
    // Operation 0 adds, 1 clears one key, 2 clears a whole block, and 3 is refused. The last key
    // is 55. On a single-port interface, port 1 falls on port 0's block and ports 2 and 3 are
    // refused.
    const Case cases[] = {
        {0, 0, 55, true}, {0, 0, 56, false}, {1, 0, 56, false}, {0, 1, 0, true},
        {0, 2, 0, false}, {0, 3, 0, false},  {2, 3, 0, false},  {3, 0, 0, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(single.update(c.operation, c.port, c.key, 1), c.accepted)
            << c.operation << "/" << c.port << "/" << c.key;
    EXPECT_EQ(single.offset(0, 0), 1u) << "port 1 added to port 0's block";
    EXPECT_EQ(single.offset(0, 55), 1u);
    single.update(1, 0, 55, 0);
    EXPECT_EQ(single.offset(0, 55), 0u);
    EXPECT_TRUE(single.update(2, 1, 99, 0)) << "the key of a whole-block reset does not matter";
    EXPECT_EQ(single.offset(0, 0), 0u);

    cal::EthLinkCommon three(3);
    EXPECT_TRUE(three.update(0, 2, 3, 8));
    EXPECT_TRUE(three.update(0, 1, 3, 2));
    EXPECT_EQ(three.offset(2, 3), 8u);
    EXPECT_EQ(three.offset(1, 3), 2u);
    // With three ports the blocks are separate, so port 1's offset does not reach port 0.
    EXPECT_EQ(three.offset(0, 3), 0u);
}

using EthLinkParameters = EthBench;

TEST_F(EthLinkParameters, StoresAndAnswersTheirValues)
{
    makeLink();
    EXPECT_TRUE(link->setParameter(keys::macLow, 0x44332211));
    // Only the low 16 bits are kept, so 0xAB6655 reads back as 0x6655.
    EXPECT_TRUE(link->setParameter(keys::macHigh, 0xAB6655));
    std::uint32_t value = 0;
    struct Case {
        keys::parameter key;
        std::uint32_t value;
    };
    const Case answers[] = {
        {keys::macLow, 0x44332211}, {keys::macHigh, 0x6655},    {keys::maxMtu, 1500},
        {keys::ringLength, 65},     {keys::rxBufferSize, 1536},
    };
    for (const Case& c : answers) {
        EXPECT_TRUE(link->getParameter(c.key, &value)) << c.key;
        EXPECT_EQ(value, c.value) << c.key;
    }
    EXPECT_FALSE(link->getParameter(keys::rxBufferSize, nullptr));
    // Some of these can be set but not read, such as loopback, which is key 2. Keys 8 and 99 are
    // refused both ways.
    for (std::uint32_t key : {2u, 4u, 22u, 23u, 8u, 99u})
        EXPECT_FALSE(link->getParameter(static_cast<keys::parameter>(key), &value)) << key;
    for (std::uint32_t key : {5u, 24u, 25u, 8u, 99u})
        EXPECT_FALSE(link->setParameter(static_cast<keys::parameter>(key), 1)) << key;

    // Speeds other than 10 and 100 wait for the next open.
    EXPECT_TRUE(link->setParameter(keys::linkSpeed, 1000));
    EXPECT_TRUE(link->getParameter(keys::linkSpeed, &value));
    EXPECT_EQ(value, 1000u);
    // Neither the gigabit bit nor the 100 Mbit/s bit is set: the value is stored, but the MAC is
    // not yet programmed for it.
    EXPECT_EQ(macRegister(0x04) & (1u << 10 | 1u << 0), 0u);
    EXPECT_TRUE(link->setParameter(keys::linkSpeed, 10));
    // The divisors are now 8 and 50, together 400: 1000 MHz / 400 = 2.5 MHz.
    EXPECT_EQ(card().slcr.value(0x140) & 0x03F03F00, 0x03200800u) << "2.5 MHz at once";

    // Loopback on a closed link leaves the MAC stopped: it has no rings to receive into.
    EXPECT_TRUE(link->setParameter(keys::localLoopback, 1));
    // Of loopback, receive enable and transmit enable, only loopback (bit 1) may be set.
    EXPECT_EQ(macRegister(0x00) & (1u << 1 | 1u << 2 | 1u << 3), 1u << 1);

    EXPECT_TRUE(link->setPortParameter(cal::eth::kPort1, keys::macHigh, 0x0102));
    // Written through port 1 and read through the CPU port: both reach the same stored value.
    EXPECT_TRUE(link->getPortParameter(cal::eth::kPortCpu, keys::macHigh, &value));
    EXPECT_EQ(value, 0x0102u);
    EXPECT_FALSE(link->setPortParameter(cal::eth::kPort2, keys::macHigh, 0));
    EXPECT_FALSE(link->getPortParameter(cal::eth::kPort2, keys::macHigh, &value));
}

TEST_F(EthLinkParameters, SwitchTheirRegisterBits)
{
    makeLink();
    struct Case {
        keys::parameter key;
        std::uint32_t offset;
        std::uint32_t bit;
        bool readable;
    };
    const Case cases[] = {
        {keys::fullDuplex, 0x04, 1u << 1, false},
        {keys::rxChecksumOffload, 0x04, 1u << 24, true},
        {keys::txChecksumOffload, 0x10, 1u << 11, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        // On first and then off, so the bit is seen to change both ways whatever its state at the
        // start.
        for (std::uint32_t on : {1u, 0u}) {
            ASSERT_TRUE(link->setParameter(c.key, on));
            EXPECT_EQ((macRegister(c.offset) & c.bit) != 0, on == 1);
            // Neither 0 nor 1, so an answer that was never written would show.
            std::uint32_t value = 7;
            EXPECT_EQ(link->getParameter(c.key, &value), c.readable);
            if (c.readable) {
                EXPECT_EQ(value, on);
            }
        }
    }
}

TEST_F(EthLinkParameters, DriveTheServicePortPhyPin)
{
    makeLink();
    // Any value other than 0 sets the pin high, not just 1.
    for (std::uint32_t value : {5u, 0u}) {
        ASSERT_TRUE(link->setParameter(keys::servicePortPhy, value));
        // The latch alone would not reach the pin; its output must be enabled too.
        EXPECT_TRUE(card().gpio.driving(47));
        EXPECT_EQ(card().gpio.latch(47), value != 0);
    }
}

using EthLinkMdio = EthBench;

TEST_F(EthLinkMdio, ReadsAndWritesThePhyAndCountsFailures)
{
    makeLink();
    std::uint16_t value = 0;
    // Registers 2 and 3 hold the PHY's identifier, which shows that the right device answered.
    ASSERT_TRUE(link->phyRead(sim::HostCard::kPhyAddress, 2, &value));
    EXPECT_EQ(value, 0x2000);
    ASSERT_TRUE(link->phyRead(sim::HostCard::kPhyAddress, 3, &value));
    EXPECT_EQ(value, 0xA240);
    ASSERT_TRUE(link->phyWrite(sim::HostCard::kPhyAddress, 4, 0x0061));
    ASSERT_TRUE(link->phyRead(sim::HostCard::kPhyAddress, 4, &value));
    // Compares only the low nine bits of the advertisement register.
    EXPECT_EQ(value & 0x1FF, 0x0061);
    ASSERT_TRUE(link->phyRead(7, 2, &value)) << "nobody at 7: the line reads pulled up";
    EXPECT_EQ(value, 0xFFFF);

    // MDIO addresses and register numbers have five bits, so 31 is the highest and 32 is refused.
    EXPECT_FALSE(link->phyRead(sim::HostCard::kPhyAddress, 32, &value));
    EXPECT_FALSE(link->phyRead(32, 1, &value));
    EXPECT_FALSE(link->phyWrite(sim::HostCard::kPhyAddress, 40, 1));
    EXPECT_FALSE(link->phyRead(sim::HostCard::kPhyAddress, 1, nullptr));
    // Three reads were refused above, yet only two are counted; the refused write has a counter of
    // its own.
    EXPECT_EQ(counter(30), 2u);
    EXPECT_EQ(counter(31), 1u);
}

TEST_F(EthLinkOpen, HooksAnswerTheirConstants)
{
    makeLink();
    EXPECT_EQ(link->start(), 0);
    // The link was never opened here, and of these hooks stop() alone answers -1.
    EXPECT_EQ(link->stop(), -1);
    for (int answer : {link->suspend(), link->resume(), link->refresh(), link->service(),
                       link->flushFilters(), link->refreshFilters()})
        EXPECT_EQ(answer, 0);
    std::uint32_t value = 0;
    EXPECT_FALSE(link->getDiagnostic(cal::eth::keys::diagnostic{}, &value));
}

}  // namespace
}  // namespace ethtest
