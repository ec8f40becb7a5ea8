// Damaged files through the whole chain: every single-bit change and every cut of an ENCF file
// and of an LZMA-alone stream. An ENCF file is authenticated throughout, so each must be
// refused; a changed LZMA stream may decode to other bytes, but only ever to exactly the size
// asked for. No case may crash, hang or write outside the component's range.
#include "stream_fixtures.h"
#include "stream_support.h"

namespace {

using namespace stream_test;

enum class Outcome { loaded, refused };

// Loads the file as an encrypted or compressed component of `size` bytes.
Outcome load(std::span<const std::uint8_t> file, bool encrypted, std::uint32_t size,
             const LoadArea& area)
{
    memory_source source(file, 97);
    component_chain chain(source, fixture::key, encrypted, !encrypted);
    try {
        chain.stage.load(LoadArea::kAddress, size);
    } catch (const qorv::error&) {
        return Outcome::refused;
    }
    EXPECT_EQ(chain.stage.loaded(), size);
    EXPECT_TRUE(area.untouchedBeyond(size));
    return Outcome::loaded;
}

std::vector<std::uint8_t> flipped(std::span<const std::uint8_t> file, std::size_t at)
{
    std::vector<std::uint8_t> copy = bytes(file);
    copy[at] ^= static_cast<std::uint8_t>(1u << (at % 8));
    return copy;
}

class DamagedInput : public StreamTest {
protected:
    void SetUp() override
    {
        StreamTest::SetUp();
        // The refusals' log lines are not looked at here.
        qorv::set_logger(nullptr, keepMessage, qorv::log_error);
    }
    void TearDown() override
    {
        qorv::set_logger(nullptr, keepMessage, qorv::log_detail);
        delivered().clear();
    }
};

TEST_F(DamagedInput, EveryChangedBitAndEveryCutOfAnEncryptedFileIsRefused)
{
    const std::span<const std::uint8_t> file = fixture::encf_small;
    const auto size = static_cast<std::uint32_t>(fixture::small_plain.size());
    const LoadArea area(size);
    ASSERT_EQ(load(file, true, size, area), Outcome::loaded);
    for (std::size_t at = 0; at < file.size(); ++at) {
        SCOPED_TRACE(at);
        const std::vector<std::uint8_t> damaged = flipped(file, at);
        EXPECT_EQ(load(damaged, true, size, area), Outcome::refused);
        EXPECT_EQ(load(file.first(at), true, size, area), Outcome::refused);
        EXPECT_TRUE(area.untouchedBeyond(size));
    }
}

TEST_F(DamagedInput, AChangedOrCutCompressedStreamNeverOverrunsItsComponent)
{
    for (std::span<const std::uint8_t> file : {fixture::lzma_small, fixture::lzma_record_sized}) {
        const auto size = static_cast<std::uint32_t>(file.data() == fixture::lzma_small.data()
                                                         ? fixture::small_plain.size()
                                                         : fixture::record_plain.size());
        const LoadArea area(size);
        ASSERT_EQ(load(file, false, size, area), Outcome::loaded);
        for (std::size_t at = 0; at < file.size(); ++at) {
            SCOPED_TRACE(at);
            const std::vector<std::uint8_t> damaged = flipped(file, at);
            load(damaged, false, size, area);
            EXPECT_EQ(load(file.first(at), false, size, area), Outcome::refused);
            EXPECT_TRUE(area.untouchedBeyond(size));
        }
    }
}

}  // namespace
