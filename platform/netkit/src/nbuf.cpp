// Kit buffers: static records in three pools, one per buffer size, whose memory the buffer
// bridge lends for as long as a record is out. A record's free list moves under the interrupt
// mask only, so the stack's task, the networking thread and any socket user may take and give
// back buffers at the same time.
#include "kit.h"

#include <lwip/sys.h>

namespace netkit {
namespace {

struct Pool {
    const char* name;
    std::uint32_t size;
    std::uint32_t count;
    nbuf* records;
    nbuf::kit_private* privates;
    nbuf* free_list = nullptr;
    std::uint32_t in_use = 0;
    std::uint32_t max_in_use = 0;
    bool linked = false;
};

constexpr std::uint32_t kSmallSize = 128;
constexpr std::uint32_t kMediumSize = 2080;
constexpr std::uint32_t kLargeSize = 35040;
constexpr std::uint32_t kSmallCount = 255;
constexpr std::uint32_t kMediumCount = 255;
constexpr std::uint32_t kLargeCount = 110;

nbuf g_small[kSmallCount];
nbuf g_medium[kMediumCount];
nbuf g_large[kLargeCount];
nbuf::kit_private g_small_private[kSmallCount];
nbuf::kit_private g_medium_private[kMediumCount];
nbuf::kit_private g_large_private[kLargeCount];

Pool g_pools[kNbufPools] = {
    {"nbuf:small", kSmallSize, kSmallCount, g_small, g_small_private},
    {"nbuf:medium", kMediumSize, kMediumCount, g_medium, g_medium_private},
    {"nbuf:large", kLargeSize, kLargeCount, g_large, g_large_private},
};

// The free lists are built on first use, so that no static constructor order matters.
void link(Pool& pool, std::uint8_t index)
{
    for (std::uint32_t i = pool.count; i-- > 0;) {
        nbuf::kit_private& kit = pool.privates[i];
        kit.owner = &pool.records[i];
        kit.pool = index;
        kit.in_use = false;
        kit.next_free = pool.free_list;
        pool.records[i].kit = &kit;
        pool.free_list = &pool.records[i];
    }
    pool.linked = true;
}

Pool* pool_for(std::uint32_t size, std::uint8_t& index)
{
    for (std::uint8_t i = 0; i < kNbufPools; ++i) {
        if (size <= g_pools[i].size) {
            index = i;
            return &g_pools[i];
        }
    }
    return nullptr;
}

nbuf* take(Pool& pool, std::uint8_t index)
{
    Protect protect;
    if (!pool.linked)
        link(pool, index);
    nbuf* buffer = pool.free_list;
    if (buffer == nullptr)
        return nullptr;
    pool.free_list = buffer->kit->next_free;
    buffer->kit->in_use = true;
    if (++pool.in_use > pool.max_in_use)
        pool.max_in_use = pool.in_use;
    return buffer;
}

void give_back(nbuf* buffer)
{
    Pool& pool = g_pools[buffer->kit->pool];
    Protect protect;
    buffer->kit->in_use = false;
    buffer->kit->next_free = pool.free_list;
    pool.free_list = buffer;
    --pool.in_use;
}

void clear_frame(nbuf& buffer)
{
    buffer.offset = 0;
    buffer.length = 0;
    buffer.ethertype = 0;
    buffer.header_length = 0;
    buffer.interface = nullptr;
}

void free_received(pbuf* p)
{
    auto* kit = reinterpret_cast<nbuf::kit_private*>(reinterpret_cast<pbuf_custom*>(p));
    nbuf_free(kit->owner);
}

static_assert(offsetof(nbuf::kit_private, custom) == 0, "the custom pbuf opens the record");

}  // namespace

nbuf* nbuf_get(std::uint32_t size)
{
    std::uint8_t index = 0;
    Pool* pool = pool_for(size, index);
    if (pool == nullptr)
        return nullptr;
    nbuf* buffer = take(*pool, index);
    if (buffer == nullptr)
        return nullptr;
    unsigned char* memory = taskAllocateNetbufData(pool->size, buffer, nullptr);
    if (memory == nullptr) {
        give_back(buffer);
        return nullptr;
    }
    buffer->data = memory;
    buffer->size = pool->size;
    clear_frame(*buffer);
    buffer->next = nullptr;
    return buffer;
}

void nbuf_free(nbuf* buffer)
{
    while (buffer != nullptr) {
        nbuf* next = buffer->next;
        // Memory the transport attached itself (a received packet) goes back to its own pool
        // through the same call.
        taskReleaseNetbufData(buffer);
        buffer->data = nullptr;
        buffer->handle = nullptr;
        buffer->size = 0;
        clear_frame(*buffer);
        buffer->next = nullptr;
        if (buffer->kit != nullptr && buffer->kit->in_use)
            give_back(buffer);
        buffer = next;
    }
}

void nbuf_reset(nbuf* buffer)
{
    if (buffer == nullptr)
        return;
    clear_frame(*buffer);
    nbuf_free(buffer->next);
    buffer->next = nullptr;
}

void nbuf_get_stats(nbuf_pool_stats (&stats)[kNbufPools])
{
    for (int i = 0; i < kNbufPools; ++i) {
        const Pool& pool = g_pools[i];
        Protect protect;
        stats[i] = {
            pool.name,   pool.size,      pool.count - pool.in_use, pool.count - pool.max_in_use,
            pool.in_use, pool.max_in_use};
    }
}

void nbuf_wrap_received(nbuf* buffer, pbuf_custom*& custom)
{
    nbuf::kit_private& kit = *buffer->kit;
    kit.custom.custom_free_function = free_received;
    custom = &kit.custom;
}

}  // namespace netkit
