// LZMA-alone streams made by Python's lzma (size patched in, end marker) and by lzma_alone
// (sized, no end marker): whole streams in pieces of any size, and the refusals of streams that
// are unsized, cut short, too long or damaged in their header.
#include "stream_fixtures.h"
#include "stream_support.h"

namespace {

using namespace stream_test;
using qorv::stream::decompressor;

constexpr std::size_t kSizeField = 5;
constexpr std::size_t kDictionaryField = 1;

void putLe32(std::vector<std::uint8_t>& stream, std::size_t at, std::uint32_t value)
{
    for (unsigned i = 0; i < 4; ++i)
        stream[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

std::vector<std::uint8_t> decompress(std::span<const std::uint8_t> stream, std::int32_t input_size)
{
    memory_source source(stream);
    decompressor stage(&source, input_size, qorv::comp_lzma);
    return readAll(stage);
}

class Decompressor : public StreamTest {};

TEST_F(Decompressor, StreamsWithAndWithoutEndMarkerDecodeInAnyPieces)
{
    const std::vector<std::uint8_t> zeros(1024 * 1024, 0);
    const struct {
        const char* name;
        std::span<const std::uint8_t> stream;
        std::span<const std::uint8_t> plain;
    } cases[] = {
        {"1000 bytes, end marker", fixture::lzma_small, fixture::small_plain},
        {"64 KiB over two input refills, end marker", fixture::lzma_mixed, fixture::mixed_plain},
        {"130 bytes, sized, no end marker", fixture::lzma_record_sized, fixture::record_plain},
        {"64 KiB, sized, no end marker", fixture::lzma_mixed_sized, fixture::mixed_plain},
        {"1 MiB of zeros: matches across every output buffer", fixture::lzma_zeros, zeros},
    };
    const struct {
        std::uint32_t source_piece;
        std::uint32_t read_piece;
        bool size_given;
    } pieces[] = {{0xFFFFFFFF, 65536, true}, {1, 4096, false}, {333, 1, true}};
    for (const auto& c : cases) {
        for (const auto& p : pieces) {
            if (p.read_piece == 1 && c.plain.size() > 65536)
                continue;
            SCOPED_TRACE(testing::Message() << c.name << ", source pieces of " << p.source_piece
                                            << ", reads of " << p.read_piece);
            memory_source source(c.stream, p.source_piece);
            // Without a given size the stage asks its source once the header is in.
            decompressor stage(&source,
                               p.size_given ? static_cast<std::int32_t>(c.stream.size()) : -1,
                               qorv::comp_lzma);
            EXPECT_FALSE(stage.eof());
            const std::vector<std::uint8_t> out = readAll(stage, p.read_piece);
            EXPECT_TRUE(out == bytes(c.plain)) << out.size() << " bytes";
            EXPECT_TRUE(stage.eof());
            EXPECT_EQ(source.taken(), c.stream.size());
        }
    }
}

TEST_F(Decompressor, ADictionaryLargerThanTheOutputIsNeverAllocated)
{
    // A 4 GiB dictionary for 1000 bytes: the decoder needs only the output's size.
    std::vector<std::uint8_t> stream = bytes(fixture::lzma_small);
    putLe32(stream, kDictionaryField, 0xFFFFFFFF);
    EXPECT_EQ(decompress(stream, -1), bytes(fixture::small_plain));
}

TEST_F(Decompressor, RefusesStreamsThatAreUnsizedShortLongOrDamaged)
{
    const std::span<const std::uint8_t> small = fixture::lzma_small;
    const auto withSize = [&](std::uint32_t size) {
        std::vector<std::uint8_t> stream = bytes(small);
        putLe32(stream, kSizeField, size);
        return stream;
    };
    const auto withTail = [](std::span<const std::uint8_t> s) {
        std::vector<std::uint8_t> stream = bytes(s);
        stream.push_back(0);
        return stream;
    };
    std::vector<std::uint8_t> badProperties = bytes(small);
    badProperties[0] = 225;
    const struct {
        const char* name;
        std::vector<std::uint8_t> stream;
        std::string error;
    } cases[] = {
        {"size field all ones", bytes(fixture::lzma_unknown_size), "LZMA stream size is missing"},
        {"4 bytes", bytes(small.first(4)), "failed to read LZMA header"},
        {"12 bytes", bytes(small.first(12)), "failed to read size field"},
        {"properties out of range", badProperties, "invalid LZMA properties"},
        {"end marker before the size", withSize(1001),
         "LZMA stream ended after 1000 of 1001 bytes"},
        {"a symbol after the size", withSize(999), "Data after the end of the LZMA stream"},
        {"a byte after the end marker", withTail(small), "Data after the end of the LZMA stream"},
        {"a byte after a sized stream", withTail(fixture::lzma_record_sized),
         "Data after the end of the LZMA stream"},
        {"end marker cut", bytes(small.first(small.size() - 2)),
         "LZMA stream ends inside its end marker"},
        {"cut in the middle", bytes(small.first(200)),
         "All input data consumed but some output still missing"},
        {"sized stream cut", bytes(fixture::lzma_mixed_sized.first(20000)),
         "All input data consumed but some output still missing"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        delivered().clear();
        EXPECT_EQ(
            thrownBy([&] { decompress(c.stream, static_cast<std::int32_t>(c.stream.size())); }),
            c.error);
        ASSERT_FALSE(delivered().empty());
        EXPECT_EQ(delivered().back().type, qorv::log_error);
    }
}

TEST_F(Decompressor, TheInputSizeBoundsTheHeaderReads)
{
    // 12 bytes of input cannot hold the size field, however much the source has.
    EXPECT_EQ(thrownBy([&] { decompress(fixture::lzma_small, 12); }), "failed to read size field");
}

TEST_F(Decompressor, RefusesAnotherAlgorithmAMissingSourceAndAnUnknownInputSize)
{
    memory_source source(fixture::lzma_small);
    EXPECT_EQ(thrownBy([&] { decompressor(&source, -1, qorv::comp_none); }),
              "Unsupported decompression algorithm (0)");
    EXPECT_EQ(logged("Don't known input size yet"), 0u);

    std::uint8_t byte = 0;
    decompressor orphan(nullptr, 100, qorv::comp_lzma);
    EXPECT_EQ(logged("Decompress 87 bytes"), 1u);
    EXPECT_EQ(thrownBy([&] { orphan.read(&byte, 1); }),
              "Cannot init decompressor with a NULL source");

    memory_source unsized(fixture::lzma_small, 0xFFFFFFFF, false);
    decompressor stage(&unsized, -1, qorv::comp_lzma);
    EXPECT_EQ(logged("Don't known input size yet"), 1u);
    EXPECT_EQ(thrownBy([&] { stage.read(&byte, 1); }),
              "Decompressor needs to know input size at this point");
}

}  // namespace
