// The block coder: where each data bit sits among the code positions, and what check() makes of
// single and double flips in the data and in the stored code word.
#include <gtest/gtest.h>

#include <bit>
#include <string>
#include <vector>

#include "qorv/error.h"
#include "qorv/hamming.h"

namespace {

using qorv::hamming::block_bits;
using qorv::hamming::block_size;
using qorv::hamming::HammingCode;

std::vector<std::uint8_t> noiseBlock()
{
    std::vector<std::uint8_t> block(block_size);
    std::uint32_t state = 0x2545f491u;
    for (std::uint8_t& byte : block) {
        state = state * 1664525u + 1013904223u;
        byte = static_cast<std::uint8_t>(state >> 24);
    }
    return block;
}

std::vector<std::uint8_t> flipped(const std::vector<std::uint8_t>& block, unsigned bit)
{
    return qorv::hamming::invert_bit(block, bit);
}

HammingCode flippedCode(HammingCode code, unsigned bit)
{
    return static_cast<HammingCode>(code ^ (1u << bit));
}

int checkBlock(const std::vector<std::uint8_t>& block, HammingCode stored, unsigned* index)
{
    return qorv::hamming::check(block.data(), block_size, stored, index);
}

// Data bits sampled across the block, both ends included.
std::vector<unsigned> sampledDataBits()
{
    std::vector<unsigned> bits{0, 1, 2, 3, 4, 7, 8, 2047 * 8 + 3, block_bits - 1};
    for (unsigned bit = 11; bit < block_bits; bit += 389)
        bits.push_back(bit);
    return bits;
}

TEST(HammingCode, ASingleDataBitCodesItsPositionAndTheParityOfBoth)
{
    struct Case {
        unsigned bit;
        HammingCode code;
    };
    // Positions 3, 5, 6, 7, 9, ... carry data bits 0, 1, 2, 3, 4; the last bit sits at 32767.
    // Bit 15 is the parity of the syndrome's bits and the one data bit.
    const Case cases[] = {
        {0, 0x8003}, {1, 0x8005}, {2, 0x8006}, {3, 0x0007}, {4, 0x8009}, {block_bits - 1, 0x7fff},
    };
    const std::vector<std::uint8_t> zeros(block_size, 0);
    EXPECT_EQ(qorv::hamming::encode(zeros.data(), block_size), 0);
    for (const Case& c : cases) {
        const std::vector<std::uint8_t> block = flipped(zeros, c.bit);
        EXPECT_EQ(qorv::hamming::encode(block.data(), block_size), c.code) << "bit " << c.bit;
        EXPECT_EQ(qorv::hamming::calculateParityBit(block.data(), block_size, c.code),
                  static_cast<unsigned>(c.code >> 15))
            << "bit " << c.bit;
    }
    // Two bits: positions 3 ^ 9, even parity.
    const std::vector<std::uint8_t> pair = flipped(flipped(zeros, 0), 4);
    EXPECT_EQ(qorv::hamming::encode(pair.data(), block_size), 3 ^ 9);
}

// The code positions by their definition: bit k of the block sits at the k-th position that is
// not a power of two, counting from 3.
std::vector<unsigned> codePositions()
{
    std::vector<unsigned> positions;
    for (unsigned position = 3; positions.size() < block_bits; ++position)
        if ((position & (position - 1)) != 0)
            positions.push_back(position);
    return positions;
}

// The code word by its definition: the syndrome XORs the positions of the set bits, bit 15 is
// the parity of the syndrome and the data.
HammingCode codeByDefinition(const std::vector<std::uint8_t>& block,
                             const std::vector<unsigned>& positions)
{
    unsigned syndrome = 0;
    unsigned ones = 0;
    for (unsigned k = 0; k < block_bits; ++k) {
        if ((block[k / 8] >> (k % 8)) & 1u) {
            syndrome ^= positions[k];
            ++ones;
        }
    }
    const unsigned parity = (static_cast<unsigned>(std::popcount(syndrome)) + ones) & 1u;
    return static_cast<HammingCode>(syndrome | parity << 15);
}

TEST(HammingCode, EveryBlockIsCodedAsTheDefinitionSays)
{
    const std::vector<unsigned> positions = codePositions();
    ASSERT_EQ(positions.back(), 32767u);
    // Every data bit alone, and blocks that set many bits of every byte.
    std::vector<std::uint8_t> single(block_size, 0);
    for (unsigned bit = 0; bit < block_bits; ++bit) {
        single[bit / 8] = static_cast<std::uint8_t>(1u << (bit % 8));
        const unsigned parity = (static_cast<unsigned>(std::popcount(positions[bit])) + 1) & 1u;
        ASSERT_EQ(qorv::hamming::encode(single.data(), block_size), positions[bit] | parity << 15)
            << "bit " << bit;
        single[bit / 8] = 0;
    }
    std::vector<std::vector<std::uint8_t>> blocks{noiseBlock(),
                                                  std::vector<std::uint8_t>(block_size, 0xff)};
    std::vector<std::uint8_t> counting(block_size);
    for (unsigned i = 0; i < block_size; ++i)
        counting[i] = static_cast<std::uint8_t>(i * 7 + (i >> 8));
    blocks.push_back(counting);
    for (const std::vector<std::uint8_t>& block : blocks)
        EXPECT_EQ(qorv::hamming::encode(block.data(), block_size),
                  codeByDefinition(block, positions));
}

TEST(HammingCode, EverySingleFlipIsFoundAndUndoingItRestoresTheBlock)
{
    const std::vector<std::uint8_t> block = noiseBlock();
    const HammingCode code = qorv::hamming::encode(block.data(), block_size);
    unsigned index = ~0u;
    EXPECT_EQ(checkBlock(block, code, &index), qorv::hamming::check_no_error);

    for (unsigned bit : sampledDataBits()) {
        const std::vector<std::uint8_t> damaged = flipped(block, bit);
        index = ~0u;
        ASSERT_EQ(checkBlock(damaged, code, &index), qorv::hamming::check_data_error) << bit;
        ASSERT_EQ(index, bit);
        EXPECT_EQ(flipped(damaged, index), block);
    }
    for (unsigned bit = 0; bit < 16; ++bit) {
        index = ~0u;
        ASSERT_EQ(checkBlock(block, flippedCode(code, bit), &index),
                  qorv::hamming::check_code_word_error)
            << bit;
        EXPECT_EQ(index, bit);
    }
}

TEST(HammingCode, TwoFlipsAnywhereAreUncorrectable)
{
    const std::vector<std::uint8_t> block = noiseBlock();
    const HammingCode code = qorv::hamming::encode(block.data(), block_size);
    const std::vector<unsigned> bits = sampledDataBits();
    unsigned index = 0;
    for (std::size_t i = 0; i + 1 < bits.size(); ++i)
        EXPECT_EQ(checkBlock(flipped(flipped(block, bits[i]), bits[i + 1]), code, &index),
                  qorv::hamming::check_uncorrectable)
            << bits[i] << "+" << bits[i + 1];
    for (unsigned bit = 0; bit < 16; ++bit) {
        EXPECT_EQ(checkBlock(flipped(block, bits[bit]), flippedCode(code, bit), &index),
                  qorv::hamming::check_uncorrectable)
            << "data " << bits[bit] << " + code " << bit;
        EXPECT_EQ(checkBlock(block, flippedCode(flippedCode(code, bit), (bit + 1) % 16), &index),
                  qorv::hamming::check_uncorrectable)
            << "code " << bit;
    }
}

TEST(HammingCode, OnlyWholeBlocksAreCodedAndInvertStaysInsideTheData)
{
    const std::vector<std::uint8_t> block(block_size + 1, 0);
    unsigned index = 0;
    for (unsigned size : {block_size - 1, block_size + 1, 0u}) {
        try {
            qorv::hamming::encode(block.data(), size);
            FAIL() << "no throw for " << size;
        } catch (const qorv::error& e) {
            EXPECT_NE(
                std::string(e.what()).find("Input size " + std::to_string(size) + " is not 4094"),
                std::string::npos)
                << e.what();
        }
        EXPECT_THROW(qorv::hamming::check(block.data(), size, 0, &index), qorv::error);
        EXPECT_THROW(qorv::hamming::calculateParityBit(block.data(), size, 0), qorv::error);
    }

    const std::vector<unsigned char> two{0x00, 0x80};
    EXPECT_EQ(qorv::hamming::invert_bit(two, 15), (std::vector<unsigned char>{0x00, 0x00}));
    EXPECT_EQ(qorv::hamming::invert_bit(two, 1), (std::vector<unsigned char>{0x02, 0x80}));
    EXPECT_THROW(qorv::hamming::invert_bit(two, 16), std::out_of_range);
    EXPECT_THROW(qorv::hamming::invert_bit({}, 0), std::out_of_range);
}

}  // namespace
