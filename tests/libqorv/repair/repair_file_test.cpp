// Repair files on flash0 of the simulated card: their bytes, the refusals of files that do not
// match the manifest's size and hash, staleness, and the free-space rule.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "flash0.h"
#include "qorv/error.h"
#include "qorv/files.h"
#include "qorv/fingerprint.h"
#include "qorv/hamming.h"

namespace {

using qorv::hamming::block_size;

std::vector<std::uint8_t> patterned(std::size_t size, unsigned seed)
{
    std::vector<std::uint8_t> data(size);
    for (std::size_t i = 0; i < size; ++i)
        data[i] = static_cast<std::uint8_t>((i * 31 + seed) ^ (i >> 7));
    return data;
}

using ::hashText;

std::string hashText(const std::string& text)
{
    return hashText(std::vector<std::uint8_t>(text.begin(), text.end()));
}

class RepairFiles : public testing::Test {
protected:
    void SetUp() override
    {
        mountFlash0Once();
        qorv::set_logger(nullptr, keepMessage, qorv::log_detail);
        delivered().clear();
    }

    static void removeFile(const std::string& path) { CalRemove(path.c_str()); }
};

TEST_F(RepairFiles, TheRepairFileHoldsMagicHashNameAndOneLittleEndianWordPerBlock)
{
    // 8188 bytes are two whole blocks; 8189 add a third holding one byte and 4093 zeros.
    for (std::size_t size : {std::size_t{0}, std::size_t{8188}, std::size_t{8189}}) {
        SCOPED_TRACE(size);
        const std::string path = "/flash0/layout" + std::to_string(size) + ".bin";
        const std::vector<std::uint8_t> data = patterned(size, 5);
        qorv::writefile(path.c_str(), data);
        ASSERT_TRUE(
            qorv::hamming::generate_for_file(path, static_cast<unsigned>(size), hashText(data)));

        const std::vector<std::uint8_t> vecc = qorv::readfile((path + ".vecc").c_str());
        const std::string name = "layout" + std::to_string(size) + ".bin";
        const std::size_t blocks = (size + block_size - 1) / block_size;
        ASSERT_EQ(vecc.size(), 36 + name.size() + 1 + 2 * blocks);
        EXPECT_EQ(std::string(vecc.begin(), vecc.begin() + 4), "H15E");
        const qorv::fingerprint digest(qorv_gsl::span<const unsigned char>(data.data(), size));
        EXPECT_TRUE(std::equal(digest.bytes().begin(), digest.bytes().end(), vecc.begin() + 4));
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(vecc.data()) + 36), name);
        EXPECT_EQ(vecc[36 + name.size()], 0);
        for (std::size_t b = 0; b < blocks; ++b) {
            std::vector<std::uint8_t> block(block_size, 0);
            const std::size_t length = std::min<std::size_t>(block_size, size - b * block_size);
            std::memcpy(block.data(), data.data() + b * block_size, length);
            const unsigned code = qorv::hamming::encode(block.data(), block_size);
            const std::size_t at = 36 + name.size() + 1 + 2 * b;
            EXPECT_EQ(vecc[at], code & 0xff) << "block " << b;
            EXPECT_EQ(vecc[at + 1], code >> 8) << "block " << b;
        }
        EXPECT_FALSE(qorv::hamming::file_is_stale(path + ".vecc", hashText(data)));
        EXPECT_EQ(deliveredWith(qorv::log_info,
                                "Generated  ECC for '" + path + "' into '" + path + ".vecc'")
                      .size(),
                  1u);
        removeFile(path);
        removeFile(path + ".vecc");
    }
}

TEST_F(RepairFiles, AFileThatDiffersFromTheManifestInSizeOrHashGetsNoRepairFile)
{
    const std::string path = "/flash0/mismatch.bin";
    const std::vector<std::uint8_t> data = patterned(100, 9);
    qorv::writefile(path.c_str(), data);
    const std::string actual = hashText(data);
    const std::string other = hashText(std::string("other"));
    struct Case {
        unsigned csize;
        std::string ehash;
    };
    // A manifest without a size gives 0.
    for (const Case& c : {Case{100, other}, Case{0, actual}, Case{99, actual}}) {
        delivered().clear();
        EXPECT_FALSE(qorv::hamming::generate_for_file(path, c.csize, c.ehash));
        EXPECT_FALSE(qorv::file_exists(path + ".vecc"));
        const std::string line = "Failed to generate ECC for '" + path +
                                 "', read data size 100 doesn't match expected " +
                                 std::to_string(c.csize) + "\nor chash " + actual + " != shash " +
                                 c.ehash;
        EXPECT_EQ(deliveredWith(qorv::log_warning, line).size(), 1u) << c.csize;
    }
    delivered().clear();
    EXPECT_FALSE(qorv::hamming::generate_for_file("/flash0/absent.bin", 0, actual));
    EXPECT_EQ(deliveredWith(qorv::log_warning, "Could not open '/flash0/absent.bin'").size(), 1u);
    EXPECT_FALSE(qorv::file_exists("/flash0/absent.bin.vecc"));
    removeFile(path);
}

