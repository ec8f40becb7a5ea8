#include "bench_table.h"

#include <unistd.h>

#include <charconv>

namespace bench {
namespace {

FILE* g_table = nullptr;
bool g_failed = false;

FILE* table()
{
    return g_table != nullptr ? g_table : stdout;
}

}  // namespace

bool keepStandardOutputForTable(const char* program)
{
    const int tableFd = dup(STDOUT_FILENO);
    FILE* tableFile = tableFd >= 0 ? fdopen(tableFd, "w") : nullptr;
    FILE* discard = std::fopen("/dev/null", "w");
    if (tableFile == nullptr || discard == nullptr || dup2(fileno(discard), STDOUT_FILENO) < 0) {
        std::fprintf(stderr, "%s: cannot set up standard output\n", program);
        return false;
    }
    g_table = tableFile;
    return true;
}

void figure(const std::string& name, const std::string& measured, const std::string& limit,
            bool pass)
{
    std::fprintf(table(), "%-66s %10s   limit %-8s %s\n", name.c_str(), measured.c_str(),
                 limit.c_str(), pass ? "PASS" : "FAIL");
    std::fflush(table());
    g_failed = g_failed || !pass;
}

void info(const std::string& name, const std::string& measured)
{
    std::fprintf(table(), "%-66s %10s\n", name.c_str(), measured.c_str());
    std::fflush(table());
}

bool failed()
{
    return g_failed;
}

std::string fixed(double value, int decimals)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

bool parseCount(std::string_view text, std::uint32_t& count)
{
    std::uint32_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || value == 0)
        return false;
    count = value;
    return true;
}

bool parseRounds(int argc, char** argv, std::uint32_t& rounds)
{
    for (int i = 1; i < argc; ++i) {
        if (std::string_view(argv[i]) != "--rounds" || i + 1 == argc)
            return false;
        if (!parseCount(argv[++i], rounds))
            return false;
    }
    return true;
}

}  // namespace bench
