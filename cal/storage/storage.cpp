#include "cal/storage/storage.h"

#include "cal/storage/board_values.h"
#include "cal/storage/flash_erase_log_partition.h"
#include "cal/storage/journal_partition.h"
#include "cal/storage/partition.h"
#include "cal/storage/partition_locator.h"
#include "storage_log.h"

#include <algorithm>
#include <exception>
#include <numeric>
#include <string>

namespace cal {

namespace {

std::uint64_t sumOf(const std::vector<std::uint32_t>& sizes, std::size_t count)
{
    return std::accumulate(sizes.begin(), sizes.begin() + static_cast<std::ptrdiff_t>(count),
                           std::uint64_t{0});
}

std::vector<std::uint8_t> indexRange(std::uint32_t first, std::uint32_t last)
{
    std::vector<std::uint8_t> indices;
    for (std::uint32_t i = first; i <= last; ++i)
        indices.push_back(static_cast<std::uint8_t>(i));
    return indices;
}

}  // namespace

Storage::Storage(std::uint32_t capacity, std::string name)
    : m_capacity(capacity)
    , m_name(std::move(name))
{}

Storage::~Storage()
{
    if (boardValueStorage() == this)
        registerBoardValueStorage(nullptr);
}

std::uint32_t Storage::usableSize() const
{
    const std::uint64_t locator =
        PartitionLocator::sizeFor(static_cast<std::uint32_t>(m_partitions.size()));
    return m_capacity > locator ? static_cast<std::uint32_t>(m_capacity - locator) : 0;
}

bool Storage::isValidPartitionCount(std::uint32_t count) const
{
    return count >= kMinPartitions && count <= kMaxPartitions;
}

bool Storage::areValidPartitionSizes(std::uint32_t count,
                                     const std::vector<std::uint32_t>& sizes) const
{
    if (sizes.size() < count || count == 0)
        return false;
    const std::int64_t largest = std::int64_t{m_capacity} - 4 * std::int64_t(sizes.size()) -
                                 std::int64_t{BlockHeader::kSize} * (count - 1);
    for (const auto size : sizes) {
        if (size < BlockHeader::kSize || std::int64_t{size} > largest)
            return false;
    }
    const std::uint64_t sum = sumOf(sizes, sizes.size());
    return std::int64_t(sum) <= std::int64_t{m_capacity} - PartitionLocator::sizeFor(count) ||
           sum == m_capacity;
}

bool Storage::fitsCapacity(std::uint32_t count, const std::vector<std::uint32_t>& sizes) const
{
    if (sizes.size() < count)
        return false;
    return sumOf(sizes, count) + PartitionLocator::sizeFor(count) == m_capacity;
}

bool Storage::extendSizes(std::vector<std::uint32_t>& sizes) const
{
    if (sizes.empty())
        return false;
    const std::size_t global = sizes.size() == 1 ? 0 : kGlobalPartition;
    const std::uint64_t others = sumOf(sizes, sizes.size()) - sizes[global];
    const std::int64_t rest = std::int64_t{m_capacity} -
                              PartitionLocator::sizeFor(static_cast<std::uint32_t>(sizes.size())) -
                              std::int64_t(others);
    if (rest < 0)
        return false;
    sizes[global] = static_cast<std::uint32_t>(rest);
    return true;
}

bool Storage::isValidLayout(const std::vector<std::uint32_t>& sizes) const
{
    const auto count = static_cast<std::uint32_t>(sizes.size());
    return isValidPartitionCount(count) && areValidPartitionSizes(count, sizes) &&
           fitsCapacity(count, sizes);
}

std::vector<std::uint32_t> Storage::startAddresses(const std::vector<std::uint32_t>& sizes) const
{
    std::vector<std::uint32_t> starts;
    std::uint32_t next = PartitionLocator::sizeFor(static_cast<std::uint32_t>(sizes.size()));
    for (const auto size : sizes) {
        starts.push_back(next);
        next += size;
    }
    return starts;
}

std::vector<std::uint32_t> Storage::currentSizes() const
{
    std::vector<std::uint32_t> sizes;
    for (const auto& partition : m_partitions)
        sizes.push_back(partition->size());
    return sizes;
}

bool Storage::writePartLocator(const std::vector<std::uint32_t>& starts)
{
    const ByteVector bytes = PartitionLocator{starts}.encode();
    return write(locatorAddress(), bytes.data(), static_cast<std::uint32_t>(bytes.size())) ==
           bytes.size();
}

bool Storage::makeEmptyPartition(std::uint8_t index, std::uint32_t start, std::uint32_t size)
{
    if (index == kJournalPartition || index == kFlashEraseLogPartition) {
        RingBufferPartition::setWriterInstanceReadOnly(index);
        const ByteVector erased(size, 0xFF);
        return write(start, erased.data(), size) == size;
    }
    const std::uint32_t header = std::min(size, BlockHeader::kSize);
    return write(start, kEmptyHeaderBytes.data(), header) == header &&
           write(start + size - header, kEmptyHeaderBytes.data(), header) == header;
}

std::unique_ptr<IPartition> Storage::makePartition(std::uint8_t index, std::uint32_t start,
                                                   std::uint32_t size)
{
    if (index == kJournalPartition)
        return std::make_unique<JournalPartition>(this, index, start, size);
    if (index == kFlashEraseLogPartition)
        return std::make_unique<FlashEraseLogPartition>(this, index, start, size);
    return std::make_unique<Partition>(this, index, start, size);
}

std::optional<std::vector<std::uint32_t>> Storage::readLocator() const
{
    std::uint8_t head[PartitionLocator::kHeadSize] = {};
    const auto count =
        PartitionLocator::decodeCount(head, read(locatorAddress(), head, sizeof head));
    if (!count || *count == 0)
        return std::nullopt;
    ByteVector raw(PartitionLocator::kStartSize * *count);
    const auto got =
        read(PartitionLocator::kHeadSize, raw.data(), static_cast<std::uint32_t>(raw.size()));
    auto locator = PartitionLocator::decodeStarts(raw.data(), got, *count);
    if (!locator)
        return std::nullopt;

    // Starts must rise (so that no size wraps), stay within the capacity and leave the locator
    // whole.
    bool sound = locator->starts.front() >= PartitionLocator::sizeFor(*count);
    std::uint32_t previous = 0;
    for (const auto start : locator->starts) {
        sound = sound && start <= m_capacity && start >= previous;
        previous = start;
    }
    if (!sound) {
        storage_log::layoutError("initPartitions", "PL start addresses exceed capacity or overlap");
        return std::nullopt;
    }
    return locator->starts;
}

void Storage::initPartitions(bool skipBlocks)
{
    m_partitions.clear();
    const auto starts = readLocator();
    if (!starts)
        return;
    for (std::size_t i = 0; i < starts->size(); ++i) {
        const std::uint32_t start = (*starts)[i];
        const std::uint32_t end = i + 1 < starts->size() ? (*starts)[i + 1] : m_capacity;
        auto partition = makePartition(static_cast<std::uint8_t>(i), start, end - start);
        if (partition->type() == kPartitionPlain && !skipBlocks)
            partition->initBlocks();
        m_partitions.push_back(std::move(partition));
    }
}

const PartitionList& Storage::createPartitions(const std::vector<std::uint32_t>& sizes)
{
    m_partitions.clear();
    const auto count = static_cast<std::uint32_t>(sizes.size());
    std::vector<std::uint32_t> extended = sizes;
    if (!isValidPartitionCount(count) || !areValidPartitionSizes(count, sizes)) {
        storage_log::layoutError("createPartitions", "partition count or size error");
        return m_partitions;
    }
    if (!extendSizes(extended) || !isValidLayout(extended)) {
        storage_log::layoutError("createPartitions", "size error (extendSizes() failed)");
        return m_partitions;
    }
    const auto starts = startAddresses(extended);
    if (!writePartLocator(starts)) {
        storage_log::layoutError("createPartitions", "writePartLocator() error");
        return m_partitions;
    }
    for (std::uint32_t i = 0; i < count; ++i) {
        if (!makeEmptyPartition(static_cast<std::uint8_t>(i), starts[i], extended[i])) {
            storage_log::layoutError("createPartitions", "error emptying partitions");
            return m_partitions;
        }
    }
    try {
        initPartitions(false);
    } catch (const std::exception& e) {
        m_partitions.clear();
        storage_log::layoutError("createPartitions", e.what());
    }
    return m_partitions;
}

std::uint32_t Storage::createBlockDumps(const std::vector<std::uint8_t>& indices,
                                        std::vector<BlockDump>& dumps)
{
    std::uint32_t dumped = 0;
    for (const auto index : indices) {
        if (index >= m_partitions.size())
            continue;
        IPartition& partition = *m_partitions[index];
        partition.initBlocks();
        BlockDump dump;
        dump.partitionIndex = index;
        std::uint64_t bytes = 0;
        bool complete = true;
        for (const auto& block : partition.blocks()) {
            const std::uint64_t blockSize = block->header().blockSize();
            ByteVector whole(
                static_cast<std::size_t>(std::min<std::uint64_t>(blockSize, partition.size())));
            complete =
                complete &&
                block->read(0, whole.data(), static_cast<std::uint32_t>(whole.size())) == blockSize;
            bytes += blockSize;
            dump.forwardBlocks.push_back(std::move(whole));
        }
        if (!dump.forwardBlocks.empty() && partition.type() == kPartitionPlain)
            bytes += BlockHeader::kSize;
        if (supportsReverseBlocks() && partition.type() == kPartitionPlain) {
            for (const auto& reverse : partition.reverseBlocks()) {
                dump.reverseBlocks.push_back({reverse->tag(), reverse->data()});
                complete =
                    complete && dump.reverseBlocks.back().data.size() == reverse->header().length;
                bytes += reverse->header().blockSize();
            }
            if (!dump.reverseBlocks.empty())
                bytes += BlockHeader::kSize;
        }
        dump.bytesNeeded = static_cast<std::uint32_t>(std::min<std::uint64_t>(bytes, UINT32_MAX));
        dumps.push_back(std::move(dump));
        if (complete)
            ++dumped;
    }
    return dumped;
}

std::uint32_t Storage::restoreBlockDumps(const std::vector<std::uint8_t>& indices,
                                         const std::vector<BlockDump>& dumps)
{
    std::uint32_t restored = 0;
    for (const auto index : indices) {
        const auto dump = std::find_if(dumps.begin(), dumps.end(), [index](const BlockDump& d) {
            return d.partitionIndex == index;
        });
        if (index >= m_partitions.size() || dump == dumps.end())
            continue;
        IPartition& partition = *m_partitions[index];
        partition.initBlocks();
        bool complete = true;
        std::uint32_t position = 0;
        for (const auto& block : dump->forwardBlocks) {
            if (!partition.insertBlock(position++, block.data(),
                                       static_cast<std::uint32_t>(block.size()))) {
                complete = false;
                break;
            }
        }
        if (!complete)
            continue;
        if (partition.type() != kPartitionPlain) {
            ++restored;
            continue;
        }
        auto* plain = static_cast<Partition*>(&partition);
        if (!plain->terminateBlocksAt(plain->endOfBlocks()))
            continue;
        for (const auto& reverse : dump->reverseBlocks) {
            partition.appendReverseBlock(reverse.tag, reverse.data);
            partition.reverseBlocks().back()->updateCrc();
        }
        ++restored;
    }
    return restored;
}

bool Storage::movePartitions(const std::vector<std::uint32_t>& requested,
                             const std::vector<std::uint8_t>& kept)
{
    const char* const what = "movePartitions";
    std::vector<std::uint32_t> sizes = requested;
    if (!extendSizes(sizes)) {
        storage_log::layoutError(what, "other size error (extendSizes() failed)");
        return false;
    }
    if (!isValidLayout(sizes)) {
        storage_log::layoutError(what, "partition count or size error");
        return false;
    }
    try {
        std::vector<BlockDump> dumps;
        if (createBlockDumps(kept, dumps) != kept.size()) {
            storage_log::layoutError(what, "error dumping blocks of partitions");
            return false;
        }
        const auto starts = startAddresses(sizes);
        if (!writePartLocator(starts)) {
            storage_log::layoutError(what, "writePartLocator() error");
            return false;
        }
        for (std::size_t i = 0; i < sizes.size(); ++i) {
            if (!makeEmptyPartition(static_cast<std::uint8_t>(i), starts[i], sizes[i])) {
                storage_log::layoutError(what, "error emptying partitions");
                return false;
            }
        }
        initPartitions(true);
        if (restoreBlockDumps(kept, dumps) != kept.size()) {
            storage_log::layoutError(what, "error restoring blocks");
            return false;
        }
    } catch (const std::exception& e) {
        storage_log::layoutError(what, e.what());
        return false;
    }
    return true;
}

bool Storage::resizePartition(std::uint8_t index, std::uint32_t size)
{
    const char* const what = "resizePartition";
    if (index >= m_partitions.size()) {
        storage_log::layoutError(what, "partition does not exist");
        return false;
    }
    if (index == kGlobalPartition) {
        storage_log::layoutError(what, "global partition cannot be directly resized, only "
                                       "indirectly by resizing some other partition");
        return false;
    }
    if (m_partitions[index]->size() == size) {
        storage_log::layoutError(what, "resizing to current size");
        return false;
    }
    std::vector<std::uint32_t> sizes = currentSizes();
    sizes[index] = size;
    if (!extendSizes(sizes)) {
        storage_log::layoutError(what, "size error (extendSizes() failed)");
        return false;
    }
    if (!isValidLayout(sizes)) {
        storage_log::layoutError(what, "invalid size");
        return false;
    }

    const auto affected = indexRange(std::min<std::uint32_t>(index, kGlobalPartition),
                                     std::max<std::uint32_t>(index, kGlobalPartition));
    try {
        std::vector<BlockDump> dumps;
        if (createBlockDumps(affected, dumps) != affected.size()) {
            storage_log::layoutError(what,
                                     "error dumping blocks of partitions to be resized/moved");
            return false;
        }
        for (const auto& dump : dumps) {
            if (dump.bytesNeeded > sizes[dump.partitionIndex]) {
                storage_log::layoutError(
                    what,
                    "new size of partition is too small to fit all existing blocks (new size = " +
                        std::to_string(sizes[dump.partitionIndex]) +
                        ", required = " + std::to_string(dump.bytesNeeded) + ")");
                return false;
            }
        }
        const auto starts = startAddresses(sizes);
        if (!writePartLocator(starts)) {
            storage_log::layoutError(what, "writePartLocator() error");
            return false;
        }
        for (const auto i : affected) {
            if (!makeEmptyPartition(i, starts[i], sizes[i])) {
                storage_log::layoutError(what, "error emptying partitions");
                return false;
            }
        }
        initPartitions(true);
        for (std::size_t i = 0; i < m_partitions.size(); ++i) {
            if (std::find(affected.begin(), affected.end(), i) == affected.end())
                m_partitions[i]->initBlocks();
        }
        if (restoreBlockDumps(affected, dumps) != affected.size()) {
            storage_log::layoutError(what, "error restoring blocks after resize operation");
            return false;
        }
    } catch (const std::exception& e) {
        storage_log::layoutError(what, e.what());
        return false;
    }
    return true;
}

bool Storage::addPartition(std::uint8_t index, std::uint32_t size)
{
    const char* const what = "addPartition";
    const auto count = static_cast<std::uint32_t>(m_partitions.size());
    if (count < kMinPartitions || count >= kMaxPartitions || index != count) {
        storage_log::layoutError(
            what, "maximum number of partitions or partition not added to the end (partidx: " +
                      std::to_string(index) + ", partcnt: " + std::to_string(count) + ")");
        return false;
    }
    if (std::uint64_t{m_partitions[kGlobalPartition]->availableSize()} <
        std::uint64_t{size} + PartitionLocator::kStartSize) {
        storage_log::layoutError(what, "size of partition to add is too large");
        return false;
    }
    std::vector<std::uint32_t> sizes = currentSizes();
    sizes.push_back(size);
    if (!movePartitions(sizes, indexRange(0, count - 1))) {
        storage_log::layoutError(what, "error while moving partition data");
        return false;
    }
    return true;
}

bool Storage::removePartition(std::uint8_t index)
{
    const char* const what = "removePartition";
    const auto count = static_cast<std::uint32_t>(m_partitions.size());
    if (count <= kMinPartitions || count > kMaxPartitions || index + 1u != count) {
        storage_log::layoutError(
            what, "minimum number of partitions or partition not removed from the end (partidx: " +
                      std::to_string(index) + ", partcnt: " + std::to_string(count) + ")");
        return false;
    }
    std::vector<std::uint32_t> sizes = currentSizes();
    sizes.pop_back();
    if (!movePartitions(sizes, indexRange(0, count - 2))) {
        storage_log::layoutError(what, "error while moving partition data");
        return false;
    }
    return true;
}

}  // namespace cal
