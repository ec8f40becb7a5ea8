// The crash dump's text printer and its header format.
#include <gtest/gtest.h>

#include <string>

#include "cal/crash/crash_flash_handler.h"
#include "cal/crash/exit_info_printer.h"

namespace {

using cal::cpudriver::CrashDumpHeader;
using cal::cpudriver::ExitInfoPrinter;

// Printer calls write into a string in memory, which is compared whole, so a stray or missing
// character fails. The header is encoded to its nine flash bytes and decoded again.
struct StringSink final : ExitInfoPrinter::IPutc {
    std::string text;
    void putc(char c) override { text += c; }
};

// Makes a fresh sink and printer for each call, so an expectation sees only its own output.
template <typename Print>
std::string printed(Print print)
{
    StringSink sink;
    ExitInfoPrinter printer(sink);
    print(printer);
    return sink.text;
}

TEST(ExitInfoPrinter, NumbersAndText)
{
    using P = ExitInfoPrinter;
    EXPECT_EQ(printed([](P& p) { p.printHex(0); }), "0");
    EXPECT_EQ(printed([](P& p) { p.printHex(0xABC); }), "ABC");
    EXPECT_EQ(printed([](P& p) { p.printDec(UINT64_MAX); }), "18446744073709551615");
    EXPECT_EQ(printed([](P& p) { p.printInt(-5); }), "-5");
    // INT64_MIN has no positive counterpart in 64 bits, so the printer can't simply negate it.
    EXPECT_EQ(printed([](P& p) { p.printInt64(INT64_MIN); }), "-9223372036854775808");
    EXPECT_EQ(printed([](P& p) { p.print(nullptr); }), "NULLPTR");
    EXPECT_EQ(printed([](P& p) { p.newline(); }), "\r\n");
    const std::string long600(600, 'x');
    // One string is cut at 500 characters.
    EXPECT_EQ(printed([&](P& p) { p.print(long600.c_str()); }), std::string(500, 'x'));
}

TEST(CrashDumpHeader, BytesAndSequence)
{
    CrashDumpHeader header;
    header.sequence = 0x1234;
    header.length = 0x0A0B0C0D;
    header.flags = 0xFD;
    const auto bytes = header.encode();
    // Low byte first: version 1, sequence, length, then flags.
    const std::array<std::uint8_t, 9> expected = {1, 0, 0x34, 0x12, 0x0D, 0x0C, 0x0B, 0x0A, 0xFD};
    EXPECT_EQ(bytes, expected);
    const CrashDumpHeader back = CrashDumpHeader::decode(bytes);
    EXPECT_EQ(back.sequence, 0x1234);
    EXPECT_EQ(back.length, 0x0A0B0C0Du);

    // Erased NOR flash reads as all ones.
    std::array<std::uint8_t, 9> erased;
    erased.fill(0xFF);
    EXPECT_TRUE(CrashDumpHeader::decode(erased).erased());
    EXPECT_EQ(CrashDumpHeader::nextSequence(0), 1);
    EXPECT_EQ(CrashDumpHeader::nextSequence(1), 2);
    // The wrap skips 0xFFFF, the sequence an erased header shows, and 0.
    EXPECT_EQ(CrashDumpHeader::nextSequence(0xFFFE), 1);
}

}  // namespace
