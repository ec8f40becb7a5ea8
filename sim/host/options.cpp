/*
 * Turns the argument list into an Options in one pass from left to right, then checks the rules
 * that need the whole line. Each error fills the message and returns nothing, so a caller never
 * sees a half-parsed result. A repeated option keeps its last value, while a second card directory
 * is an error.
 */
#include "options.h"

#include <charconv>
#include <cstdlib>

namespace sim {
namespace {

// Succeeds only if the whole text is decimal digits that fit 64 bits: "12x" stops at the x, and
// "-1", " 5" and an empty text fail at the start. On "12x" the value already holds 12, so callers
// must go by the result.
bool parseUnsigned(const std::string& text, std::uint64_t& value)
{
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return ec == std::errc() && end == text.data() + text.size();
}

// Fractions and exponents are accepted, so "1e3" gives 1000, but "2s" fails because parsing stops
// before the end. The comparison also turns away zero, negative numbers and NaN.
bool parsePositive(const std::string& text, double& value)
{
    char* end = nullptr;
    value = std::strtod(text.c_str(), &end);
    return !text.empty() && end == text.c_str() + text.size() && value > 0;
}

}  // namespace

const char* const kUsage =
    "usage: pboot-sim CARD [--tap IF] [--speed N] [--time-limit SECONDS] [--cut-power-at N]\n"
    "                 [--seed S] [--report FILE] [--ram FILE]\n"
    "\n"
    "Runs the boot loader on the simulated card whose files are in the directory CARD, from\n"
    "power-up to its end. The console goes to standard output.\n"
    "\n"
    "  --tap IF             join the Ethernet port to the existing TAP interface IF; idle time\n"
    "                       then follows the wall clock (flash waits still cost none)\n"
    "  --speed N            with --tap, idle time runs N times as fast as the wall clock\n"
    "  --time-limit S       end the run after S seconds of the card's own time\n"
    "  --cut-power-at N     cut the power during the Nth write (NOR program or erase, EEPROM "
    "page)\n"
    "  --seed S             seed of the run's random source (torn writes)\n"
    "  --report FILE        write the run report as JSON\n"
    "  --ram FILE           write the first 8 MiB of the card's memory at the end of the run\n"
    "\n"
    "exit status: 0 hand-off, 10 restart, 11 watchdog reset, 12 power cut, 13 time limit,\n"
    "             1 stopped by a model (a fault of the software), 2 bad usage\n";

std::optional<Options> parseOptions(const std::vector<std::string>& args, std::string& error)
{
    Options options;
    bool haveCard = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // Returns before the final checks, so help needs no card directory.
        if (arg == "--help" || arg == "-h") {
            options.help = true;
            return options;
        }
        // Only a leading double dash marks an option; an argument such as "-x" is taken as the
        // card directory.
        if (arg.rfind("--", 0) != 0) {
            if (haveCard) {
                error = "more than one card directory: " + arg;
                return std::nullopt;
            }
            options.card = arg;
            haveCard = true;
            continue;
        }
        // Tested before the name is looked at, since every option from here on takes a value; it
        // also keeps the increment below in range.
        if (i + 1 == args.size()) {
            error = "option " + arg + " needs a value";
            return std::nullopt;
        }
        // The next argument is consumed whatever it looks like, so a value may itself begin with
        // dashes.
        const std::string& value = args[++i];
        double number = 0;
        if (arg == "--tap") {
            options.tap = value;
        } else if (arg == "--speed") {
            if (!parsePositive(value, number)) {
                error = "--speed needs a positive number, not " + value;
                return std::nullopt;
            }
            options.speed = number;
        } else if (arg == "--time-limit") {
            if (!parsePositive(value, number)) {
                error = "--time-limit needs a positive number of seconds, not " + value;
                return std::nullopt;
            }
            options.timeLimitSeconds = number;
        } else if (arg == "--cut-power-at") {
            // Zero is refused because Options uses it to mean that power is never cut.
            if (!parseUnsigned(value, options.cutPowerAt) || options.cutPowerAt == 0) {
                error = "--cut-power-at needs a write number from 1, not " + value;
                return std::nullopt;
            }
        } else if (arg == "--seed") {
            if (!parseUnsigned(value, options.seed)) {
                error = "--seed needs an unsigned number, not " + value;
                return std::nullopt;
            }
        } else if (arg == "--report") {
            options.reportFile = value;
        } else if (arg == "--ram") {
            options.ramFile = value;
        } else {
            error = "unknown option " + arg;
            return std::nullopt;
        }
    }
    if (!haveCard) {
        error = "no card directory given";
        return std::nullopt;
    }
    // Checked after the loop so that --speed may come before --tap.
    if (options.speed && !options.tap) {
        error = "--speed paces idle time on the wall clock, which only --tap brings in";
        return std::nullopt;
    }
    return options;
}

}  // namespace sim
