// The Ethernet link on whatever MAC is behind the registers: under QEMU its own Cadence MAC, on
// the host the card's model. The MAC's local loopback (parameter 2) needs no cable, so a frame
// sent comes back through the receive ring: descriptors, buffers, filters and DMA as that MAC
// implements them. The PHY is reached through the maintenance register on both.
#include <cal/eth/eth_link_impl.h>
#include <cal/kernel_services.h>

#include <bsp/reg.h>

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <set>
#include <vector>

namespace {

constexpr std::uint32_t kPhyAddress = 1;
constexpr std::uint16_t kTiId1 = 0x2000;
constexpr std::uint32_t kPolls = 2000;
constexpr std::size_t kBuffers = 80;
constexpr std::size_t kBufferAlignment = 32;

// DMA buffers by number; a handle is the buffer's own address.
class Buffers {
public:
    Buffers()
    {
        for (std::size_t i = 0; i < kBuffers; ++i)
            m_free.push_back(static_cast<std::uint8_t*>(
                bsp::dmaAllocate(cal::eth::kRxBufferSize, kBufferAlignment)));
    }
    ~Buffers()
    {
        for (std::uint8_t* b : m_free)
            bsp::dmaFree(b);
        for (void* b : out)
            bsp::dmaFree(b);
    }
    Buffers(const Buffers&) = delete;
    Buffers& operator=(const Buffers&) = delete;

    std::uint8_t* take()
    {
        if (m_free.empty())
            return nullptr;
        std::uint8_t* b = m_free.back();
        m_free.pop_back();
        out.insert(b);
        return b;
    }
    void giveBack(void* handle)
    {
        EXPECT_EQ(out.erase(handle), 1u) << "returned twice, or never lent";
        m_free.push_back(static_cast<std::uint8_t*>(handle));
    }

    std::set<void*> out;

private:
    std::vector<std::uint8_t*> m_free;
};

TEST(EthLinkLoopback, AFrameSentComesBackWhole)
{
    Buffers buffers;
    auto link =
        std::make_unique<cal::EthLink>(0, "X0", std::make_shared<cal::EthLinkCommon>(1), true);
    link->configureMemoryCallbacks(
        [&](void*& handle, unsigned char*& data) -> unsigned {
            data = buffers.take();
            handle = data;
            return data != nullptr ? 1 : 0;
        },
        [&](void* handle) { buffers.giveBack(handle); });

    std::uint16_t id1 = 0;
    ASSERT_TRUE(link->phyRead(kPhyAddress, 2, &id1));
    EXPECT_EQ(id1, kTiId1);

    const std::array<std::uint8_t, 6> mac{0x02, 0x00, 0x5E, 0x10, 0x20, 0x30};
    cal::eth::eth_addr ours;
    ours.bytes = mac;
    std::uint32_t low = 0;
    std::uint16_t high = 0;
    ours.split(low, high);
    ASSERT_TRUE(link->setParameter(cal::eth::keys::macLow, low));
    ASSERT_TRUE(link->setParameter(cal::eth::keys::macHigh, high));
    ASSERT_TRUE(link->setParameter(cal::eth::keys::linkSpeed, 100));
    ASSERT_TRUE(link->open());
    ASSERT_TRUE(link->setParameter(cal::eth::keys::localLoopback, 1));

    // To our own address, which the MAC's address filter lets through.
    std::vector<std::uint8_t> frame(90);
    std::memcpy(frame.data(), mac.data(), 6);
    std::memcpy(frame.data() + 6, mac.data(), 6);
    frame[12] = 0x88;
    frame[13] = 0xB5;
    for (std::size_t i = 14; i < frame.size(); ++i)
        frame[i] = static_cast<std::uint8_t>(i * 7);
    std::uint8_t* sent = buffers.take();
    ASSERT_NE(sent, nullptr);
    std::memcpy(sent, frame.data(), frame.size());
    ASSERT_TRUE(link->transmit(sent, sent, static_cast<std::uint32_t>(frame.size()),
                               cal::eth::kFrameFirstBuffer | cal::eth::kFrameLastBuffer,
                               cal::eth::kPortCpu, cal::eth::kNoTag, false));

    int length = 0;
    void* handle = nullptr;
    std::uint8_t* data = nullptr;
    for (std::uint32_t i = 0; i < kPolls && length == 0; ++i) {
        cal::eth::PortNumber port;
        std::uint32_t aux;
        length = link->receive(handle, data, port, aux);
        if (length == 0)
            threadSleep(1);
    }
    ASSERT_GE(length, static_cast<int>(frame.size()));
    EXPECT_EQ(std::vector<std::uint8_t>(data, data + frame.size()), frame);
    buffers.giveBack(handle);

    cal::eth::ReclaimList reclaimed{};
    std::uint32_t count = 0;
    for (std::uint32_t i = 0; i < kPolls && count == 0; ++i)
        count = link->reclaimTxBuffers(reclaimed);
    ASSERT_EQ(count, 1u);
    EXPECT_EQ(reclaimed[0].handle, sent);
    buffers.giveBack(sent);

    std::uint64_t frames = 0;
    EXPECT_TRUE(link->readCounter(18, &frames));
    EXPECT_EQ(frames, 1u);
    EXPECT_TRUE(link->close());
    EXPECT_TRUE(buffers.out.empty());
}

}  // namespace
