// The benches' table on standard output: a line a figure with what was measured, its limit and
// PASS or FAIL, or a line of information, in the fixed columns ./run bench shows as they are. A
// failed figure is remembered for the exit status, which is the same for every bench, as is the
// option that sets how many rounds a bench runs.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

namespace bench {

constexpr int kExitPass = 0;
constexpr int kExitFail = 1;
constexpr int kExitUsage = 2;
constexpr int kExitBroken = 3;

// The product prints on standard output (chip probes at every mount, a server's progress): this
// sends that to /dev/null and keeps the real standard output for the table alone. False, after
// saying why on standard error, when it cannot.
bool keepStandardOutputForTable(const char* program);

void figure(const std::string& name, const std::string& measured, const std::string& limit,
            bool pass);
void info(const std::string& name, const std::string& measured);

// Whether a figure has failed so far.
bool failed();

// The value with that many decimals.
std::string fixed(double value, int decimals);

// A whole count above zero, as an option's value gives it.
bool parseCount(std::string_view text, std::uint32_t& count);

// A command line of nothing but "--rounds N" options, the last of which sets `rounds`.
bool parseRounds(int argc, char** argv, std::uint32_t& rounds);

}  // namespace bench
