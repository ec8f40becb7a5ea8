// The hasher, the loader and chains of stages as the boot paths build them, over sources in
// memory: hashes are checked against Python's hashlib, loads against the card memory around
// the target, which no load may touch.
#include <cstdio>

#include "stream_fixtures.h"
#include "stream_support.h"

namespace {

using namespace stream_test;
using qorv::stream::decompressor;
using qorv::stream::decryptor;
using qorv::stream::hasher;
using qorv::stream::loader;

std::string bare(const char* qualified)
{
    return std::string(qualified).substr(7);
}

std::vector<std::uint8_t> pattern(std::size_t size)
{
    std::vector<std::uint8_t> data(size);
    for (std::size_t i = 0; i < size; ++i)
        data[i] = static_cast<std::uint8_t>(i * 7 + (i >> 9));
    return data;
}

class Hasher : public StreamTest {};

TEST_F(Hasher, PassesTheBytesOnAndHashesThemOnce)
{
    memory_source source(fixture::encf_small, 100);
    hasher stage(&source, hasher::sha256);
    EXPECT_EQ(readAll(stage, 64), bytes(fixture::encf_small));
    std::uint8_t byte = 0;
    EXPECT_EQ(stage.read(&byte, 1), 0u);
    EXPECT_EQ(stage.count(), fixture::encf_small.size());
    EXPECT_EQ(logged("Computed hash of       1200 bytes '" + bare(fixture::encf_small_hash) + "'"),
              1u);
    EXPECT_EQ(stage.as_base64(true), fixture::encf_small_hash);
    EXPECT_EQ(stage.as_base64(false), bare(fixture::encf_small_hash));
    EXPECT_EQ(logged("Hash not finished yet"), 0u);
}

TEST_F(Hasher, VerifiesQualifiedAndBareReferencesAndRefusesOtherDigests)
{
    memory_source source(fixture::small_plain);
    hasher stage(&source, hasher::sha256);
    readAll(stage);
    const std::string qualified = fixture::small_plain_hash;
    EXPECT_TRUE(stage.verify(qualified.c_str()));
    EXPECT_EQ(logged("Comparing to reference hash       '" + qualified + "'  ok"), 1u);
    EXPECT_TRUE(stage.verify(bare(fixture::small_plain_hash).c_str()));
    EXPECT_FALSE(stage.verify(fixture::mixed_plain_hash));
    EXPECT_EQ(logged("  NOT SAME"), 1u);

    const std::string other = "SHA512-" + bare(fixture::small_plain_hash);
    EXPECT_EQ(thrownBy([&] { stage.verify(other.c_str()); }),
              "Unsupported qualified hash '" + other + "'");
    // Its first "-" is not where a digest name ends: the text is compared as it stands.
    EXPECT_FALSE(stage.verify(("SHA-256-" + bare(fixture::small_plain_hash)).c_str()));
    EXPECT_FALSE(stage.verify(nullptr));
    EXPECT_EQ(logged("Comparing to a NULL string?"), 1u);

    EXPECT_EQ(thrownBy([&] { hasher(&source, 1); }), "Unsupported hash type '1'");
}

TEST_F(Hasher, VerifyingReadsWhatTheChainLeftThroughTheDigest)
{
    memory_source source(fixture::mixed_plain, 1000);
    hasher stage(&source, hasher::sha256);
    std::vector<std::uint8_t> start(5000);
    ASSERT_EQ(stage.read(start.data(), 5000), 1000u);
    EXPECT_TRUE(stage.verify(fixture::mixed_plain_hash));
    EXPECT_EQ(logged("Hash not finished yet"), 1u);
    EXPECT_EQ(stage.count(), fixture::mixed_plain.size());
}

TEST_F(Hasher, RefusesASourceThatClaimsMoreThanWasAsked)
{
    // Every stage takes a source's count only as far as the buffer it offered.
    struct boastful final : qorv::streamer {
        std::uint32_t read(std::uint8_t*, std::uint32_t len) override { return len + 1; }
    } source;
    hasher stage(&source, hasher::sha256);
    std::uint8_t buffer[8];
    EXPECT_EQ(thrownBy([&] { stage.read(buffer, sizeof buffer); }),
              "Stream stage delivered 9 bytes for 8 asked");
}

class Loader : public StreamTest {};

TEST_F(Loader, LoadsExactlyTheSizeToTheAddressAcrossItsPieces)
{
    for (std::uint32_t size : {0u, 1u, 65535u, 65536u, 65537u, 200000u}) {
        for (std::uint32_t piece : {0xFFFFFFFFu, 4093u}) {
            SCOPED_TRACE(testing::Message() << size << " bytes, pieces of " << piece);
            const std::vector<std::uint8_t> data = pattern(size);
            LoadArea area(size);
            memory_source source(data, piece);
            loader stage(&source);
            EXPECT_EQ(stage.load(LoadArea::kAddress, size), area.target());
            EXPECT_EQ(area.loaded(size), data);
            EXPECT_TRUE(area.untouchedBeyond(size));
            EXPECT_EQ(stage.loaded(), size);
            EXPECT_EQ(stage.word_count(), 0u);
        }
    }
}

TEST_F(Loader, RefusesARangeNotFreeForLoadingBeforeReadingAByte)
{
    const struct {
        std::int64_t address;
        std::uint32_t size;
    } cases[] = {
        {0, 100},                          // no address
        {0x000FFFF0, 32},                  // into the on-chip memory's shadow
        {-4096, 100},                      // negative
        {0x03CFFFF0, 32},                  // over the loader's own image
        {0x03D00000, 1},                   // the loader's image
        {0x100000000LL + 0x00200000, 16},  // beyond 32 bits
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.address);
        memory_source source(fixture::small_plain);
        loader stage(&source);
        EXPECT_NE(thrownBy([&] { stage.load(c.address, c.size); }).find("not free for loading"),
                  std::string::npos);
        EXPECT_EQ(source.taken(), 0u);
    }
}

