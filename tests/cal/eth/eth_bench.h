// The bench for the Ethernet link on the simulated card: a fresh power-up with the TI PHY's link
// up at 100 Mbit/s, a link over Ethernet MAC 0, and a lender that plays the network side. The
// lender hands out buffers of DMA memory and checks that every one comes back exactly once: a
// second return, or one of a buffer it never lent, fails the test.
#pragma once

#include <cal/eth/eth_link_impl.h>

#include <bsp/reg.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "host_card.h"
#include "hostcpu/machine.h"
#include "sim/fault.h"

namespace ethtest {

using Bytes = std::vector<std::uint8_t>;

struct ModelFault : std::runtime_error {
    using std::runtime_error::runtime_error;
};
inline void throwFault(const std::string& message)
{
    throw ModelFault(message);
}

inline constexpr std::array<std::uint8_t, 6> kOurMac{0x02, 0x00, 0x5E, 0x10, 0x20, 0x30};
inline constexpr std::array<std::uint8_t, 6> kPeerMac{0x02, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE};
inline constexpr std::array<std::uint8_t, 6> kBroadcast{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

inline constexpr hostcpu::Nanos kMillisecond = 1000000;
inline constexpr std::uint32_t kGemBase = 0xE000B000;

inline cal::eth::eth_addr address(const std::array<std::uint8_t, 6>& bytes)
{
    cal::eth::eth_addr a;
    a.bytes = bytes;
    return a;
}

// A frame of a local experimental EtherType, its payload counting up from `seed`.
inline Bytes frameTo(const std::array<std::uint8_t, 6>& destination, std::size_t length,
                     std::uint8_t seed = 0)
{
    Bytes f(length);
    std::memcpy(f.data(), destination.data(), 6);
    std::memcpy(f.data() + 6, kPeerMac.data(), 6);
    f[12] = 0x88;
    f[13] = 0xB5;
    for (std::size_t i = 14; i < length; ++i)
        f[i] = static_cast<std::uint8_t>(seed + i);
    return f;
}

class Lender {
public:
    explicit Lender(unsigned count)
        : m_buffers(count)
    {
        for (Buffer& b : m_buffers) {
            b.data = static_cast<std::uint8_t*>(
                bsp::dmaAllocate(cal::eth::kRxBufferSize, kBufferAlignment));
            if (b.data == nullptr)
                throw std::bad_alloc();
        }
    }
    ~Lender()
    {
        for (Buffer& b : m_buffers)
            bsp::dmaFree(b.data);
    }
    Lender(const Lender&) = delete;
    Lender& operator=(const Lender&) = delete;

    cal::eth::AllocateBuffer allocator()
    {
        return [this](void*& handle, unsigned char*& data) -> unsigned {
            if (refuseAfter == 0)
                return 0;
            if (refuseAfter > 0)
                --refuseAfter;
            Buffer* b = take();
            if (b == nullptr)
                return 0;
            handle = b;
            data = b->data;
            ++lends;
            return 1;
        };
    }

    cal::eth::ReleaseBuffer releaser()
    {
        return [this](void* handle) { giveBack(handle); };
    }

    void giveBack(void* handle)
    {
        auto* b = static_cast<Buffer*>(handle);
        if (b < m_buffers.data() || b >= m_buffers.data() + m_buffers.size() || !b->out) {
            ADD_FAILURE() << "a buffer came back that is not out (twice, or never lent)";
            return;
        }
        b->out = false;
        ++returns;
    }

    // The frame's bytes in a buffer the link handed up, which now belongs to the test.
    static Bytes bytesOf(void* handle, std::uint32_t length)
    {
        const std::uint8_t* data = static_cast<Buffer*>(handle)->data;
        return Bytes(data, data + length);
    }
    static std::uint8_t* dataOf(void* handle) { return static_cast<Buffer*>(handle)->data; }

    // A buffer the test itself fills and sends; it is out like a lent one.
    std::pair<void*, std::uint8_t*> packetWith(const Bytes& bytes)
    {
        Buffer* b = take();
        if (b == nullptr)
            throw std::runtime_error("the lender has no buffer left");
        std::memcpy(b->data, bytes.data(), bytes.size());
        return {b, b->data};
    }

    std::size_t outstanding() const
    {
        std::size_t n = 0;
        for (const Buffer& b : m_buffers)
            n += b.out ? 1 : 0;
        return n;
    }

    unsigned lends = 0;
    unsigned returns = 0;
    // Lends this many more, then refuses; negative: without limit.
    int refuseAfter = -1;

private:
    static constexpr std::size_t kBufferAlignment = 32;
    struct Buffer {
        std::uint8_t* data = nullptr;
        bool out = false;
    };

    Buffer* take()
    {
        for (Buffer& b : m_buffers) {
            if (!b.out) {
                b.out = true;
                return &b;
            }
        }
        return nullptr;
    }

    std::vector<Buffer> m_buffers;
};

class EthBench : public ::testing::Test {
protected:
    static constexpr unsigned kPoolPackets = 200;

    void SetUp() override
    {
        m_previousFault = sim::setFaultHandler(throwFault);
        sim::powerOn();
        ASSERT_TRUE(sim::selectPhy(card(), "ti"));
        hostcpu::spend(2 * sim::Clause22Phy::kAutoNegotiationNs);
        ASSERT_TRUE(card().phyTi.linkUp());
        card().gem.port().transmitted();
    }

    void TearDown() override
    {
        link.reset();
        sim::setFaultHandler(m_previousFault);
    }

    static sim::HostCard& card() { return sim::hostCard(); }

    // A link built the way the factory builds it, configured as the network side does.
    void makeLink(bool withMulticastMap = true)
    {
        link = std::make_unique<cal::EthLink>(0, "X0", std::make_shared<cal::EthLinkCommon>(1),
                                              withMulticastMap);
    }

    void configure(std::uint32_t speed = 100)
    {
        link->configureMemoryCallbacks(lender.allocator(), lender.releaser());
        std::uint32_t low = 0;
        std::uint16_t high = 0;
        address(kOurMac).split(low, high);
        ASSERT_TRUE(link->setParameter(cal::eth::keys::macLow, low));
        ASSERT_TRUE(link->setParameter(cal::eth::keys::macHigh, high));
        ASSERT_TRUE(link->setParameter(cal::eth::keys::linkSpeed, speed));
    }

    void openLink(bool withMulticastMap = true)
    {
        makeLink(withMulticastMap);
        configure();
        ASSERT_TRUE(link->open());
    }

    // A frame from the far end, given time to cross the wire.
    static void deliver(const Bytes& frame)
    {
        card().gem.port().receive(frame);
        hostcpu::spend(kMillisecond);
    }

    struct Received {
        int result = 0;
        Bytes bytes;
    };
    // One poll; a frame handed up goes straight back to the lender.
    Received poll()
    {
        void* handle = nullptr;
        std::uint8_t* data = nullptr;
        cal::eth::PortNumber port = cal::eth::kPortCpu;
        std::uint32_t aux = 7;
        Received r;
        r.result = link->receive(handle, data, port, aux);
        EXPECT_EQ(port, cal::eth::kPort1);
        EXPECT_EQ(aux, 0u);
        if (r.result > 0) {
            EXPECT_EQ(data, Lender::dataOf(handle));
            r.bytes = lender.bytesOf(handle, static_cast<std::uint32_t>(r.result));
            lender.giveBack(handle);
        } else {
            EXPECT_EQ(handle, nullptr);
        }
        return r;
    }

    // Sends one frame in one buffer, then lets it leave.
    bool send(const Bytes& frame, bool keep = false)
    {
        auto [handle, data] = lender.packetWith(frame);
        const bool queued = link->transmit(handle, data, static_cast<std::uint32_t>(frame.size()),
                                           cal::eth::kFrameFirstBuffer | cal::eth::kFrameLastBuffer,
                                           cal::eth::kPortCpu, cal::eth::kNoTag, keep);
        if (!queued)
            lender.giveBack(handle);
        hostcpu::spend(kMillisecond);
        return queued;
    }

    // Reclaims the sent buffers into the lender; their number.
    unsigned reclaim()
    {
        cal::eth::ReclaimList out{};
        const unsigned n = link->reclaimTxBuffers(out);
        for (unsigned i = 0; i < n; ++i) {
            EXPECT_EQ(out[i].data, nullptr);
            lender.giveBack(out[i].handle);
        }
        return n;
    }

    std::uint64_t counter(std::uint32_t key)
    {
        std::uint64_t value = 0;
        EXPECT_TRUE(link->readCounter(key, &value)) << "key " << key;
        return value;
    }

    static std::uint32_t macRegister(std::uint32_t offset) { return card().gem.read(offset); }

    Lender lender{kPoolPackets};
    std::unique_ptr<cal::EthLink> link;

private:
    sim::FaultHandler m_previousFault = nullptr;
};

}  // namespace ethtest
