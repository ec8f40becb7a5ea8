// Components as the flash boot finds them: files on flash0 of the simulated card, read by the
// file reader through the hasher and the decoding stages into card memory.
#include "flash0.h"
#include "qorv/files.h"
#include "stream_fixtures.h"
#include "stream_support.h"

namespace {

using qorv::stream::filereader;
using stream_test::LoadArea;

class FileReader : public testing::Test {
protected:
    void SetUp() override
    {
        mountFlash0Once();
        qorv::set_logger(nullptr, keepMessage, qorv::log_detail);
        delivered().clear();
    }

    static void put(const char* path, std::span<const std::uint8_t> data)
    {
        qorv::writefile(path, data.data(), static_cast<unsigned>(data.size()));
    }
};

TEST_F(FileReader, AMissingFileIsAtItsEndFromTheStart)
{
    filereader reader("/flash0/stream-none.bin");
    EXPECT_TRUE(reader.eof());
    EXPECT_EQ(reader.size(), -1);
    EXPECT_EQ(stream_test::logged("Failed to open '/flash0/stream-none.bin' ("), 1u);
    std::uint8_t byte = 0;
    EXPECT_EQ(reader.read(&byte, 1), 0u);
    EXPECT_EQ(stream_test::logged("Trying to read non-existent file"), 1u);

    EXPECT_EQ(stream_test::thrownBy([] { filereader(nullptr); }),
              "Invalid file streamer, null filename");
}

TEST_F(FileReader, ReadsTheWholeFileAndKnowsItsSize)
{
    put("/flash0/stream-small.encf", fixture::encf_small);
    filereader reader("/flash0/stream-small.encf");
    EXPECT_FALSE(reader.eof());
    EXPECT_EQ(reader.size(), 1200);
    EXPECT_EQ(stream_test::logged("Opened file '/flash0/stream-small.encf'"), 1u);
    EXPECT_EQ(stream_test::logged("File size is 1200"), 1u);
    EXPECT_EQ(stream_test::readAll(reader, 500), stream_test::bytes(fixture::encf_small));
    EXPECT_TRUE(reader.eof());
}

TEST_F(FileReader, ComponentFilesLoadThroughTheWholeChain)
{
    const struct {
        const char* path;
        std::span<const std::uint8_t> file;
        const char* file_hash;
        bool encrypted;
        bool compressed;
    } cases[] = {
        {"/flash0/stream-plain.bin", fixture::mixed_plain, fixture::mixed_plain_hash, false, false},
        {"/flash0/stream-lzma.bin", fixture::lzma_mixed, fixture::lzma_mixed_hash, false, true},
        {"/flash0/stream-encf.bin", fixture::encf_mixed, fixture::encf_mixed_hash, true, false},
        {"/flash0/stream-both.bin", fixture::encf_lzma_mixed, fixture::encf_lzma_mixed_hash, true,
         true},
    };
    const auto size = static_cast<std::uint32_t>(fixture::mixed_plain.size());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        put(c.path, c.file);
        LoadArea area(size);
        filereader reader(c.path);
        stream_test::component_chain chain(reader, fixture::key, c.encrypted, c.compressed);
        chain.stage.load(LoadArea::kAddress, size);
        EXPECT_EQ(area.loaded(size), stream_test::bytes(fixture::mixed_plain));
        EXPECT_TRUE(area.untouchedBeyond(size));
        EXPECT_TRUE(reader.eof());
        EXPECT_TRUE(chain.hash.verify(c.file_hash));
        EXPECT_EQ(stream_test::logged("Hash not finished yet"), 0u);
    }
}

}  // namespace
