// One-shot LZMA-alone decoding: a real stream, and the three refusals with their codes.
#include <gtest/gtest.h>

#include "flash0.h"
#include "qorv/compress.h"
#include "qorv/error.h"

namespace {

// 180 bytes of text, LZMA-alone with the unpacked size in the header and an end marker.
const std::vector<std::uint8_t> kStream = {
    0x5d, 0x00, 0x00, 0x80, 0x00, 0xb4, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x2a, 0x1a, 0x08, 0xa2, 0x03, 0x25, 0x66, 0xf1, 0x4b, 0x78, 0xc5, 0xa2, 0x05, 0xff,
    0x2e, 0xe6, 0xd9, 0xd2, 0x20, 0x1a, 0xad, 0x34, 0xf8, 0xe2, 0x1d, 0xe8, 0x41, 0x36,
    0xfa, 0xdc, 0x06, 0x69, 0xbb, 0x3c, 0xe4, 0x10, 0x34, 0x27, 0x09, 0xeb, 0xb3, 0x66,
    0xe3, 0xed, 0x37, 0x6a, 0x28, 0x60, 0x93, 0x09, 0xa7, 0xff, 0xfa, 0x6b, 0x60, 0x00};
constexpr std::size_t kUnpackedSize = 180;
constexpr std::size_t kSizeField = 5;

std::string plainText()
{
    std::string text;
    for (int i = 0; i < 4; ++i)
        text += "The quick brown fox jumps over the lazy dog. ";
    return text;
}

std::string thrownBy(auto&& call)
{
    try {
        call();
    } catch (const qorv::error& e) {
        return e.what();
    }
    return "no throw";
}

bool endsWith(const std::string& text, const std::string& end)
{
    return text.ends_with(end);
}

class LibraryDecompress : public testing::Test {
protected:
    void SetUp() override
    {
        qorv::set_logger(nullptr, keepMessage, qorv::log_info);
        delivered().clear();
    }
};

TEST_F(LibraryDecompress, AWholeStreamDecodesIntoAVectorOrTheCallersBuffer)
{
    const std::vector<std::uint8_t> out = qorv::compress::decompress(kStream);
    EXPECT_EQ(std::string(out.begin(), out.end()), plainText());

    std::vector<std::uint8_t> buffer(kUnpackedSize + 20, 0xEE);
    EXPECT_EQ(qorv::compress::decompress_into(kStream, buffer), kUnpackedSize);
    EXPECT_EQ(std::string(buffer.begin(), buffer.begin() + kUnpackedSize), plainText());
    EXPECT_EQ(buffer[kUnpackedSize], 0xEE);
}

TEST_F(LibraryDecompress, RefusalsCarryTheirCodes)
{
    const std::vector<std::uint8_t> header(kStream.begin(), kStream.begin() + 12);
    EXPECT_TRUE(endsWith(thrownBy([&] { qorv::compress::decompress(header); }),
                         "decompression error, code: -3"));
    EXPECT_EQ(
        deliveredWith(qorv::log_warning, "Invalid input, nothing to decompress, len = 12").size(),
        1u);

    std::vector<std::uint8_t> small(kUnpackedSize - 1);
    EXPECT_TRUE(endsWith(thrownBy([&] { qorv::compress::decompress_into(kStream, small); }),
                         "decompression error, code: -1"));
    std::vector<std::uint8_t> huge = kStream;
    huge[kSizeField + 4] = 0x01;  // an unpacked size beyond 32 bits
    EXPECT_TRUE(endsWith(thrownBy([&] { qorv::compress::decompress(huge); }),
                         "decompression error, code: -1"));
    EXPECT_TRUE(deliveredWith(qorv::log_warning, "LzmaDecode").empty());

    std::vector<std::uint8_t> cut(kStream.begin(), kStream.end() - 10);
    EXPECT_TRUE(endsWith(thrownBy([&] { qorv::compress::decompress(cut); }),
                         "decompression error, code: -2"));
    EXPECT_EQ(deliveredWith(qorv::log_warning, "LzmaDecode failed with code").size(), 1u);
}

}  // namespace
