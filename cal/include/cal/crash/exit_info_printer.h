// The character printer through which subsystems add their state to a crash dump. It runs on the
// crash path with interrupts off: it allocates nothing and formats numbers itself.
#pragma once

#include <cstdint>

namespace cal::cpudriver {

// Puts one character on the console and into the crash dump, whichever of the two is set up.
void exitHandlerPutc(char c);

class ExitInfoPrinter {
public:
    class IPutc {
    public:
        virtual ~IPutc() = default;
        virtual void putc(char c) = 0;
    };

    enum class Base : std::uint8_t { Dec = 10, Hex = 16 };
    struct Unsigned {
        Base base;
        std::uint64_t value;
    };

    static constexpr std::uint32_t kMaxPrintLength = 500;

    explicit ExitInfoPrinter(IPutc& sink)
        : m_sink(sink)
    {}

    void putc(char c) { m_sink.putc(c); }
    // Stops at the terminator or after kMaxPrintLength characters; null prints "NULLPTR".
    void print(const char* text);
    void newline();
    // Digits most significant first, hexadecimal in upper case.
    void printUnsigned(Unsigned number);
    void printInt64(std::int64_t value);
    void printInt(std::int32_t value);

    void printDec(std::uint64_t value) { printUnsigned({Base::Dec, value}); }
    void printHex(std::uint64_t value) { printUnsigned({Base::Hex, value}); }

private:
    IPutc& m_sink;
};

}  // namespace cal::cpudriver
