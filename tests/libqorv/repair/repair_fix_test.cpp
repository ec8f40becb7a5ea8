// Repairs from a repair file on flash0 of the simulated card: single flips corrected in place in
// the data and in the code words, what is refused and left untouched, and the account the repair
// gives of itself.
#include <gtest/gtest.h>

#include <bit>
#include <string>
#include <vector>

#include "flash0.h"
#include "qorv/error.h"
#include "qorv/files.h"
#include "qorv/hamming.h"
#include "qorv/manifest.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using qorv::hamming::block_bits;
using qorv::hamming::block_size;

constexpr const char* kData = "/flash0/fix.bin";
constexpr const char* kVecc = "/flash0/fix.bin.vecc";
constexpr const char* kName = "fix.bin";
// Magic, hash, "fix.bin" and its zero byte.
constexpr std::size_t kWordsAt = 36 + 7 + 1;

struct Listed {
    std::string name;
    std::size_t csize;
    std::string ehash;
};

qorv::manifest manifestOf(const std::vector<Listed>& components)
{
    std::string json = R"({"version": "fix-1", "components": [)";
    for (std::size_t i = 0; i < components.size(); ++i) {
        const Listed& c = components[i];
        json += std::string(i == 0 ? "" : ",") + R"({"name": ")" + c.name +
                R"(", "phash": "", "type": "data", "size": )" + std::to_string(c.csize) +
                R"(, "csize": )" + std::to_string(c.csize) + R"(, "ehash": ")" + c.ehash + "\"}";
    }
    json += "]}";
    return qorv::manifest(qorv_gsl::span<const unsigned char>(
        reinterpret_cast<const unsigned char*>(json.data()), json.size()));
}

class RepairFix : public testing::Test {
protected:
    void SetUp() override
    {
        mountFlash0Once();
        qorv::set_logger(nullptr, keepMessage, qorv::log_detail);
        CalRemove(kData);
        CalRemove(kVecc);
    }
    void TearDown() override
    {
        CalRemove(kData);
        CalRemove(kVecc);
    }

    // Writes the data file and its repair file, made while the data was still good.
    void prepare(const Bytes& good)
    {
        m_good = good;
        qorv::writefile(kData, good);
        ASSERT_TRUE(qorv::hamming::generate_for_file(kData, static_cast<unsigned>(good.size()),
                                                     hashText(good)));
        m_vecc = qorv::readfile(kVecc);
        delivered().clear();
    }

    qorv::manifest plainManifest() const
    {
        return manifestOf({{kName, m_good.size(), hashText(m_good)}});
    }
    // The manifest lists the repair file as well, with the hash of the good one.
    qorv::manifest listingManifest() const
    {
        return manifestOf({{kName, m_good.size(), hashText(m_good)},
                           {std::string(kName) + ".vecc", m_vecc.size(), hashText(m_vecc)}});
    }

    static bool fix(const qorv::manifest& m, const std::string& message = "")
    {
        return qorv::hamming::try_to_fix(kData, kName, m, message);
    }

    // The last account the repair logged with this level, without its source position.
    static std::string account(qorv::log_msg_type type)
    {
        const std::vector<std::string> found = deliveredWith(type, "\n");
        if (found.empty())
            return "";
        const std::size_t text = found.back().find("): ");
        return text == std::string::npos ? found.back() : found.back().substr(text + 3);
    }

    Bytes m_good;
    Bytes m_vecc;
};

TEST_F(RepairFix, ASingleFlipInBlockThreeIsCorrectedInPlace)
{
    // Five whole blocks and a short sixth; the flip sits in block 3, and a second one in the
    // short block.
    prepare(noise(5 * block_size + 1000, 11));
    const unsigned bit = 3 * block_bits + 12345;
    const unsigned tail_bit = 5 * block_bits + 999 * 8 + 7;
    qorv::writefile(kData, withBit(withBit(m_good, bit), tail_bit));

    EXPECT_TRUE(fix(plainManifest(), "before\n"));
    EXPECT_EQ(qorv::readfile(kData), m_good);
    EXPECT_EQ(qorv::readfile(kVecc), m_vecc);
    EXPECT_EQ(account(qorv::log_info),
              "before\nData error at " + std::to_string(bit) + ", fixed\nData error at " +
                  std::to_string(tail_bit) +
                  ", fixed\nFixed successfully, file matches security manifest now\n"
                  "A data error corrected by unauthenticated ECC data\n");

    // With the repair file listed and intact, its use is vouched for.
    qorv::writefile(kData, withBit(m_good, 7));
    delivered().clear();
    EXPECT_TRUE(fix(listingManifest()));
    EXPECT_EQ(qorv::readfile(kData), m_good);
    EXPECT_NE(account(qorv::log_info).find("ECC used to fix data matches integrity check\n"),
              std::string::npos);
}

