/*
 * Maps a directory number and a name hash to entry indices through chained hash tables whose nodes
 * sit in one pool and link to each other by index. A directory gets its slot from start and its
 * nodes from add; the other calls look the slot up again and do nothing when there is none. Each
 * successful lookup advances m_clock, so even a removal counts as use. Nodes given back go onto
 * one free list that feeds all the tables.
 */
#include "xfs_name_cache.h"

void XfsNameCache::configure(std::uint32_t minimum, std::uint32_t maximum,
                             std::uint32_t directories)
{
    m_min = minimum;
    m_max = maximum;
    m_directories = directories;
    clear();
}

void XfsNameCache::clear()
{
    m_tables.assign(m_directories, Directory{});
    m_pool.clear();
    m_freeNode = -1;
}

XfsNameCache::Directory* XfsNameCache::find(std::uint32_t dir)
{
    for (Directory& d : m_tables) {
        // An unused slot holds -1 in a 64-bit field, which no 32-bit number equals, not even
        // 0xFFFFFFFF.
        if (d.dir == dir) {
            d.used = ++m_clock;
            return &d;
        }
    }
    return nullptr;
}

bool XfsNameCache::holds(std::uint32_t dir)
{
    return enabled() && find(dir) != nullptr;
}

std::int32_t XfsNameCache::takeNode()
{
    if (m_freeNode < 0) {
        const auto base = static_cast<std::int32_t>(m_pool.size());
        // Growing may move the pool, so a reference to a node must be taken after this call, as
        // add does.
        m_pool.resize(m_pool.size() + kNodeChunk);
        for (std::uint32_t i = 0; i < kNodeChunk; ++i)
            m_pool[static_cast<std::size_t>(base) + i].next =
                i + 1 < kNodeChunk ? base + static_cast<std::int32_t>(i) + 1 : -1;
        m_freeNode = base;
    }
    const std::int32_t n = m_freeNode;
    m_freeNode = m_pool[static_cast<std::size_t>(n)].next;
    return n;
}

void XfsNameCache::release(Directory& d)
{
    for (std::int32_t& head : d.buckets) {
        while (head >= 0) {
            const std::int32_t n = head;
            head = m_pool[static_cast<std::size_t>(n)].next;
            m_pool[static_cast<std::size_t>(n)].next = m_freeNode;
            m_freeNode = n;
        }
    }
    d = Directory{};
}

void XfsNameCache::resize(Directory& d, std::uint32_t buckets)
{
    std::vector<std::int32_t> old = std::move(d.buckets);
    d.buckets.assign(buckets, -1);
    for (std::int32_t head : old) {
        while (head >= 0) {
            Node& node = m_pool[static_cast<std::size_t>(head)];
            // Saved first, because linking the node into its new bucket overwrites it.
            const std::int32_t next = node.next;
            std::int32_t& slot = d.buckets[node.hash % buckets];
            node.next = slot;
            slot = head;
            head = next;
        }
    }
}

void XfsNameCache::start(std::uint32_t dir)
{
    if (!enabled())
        return;
    Directory* victim = &m_tables[0];
    for (Directory& d : m_tables) {
        if (d.dir == dir) {
            victim = &d;
            break;
        }
        // Unused and released slots have a use count of 0, so they are taken before a live
        // directory is evicted.
        if (d.used < victim->used)
            victim = &d;
    }
    release(*victim);
    victim->dir = dir;
    victim->used = ++m_clock;
    victim->buckets.assign(kBucketStep, -1);
}

void XfsNameCache::add(std::uint32_t dir, std::uint32_t hash, std::uint32_t entry)
{
    Directory* d = enabled() ? find(dir) : nullptr;
    if (d == nullptr)
        return;
    const std::int32_t n = takeNode();
    Node& node = m_pool[static_cast<std::size_t>(n)];
    std::int32_t& slot = d->buckets[hash % d->buckets.size()];
    node = {hash, entry, slot};
    slot = n;
    ++d->nodes;
    // Grows above 1.5 nodes per bucket: with 50 buckets the 76th node gives 152 > 150, and the
    // table goes to 100.
    if (d->nodes * 2 > d->buckets.size() * 3)
        resize(*d, static_cast<std::uint32_t>(d->buckets.size()) + kBucketStep);
}

void XfsNameCache::remove(std::uint32_t dir, std::uint32_t entry)
{
    Directory* d = enabled() ? find(dir) : nullptr;
    if (d == nullptr)
        return;
    for (std::int32_t& head : d->buckets) {
        // The link is the index that leads to the node, in the bucket or in the node before, so
        // both are unlinked the same way.
        for (std::int32_t* link = &head; *link >= 0;
             link = &m_pool[static_cast<std::size_t>(*link)].next) {
            Node& node = m_pool[static_cast<std::size_t>(*link)];
            if (node.entry != entry)
                continue;
            const std::int32_t n = *link;
            *link = node.next;
            node.next = m_freeNode;
            m_freeNode = n;
            --d->nodes;
            // Shrinks below one node per three buckets: 100 buckets go back to 50 at 33 nodes, far
            // from the 76 that would grow them again.
            if (d->buckets.size() > kBucketStep && d->nodes * 3 < d->buckets.size())
                resize(*d, static_cast<std::uint32_t>(d->buckets.size()) - kBucketStep);
            return;
        }
    }
}

void XfsNameCache::drop(std::uint32_t dir)
{
    if (Directory* d = enabled() ? find(dir) : nullptr)
        release(*d);
}

std::vector<std::uint32_t> XfsNameCache::candidates(std::uint32_t dir, std::uint32_t hash)
{
    std::vector<std::uint32_t> out;
    Directory* d = find(dir);
    if (d == nullptr)
        return out;
    // Different hashes can share a bucket, so the full hash is compared.
    for (std::int32_t n = d->buckets[hash % d->buckets.size()]; n >= 0;
         n = m_pool[static_cast<std::size_t>(n)].next)
        if (m_pool[static_cast<std::size_t>(n)].hash == hash)
            out.push_back(m_pool[static_cast<std::size_t>(n)].entry);
    return out;
}
