// The partitioned-EEPROM interfaces: a storage holds 2 to 4 partitions, a plain partition holds
// forward blocks from its start and reverse blocks from its end. The storage owns every partition,
// block and reverse-block object; all of them are destroyed whenever it re-reads its partitions,
// so handles must not be kept across a layout change.
#pragma once

#include "cal/storage/block_header.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace cal {

class IPartition;
class IBlock;
class IReverseBlock;

using ByteVector = std::vector<std::uint8_t>;
using PartitionList = std::vector<std::unique_ptr<IPartition>>;
using BlockList = std::vector<std::unique_ptr<IBlock>>;
using ReverseBlockList = std::vector<std::unique_ptr<IReverseBlock>>;

// Partition kinds as `IPartition::type` reports them.
enum PartitionType : std::uint32_t {
    kPartitionPlain = 1,
    kPartitionRingBuffer = 256,
    kPartitionJournal = 257,
};

class IStorage {
public:
    IStorage() = default;
    IStorage(const IStorage&) = delete;
    IStorage& operator=(const IStorage&) = delete;
    virtual ~IStorage() = default;

    // Raw access by EEPROM address; both return the bytes transferred.
    virtual std::uint32_t read(std::uint32_t address, std::uint8_t* buffer,
                               std::uint32_t length) const = 0;
    virtual std::uint32_t write(std::uint32_t address, const std::uint8_t* data,
                                std::uint32_t length) = 0;

    virtual void initPartitions(bool skipBlocks) = 0;
    virtual const PartitionList& createPartitions(const std::vector<std::uint32_t>& sizes) = 0;
    virtual bool resizePartition(std::uint8_t index, std::uint32_t size) = 0;
    virtual bool addPartition(std::uint8_t index, std::uint32_t size) = 0;
    virtual bool removePartition(std::uint8_t index) = 0;

    virtual std::uint32_t capacity() const = 0;
    // The capacity less the partition locator.
    virtual std::uint32_t usableSize() const = 0;
    virtual const PartitionList& partitions() const = 0;
    // Address of the partition locator.
    virtual std::uint32_t locatorAddress() const = 0;
    virtual const std::string& name() const = 0;
    virtual bool isKnownLayoutRevision(std::uint32_t revision) const = 0;
    virtual bool isValidPartitionCount(std::uint32_t count) const = 0;
    virtual bool areValidPartitionSizes(std::uint32_t count,
                                        const std::vector<std::uint32_t>& sizes) const = 0;
    virtual bool fitsCapacity(std::uint32_t count,
                              const std::vector<std::uint32_t>& sizes) const = 0;
};

class IPartition {
public:
    IPartition() = default;
    IPartition(const IPartition&) = delete;
    IPartition& operator=(const IPartition&) = delete;
    virtual ~IPartition() = default;

    virtual std::uint32_t initBlocks() = 0;
    // Offsets are relative to the partition (for rings: to the ring).
    virtual std::uint32_t read(std::uint32_t offset, std::uint8_t* buffer,
                               std::uint32_t length) = 0;
    virtual std::uint32_t write(std::uint32_t offset, const std::uint8_t* data,
                                std::uint32_t length) = 0;
    virtual bool format() = 0;
    virtual bool terminateBlocksAt(std::uint32_t offset) = 0;
    // `bytes` is a whole block, header included.
    virtual bool insertBlock(std::uint32_t index, const std::uint8_t* bytes,
                             std::uint32_t length) = 0;
    virtual bool insertBlockAndRelocateNextBlocks(std::uint32_t index, const std::uint8_t* bytes,
                                                  std::uint32_t length) = 0;
    virtual void appendReverseBlock(const std::string& tag, const ByteVector& data) = 0;
    virtual const ReverseBlockList& reverseBlocks() const = 0;
    virtual IStorage* storage() = 0;
    virtual std::uint8_t index() const = 0;
    virtual std::uint32_t startAddress() const = 0;
    virtual std::uint32_t size() const = 0;
    virtual std::uint32_t availableSize() const = 0;
    virtual const BlockList& blocks() const = 0;
    virtual bool eraseReverseBlocks() = 0;
    virtual std::uint32_t type() const = 0;
};

class IBlock {
public:
    IBlock() = default;
    IBlock(const IBlock&) = delete;
    IBlock& operator=(const IBlock&) = delete;
    virtual ~IBlock() = default;

    // Offset 0 is the first byte of the block's header; clipped to the header and data.
    virtual std::uint32_t read(std::uint32_t offset, std::uint8_t* buffer,
                               std::uint32_t length) = 0;
    virtual std::uint32_t write(std::uint32_t offset, const std::uint8_t* data,
                                std::uint32_t length) = 0;
    virtual IPartition* partition() = 0;
    virtual std::uint32_t index() const = 0;
    virtual std::uint32_t offset() const = 0;
    virtual BlockHeader header() const = 0;
};

class IReverseBlock {
public:
    IReverseBlock() = default;
    IReverseBlock(const IReverseBlock&) = delete;
    IReverseBlock& operator=(const IReverseBlock&) = delete;
    virtual ~IReverseBlock() = default;

    // Partition offset just above the block's header.
    virtual std::uint32_t topOffset() const = 0;
    virtual BlockHeader header() const = 0;
    // 0 is the topmost block.
    virtual std::uint32_t index() const = 0;
    virtual ByteVector data() const = 0;
    virtual void setTopOffset(std::uint32_t top) = 0;
    // Offset 0 is the first data byte; the header follows the data.
    virtual std::uint32_t read(std::uint32_t offset, std::uint8_t* buffer,
                               std::uint32_t length) = 0;
    virtual std::uint32_t write(std::uint32_t offset, const std::uint8_t* data,
                                std::uint32_t length) = 0;
    virtual void append(const ByteVector& extra) = 0;
    virtual bool update(const ByteVector& newData) = 0;
    virtual void updateCrc() = 0;
    virtual std::uint32_t computeCrc() = 0;
    virtual std::string tag() const = 0;
};

}  // namespace cal