TEST_F(Loader, AStreamShorterOrLongerThanTheSizeFailsTheLoad)
{
    const std::vector<std::uint8_t> data = pattern(1001);
    LoadArea area(1000);
    {
        memory_source source(std::span<const std::uint8_t>(data).first(999));
        loader stage(&source);
        EXPECT_EQ(thrownBy([&] { stage.load(LoadArea::kAddress, 1000); }),
                  "Stream ended after 999 of 1000 bytes");
        EXPECT_TRUE(area.untouchedBeyond(999));
    }
    {
        memory_source source(data);
        loader stage(&source);
        EXPECT_EQ(thrownBy([&] { stage.load(LoadArea::kAddress, 1000); }),
                  "Stream holds more than 1000 bytes");
        EXPECT_TRUE(area.untouchedBeyond(1000));
    }
}

TEST_F(Loader, ANullAddressLoadsIntoAnAlignedBufferOfItsOwn)
{
    for (std::uint32_t size : {1u, 1000u, 65537u}) {
        SCOPED_TRACE(size);
        delivered().clear();
        const std::vector<std::uint8_t> data = pattern(size);
        memory_source source(data);
        loader stage(&source);
        auto* const at = static_cast<std::uint8_t*>(stage.load(size));
        EXPECT_EQ(std::vector<std::uint8_t>(at, at + size), data);
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(at) % 64, 0u);
        EXPECT_EQ(stage.word_count(), (size + 3) / 4);
        // The buffer holds the words and 16 more, and the aligned address lies inside it.
        void* buffer = nullptr;
        for (const Delivered& m : delivered()) {
            const std::size_t from = m.text.find("Target address is ");
            if (from != std::string::npos &&
                std::sscanf(m.text.c_str() + from, "Target address is %p", &buffer) == 1)
                break;
        }
        ASSERT_NE(buffer, nullptr);
        const auto start = reinterpret_cast<std::uintptr_t>(buffer);
        const auto aligned = reinterpret_cast<std::uintptr_t>(at);
        EXPECT_LT(aligned - start, 64u);
        EXPECT_LE(aligned + stage.word_count() * 4, start + (stage.word_count() + 16) * 4);
        EXPECT_EQ(logged("Wordcount is " + std::to_string((size + 3) / 4)), 1u);
    }
}

