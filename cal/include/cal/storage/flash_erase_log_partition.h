// The flash erase log in partition 3 of "ctrlEE": a ring of 4-byte entries, 12 bytes into the
// partition. Every 64 KiB erase of the QSPI flash takes one slot: a START entry before the erase,
// completed in place to END after it, both with the same counter. At start-up the latest entry
// tells whether the last erase was interrupted (`pendingEntry`).
#pragma once

#include "cal/storage/ring_buffer_partition.h"

#include <cc/syslog/level.h>

#include <cstdint>
#include <string>

namespace cal {

class FlashEraseLogPartition : public RingBufferPartition {
public:
    static constexpr std::uint32_t kUnusedHead = 12;
    static constexpr std::uint16_t kNoCounter = 0xFFFF;

    FlashEraseLogPartition(IStorage* storage, std::uint8_t index, std::uint32_t startAddress,
                           std::uint32_t size);

    // Parses the log; throws std::runtime_error "Could not read flash erase log buffer" when a
    // slot cannot be read from the mirror.
    void init();
    // 0 written, -1 failed, 1 ignored (not initialised, or read-only).
    int writeEntry(bool start, std::uint32_t flashId, std::uint32_t block);

    bool isInitialised() const { return m_initialised; }
    std::uint16_t lastCounter() const { return m_lastCounter; }
    // The START entry of an interrupted erase found by `init`, else 0.
    std::uint32_t pendingEntry() const { return m_pendingEntry; }

    // The process-wide erase log that `FlashEraseLogWriteEntry` writes to; also registers it as
    // the ring writer of its index. Null unregisters. The log leaves this place when destroyed.
    static void install(FlashEraseLogPartition* log);
    static FlashEraseLogPartition* installed();

    ~FlashEraseLogPartition() override;

private:
    void startEmpty();
    bool completeLastEntry(std::uint32_t word);

    bool m_initialised = false;
    std::uint16_t m_lastCounter = kNoCounter;
    std::uint32_t m_pendingEntry = 0;
};

// "FlashEraseLog: " + text through the platform logger; before start-up switches the logger's
// output on, lines above level 3 go to the console and lower ones are dropped.
void logPrint(cc::syslog::Level level, const std::string& text);

}  // namespace cal

// Called by the QSPI block erase around every 64 KiB erase: start 1 before it, 0 after it.
// 0 written, 1 ignored, -1 failed.
int FlashEraseLogWriteEntry(int start, int flashId, std::uint32_t block);
