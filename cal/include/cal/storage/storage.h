// The layout logic of a partitioned storage: the partition locator at address 0 ('P', 'L', the
// partition count and the start addresses), and the operations that create, resize, add and
// remove partitions while keeping their blocks. Derived classes supply the raw read and write.
// Every layout change ends by re-reading the partitions; layout operations never throw.
#pragma once

#include "cal/storage/block_dump.h"
#include "cal/storage/storage_interfaces.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace cal {

class Storage : public IStorage {
public:
    // The one storage whose partitions may hold reverse blocks.
    static constexpr const char* kReverseBlockStorageName = "ctrlEE";
    static constexpr std::uint32_t kMinPartitions = 2;
    static constexpr std::uint32_t kMaxPartitions = 4;
    static constexpr std::uint8_t kGlobalPartition = 1;
    static constexpr std::uint8_t kJournalPartition = 2;
    static constexpr std::uint8_t kFlashEraseLogPartition = 3;
    static constexpr std::uint32_t kLayoutRevision = 410;

    Storage(std::uint32_t capacity, std::string name);
    ~Storage() override;

    void initPartitions(bool skipBlocks) override;
    const PartitionList& createPartitions(const std::vector<std::uint32_t>& sizes) override;
    bool resizePartition(std::uint8_t index, std::uint32_t size) override;
    bool addPartition(std::uint8_t index, std::uint32_t size) override;
    bool removePartition(std::uint8_t index) override;

    std::uint32_t capacity() const override { return m_capacity; }
    std::uint32_t usableSize() const override;
    const PartitionList& partitions() const override { return m_partitions; }
    std::uint32_t locatorAddress() const override { return 0; }
    const std::string& name() const override { return m_name; }
    bool isKnownLayoutRevision(std::uint32_t revision) const override
    {
        return revision == kLayoutRevision;
    }
    bool isValidPartitionCount(std::uint32_t count) const override;
    bool areValidPartitionSizes(std::uint32_t count,
                                const std::vector<std::uint32_t>& sizes) const override;
    bool fitsCapacity(std::uint32_t count, const std::vector<std::uint32_t>& sizes) const override;

    bool supportsReverseBlocks() const { return m_name == kReverseBlockStorageName; }

    std::uint32_t createBlockDumps(const std::vector<std::uint8_t>& indices,
                                   std::vector<BlockDump>& dumps);
    std::uint32_t restoreBlockDumps(const std::vector<std::uint8_t>& indices,
                                    const std::vector<BlockDump>& dumps);

private:
    bool extendSizes(std::vector<std::uint32_t>& sizes) const;
    bool isValidLayout(const std::vector<std::uint32_t>& sizes) const;
    std::vector<std::uint32_t> startAddresses(const std::vector<std::uint32_t>& sizes) const;
    std::vector<std::uint32_t> currentSizes() const;
    bool writePartLocator(const std::vector<std::uint32_t>& starts);
    bool makeEmptyPartition(std::uint8_t index, std::uint32_t start, std::uint32_t size);
    bool movePartitions(const std::vector<std::uint32_t>& sizes,
                        const std::vector<std::uint8_t>& kept);
    std::optional<std::vector<std::uint32_t>> readLocator() const;
    std::unique_ptr<IPartition> makePartition(std::uint8_t index, std::uint32_t start,
                                              std::uint32_t size);

    std::uint32_t m_capacity;
    std::string m_name;
    PartitionList m_partitions;
};

}  // namespace cal
