#include <cal/eth/eth_address_map.h>

#include <cal/kernel_services.h>

#include <bsp/emac.h>

#include <new>
#include <stdexcept>

namespace cal::eth {
namespace {

constexpr std::uint32_t kHashBits = 6;
constexpr std::uint32_t kHashMask = (1u << kHashBits) - 1;
constexpr std::uint32_t kHalfBits = 24;

static_assert(sizeof(void*) != 4 || sizeof(EthAddressMap::EthAddressItem) == 16,
              "on the card an item fills one 16-byte block of the pool");

// Each of the 24-bit halves folds into 6 bits; the two folds XOR together.
std::uint32_t fold(std::uint32_t half)
{
    std::uint32_t hash = 0;
    for (std::uint32_t shift = 0; shift < kHalfBits; shift += kHashBits)
        hash ^= half >> shift;
    return hash & kHashMask;
}

}  // namespace

std::uint32_t EthFilter::xEmacHash(const eth_addr& address)
{
    if (!address.isGroup())
        throw std::invalid_argument("EthFilter::xEmacHash(): unicast address");
    const auto& b = address.bytes;
    const std::uint32_t lowHalf = b[0] | b[1] << 8 | b[2] << 16;
    const std::uint32_t highHalf = b[3] | b[4] << 8 | b[5] << 16;
    return fold(lowHalf) ^ fold(highHalf);
}

class EthAddressMap::Lock {
public:
    explicit Lock(void* mutex)
        : m_mutex(mutex)
    {
        mutexLockRaw(m_mutex);
    }
    ~Lock() { mutexUnlockRaw(m_mutex); }
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;

private:
    void* m_mutex;
};

EthAddressMap::EthAddressMap(bsp::Emac& emac)
    : m_emac(emac)
    , m_pool(kMaxItems * sizeof(EthAddressItem), sizeof(EthAddressItem))
{
    if (mutexCreate(&m_mutex, "EthFilter") != kCalOk || m_mutex == nullptr)
        throw std::runtime_error("EthFilter mutexCreate failed");
}

EthAddressMap::~EthAddressMap()
{
    // Long chains go item by item rather than through nested destructors.
    for (ItemPtr& head : m_buckets)
        while (head)
            head = std::move(head->next);
    mutexDelete(m_mutex);
}

bool EthAddressMap::add(const eth_addr& group)
{
    const std::uint32_t bucket = EthFilter::xEmacHash(group);
    Lock lock(m_mutex);
    ItemPtr& head = m_buckets[bucket];
    for (EthAddressItem* item = head.get(); item != nullptr; item = item->next.get())
        if (item->address == group)
            return true;
    const cc::pmr::deleter<EthAddressItem> toPool(&m_pool);
    void* memory = m_pool.allocate(sizeof(EthAddressItem), alignof(EthAddressItem));
    ItemPtr item(new (memory) EthAddressItem{group, ItemPtr(nullptr, toPool)}, toPool);
    const bool wasEmpty = !head;
    item->next = std::move(head);
    head = std::move(item);
    if (wasEmpty)
        m_emac.setHashBucket(bucket, true);
    return true;
}

bool EthAddressMap::remove(const eth_addr& group)
{
    const std::uint32_t bucket = EthFilter::xEmacHash(group);
    Lock lock(m_mutex);
    ItemPtr* link = &m_buckets[bucket];
    while (*link && (*link)->address != group)
        link = &(*link)->next;
    if (!*link)
        return false;
    ItemPtr found = std::move(*link);
    *link = std::move(found->next);
    found.reset();
    if (!m_buckets[bucket])
        m_emac.setHashBucket(bucket, false);
    return true;
}

bool EthAddressMap::contains(const eth_addr& group) const
{
    const std::uint32_t bucket = EthFilter::xEmacHash(group);
    Lock lock(m_mutex);
    for (const EthAddressItem* item = m_buckets[bucket].get(); item != nullptr;
         item = item->next.get())
        if (item->address == group)
            return true;
    return false;
}

std::uint32_t EthAddressMap::size() const
{
    return m_pool.blockCount() - m_pool.freeCount();
}

}  // namespace cal::eth
