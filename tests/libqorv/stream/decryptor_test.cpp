// ENCF files made by the Python peer: whole files of every block shape read in pieces of any
// size, the refusals of the header and of the blocks, and what is delivered before a block that
// fails its check.
#include "stream_fixtures.h"
#include "stream_support.h"

namespace {

using namespace stream_test;
using qorv::stream::decryptor;

// encf_small: 1000 plain bytes in blocks of 256, each followed by its 32-byte tag.
constexpr std::size_t kHeaderAndTag = 64;
constexpr std::size_t kSmallBlock = 256 + 32;

std::vector<std::uint8_t> changed(std::span<const std::uint8_t> file, std::size_t at)
{
    std::vector<std::uint8_t> copy = bytes(file);
    copy[at] ^= 0x10;
    return copy;
}

class Decryptor : public StreamTest {};

TEST_F(Decryptor, WholeFilesOfEveryBlockShapeDecryptToTheirPlaintextInAnyPieces)
{
    const std::span<const std::uint8_t> small = fixture::small_plain;
    const struct {
        const char* name;
        std::span<const std::uint8_t> file;
        std::span<const std::uint8_t> plain;
    } cases[] = {
        {"blocks of 256, the last of 240", fixture::encf_small, small},
        {"P = 32: the last block is all padding", fixture::encf_p32, small.first(32)},
        {"P = 0: one padding block, nothing delivered", fixture::encf_p0, {}},
        {"blocks of 16", fixture::encf_b16, small.first(100)},
        {"blocks of 1 MiB", fixture::encf_bmax, small.first(100)},
        {"64 KiB in blocks of 4096", fixture::encf_mixed, fixture::mixed_plain},
    };
    const struct {
        std::uint32_t source_piece;
        std::uint32_t read_piece;
    } pieces[] = {{0xFFFFFFFF, 4096}, {7, 1}, {1, 333}};
    for (const auto& c : cases) {
        for (const auto& p : pieces) {
            SCOPED_TRACE(testing::Message() << c.name << ", source pieces of " << p.source_piece
                                            << ", reads of " << p.read_piece);
            memory_source source(c.file, p.source_piece);
            decryptor stage(&source, fixture::key, qorv::enc_aes_cbc);
            EXPECT_EQ(stage.size(), -1);
            EXPECT_EQ(readAll(stage, p.read_piece), bytes(c.plain));
            EXPECT_EQ(stage.size(), static_cast<std::int32_t>(c.plain.size()));
            EXPECT_TRUE(stage.eof());
            // Every block was read and checked, the padding-only one included.
            EXPECT_EQ(source.taken(), c.file.size());
        }
    }
}

TEST_F(Decryptor, NamesItsKeyByTheStartOfTheKeysHashText)
{
    memory_source source(fixture::encf_small);
    decryptor stage(&source, fixture::key, qorv::enc_aes_cbc);
    const std::string name = std::string(fixture::key_hash).substr(0, 19);
    EXPECT_EQ(logged("Initialized decryptor with 256 bit AES key (" + name + ")"), 1u);
    readAll(stage);
    EXPECT_EQ(logged("Total of 1008 bytes of encrypted data, padding 8"), 1u);
    EXPECT_EQ(logged("HMAC after every block of 256 bytes"), 1u);
    EXPECT_EQ(logged("Last block detected"), 1u);
}

TEST_F(Decryptor, RefusesHeadersItCannotReadOrTrust)
{
    const std::span<const std::uint8_t> small = fixture::encf_small;
    const struct {
        const char* name;
        std::vector<std::uint8_t> file;
        std::span<const std::uint8_t> key;
        std::string error;
    } cases[] = {
        {"31 bytes", bytes(small.first(31)), fixture::key, "could not read header"},
        {"another magic", bytes(fixture::encf_bad_magic), fixture::key, "not an encrypted file"},
        {"version 1.2", bytes(fixture::encf_v12), fixture::key,
         "unhandled file format version: 1.2"},
        {"version 2.1", bytes(fixture::encf_v21), fixture::key,
         "unhandled file format version: 2.1"},
        {"a header without all of its tag", bytes(small.first(63)), fixture::key,
         "could not read header HMAC"},
        {"a changed plain length", changed(small, 9), fixture::key, "corrupt header"},
        {"a changed IV", changed(small, 20), fixture::key, "corrupt header"},
        {"a changed header tag", changed(small, 40), fixture::key, "corrupt header"},
        {"another key", bytes(small), fixture::other_key, "corrupt header"},
        {"B = 15", bytes(fixture::encf_b15), fixture::key, "invalid block size: 15 bytes"},
        {"B = 1048577", bytes(fixture::encf_b1048577), fixture::key,
         "invalid block size: 1048577 bytes"},
        {"B = 24, not whole AES blocks", bytes(fixture::encf_b24), fixture::key,
         "invalid block size: 24 bytes"},
        {"P beyond 31 bits", bytes(fixture::encf_huge_plain), fixture::key,
         "invalid plain length: 2147483648 bytes"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        delivered().clear();
        memory_source source(c.file);
        decryptor stage(&source, c.key, qorv::enc_aes_cbc);
        std::uint8_t buffer[64];
        EXPECT_EQ(thrownBy([&] { stage.read(buffer, sizeof buffer); }), c.error);
        ASSERT_FALSE(delivered().empty());
        EXPECT_EQ(delivered().back().type, qorv::log_error);
        EXPECT_NE(delivered().back().text.find(c.error), std::string::npos);
    }
}

TEST_F(Decryptor, DeliversNothingOfABlockThatFailsItsCheck)
{
    const std::span<const std::uint8_t> small = fixture::encf_small;
    const std::size_t second = kHeaderAndTag + kSmallBlock;
    for (std::size_t at : {second + 10, second + kSmallBlock - 1}) {
        SCOPED_TRACE(at);
        const std::vector<std::uint8_t> file = changed(small, at);
        memory_source source(file);
        decryptor stage(&source, fixture::key, qorv::enc_aes_cbc);
        std::vector<std::uint8_t> out(600, 0xEE);
        EXPECT_EQ(thrownBy([&] { stage.read(out.data(), 600); }),
                  "block 2: integrity check failed");
        EXPECT_EQ(std::vector<std::uint8_t>(out.begin(), out.begin() + 256),
                  bytes(fixture::small_plain.first(256)));
        EXPECT_EQ(std::count(out.begin() + 256, out.end(), 0xEE), 600 - 256);
    }

    const std::vector<std::uint8_t> last = changed(small, small.size() - 40);
    memory_source source(last);
    decryptor stage(&source, fixture::key, qorv::enc_aes_cbc);
    EXPECT_EQ(thrownBy([&] { readAll(stage); }), "block 4: integrity check failed");
}

TEST_F(Decryptor, AFileMustEndWithItsLastBlock)
{
    const std::span<const std::uint8_t> small = fixture::encf_small;
    {
        // Cut 100 bytes into the second block: 188 of its 288 are missing.
        memory_source source(small.first(kHeaderAndTag + kSmallBlock + 100));
        decryptor stage(&source, fixture::key, qorv::enc_aes_cbc);
        EXPECT_EQ(thrownBy([&] { readAll(stage); }), "Asked 188 bytes of ciphertext, got nothing");
    }
    {
        std::vector<std::uint8_t> longer = bytes(small);
        longer.push_back(0);
        memory_source source(longer);
        decryptor stage(&source, fixture::key, qorv::enc_aes_cbc);
        EXPECT_EQ(thrownBy([&] { readAll(stage); }), "Data after the end of the last block");
    }
}

TEST_F(Decryptor, RefusesAnotherAlgorithmAKeyOfAnotherLengthAndAMissingSource)
{
    memory_source source(fixture::encf_small);
    EXPECT_EQ(thrownBy([&] { decryptor(&source, fixture::key, qorv::enc_alg{2}); }),
              "Unsupported decryption algorithm (2)");
    EXPECT_EQ(thrownBy([&] { decryptor(&source, fixture::key, qorv::enc_none); }),
              "Unsupported decryption algorithm (0)");
    try {
        decryptor stage(&source, fixture::key.first(16), qorv::enc_aes_cbc);
        ADD_FAILURE() << "a 128-bit key was taken";
    } catch (const qorv::error& e) {
        EXPECT_NE(e.code(), qorv::error::no_code);
    }
    decryptor orphan(nullptr, fixture::key, qorv::enc_aes_cbc);
    std::uint8_t byte = 0;
    EXPECT_EQ(thrownBy([&] { orphan.read(&byte, 1); }), "Decryptor must have source");
}

}  // namespace