TEST_F(RepairFiles, ARepairFileIsStaleWhenMissingMalformedOrOfAnotherHash)
{
    const std::string path = "/flash0/stale.bin";
    const std::vector<std::uint8_t> data = patterned(5000, 3);
    qorv::writefile(path.c_str(), data);
    ASSERT_TRUE(qorv::hamming::generate_for_file(path, 5000, hashText(data)));
    const std::string vecc = path + ".vecc";
    std::vector<std::uint8_t> good = qorv::readfile(vecc.c_str());
    EXPECT_FALSE(qorv::hamming::file_is_stale(vecc, hashText(data)));

    struct Case {
        const char* what;
        std::vector<std::uint8_t> contents;  // empty: no file at all
        std::string ehash;
        std::string line;
    };
    std::vector<std::uint8_t> badMagic = good;
    badMagic[3] = 'F';
    const std::vector<std::uint8_t> shortHeader(good.begin(), good.begin() + 35);
    const Case cases[] = {
        {"missing", {}, hashText(data), "ECC file '" + vecc + "' cannot be opened"},
        {"magic", badMagic, hashText(data), "ECC file '" + vecc + "' is not a vecc file"},
        {"short", shortHeader, hashText(data), "ECC file '" + vecc + "' is not a vecc file"},
        {"hash", good, hashText(std::string("new")), "ECC file '" + vecc + "' is stale"},
    };
    for (const Case& c : cases) {
        removeFile(vecc);
        if (!c.contents.empty())
            qorv::writefile(vecc.c_str(), c.contents);
        delivered().clear();
        EXPECT_TRUE(qorv::hamming::file_is_stale(vecc, c.ehash)) << c.what;
        EXPECT_EQ(deliveredWith(qorv::log_info, c.line).size(), 1u) << c.what;
    }
    removeFile(vecc);
    removeFile(path);
}

TEST_F(RepairFiles, ANearlyFullFlashKeepsTheOldRepairFile)
{
    EXPECT_TRUE(qorv::hamming::fits_on_flash(0));
    EXPECT_EQ(deliveredWith(qorv::log_detail, "Free space ").size(), 1u);
    EXPECT_EQ(deliveredWith(qorv::log_detail, "0 fits easily").size(), 1u);
    EXPECT_FALSE(qorv::hamming::fits_on_flash(std::uint64_t{1} << 40));

    const std::string path = "/flash0/full.bin";
    const std::vector<std::uint8_t> data = patterned(3000, 1);
    qorv::writefile(path.c_str(), data);
    ASSERT_TRUE(qorv::hamming::generate_for_file(path, 3000, hashText(data)));
    const std::vector<std::uint8_t> before = qorv::readfile((path + ".vecc").c_str());

    // Fill the volume until no more than the margin of one sector is left, halving the free space
    // with each filler file; the last asks for all that is left and fills it before it runs out of
    // room.
    std::vector<std::string> fillers;
    CalVolumeInfo info{};
    ASSERT_EQ(CalGetVolumeInfo("/flash0", &info), 0);
    while (info.freeBytes > 4096 && fillers.size() < 40) {
        fillers.push_back("/flash0/filler" + std::to_string(fillers.size()) + ".bin");
        const std::uint64_t size = info.freeBytes > 16384 ? info.freeBytes / 2 : info.freeBytes;
        const std::vector<std::uint8_t> fill(static_cast<std::size_t>(size), 0x5a);
        try {
            qorv::writefile(fillers.back().c_str(), fill);
        } catch (const qorv::error&) {}
        ASSERT_EQ(CalGetVolumeInfo("/flash0", &info), 0);
    }
    ASSERT_LE(info.freeBytes, 4096u);

    delivered().clear();
    const std::vector<std::uint8_t> changed = patterned(3000, 2);
    EXPECT_FALSE(qorv::hamming::generate_for_file(path, 3000, hashText(changed)));
    EXPECT_EQ(deliveredWith(qorv::log_warning, "Flash is nearly full, do not write").size(), 1u);
    EXPECT_EQ(qorv::readfile((path + ".vecc").c_str()), before);
    EXPECT_FALSE(qorv::hamming::generate_for_file("/flash0/new.bin", 3000, hashText(data)));
    EXPECT_EQ(deliveredWith(qorv::log_warning, "Cannot generate ECC data, no space on disk").size(),
              1u);

    for (const std::string& filler : fillers)
        removeFile(filler);
    removeFile(path + ".vecc");
    removeFile(path);
}

}  // namespace
