#include "cal/storage/flash_erase_log_partition.h"

#include "cal/storage/block_header.h"
#include "cal/storage/flash_erase_log_entry.h"
#include "storage_log.h"

#include <cstdio>
#include <stdexcept>
#include <vector>

namespace cal {

namespace {

using Level = cc::syslog::Level;
constexpr std::uint32_t kEntry = FlashEraseLogEntry::kSize;

FlashEraseLogPartition*& installedLog()
{
    static FlashEraseLogPartition* log = nullptr;
    return log;
}

std::uint32_t ringOffsetFor(std::uint32_t size)
{
    return size > FlashEraseLogPartition::kUnusedHead ? FlashEraseLogPartition::kUnusedHead : 0;
}

std::string hex(std::uint32_t value)
{
    char text[9];
    std::snprintf(text, sizeof text, "%X", static_cast<unsigned>(value));
    return text;
}

std::string eraseDetails(const FlashEraseLogEntry& entry)
{
    return std::to_string(entry.flashId) + " address 0x" +
           hex(entry.block * FlashEraseLogEntry::kEraseBlockSize) +
           " (block: " + std::to_string(entry.block) +
           ", counter: " + std::to_string(entry.counter) + ")";
}

bool verbose()
{
    return storage_log::outputOn() && storage_log::keeps(Level::level2);
}

struct Slot {
    std::uint32_t offset;
    std::uint32_t word;
};

}  // namespace

void logPrint(cc::syslog::Level level, const std::string& text)
{
    const std::string line = "FlashEraseLog: " + text;
    if (storage_log::outputOn())
        storage_log::line(level, line);
    else if (level > Level::level3)
        std::printf("%s\n", line.c_str());
}

FlashEraseLogPartition::FlashEraseLogPartition(IStorage* storage, std::uint8_t index,
                                               std::uint32_t startAddress, std::uint32_t size)
    : RingBufferPartition(storage, index, startAddress, size, ringOffsetFor(size),
                          size - ringOffsetFor(size))
{}

FlashEraseLogPartition::~FlashEraseLogPartition()
{
    if (installedLog() == this)
        installedLog() = nullptr;
}

void FlashEraseLogPartition::install(FlashEraseLogPartition* log)
{
    if (installedLog() != nullptr &&
        RingBufferPartition::registeredWriter(installedLog()->index()) == installedLog())
        RingBufferPartition::registerWriter(installedLog()->index(), nullptr);
    installedLog() = log;
    if (log != nullptr)
        RingBufferPartition::registerWriter(log->index(), log);
}

FlashEraseLogPartition* FlashEraseLogPartition::installed()
{
    return installedLog();
}

void FlashEraseLogPartition::startEmpty()
{
    m_lastCounter = kNoCounter;
    setCursor(0);
}

void FlashEraseLogPartition::init()
{
    m_initialised = false;
    m_lastCounter = kNoCounter;
    m_pendingEntry = 0;
    initBlocks();

    if (ringSize() == 0) {
        logPrint(Level::level2, "Partition is empty");
        startEmpty();
        m_initialised = true;
        return;
    }

    std::vector<Slot> entries;
    std::size_t latest = 0;
    bool broken = false;
    bool corrupt = false;
    // Only whole slots count; a ring whose size is not a multiple of 4 leaves its tail unused.
    for (std::uint32_t offset = 0; offset + kEntry <= ringSize(); offset += kEntry) {
        std::uint8_t raw[kEntry];
        if (readMirror(offset, raw, kEntry) != kEntry)
            throw std::runtime_error("Could not read flash erase log buffer");
        const std::uint32_t word = loadLe32(raw);
        if (!FlashEraseLogEntry::isValid(word)) {
            if (word != FlashEraseLogEntry::kEmptySlot)
                logPrint(Level::level4, "Invalid non-empty entry found at offset " +
                                            std::to_string(offset) + ", data = 0x" + hex(word));
            continue;
        }
        const std::uint32_t counter = FlashEraseLogEntry::decode(word).counter;
        if (!entries.empty()) {
            const std::uint32_t previous = FlashEraseLogEntry::decode(entries.back().word).counter;
            if (counter != (previous + 1) % FlashEraseLogEntry::kCounterModulus) {
                if (!broken) {
                    broken = true;
                    latest = entries.size() - 1;
                } else {
                    logPrint(Level::level5,
                             "Unexpected entry counter: " + std::to_string(counter) +
                                 ", prev = " + std::to_string(previous) + ", latest = " +
                                 std::to_string(
                                     FlashEraseLogEntry::decode(entries[latest].word).counter));
                    corrupt = true;
                }
            }
        }
        entries.push_back({offset, word});
    }

    if (corrupt && !entries.empty()) {
        logPrint(Level::level4, "Log parsing failed, starting with empty log");
        startEmpty();
    } else if (entries.empty()) {
        logPrint(Level::level2, "Partition is empty");
        startEmpty();
    } else {
        const Slot& slot = broken ? entries[latest] : entries.back();
        const FlashEraseLogEntry entry = FlashEraseLogEntry::decode(slot.word);
        if (entry.start) {
            logPrint(Level::level4,
                     "Latest entry indicates interrupted erase at flash" + eraseDetails(entry));
            m_pendingEntry = slot.word;
        } else {
            logPrint(Level::level2,
                     "Latest entry is a completed erase at flash" + eraseDetails(entry));
        }
        m_lastCounter = static_cast<std::uint16_t>(entry.counter);
        setCursor((slot.offset + kEntry) % ringSize());
    }
    m_initialised = true;
}

bool FlashEraseLogPartition::completeLastEntry(std::uint32_t word)
{
    if (lastAppendLength() != kEntry)
        return false;
    const std::uint32_t at =
        cursor() >= kEntry ? cursor() - kEntry : cursor() + ringSize() - kEntry;
    std::uint8_t raw[kEntry];
    storeLe32(raw, word);
    if (!writeThrough(at, raw, kEntry))
        return false;
    // The slot is complete: a second END must not overwrite it again.
    setLastAppendLength(0);
    return true;
}

int FlashEraseLogPartition::writeEntry(bool start, std::uint32_t flashId, std::uint32_t block)
{
    if (!m_initialised)
        return 1;
    const std::string details =
        "(id=" + std::to_string(flashId) + ", block=" + std::to_string(block);
    if (isReadOnly()) {
        if (start && verbose())
            logPrint(Level::level2, "Read-only, ignoring flash erase entry " + details + ")");
        return 1;
    }
    const FlashEraseLogEntry entry{block, flashId, start,
                                   (std::uint32_t{m_lastCounter} + 1) %
                                       FlashEraseLogEntry::kCounterModulus};
    const std::uint32_t word = entry.encode();
    const std::string kind = start ? "START" : "END";
    const std::string counted = details + ", counter=" + std::to_string(entry.counter) + ")";

    // A block number or flash id that does not fit its field would be logged as another block.
    bool written = block <= FlashEraseLogEntry::kBlockMask && flashId <= 1;
    if (written && start) {
        std::uint8_t raw[kEntry];
        storeLe32(raw, word);
        written = insertBlock(0, raw, kEntry);
    } else if (written) {
        written = completeLastEntry(word);
        if (written)
            m_lastCounter = static_cast<std::uint16_t>(entry.counter);
    }
    if (!written) {
        logPrint(Level::level5, "Error writing flash erase " + kind + " entry " + counted);
        return -1;
    }
    if (verbose())
        logPrint(Level::level2, "Wrote flash erase " + kind + " entry " + counted);
    return 0;
}

}  // namespace cal

int FlashEraseLogWriteEntry(int start, int flashId, std::uint32_t block)
{
    cal::FlashEraseLogPartition* log = cal::FlashEraseLogPartition::installed();
    if (log == nullptr)
        return 1;
    return log->writeEntry(start != 0, static_cast<std::uint32_t>(flashId), block);
}
