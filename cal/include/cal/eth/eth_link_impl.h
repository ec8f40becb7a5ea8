// The Ethernet link over one of the SoC's Gigabit MACs (the contract is <cal/eth/eth_link.h>).
// Its rings live in the uncached window; each of the 64 receive slots holds the buffer lent for
// its descriptor while the link is open, each transmit slot the buffer queued in its descriptor
// until it is reclaimed. A slot is cleared as its buffer leaves, so nothing goes back twice.
#pragma once

#include <cal/eth/eth_address_map.h>
#include <cal/eth/eth_link.h>
#include <cal/eth/eth_link_common.h>

#include <bsp/emac.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

namespace cal {

class EthLink final : public IEthLink {
public:
    // The 1 MB that the start-up maps uncached, and each controller's four areas in it.
    static constexpr bsp::PhysAddr kUncachedWindow = 0x06600000;
    struct Areas {
        std::uint32_t rxRing;
        std::uint32_t txRing;
        std::uint32_t rxTerminator;
        std::uint32_t txTerminator;
    };
    static constexpr std::array<Areas, 2> kAreas{{
        {0x00000, 0x10000, 0x20000, 0x30000},
        {0x40000, 0x50000, 0x60000, 0x70000},
    }};

    // Looks up and initialises controller `controller`; throws std::runtime_error when it
    // cannot, and std::runtime_error from the multicast map (withMulticastMap) likewise.
    EthLink(std::uint16_t controller, std::string name, std::shared_ptr<EthLinkCommon> common,
            bool withMulticastMap);
    ~EthLink() override;
    EthLink(const EthLink&) = delete;
    EthLink& operator=(const EthLink&) = delete;

    bool open() override;
    bool close() override;

    int start() override;
    int stop() override;
    int suspend() override;
    int resume() override;
    int refresh() override;
    int service() override;

    bool setParameter(Parameter key, std::uint32_t value) override;
    bool getParameter(Parameter key, std::uint32_t* value) override;
    bool getDiagnostic(Diagnostic key, DiagnosticValue* value) override;

    bool enqueueFrame(void* handle, std::uint8_t* data, std::uint32_t length, std::uint32_t flags,
                      eth::PortNumber port, std::uint8_t tag, bool keep) override;
    void startTransmit() override;
    bool transmit(void* handle, std::uint8_t* data, std::uint32_t length, std::uint32_t flags,
                  eth::PortNumber port, std::uint8_t tag, bool keep) override;
    unsigned reclaimTxBuffers(eth::ReclaimList& out) override;
    int receive(void*& handle, std::uint8_t*& data, eth::PortNumber& port,
                std::uint32_t& aux) override;
    void configureMemoryCallbacks(eth::AllocateBuffer allocate,
                                  eth::ReleaseBuffer release) override;
    bool readCounter(std::uint32_t key, std::uint64_t* value) override;
    bool enableMulticastGroup(const eth::eth_addr& group) override;
    bool disableMulticastGroup(const eth::eth_addr& group) override;

    int flushFilters() override;
    int refreshFilters() override;

    bool setPortParameter(eth::PortNumber port, eth::keys::parameter key,
                          std::uint32_t value) override;
    bool getPortParameter(eth::PortNumber port, eth::keys::parameter key,
                          std::uint32_t* value) override;
    bool updateCounters(std::uint32_t key, eth::PortNumber port, std::uint64_t* value) override;

    bool phyWrite(std::uint32_t phyAddress, std::uint32_t reg, std::uint16_t value) override;
    bool phyRead(std::uint32_t phyAddress, std::uint32_t reg, std::uint16_t* value) override;

    bool isOpen() const { return m_open; }

private:
    struct TxSlot {
        void* handle = nullptr;
        std::uint8_t* data = nullptr;
        bool keep = false;
    };
    struct RxSlot {
        void* handle = nullptr;
        std::uint8_t* data = nullptr;
    };
    // Totals of the MAC's statistics registers (0x100 to 0x1B0), which clear on reading.
    static constexpr std::uint32_t kStatisticsRegisters =
        (bsp::emac::kStatisticsEnd - bsp::emac::kStatisticsFirst) / 4;

    bool configured() const;
    void lendReceiveBuffers();
    bool armReceiveRing();
    void programQueues();
    void programSpeed();
    bool setupTxDescriptor(void* handle, std::uint8_t* data, std::uint32_t length,
                           std::uint32_t flags, eth::PortNumber port, std::uint8_t tag, bool keep,
                           bsp::EmacDescriptor*& descriptor);
    void waitTransmitterIdle();
    void restartTransmitRing();
    void resetReceiverIfStuck();
    bool acceptGroup(const std::uint8_t* frame) const;
    void setLocalLoopback(bool on);
    void clearStatistics();
    std::uint64_t total(std::uint32_t offset);
    std::uint64_t octets(std::uint32_t lowOffset);
    bool hardwareCounter(std::uint32_t key, std::uint64_t& value);
    void releaseSlots();

    std::array<TxSlot, eth::kRingSize> m_txSlots{};
    std::uint32_t m_speed = 0;
    std::shared_ptr<EthLinkCommon> m_common;
    std::uint16_t m_controller;
    std::string m_name;
    bsp::Emac m_emac;
    std::array<std::uint8_t, bsp::Emac::kAddressBytes> m_mac{};
    bool m_open = false;
    Areas m_areas;
    bsp::PhysAddr m_rxRingAddress;
    bsp::PhysAddr m_txRingAddress;
    bsp::EmacDescriptor* m_firstOfFrame = nullptr;
    std::array<RxSlot, eth::kRingSize> m_rxSlots{};
    std::array<std::atomic<std::uint64_t>, kStatisticsRegisters> m_statistics{};
    std::atomic<std::uint64_t> m_rxDiscarded{0};
    std::atomic<std::uint64_t> m_txDiscarded{0};
    eth::AllocateBuffer m_allocate;
    eth::ReleaseBuffer m_release;
    std::unique_ptr<eth::EthAddressMap> m_multicast;
    bool m_macHighSet = false;
    bool m_macLowSet = false;
    std::atomic<std::uint64_t> m_phyWriteErrors{0};
    std::atomic<std::uint64_t> m_phyReadErrors{0};
    std::uint32_t m_emptyPolls = 0;
};

}  // namespace cal
