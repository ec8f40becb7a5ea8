// One simulated power-up: how it ended, what it did (the counters of the run report), the
// power-cut trigger and the run's random source. The counters belong here so that every device
// model only adds to them; the program that runs the card reads and prints them.
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace sim {

enum class RunEnd { Handoff, Restart, Watchdog, PowerCut, TimeLimit, Fault };

// Process exit statuses of a run; scripts outside the repository rely on them.
inline constexpr int kExitHandoff = 0;
inline constexpr int kExitFault = 1;
inline constexpr int kExitUsage = 2;
inline constexpr int kExitRestart = 10;
inline constexpr int kExitWatchdog = 11;
inline constexpr int kExitPowerCut = 12;
inline constexpr int kExitTimeLimit = 13;

int exitStatus(RunEnd end);
// The `end` value of the run report; "fault" for a run stopped by a model.
const char* endName(RunEnd end);
bool endFromStatus(int status, RunEnd& end);

struct NorCounters {
    std::uint64_t readBytes = 0;
    std::uint64_t programmedBytes = 0;
    std::uint64_t erases = 0;
    // Page programs: each keeps the chip busy for its program time, however few its bytes.
    std::uint64_t programs = 0;
};

struct RunStats {
    // NOR programs, NOR erases and EEPROM page writes, counted from 1 as they begin.
    std::uint64_t writes = 0;
    NorCounters nor;
    // Card time the processor spent on the console UART's registers: with a polled console, the
    // waits for room in its transmit FIFO.
    std::uint64_t consoleNs = 0;
    // Card time from each crypto-chip command to the read of its answer: the chip's execution
    // time and the driver's polls for the answer.
    std::uint64_t cryptoChipNs = 0;
    // Hexadecimal SHA-256 of each bitstream that reached the logic, in order.
    std::vector<std::string> bitstreams;
};

RunStats& stats();

// 0: never cut the power.
void setCutPowerAt(std::uint64_t write);
// A model calls this as a counted write begins. True when the power fails during this write:
// the model tears the operation and then calls endRun(RunEnd::PowerCut).
bool writeBegins();

// Ends the run through the handler that the running program installed (the simulator stops its
// machine); the handler never returns.
using RunEndHandler = void (*)(RunEnd end);
void setRunEndHandler(RunEndHandler handler);
[[noreturn]] void endRun(RunEnd end);

// The run's random source (torn writes), seeded once per run.
std::mt19937_64& random();
void seedRandom(std::uint64_t seed);

// Clears the counters and the power-cut trigger for a new power-up.
void resetRun();

}  // namespace sim
