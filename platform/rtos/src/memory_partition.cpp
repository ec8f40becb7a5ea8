// Fixed-block memory partitions. Free blocks are chained through their first 32-bit word, which
// holds the index of the next free block plus one (0 ends the chain): a block needs only four
// bytes, on the card and on a 64-bit host alike.
#include <cstring>

#include "kernel_internal.h"

namespace rtos {
namespace {

constexpr std::uint32_t kEndOfChain = 0;
constexpr std::size_t kLinkSize = sizeof(std::uint32_t);

std::byte* blockAt(const MemoryPartition& part, std::uint32_t index)
{
    return static_cast<std::byte*>(part.area) + std::size_t{index} * part.blockSize;
}

std::uint32_t readLink(const void* block)
{
    std::uint32_t link;
    std::memcpy(&link, block, kLinkSize);
    return link;
}

void writeLink(void* block, std::uint32_t link)
{
    std::memcpy(block, &link, kLinkSize);
}

std::uint32_t indexOf(const MemoryPartition& part, const void* block)
{
    return static_cast<std::uint32_t>(
        (static_cast<const std::byte*>(block) - static_cast<const std::byte*>(part.area)) /
        part.blockSize);
}

}  // namespace

Err memCreate(MemoryPartition& part, const char* name, void* area, std::uint32_t blocks,
              std::uint32_t blockSize)
{
    if (detail::inInterrupt())
        return Err::CreateIsr;
    if (area == nullptr || blocks == 0 || blockSize < kLinkSize ||
        blockSize % alignof(std::uint32_t) != 0 ||
        reinterpret_cast<std::uintptr_t>(area) % alignof(std::uint32_t) != 0)
        return Err::MemInvalid;
    detail::CriticalSection cs;
    part = MemoryPartition{};
    part.type = kTypeMemory;
    part.name = name != nullptr ? name : "";
    part.area = area;
    part.blockSize = blockSize;
    part.blocks = blocks;
    part.freeBlocks = blocks;
    for (std::uint32_t i = 0; i < blocks; ++i)
        writeLink(blockAt(part, i), i + 1 < blocks ? i + 2 : kEndOfChain);
    part.freeList = area;
    return Err::None;
}

void* memGet(MemoryPartition& part, Err& err)
{
    detail::CriticalSection cs;
    if (part.type != kTypeMemory) {
        err = Err::ObjType;
        return nullptr;
    }
    if (part.freeBlocks == 0 || part.freeList == nullptr) {
        err = Err::MemNoFreeBlocks;
        return nullptr;
    }
    void* block = part.freeList;
    const std::uint32_t next = readLink(block);
    part.freeList = next == kEndOfChain ? nullptr : blockAt(part, next - 1);
    --part.freeBlocks;
    err = Err::None;
    return block;
}

Err memPut(MemoryPartition& part, void* block)
{
    detail::CriticalSection cs;
    if (part.type != kTypeMemory)
        return Err::ObjType;
    if (block == nullptr)
        return Err::ObjPtrNull;
    const auto* first = static_cast<const std::byte*>(part.area);
    const auto* at = static_cast<const std::byte*>(block);
    const std::size_t span = std::size_t{part.blocks} * part.blockSize;
    if (at < first || at >= first + span || std::size_t(at - first) % part.blockSize != 0)
        return Err::MemInvalid;
    if (part.freeBlocks >= part.blocks)
        return Err::MemFull;
    writeLink(block, part.freeList == nullptr ? kEndOfChain : indexOf(part, part.freeList) + 1);
    part.freeList = block;
    ++part.freeBlocks;
    return Err::None;
}

}  // namespace rtos
