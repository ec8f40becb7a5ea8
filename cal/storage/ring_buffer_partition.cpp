#include "cal/storage/ring_buffer_partition.h"

#include "storage_log.h"

#include <algorithm>
#include <cstring>
#include <map>

namespace cal {

namespace {

using WriterRegistry = std::map<std::uint8_t, RingBufferPartition*>;

WriterRegistry& writers()
{
    static WriterRegistry registry;
    return registry;
}

// The two parts of a wrapped transfer: from the offset to the ring end, then from the ring start.
struct WrappedSpan {
    std::uint32_t firstOffset = 0;
    std::uint32_t firstLength = 0;
    std::uint32_t restLength = 0;
};

WrappedSpan wrapRead(std::uint32_t ringSize, std::uint32_t offset, std::uint32_t length)
{
    length = std::min(length, ringSize);
    if (offset >= ringSize || length == 0)
        return {};
    const std::uint32_t first = std::min(length, ringSize - offset);
    return {offset, first, length - first};
}

WrappedSpan wrapWrite(std::uint32_t ringSize, std::uint32_t offset, std::uint32_t length)
{
    length = std::min(length, ringSize);
    if (length == 0)
        return {};
    if (offset >= ringSize)
        return {0, 0, length};
    const std::uint32_t first = std::min(length, ringSize - offset);
    return {offset, first, length - first};
}

}  // namespace

RingBufferPartition::RingBufferPartition(IStorage* storage, std::uint8_t index,
                                         std::uint32_t startAddress, std::uint32_t size,
                                         std::uint32_t ringOffset, std::uint32_t ringSize)
    : m_storage(storage)
    , m_index(index)
    , m_startAddress(startAddress)
    , m_size(size)
    , m_ringOffset(ringOffset)
    , m_ringSize(ringSize)
{}

RingBufferPartition::~RingBufferPartition()
{
    auto& registry = writers();
    const auto entry = registry.find(m_index);
    if (entry != registry.end() && entry->second == this)
        registry.erase(entry);
}

void RingBufferPartition::registerWriter(std::uint8_t index, RingBufferPartition* ring)
{
    if (ring == nullptr)
        writers().erase(index);
    else
        writers()[index] = ring;
}

RingBufferPartition* RingBufferPartition::registeredWriter(std::uint8_t index)
{
    const auto entry = writers().find(index);
    return entry == writers().end() ? nullptr : entry->second;
}

void RingBufferPartition::setWriterInstanceReadOnly(std::uint8_t index)
{
    RingBufferPartition* writer = registeredWriter(index);
    if (writer == nullptr || writer->m_readOnly)
        return;
    storage_log::line(cc::syslog::Level::level2,
                      "RingBufferPartition: index " + std::to_string(index) + " set read-only");
    writer->m_readOnly = true;
}

std::uint32_t RingBufferPartition::read(std::uint32_t offset, std::uint8_t* buffer,
                                        std::uint32_t length)
{
    const WrappedSpan span = wrapRead(m_ringSize, offset, length);
    if (buffer == nullptr || span.firstLength == 0)
        return 0;
    const std::uint32_t base = m_startAddress + m_ringOffset;
    std::uint32_t done = m_storage->read(base + span.firstOffset, buffer, span.firstLength);
    if (done == span.firstLength && span.restLength > 0)
        done += m_storage->read(base, buffer + done, span.restLength);
    return done;
}

std::uint32_t RingBufferPartition::write(std::uint32_t offset, const std::uint8_t* data,
                                         std::uint32_t length)
{
    const WrappedSpan span = wrapWrite(m_ringSize, offset, length);
    if (m_readOnly || data == nullptr)
        return 0;
    const std::uint32_t base = m_startAddress + m_ringOffset;
    std::uint32_t done = 0;
    if (span.firstLength > 0)
        done = m_storage->write(base + span.firstOffset, data, span.firstLength);
    if (done == span.firstLength && span.restLength > 0)
        done += m_storage->write(base, data + done, span.restLength);
    return done;
}

std::uint32_t RingBufferPartition::readMirror(std::uint32_t offset, void* out,
                                              std::uint32_t length) const
{
    const WrappedSpan span = wrapRead(static_cast<std::uint32_t>(m_mirror.size()), offset, length);
    if (out == nullptr || span.firstLength == 0)
        return 0;
    auto* bytes = static_cast<std::uint8_t*>(out);
    std::memcpy(bytes, m_mirror.data() + span.firstOffset, span.firstLength);
    std::memcpy(bytes + span.firstLength, m_mirror.data(), span.restLength);
    return span.firstLength + span.restLength;
}

std::uint32_t RingBufferPartition::writeMirror(std::uint32_t offset, const void* data,
                                               std::uint32_t length)
{
    const WrappedSpan span = wrapWrite(static_cast<std::uint32_t>(m_mirror.size()), offset, length);
    if (data == nullptr)
        return 0;
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    std::memcpy(m_mirror.data() + span.firstOffset, bytes, span.firstLength);
    std::memcpy(m_mirror.data(), bytes + span.firstLength, span.restLength);
    return span.firstLength + span.restLength;
}

bool RingBufferPartition::loadMirror()
{
    m_mirror.assign(m_ringSize, 0);
    if (read(0, m_mirror.data(), m_ringSize) != m_ringSize)
        m_mirror.clear();
    return mirrorLoaded();
}

bool RingBufferPartition::writeThrough(std::uint32_t offset, const std::uint8_t* data,
                                       std::uint32_t length)
{
    if (!mirrorLoaded() || m_ringSize == 0 || length > m_ringSize)
        return false;
    return write(offset, data, length) == length && writeMirror(offset, data, length) == length;
}

std::uint32_t RingBufferPartition::initBlocks()
{
    m_blocks.clear();
    loadMirror();
    return 0;
}

bool RingBufferPartition::insertBlock(std::uint32_t, const std::uint8_t* bytes,
                                      std::uint32_t length)
{
    if (length % 2 != 0 || length > m_ringSize || m_ringSize == 0)
        return false;
    if (!writeThrough(m_cursor, bytes, length))
        return false;
    m_cursor = (m_cursor + length) % m_ringSize;
    m_lastAppendLength = length;
    return true;
}

bool RingBufferPartition::format()
{
    setWriterInstanceReadOnly(m_index);
    const ByteVector erased(m_size, 0xFF);
    const bool written = m_storage->write(m_startAddress, erased.data(), m_size) == m_size;
    return initBlocks() == 0 && written;
}

}  // namespace cal