TEST_F(RepairFix, AFlippedParityBitIsCorrectedInTheRepairFile)
{
    prepare(noise(3 * block_size, 5));
    // Bit 15 of block 1's code word: the high byte's top bit.
    const std::size_t parity_bit = (kWordsAt + 2 * 1) * 8 + 15;
    struct Case {
        const char* what;
        bool listed;
        const char* follow_up;
    };
    for (const Case& c :
         {Case{"unlisted", false,
               "A bit error corrected in the ECC data, but cannot be verified\n"},
          Case{"listed", true, "A bit error was successfully corrected in the ECC data\n"}}) {
        SCOPED_TRACE(c.what);
        qorv::writefile(kVecc, withBit(m_vecc, parity_bit));
        delivered().clear();
        // The data needed no repair, which is no success.
        EXPECT_FALSE(fix(c.listed ? listingManifest() : plainManifest()));
        EXPECT_EQ(qorv::readfile(kVecc), m_vecc);
        EXPECT_EQ(qorv::readfile(kData), m_good);
        EXPECT_EQ(account(qorv::log_warning),
                  "Parity error at " + std::to_string(parity_bit) +
                      ", fixed\nThere was nothing to fix, return failure\n" + c.follow_up);
    }

    // A listed repair file whose corrected bytes do not match its entry is not written back.
    const qorv::manifest other = manifestOf(
        {{kName, m_good.size(), hashText(m_good)}, {"fix.bin.vecc", 10, hashText(Bytes{1, 2})}});
    const Bytes damaged = withBit(m_vecc, parity_bit);
    qorv::writefile(kVecc, damaged);
    EXPECT_FALSE(fix(other));
    EXPECT_EQ(qorv::readfile(kVecc), damaged);
}

TEST_F(RepairFix, TwoFlipsInOneBlockAreRefusedAfterTheBlocksBefore)
{
    prepare(noise(4 * block_size, 3));
    // Block 0 is mended; block 2 holds two flips and stops the repair.
    const Bytes damaged =
        withBit(withBit(withBit(m_good, 100), 2 * block_bits + 1), 2 * block_bits + 900);
    qorv::writefile(kData, damaged);
    EXPECT_FALSE(fix(plainManifest()));
    EXPECT_EQ(qorv::readfile(kData), withBit(damaged, 100));
    EXPECT_EQ(account(qorv::log_warning),
              "Data error at 100, fixed\nUnrecoverable error at block 2, cannot fix\n");
}

// The code position of data bit k: the k-th position from 3 on that is not a power of two.
unsigned codePosition(unsigned k)
{
    unsigned position = 2;
    for (unsigned seen = 0; seen <= k; ++seen)
        do
            ++position;
        while ((position & (position - 1)) == 0);
    return position;
}

TEST_F(RepairFix, AnErrorThatPointsIntoThePaddingIsNoBitOfTheFile)
{
    // The short last block holds 1000 bytes; its code word is damaged so that it names the first
    // padding bit, which no single flip of the file can explain.
    prepare(noise(block_size + 1000, 21));
    const std::size_t word = kWordsAt + 2 * 1;
    Bytes vecc = m_vecc;
    // What a flip of that bit would change: its position and the overall parity.
    const unsigned position = codePosition(1000 * 8);
    const unsigned damage = position | ((std::popcount(position) + 1) & 1u) << 15;
    vecc[word] = static_cast<std::uint8_t>(vecc[word] ^ (damage & 0xff));
    vecc[word + 1] = static_cast<std::uint8_t>(vecc[word + 1] ^ (damage >> 8));
    qorv::writefile(kVecc, vecc);

    EXPECT_FALSE(fix(plainManifest()));
    EXPECT_EQ(qorv::readfile(kData), m_good);
    EXPECT_EQ(qorv::readfile(kVecc), vecc);
    EXPECT_EQ(account(qorv::log_warning), "Unrecoverable error at block 1, cannot fix\n");
}

TEST_F(RepairFix, UnusableRepairFilesLeaveTheDataFileAlone)
{
    prepare(noise(2 * block_size + 10, 9));
    const Bytes damaged = withBit(m_good, 33);

    // A repair file made for other contents is stale.
    qorv::writefile(kData, damaged);
    const qorv::manifest newer = manifestOf({{kName, m_good.size(), hashText(damaged)}});
    EXPECT_TRUE(qorv::hamming::file_is_stale(kVecc, hashText(damaged)));
    EXPECT_FALSE(fix(newer, "lost\n"));
    EXPECT_EQ(qorv::readfile(kData), damaged);
    EXPECT_EQ(account(qorv::log_warning),
              "ECC data source hash does not match security manifest, the ECC file is stale\n");

    Bytes no_zero(m_vecc.begin(), m_vecc.begin() + 36);
    no_zero.insert(no_zero.end(), {'f', 'i', 'x'});
    Bytes bad_magic = m_vecc;
    bad_magic[0] = 'X';
    Bytes extra_word = m_vecc;
    extra_word.insert(extra_word.end(), {0, 0});
    const Bytes missing_word(m_vecc.begin(), m_vecc.end() - 2);
    struct Case {
        const char* what;
        Bytes contents;
        std::string error;
    };
    const Case cases[] = {
        {"name without its zero byte", no_zero,
         "Invalid VECC file '/flash0/fix.bin.vecc' (48313545)"},
        {"wrong magic", bad_magic, "Invalid VECC file '/flash0/fix.bin.vecc' (58313545)"},
        {"header only", Bytes(m_vecc.begin(), m_vecc.begin() + 37), "Invalid VECC file"},
        {"shorter than the magic", Bytes{'H', '1'},
         "Invalid VECC file '/flash0/fix.bin.vecc' (4831)"},
        {"a code word too many", extra_word,
         "Excpected 3 error correcting codewords but got only 4"},
        {"a code word too few", missing_word,
         "Excpected 3 error correcting codewords but got only 2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        qorv::writefile(kVecc, c.contents);
        EXPECT_NE(errorOf([&] { fix(plainManifest()); }).find(c.error), std::string::npos);
        EXPECT_EQ(qorv::readfile(kData), damaged);
        EXPECT_EQ(qorv::readfile(kVecc), c.contents);
    }
}

TEST_F(RepairFix, AnEmptyFileExpectsNoCodeWords)
{
    prepare({});
    EXPECT_FALSE(fix(plainManifest()));
    EXPECT_EQ(account(qorv::log_warning), "There was nothing to fix, return failure\n");
}

}  // namespace
