// The multicast filter of an Ethernet link: the group addresses the network side joined, in 64
// buckets by the MAC's own hash. A bucket's bit in the MAC's hash register is set exactly while
// the bucket holds an address; the MAC lets every address of a set bucket through, and the link
// keeps only those in the map. Items come from a fixed lock-free pool, so joining and the
// receive path never touch the heap.
#pragma once

#include <cal/eth/eth_link.h>

#include <cc/pmr/deleter.h>
#include <cc/pmr/memory_resource_non_blocking.h>

#include <array>
#include <cstdint>
#include <memory>

namespace bsp {
class Emac;
}

namespace cal::eth {

class EthFilter {
public:
    // The MAC's hash bucket (0-63) of a group address: the XOR of the 6-bit groups of the 48-bit
    // address, byte 0 least significant. Throws std::invalid_argument for a unicast address.
    static std::uint32_t xEmacHash(const eth_addr& address);
};

class EthAddressMap {
public:
    static constexpr std::uint32_t kBuckets = 64;
    static constexpr std::uint32_t kMaxItems = 110;

    struct EthAddressItem;
    using ItemPtr = std::unique_ptr<EthAddressItem, cc::pmr::deleter<EthAddressItem>>;
    struct EthAddressItem {
        eth_addr address;
        ItemPtr next;
    };

    // Throws std::runtime_error("EthFilter mutexCreate failed") when its lock cannot be made.
    explicit EthAddressMap(bsp::Emac& emac);
    ~EthAddressMap();
    EthAddressMap(const EthAddressMap&) = delete;
    EthAddressMap& operator=(const EthAddressMap&) = delete;

    // True also when the group was there already; std::bad_alloc when all items are in use,
    // std::invalid_argument for a unicast address.
    bool add(const eth_addr& group);
    // False when the group was not in the map.
    bool remove(const eth_addr& group);
    bool contains(const eth_addr& group) const;
    std::uint32_t size() const;

private:
    class Lock;

    bsp::Emac& m_emac;
    std::array<ItemPtr, kBuckets> m_buckets;
    mutable cc::pmr::memory_resource_non_blocking m_pool;
    void* m_mutex = nullptr;
};

}  // namespace cal::eth
