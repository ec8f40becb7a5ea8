#include "cal/crash/exit_info_printer.h"

namespace cal::cpudriver {
namespace {

constexpr std::uint32_t kMaxDigits = 20;  // 2^64 - 1 has 20 decimal digits
constexpr char kDigits[] = "0123456789ABCDEF";

}  // namespace

void ExitInfoPrinter::print(const char* text)
{
    if (text == nullptr)
        text = "NULLPTR";
    for (std::uint32_t i = 0; i < kMaxPrintLength && text[i] != '\0'; ++i)
        putc(text[i]);
}

void ExitInfoPrinter::newline()
{
    putc('\r');
    putc('\n');
}

void ExitInfoPrinter::printUnsigned(Unsigned number)
{
    const auto base = static_cast<std::uint64_t>(number.base);
    char digits[kMaxDigits];
    std::uint32_t count = 0;
    std::uint64_t value = number.value;
    do {
        digits[count++] = kDigits[value % base];
        value /= base;
    } while (value != 0 && count < kMaxDigits);
    while (count > 0)
        putc(digits[--count]);
}

void ExitInfoPrinter::printInt64(std::int64_t value)
{
    if (value >= 0) {
        printDec(static_cast<std::uint64_t>(value));
        return;
    }
    putc('-');
    // The magnitude of the most negative value does not fit an int64_t; negate as unsigned.
    printDec(0 - static_cast<std::uint64_t>(value));
}

void ExitInfoPrinter::printInt(std::int32_t value)
{
    printInt64(value);
}

}  // namespace cal::cpudriver
