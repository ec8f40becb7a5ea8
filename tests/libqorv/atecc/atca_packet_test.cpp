// The packet CRC against the chip's published packets, and the data-zone addressing.
#include <gtest/gtest.h>

#include <vector>

#include "flash0.h"
#include "qorv/atecc.h"
#include "qorv/error.h"

namespace {

struct CrcVector {
    const char* name;
    std::vector<unsigned char> packet;  // count .. last data byte, then the CRC low byte first
};

// The CRC bytes are the last two of each packet.
const CrcVector kVectors[] = {
    {"Info", {0x07, 0x30, 0x00, 0x00, 0x00, 0x03, 0x5D}},
    {"Random", {0x07, 0x1B, 0x00, 0x00, 0x00, 0x24, 0xCD}},
    {"ReadConfigBlock0", {0x07, 0x02, 0x80, 0x00, 0x00, 0x09, 0xAD}},
    {"Success", {0x04, 0x00, 0x03, 0x40}},
    {"WakeReply", {0x04, 0x11, 0x33, 0x43}},
    {"UnlockedRandomReply", {0x23, 0xFF, 0xFF, 0x00, 0x00, 0xFF, 0xFF, 0x00, 0x00, 0xFF, 0xFF, 0x00,
                             0x00, 0xFF, 0xFF, 0x00, 0x00, 0xFF, 0xFF, 0x00, 0x00, 0xFF, 0xFF, 0x00,
                             0x00, 0xFF, 0xFF, 0x00, 0x00, 0xFF, 0xFF, 0x00, 0x00, 0x41, 0x1A}},
};

class PacketCrc : public testing::TestWithParam<CrcVector> {};

TEST_P(PacketCrc, MatchesThePublishedPacket)
{
    const std::vector<unsigned char>& packet = GetParam().packet;
    const unsigned body = static_cast<unsigned>(packet.size()) - 2;
    const std::uint16_t crc = qorv::atca_crc16(packet.data(), body);
    EXPECT_EQ(crc & 0xFF, packet[body]);
    EXPECT_EQ(crc >> 8, packet[body + 1]);
}

INSTANTIATE_TEST_SUITE_P(Vectors, PacketCrc, testing::ValuesIn(kVectors),
                         [](const testing::TestParamInfo<CrcVector>& vector) {
                             return vector.param.name;
                         });

TEST(DataZoneAddress, SlotBlockAndWordOfAnAlignedOffset)
{
    mountFlash0Once();
    qorv::atcadev dev(nullptr);
    EXPECT_EQ(dev.hwaddr(8, 0), 0x40);
    EXPECT_EQ(dev.hwaddr(8, 36), 0x141);
    EXPECT_EQ(dev.hwaddr(8, 384), 0xC40);  // block 12, the last of slot 8
    EXPECT_EQ(dev.hwaddr(10, 32), 0x150);
    EXPECT_EQ(dev.hwaddr(15, 0), 0x78);
    EXPECT_THROW(dev.hwaddr(8, 2), qorv::error);
}

}  // namespace
