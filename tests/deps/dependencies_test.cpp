// Each third-party library the loader stands on, called once on this processor with inputs made
// by something other than our code (known digests, a stream from Python's lzma).
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <string>

#include <boost/regex.hpp>
#include <flatbuffers/flatbuffers.h>
#include <lwip/ip4_addr.h>
#include <lzma/LzmaDec.h>
#include <mbedtls/sha256.h>
#include <rapidjson/document.h>

namespace {

TEST(Dependencies, MbedTlsHashesAsPublished)
{
    // SHA-256("abc"), the standard's first test vector.
    const std::array<std::uint8_t, 32> expected = {0xba, 0x78, 0x16, 0xbf, 0x8f, 0x01, 0xcf, 0xea,
                                                   0x41, 0x41, 0x40, 0xde, 0x5d, 0xae, 0x22, 0x23,
                                                   0xb0, 0x03, 0x61, 0xa3, 0x96, 0x17, 0x7a, 0x9c,
                                                   0xb4, 0x10, 0xff, 0x61, 0xf2, 0x00, 0x15, 0xad};
    std::array<std::uint8_t, 32> digest{};
    const unsigned char abc[] = {'a', 'b', 'c'};
    ASSERT_EQ(mbedtls_sha256(abc, sizeof abc, digest.data(), 0), 0);
    EXPECT_EQ(digest, expected);
}

void* lzmaAlloc(void*, size_t size)
{
    return ::operator new(size);
}
void lzmaFree(void*, void* address)
{
    ::operator delete(address);
}

TEST(Dependencies, LzmaDecodesAnAloneStreamFromPython)
{
    // lzma.compress(b"pboot dependencies run here\n" * 4, format=lzma.FORMAT_ALONE): properties,
    // an unknown size and an end marker.
    const std::uint8_t stream[] = {0x5d, 0x00, 0x00, 0x80, 0x00, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
                                   0xff, 0xff, 0x00, 0x38, 0x18, 0x8a, 0x57, 0xc3, 0x4b, 0x92, 0x58,
                                   0x3e, 0x52, 0x68, 0x20, 0x04, 0xd7, 0x40, 0x6b, 0xb1, 0xa4, 0x11,
                                   0x07, 0x52, 0x1a, 0x98, 0xcb, 0x61, 0x7c, 0xeb, 0xe8, 0xad, 0x3c,
                                   0x19, 0x3c, 0x57, 0x2f, 0x1f, 0xff, 0x94, 0x82, 0x00, 0x00};
    constexpr std::size_t kHeader = LZMA_PROPS_SIZE + 8;
    std::string expected;
    for (int i = 0; i < 4; ++i)
        expected += "pboot dependencies run here\n";

    std::array<std::uint8_t, 256> out{};
    SizeT outLength = out.size();
    SizeT inLength = sizeof stream - kHeader;
    ELzmaStatus status;
    ISzAlloc alloc = {lzmaAlloc, lzmaFree};
    ASSERT_EQ(LzmaDecode(out.data(), &outLength, stream + kHeader, &inLength, stream,
                         LZMA_PROPS_SIZE, LZMA_FINISH_END, &status, &alloc),
              SZ_OK);
    EXPECT_EQ(status, LZMA_STATUS_FINISHED_WITH_MARK);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(out.data()), outLength), expected);
}

TEST(Dependencies, FlatBuffersBuildsAndVerifiesATable)
{
    constexpr flatbuffers::voffset_t kField = 4;  // field id 0
    flatbuffers::FlatBufferBuilder builder;
    const flatbuffers::uoffset_t start = builder.StartTable();
    builder.AddElement<std::int32_t>(kField, 0x2020, 0);
    builder.Finish(flatbuffers::Offset<flatbuffers::Table>(builder.EndTable(start)));

    flatbuffers::Verifier verifier(builder.GetBufferPointer(), builder.GetSize());
    const auto* table = flatbuffers::GetRoot<flatbuffers::Table>(builder.GetBufferPointer());
    ASSERT_TRUE(table->VerifyTableStart(verifier) &&
                table->VerifyField<std::int32_t>(verifier, kField, 4) && verifier.EndTable());
    EXPECT_EQ(table->GetField<std::int32_t>(kField, 0), 0x2020);

    // A root offset past the end is refused before anything is read through it.
    const std::uint8_t truncated[] = {0x0c, 0x00, 0x00, 0x00};
    flatbuffers::Verifier shortVerifier(truncated, sizeof truncated);
    EXPECT_EQ(shortVerifier.VerifyOffset(0), 0u);
}

TEST(Dependencies, RapidJsonReadsADocument)
{
    rapidjson::Document doc;
    doc.Parse(R"({"version": 3, "components": [{"name": "image.bin", "size": 1024}]})");
    ASSERT_FALSE(doc.HasParseError());
    EXPECT_EQ(doc["version"].GetInt(), 3);
    EXPECT_STREQ(doc["components"][0]["name"].GetString(), "image.bin");
    doc.Parse("{\"version\": ");
    EXPECT_TRUE(doc.HasParseError());
}

TEST(Dependencies, BoostRegexMatchesAddresses)
{
    const boost::regex ipv4(R"((\d{1,3})\.(\d{1,3})\.(\d{1,3})\.(\d{1,3}))");
    EXPECT_TRUE(boost::regex_match(std::string("169.254.10.20"), ipv4));
    EXPECT_FALSE(boost::regex_match(std::string("169.254.10"), ipv4));
}

TEST(Dependencies, LwipParsesAnAddress)
{
    ip4_addr_t address;
    ASSERT_EQ(ip4addr_aton("169.254.10.20", &address), 1);
    EXPECT_EQ(ip4_addr1(&address), 169);
    EXPECT_EQ(ip4_addr4(&address), 20);
    EXPECT_EQ(ip4addr_aton("not an address", &address), 0);
}

}  // namespace
