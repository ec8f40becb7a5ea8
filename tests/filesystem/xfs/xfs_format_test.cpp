// The on-media codecs and the geometry rules, byte for byte.
#include "fs/xfs.h"

#include <gtest/gtest.h>

#include <array>
#include <vector>

namespace {

TEST(XfsGeometry, SizesFollowTheVolume)
{
    struct Case {
        std::uint32_t sectorSize, sectors, sectorsPerBlock;
        int result;
        std::uint32_t width, blocks, chainSectors, blockSize;
    };
    const Case cases[] = {
        {512, 1000, 1, 0, 2, 990, 4, 512},
        // Past 0xFFFE blocks the numbers take three bytes, and the chain table grows with them.
        {512, 70000, 1, 0, 3, 69186, 406, 512},
        // Small sectors still make blocks of at least 512 bytes.
        {64, 8000, 1, 0, 2, 0, 0, 512},
        {512, 10, 1, 28, 0, 0, 0, 0},
        {500, 1000, 1, 22, 0, 0, 0, 0},
        {512, 100000, 256, 22, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sectors);
        XfsGeometry g;
        ASSERT_EQ(XfsComputeGeometry(c.sectorSize, 5, c.sectors, c.sectorsPerBlock, g), c.result);
        if (c.result != 0)
            continue;
        EXPECT_EQ(g.blockSize, c.blockSize);
        EXPECT_EQ(g.width, c.width);
        if (c.blocks != 0) {
            EXPECT_EQ(g.blocks, c.blocks);
            EXPECT_EQ(g.chainSectors, c.chainSectors);
        }
        // Superblock, two chain copies, the second superblock, the data: all inside the volume.
        EXPECT_EQ(g.dataSector, 5 + c.sectors - g.sectorsPerBlock * g.blocks);
        EXPECT_GE(g.superB(), g.workingChain() + g.chainSectors - 1);
        EXPECT_GE(std::uint64_t{g.blocks} * g.width,
                  std::uint64_t{g.chainSectors - 1} * g.sectorSize);
    }
}

TEST(XfsCodec, BlockNumbersKeepTheirWidthAndNone)
{
    std::uint8_t bytes[4] = {};
    XfsEncodeBlock(bytes, 3, 0x123456);
    EXPECT_EQ(bytes[0], 0x56);
    EXPECT_EQ(bytes[2], 0x12);
    EXPECT_EQ(XfsDecodeBlock(bytes, 3), 0x123456);
    XfsEncodeBlock(bytes, 2, -1);
    EXPECT_EQ(bytes[0], 0xFF);
    EXPECT_EQ(bytes[1], 0xFF);
    EXPECT_EQ(XfsDecodeBlock(bytes, 2), -1);
    XfsEncodeBlock(bytes, 2, 0xFFFE);
    EXPECT_EQ(XfsDecodeBlock(bytes, 2), 0xFFFE);
}

TEST(XfsCodec, RecordsSitAtTheirOffsets)
{
    XfsEntryRecord e;
    e.kind = kXfsKindFile;
    e.id = 0x01020304;
    e.next = 5;
    e.prev = kXfsNoIndex;
    e.file = 6;
    e.parent = 0;
    e.hash = XfsNameHash("ab", 2);
    e.nameBlock = 9;
    std::array<std::uint8_t, kXfsEntryRecordSize> er{};
    e.encode(er.data());
    EXPECT_EQ(er[0], kXfsKindFile);
    EXPECT_EQ(er[1], 0x04);
    EXPECT_EQ(er[5], 5);
    EXPECT_EQ(er[9], 0xFF);
    EXPECT_EQ(er[25], 9);
    // h = 13, then c XOR (h x 31) per byte.
    EXPECT_EQ(e.hash, (static_cast<std::uint32_t>('b') ^
                       ((static_cast<std::uint32_t>('a') ^ (13u * 31)) * 31)));
    const XfsEntryRecord back = XfsEntryRecord::decode(er.data());
    EXPECT_EQ(back.id, e.id);
    EXPECT_EQ(back.prev, kXfsNoIndex);

    EXPECT_EQ(XfsFileRecordSize(2, 512), 36u);
    XfsFileRecord f;
    f.links = 1;
    f.mode = 448;
    f.count = 3;
    f.serial = 77;
    f.tail = 12;
    f.tailBytes = 300;
    f.first = 10;
    f.last = 12;
    std::array<std::uint8_t, 36> fr{};
    f.encode(fr.data(), 2, 512);
    EXPECT_EQ(fr[5], 448 & 0xFF);
    EXPECT_EQ(fr[15], 3);
    EXPECT_EQ(fr[27], 12);  // tail block
    EXPECT_EQ(fr[29], 300 & 0xFF);
    EXPECT_EQ(fr[30], 300 >> 8);
    EXPECT_EQ(fr[31], 10);  // first block
    EXPECT_EQ(fr[33], 12);  // last block
    const XfsFileRecord fb = XfsFileRecord::decode(fr.data(), 2, 512);
    EXPECT_EQ(fb.tailBytes, 300u);
    EXPECT_EQ(fb.first, 10);

    // Name records: (length + 14) rounded down to 8, room for the terminating 0.
    EXPECT_EQ(XfsNameRecordLength(1), 8u);
    EXPECT_EQ(XfsNameRecordLength(2), 16u);
    EXPECT_EQ(XfsNameRecordLength(497), 504u);
}

XfsGeometry volumeOf1000()
{
    XfsGeometry g;
    XfsComputeGeometry(512, 0, 1000, 1, g);
    return g;
}

std::vector<std::uint8_t> superblock(std::uint32_t sequence, std::uint32_t state = kXfsStateClean)
{
    const XfsGeometry g = volumeOf1000();
    XfsSuperblock sb;
    sb.state = state;
    sb.sectorSize = 512;
    sb.sectorsPerBlock = 1;
    sb.dataOffset = g.dataSector;
    sb.blocks = g.blocks;
    sb.nameTable = 1;
    sb.entryTable = 2;
    sb.freeHead = 3;
    sb.freeTail = g.blocks - 1;
    sb.freeCount = g.blocks - 3;
    sb.sequence = sequence;
    sb.blockSize = 512;
    std::vector<std::uint8_t> bytes(512);
    sb.encode(bytes);
    return bytes;
}

TEST(XfsSuperblock, BytesChecksAndPlacement)
{
    const XfsGeometry g = volumeOf1000();
    const std::vector<std::uint8_t> a = superblock(7);
    EXPECT_EQ(a[0] | a[1] << 8 | a[2] << 16, 202000);
    EXPECT_EQ(std::string(a.end() - 4, a.end()), "SFXT");
    ASSERT_TRUE(XfsValidSuperblock(a, g.superA(), g));
    // An odd sequence belongs at F only.
    EXPECT_FALSE(XfsValidSuperblock(a, g.superB(), g));
    std::vector<std::uint8_t> damaged = a;
    damaged[20] ^= 1;
    EXPECT_FALSE(XfsValidSuperblock(damaged, g.superA(), g));
    EXPECT_FALSE(XfsValidSuperblock(superblock(7, 4), g.superA(), g));

    // Copy A at 7 and copy B at 8: B is newer. With B damaged, A is all there is.
    const auto b = XfsValidSuperblock(superblock(8), g.superB(), g);
    ASSERT_TRUE(b);
    EXPECT_EQ(XfsChooseSuperblock(XfsValidSuperblock(a, g.superA(), g), b)->sequence, 8u);
    EXPECT_EQ(XfsChooseSuperblock(XfsValidSuperblock(a, g.superA(), g), std::nullopt)->sequence,
              7u);
    // Sequence numbers wrap: the distance decides.
    const auto wrappedA = XfsValidSuperblock(superblock(1), g.superA(), g);
    const auto oldB = XfsValidSuperblock(superblock(0xFFFFFFFE), g.superB(), g);
    EXPECT_EQ(XfsChooseSuperblock(wrappedA, oldB)->sequence, 1u);
}

TEST(XfsSuperblock, OlderLayoutHasNoChecksum)
{
    XfsGeometry g;
    XfsComputeGeometry(512, 0, 1000, 1, g);
    XfsSuperblock sb;
    sb.version = kXfsOldLayoutVersion;
    sb.sectorSize = 512;
    sb.sectorsPerBlock = 1;
    sb.dataOffset = g.dataSector;
    sb.blocks = g.blocks;
    sb.freeHead = 3;
    sb.freeTail = 4;
    sb.freeCount = 2;
    std::vector<std::uint8_t> bytes(512);
    sb.encode(bytes);
    EXPECT_EQ(std::string(bytes.end() - 4, bytes.end()), "SFUT");
    EXPECT_EQ(bytes[504], 0);  // no CRC
    ASSERT_TRUE(XfsValidSuperblock(bytes, g.superA(), g));
    // The data area must end exactly at the end of the volume.
    sb.blocks -= 1;
    sb.encode(bytes);
    EXPECT_FALSE(XfsValidSuperblock(bytes, g.superA(), g));
}

}  // namespace