TEST_F(Loader, ABufferThatCannotBeHadFailsTheLoadBeforeReading)
{
    memory_source source(fixture::small_plain);
    loader stage(&source);
    EXPECT_EQ(thrownBy([&] { stage.load(0xFFFFFFFFu); }),
              "Cannot allocate 4294967295 bytes to load into");
    EXPECT_EQ(source.taken(), 0u);
    EXPECT_EQ(stage.word_count(), 0u);
}

TEST_F(Loader, PrependBuildsTheChainFromItsTail)
{
    memory_source source(fixture::small_plain);
    hasher hash(&source, hasher::sha256);
    loader stage(&hash);
    decryptor decrypt(nullptr, fixture::key, qorv::enc_aes_cbc);
    decompressor decompress(nullptr, -1, qorv::comp_lzma);
    EXPECT_EQ(stage.prepend(&decrypt), &decrypt);
    EXPECT_EQ(stage.prepend(&decompress), &decompress);
    EXPECT_EQ(stage.source(), &decompress);
    EXPECT_EQ(decompress.source(), &decrypt);
    EXPECT_EQ(decrypt.source(), &hash);
    EXPECT_EQ(thrownBy([&] { stage.prepend(nullptr); }), "Cannot prepend NULL streamer");

    loader empty(nullptr);
    hasher keeps(&source, hasher::sha256);
    empty.prepend(&keeps);
    EXPECT_EQ(logged("Warning, inheriting NULL stream source"), 1u);
    EXPECT_EQ(keeps.source(), &source);
    EXPECT_EQ(empty.source(), &keeps);
}

class Chain : public StreamTest {};

// source -> hasher -> [decryptor] -> [decompressor] -> loader, as the boot paths build it.
struct Component {
    const char* name;
    std::span<const std::uint8_t> file;
    const char* file_hash;
    std::span<const std::uint8_t> plain;
    bool encrypted;
    bool compressed;
};

void loadAndCheck(const Component& c, std::uint32_t source_piece)
{
    delivered().clear();
    const auto size = static_cast<std::uint32_t>(c.plain.size());
    LoadArea area(size);
    memory_source source(c.file, source_piece);
    component_chain chain(source, fixture::key, c.encrypted, c.compressed);
    chain.stage.load(LoadArea::kAddress, size);
    EXPECT_EQ(area.loaded(size), bytes(c.plain));
    EXPECT_TRUE(area.untouchedBeyond(size));
    // The load pulled the whole file through the hasher: nothing was left to verify.
    EXPECT_EQ(chain.hash.count(), c.file.size());
    EXPECT_TRUE(chain.hash.verify(c.file_hash));
    EXPECT_EQ(logged("Hash not finished yet"), 0u);
}

TEST_F(Chain, EveryEncodingLoadsAndHashesTheWholeFile)
{
    const Component cases[] = {
        {"plain", fixture::mixed_plain, fixture::mixed_plain_hash, fixture::mixed_plain, false,
         false},
        {"compressed", fixture::lzma_mixed, fixture::lzma_mixed_hash, fixture::mixed_plain, false,
         true},
        {"compressed without end marker", fixture::lzma_mixed_sized, fixture::lzma_mixed_sized_hash,
         fixture::mixed_plain, false, true},
        {"encrypted", fixture::encf_mixed, fixture::encf_mixed_hash, fixture::mixed_plain, true,
         false},
        {"encrypted and compressed", fixture::encf_lzma_mixed, fixture::encf_lzma_mixed_hash,
         fixture::mixed_plain, true, true},
        {"encrypted, last block all padding", fixture::encf_p32, fixture::encf_p32_hash,
         fixture::small_plain.first(32), true, false},
        {"compressed with end marker after the size", fixture::lzma_small, fixture::lzma_small_hash,
         fixture::small_plain, false, true},
    };
    for (const Component& c : cases) {
        for (std::uint32_t piece : {0xFFFFFFFFu, 777u}) {
            SCOPED_TRACE(testing::Message() << c.name << ", pieces of " << piece);
            loadAndCheck(c, piece);
        }
    }
}

}  // namespace
