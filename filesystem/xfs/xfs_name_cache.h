// The optional directory name cache: for directories whose entry count lies in a configured
// range, a hash table of (name hash, entry index) nodes, so a lookup reads only the entries whose
// hash matches. A bounded number of directories is cached, the least recently used one giving
// way. It only ever speeds lookups up: a directory it does not hold is walked as usual.
#pragma once

#include <cstdint>
#include <vector>

class XfsNameCache {
public:
    static constexpr std::uint32_t kBucketStep = 50;
    static constexpr std::uint32_t kNodeChunk = 64;

    void configure(std::uint32_t minimum, std::uint32_t maximum, std::uint32_t directories);
    bool enabled() const { return m_directories != 0; }
    bool inRange(std::uint32_t count) const { return count >= m_min && count < m_max; }
    void clear();

    bool holds(std::uint32_t dir);
    // Starts an empty table for a directory (the caller adds its entries).
    void start(std::uint32_t dir);
    void add(std::uint32_t dir, std::uint32_t hash, std::uint32_t entry);
    void remove(std::uint32_t dir, std::uint32_t entry);
    void drop(std::uint32_t dir);
    // The entries of a cached directory whose names hash to `hash`.
    std::vector<std::uint32_t> candidates(std::uint32_t dir, std::uint32_t hash);

private:
    struct Node {
        std::uint32_t hash;
        std::uint32_t entry;
        std::int32_t next;
    };
    struct Directory {
        std::int64_t dir = -1;
        std::uint64_t used = 0;
        std::uint32_t nodes = 0;
        std::vector<std::int32_t> buckets;
    };
    Directory* find(std::uint32_t dir);
    std::int32_t takeNode();
    void resize(Directory& d, std::uint32_t buckets);
    void release(Directory& d);

    std::uint32_t m_min = 0, m_max = 0, m_directories = 0;
    std::uint64_t m_clock = 0;
    std::vector<Directory> m_tables;
    std::vector<Node> m_pool;  // shared by all directories, grown kNodeChunk at a time
    std::int32_t m_freeNode = -1;
};
